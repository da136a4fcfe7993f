// Composite table merge: the first code's factors raised date by date by the
// second code's greater ones.
#include "support/generation_fixture.h"

namespace zorve::testing {
namespace {

using host::RunOutcome;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Concept "PRA" as a composite of codes KB (first, table TM) and KC (second,
// table TN). TM and TN: quantity 1 -> 5, 2 -> 8, 3 -> 8; TN also 4 -> 8 plus
// a billionth, which counts as equal.
class CompositeTest : public GenerationTest {
 protected:
  // The base fixture comes first because the statements after it need what it sets up. Every test
  // then starts from one employee, one concept and both tables, and adds only its own production
  // rows.
  void SetUp() override {
    GenerationTest::SetUp();
    Exec("INSERT INTO MADJ (CODIGO, DESCRIPCION, AGRUPACION, DATO, CONCEPTO)"
         " VALUES ('M1', '', 'G', 'D1', 'PRA')");
    AddEmployee("E1");
    SetVariable("PRA", "Dtj:TipoTabla", "C");
    SetVariable("PRA", "Dtj:CodigoNVDJ1", "KB");
    SetVariable("PRA", "Dtj:CodigoNVDJ2", "KC");
    SetVariable("PRA", "Dtj:Tabla1", "TM");
    SetVariable("PRA", "Dtj:Tabla2", "TN");
    // A quantity of 99 falls outside every range here, which is how a case gets a production row
    // without a factor. The ranges hold whole numbers, yet the cases expect 1.2 to take the 1-to-1
    // row's factor 5.
    Exec("INSERT INTO TIM (TABLA, DESDE, HASTA, FACTOR) VALUES"
         " ('TM', 1, 1, 5), ('TM', 2, 3, 8),"
         " ('TN', 1, 1, 5), ('TN', 2, 3, 8), ('TN', 4, 4, 8.000000001)");
  }
};

struct MergeCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> first;   // date, quantity
  std::vector<std::pair<const char*, const char*>> second;
  std::vector<std::string> records;  // "FECHA|CANTIDAD|VALOR" in order
};

TEST_P(CompositeTest, MergeCases) {
  // The quantity in each expected record tells which code won. Quantities 2 and 3 both give 8, so
  // only "2" in the result shows that the first row stayed on a tie. With two second rows on a
  // date the first lacks, quantity 1 goes in with 5, then quantity 2 raises that same record to 8,
  // leaving one record rather than two.
  const MergeCase cases[] = {
      {"second greater replaces, with its quantity",
       {{"2026-11-02", "1"}}, {{"2026-11-02", "2"}}, {"2026-11-02|2|8"}},
      {"first greater stays",
       {{"2026-11-02", "2.2"}}, {{"2026-11-02", "1"}}, {"2026-11-02|2.2|8"}},
      {"equal factor never replaces",
       {{"2026-11-02", "2"}}, {{"2026-11-02", "3"}}, {"2026-11-02|2|8"}},
      {"within the tolerance counts as equal",
       {{"2026-11-02", "2"}}, {{"2026-11-02", "4"}}, {"2026-11-02|2|8"}},
      {"date only the second has is inserted in order",
       {{"2026-11-02", "1"}, {"2026-11-07", "1"}}, {{"2026-11-05", "2"}},
       {"2026-11-02|1|5", "2026-11-05|2|8", "2026-11-07|1|5"}},
      {"two first rows on a date: only one is compared",
       {{"2026-11-02", "1"}, {"2026-11-02", "1.2"}}, {{"2026-11-02", "2"}},
       {"2026-11-02|2|8", "2026-11-02|1.2|5"}},
      {"two second rows on a date the first lacks",
       {}, {{"2026-11-04", "1"}, {"2026-11-04", "2"}}, {"2026-11-04|2|8"}},
      {"second quantity without table row",
       {{"2026-11-02", "1"}}, {{"2026-11-02", "99"}, {"2026-11-03", "99"}},
       {"2026-11-02|1|5"}},
      {"second rows outside the window are ignored",
       {{"2026-11-02", "1"}}, {{"2026-10-31", "2"}, {"2026-11-16", "2"}},
       {"2026-11-02|1|5"}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases of one engine share a database, so both the production and the records of the
    // previous case must go before the new rows are added.
    Exec("DELETE FROM NVDJ");
    Exec("DELETE FROM NVN");
    for (const auto& [date, q] : c.first) AddProduction("KB", date, q);
    for (const auto& [date, q] : c.second) AddProduction("KC", date, q);
    ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
    // Ordering by record number rather than by date makes this check the sequence too: 5 November
    // must be numbered between the 2nd and the 7th, not appended last.
    EXPECT_THAT(Rows("SELECT FECHA, CANTIDAD, VALOR FROM NVN ORDER BY CONSECUTIVO"),
                ElementsAreArray(c.records));
  }
}

TEST_P(CompositeTest, BlankCodeIsLoggedOnceAndNothingIsRead) {
  // The first code does have production, so an empty result can't come from a lack of rows.
  AddProduction("KB", "2026-11-02", "1");
  for (const char* blank : {"", "   "}) {
    SCOPED_TRACE(std::string("'") + blank + "'");
    // Both blanks run against the same database and recorder. What the empty code left behind is
    // dropped here, or the check of recorded calls would also see the first pass.
    Exec("DELETE FROM RRU");
    recorder().calls.clear();
    SetVariable("PRA", "Dtj:CodigoNVDJ2", blank);
    // The missing code is reported through the log alone: the run still ends as completed.
    ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
    EXPECT_THAT(Novelties(), IsEmpty());
    EXPECT_THAT(Log(), ElementsAre(
        " Error Debe definir las variables Dtj:CodigoNVDJ1,Dtj:CodigoNVDJ2  "
        "Correspondientes a las Novedades de Produccion a Comparar",
        " Error Revise GRabacion de Produccion",
        " Error Generacion No Realizada - REVISE"));
    for (const std::string& call : recorder().calls)
      EXPECT_EQ(call.find("Execute NVDJ"), std::string::npos) << call;
  }
}

TEST_P(CompositeTest, TraceLinesAndFullRecords) {
  SetSetting("Dtj:Debug", "1");
  // The setting is in hundredths of a percent: 5000 is traced as 50, so factor 8 gives a value of
  // 4 and factor 5 gives 2.5.
  SetVariable("PRA", "Dtj:Porc", "5000");
  AddProduction("KB", "2026-11-02", "1");
  AddProduction("KC", "2026-11-02", "2");
  AddProduction("KC", "2026-11-03", "1");
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  EXPECT_THAT(Novelties(), ElementsAre("1|E1|PRA|2026-11-02|2|4",
                                       "2|E1|PRA|2026-11-03|1|2.5"));
  // The match is exact in order, count and spacing, leading blanks included. The first code's
  // factor is traced before the query for KC, so the second code is read only after the first has
  // been looked up. Dates are traced as day.month.year, unlike in the records.
  EXPECT_THAT(Log(), ElementsAre(
      " empleado A procesar E1",
      "Empleado E1 LOC:Tabla TA Dtj:TipoTabla C Dtj:Porc 50 Dtj:CodigoNVDJ KA"
      " NVDJINDICESTRUC L1 QOGR:AGRUPACION G",
      " Dtj:CodigoNVDJ1 KB Dtj:CodigoNVDJ2 KC Dtj:Tabla1 TM Dtj:Tabla2 TN",
      " PARA LA TABLA TM Cantidad 1 FACTOR 5 Fecha 02.11.2026",
      " SELECT * FROM NVDJ  WHERE  NVDJ.INDICE = 'L1' AND  NVDJ.CODIGO = 'KC'"
      " ORDER BY NVDJ.FECHA",
      " PARA LA TABLA COMPUESTA TN Cantidad 2 FACTOR 8 Fecha 02.11.2026",
      " PARA LA TABLA COMPUESTA TN Cantidad 1 FACTOR 5 Fecha 03.11.2026"));
}

// The TEST_P bodies above run only through this instantiation, once for each engine it supplies.
ZORVE_INSTANTIATE_FOR_ENGINES(CompositeTest);

}  // namespace
}  // namespace zorve::testing
