// Employee selection and the employee pass: who is selected, in which order,
// with which concept, over which window and by which method.
#include "support/generation_fixture.h"

namespace zorve::testing {
namespace {

using host::RunOutcome;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

class SelectionTest : public GenerationTest {
 protected:
  void AddMaster(std::string_view code, std::string_view concept_code,
                 std::string_view grouping, std::string_view data) {
    Exec("INSERT INTO MADJ (CODIGO, DESCRIPCION, AGRUPACION, DATO, CONCEPTO)"
         " VALUES ('" + std::string(code) + "', '', '" + std::string(grouping) +
         "', '" + std::string(data) + "', '" + std::string(concept_code) + "')");
  }
  // A second simple concept that pays twice what PRA pays.
  void AddConceptPRB() {
    Exec("INSERT INTO CPT (CODIGO, DESCRIPCION) VALUES ('PRB', 'Prima B')");
    SetVariable("PRB", "Dtj:Tabla", "TA");
    SetVariable("PRB", "Dtj:TipoTabla", "");
    SetVariable("PRB", "Dtj:Porc", "20000");
    SetVariable("PRB", "Dtj:CodigoNVDJ", "KA");
  }
  int Count(std::string_view line) {
    const auto log = Log();
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }
};

TEST_P(SelectionTest, FirstMasterRowInCodeOrderWinsAndQogrIsInCodeOrder) {
  AddConceptPRB();
  SetSetting("Dtj:Debug", "1");
  // Inserted out of code order: M1 must be read first.
  AddMaster("M2", "PRA", "G", "D1");
  AddMaster("M1", "PRB", "G", "D2");
  AddEmployee("E3");
  AddEmployee("E1");
  Exec("INSERT INTO OGR (EMPLEADO, AGRUPACION, DATO, OFICIO) VALUES"
       " ('E1', 'G', 'D2', 'ZZ'), ('E2', 'G', 'D2', 'AA'), ('E2', 'G', 'D2', 'AB')");
  Exec("INSERT INTO EMP (CODIGO, TIPO_NOM, CLASE_NOM) VALUES ('E2', '01', 'OBR')");
  AddProduction("KA", "2026-11-02", "1");
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  // E1 is reached by M1 (PRB) and M2 (PRA): kept once, with PRB. E2 has two
  // rows under M1: one entry. Records follow employee-code order.
  EXPECT_THAT(Novelties(), ElementsAre("1|E1|PRB|2026-11-02|1|20",
                                       "2|E2|PRB|2026-11-02|1|20",
                                       "3|E3|PRA|2026-11-02|1|10"));
  EXPECT_EQ(Count(" empleado A procesar E1"), 2);
  EXPECT_EQ(Count(" empleado A procesar E2"), 2);
  EXPECT_THAT(Log(), Contains("Empleado E1 LOC:Tabla TA Dtj:TipoTabla  Dtj:Porc 200"
                              " Dtj:CodigoNVDJ KA NVDJINDICESTRUC L1 QOGR:AGRUPACION G"));
}

TEST_P(SelectionTest, MissingConceptIsLoggedWithItsWholeCodeAndNotQueried) {
  AddMaster("M1", "ZZZZZ9", "G", "D9");
  AddMaster("M2", "PRA", "G", "D1");
  AddEmployee("E1");
  AddEmployee("E9", "", "G", "D9");
  AddProduction("KA", "2026-11-02", "1");
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  EXPECT_THAT(Log(), ElementsAre(" Concepto No Definido ZZZZZ9"));
  EXPECT_THAT(Novelties(), ElementsAre("1|E1|PRA|2026-11-02|1|10"));
  for (const std::string& call : recorder().calls)
    EXPECT_EQ(call.find("D9"), std::string::npos) << call;
}

TEST_P(SelectionTest, EmployeesOfAnotherTypeOrClassExcludedOrMissingAreSkipped) {
  AddMaster("M1", "PRA", "G", "D1");
  auto emp = [&](std::string_view code, std::string_view tipo,
                 std::string_view clase, std::string_view excluded) {
    Exec("INSERT INTO EMP (CODIGO, TIPO_NOM, CLASE_NOM, EXCLUIDO) VALUES ('" +
         std::string(code) + "', '" + std::string(tipo) + "', '" +
         std::string(clase) + "', '" + std::string(excluded) + "')");
    Exec("INSERT INTO OGR (EMPLEADO, AGRUPACION, DATO, OFICIO) VALUES ('" +
         std::string(code) + "', 'G', 'D1', '" + std::string(code) + "')");
  };
  emp("E1", "01", "OBR", " ");   // blank mark: takes part
  emp("E2", "01", "OBR", "X");   // excluded
  emp("E3", "01", "EMP", "");    // another class
  emp("E4", "02", "OBR", "");    // another type
  emp("E5", "01 ", "OBR ", ""); // trailing blanks compare equal
  Exec("INSERT INTO OGR (EMPLEADO, AGRUPACION, DATO, OFICIO) VALUES"
       " ('E6', 'G', 'D1', 'E6')");  // no such employee
  AddProduction("KA", "2026-11-02", "1");
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  EXPECT_THAT(Novelties(), ElementsAre("1|E1|PRA|2026-11-02|1|10",
                                       "2|E5|PRA|2026-11-02|1|10"));
  EXPECT_THAT(Log(), ElementsAre("no encontrado empleado E6"));
}

TEST_P(SelectionTest, ProgressCountsEveryGroupingRowAndEveryEntry) {
  AddMaster("M1", "PRA", "G", "D1");
  AddMaster("M2", "NONE", "G", "D1");
  AddMaster("M3", "PRA", "G", "D2");
  AddEmployee("E1");
  Exec("INSERT INTO OGR (EMPLEADO, AGRUPACION, DATO, OFICIO) VALUES"
       " ('E1', 'G', 'D1', 'OG'),"   // already selected
       " ('E7', 'G', 'D1', 'ZZ')");  // missing
  AddEmployee("E3", "", "G", "D2");
  AddProduction("KA", "2026-11-02", "1");
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  // M1: three rows; M2 leaves the count; M3 restarts it; then the pass over
  // two entries, and the final reset.
  EXPECT_THAT(recorder().refreshes, ElementsAre(1, 2, 3, 1, 0, 1, 2, 0));
  EXPECT_EQ(session().GLO().TREG, 0);
}

TEST_P(SelectionTest, FoundPeriodSelectingNobodyReportsTheEmptyQueue) {
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  EXPECT_THAT(Log(), ElementsAre(" TABLA QOGR SIN REGISTROS",
                                 " Error Generacion No Realizada - REVISE"));
}

TEST_P(SelectionTest, WindowStartsAtTheLaterOfPeriodStartAndEmployeeStart) {
  AddMaster("M1", "PRA", "G", "D1");
  AddEmployee("E1", "2026-10-01");  // before the period
  AddEmployee("E2", "2026-11-14");  // inside
  AddEmployee("E3", "2026-11-20");  // after the period end
  AddEmployee("E4", "2026-11-01");  // on the period start
  for (const char* day : {"2026-10-31", "2026-11-01", "2026-11-13", "2026-11-14",
                          "2026-11-15", "2026-11-16"})
    AddProduction("KA", day, "1");
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  EXPECT_THAT(Novelties(), ElementsAre(
      "1|E1|PRA|2026-11-01|1|10", "2|E1|PRA|2026-11-13|1|10",
      "3|E1|PRA|2026-11-14|1|10", "4|E1|PRA|2026-11-15|1|10",
      "5|E2|PRA|2026-11-14|1|10", "6|E2|PRA|2026-11-15|1|10",
      "7|E4|PRA|2026-11-01|1|10", "8|E4|PRA|2026-11-13|1|10",
      "9|E4|PRA|2026-11-14|1|10", "10|E4|PRA|2026-11-15|1|10"));
  EXPECT_THAT(Log(), ElementsAre(" Error Revise GRabacion de Produccion"));
}

TEST_P(SelectionTest, OnlyATrailingBlankCapitalOrSmallCChoosesTheComposite) {
  AddMaster("M1", "PRA", "G", "D1");
  AddEmployee("E1");
  SetVariable("PRA", "Dtj:CodigoNVDJ1", "KB");
  SetVariable("PRA", "Dtj:CodigoNVDJ2", "KC");
  SetVariable("PRA", "Dtj:Tabla1", "TA");
  SetVariable("PRA", "Dtj:Tabla2", "TA");
  AddProduction("KA", "2026-11-02", "1");  // simple: 10 on the 2nd
  AddProduction("KB", "2026-11-03", "3");  // composite: 20 on the 3rd
  const std::pair<const char*, bool> cases[] = {
      {"c", true}, {"C ", true}, {"C", true}, {" C", false},
      {"CC", false}, {"S", false}, {"", false}};
  for (const auto& [kind, composite] : cases) {
    SCOPED_TRACE(std::string("'") + kind + "'");
    Exec("DELETE FROM NVN");
    SetVariable("PRA", "Dtj:TipoTabla", kind);
    ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
    EXPECT_THAT(Novelties(), ElementsAre(composite ? "1|E1|PRA|2026-11-03|3|20"
                                                   : "1|E1|PRA|2026-11-02|1|10"));
  }
}

TEST_P(SelectionTest, ZeroPercentageWritesNothingAndLogsNothingAboutIt) {
  AddMaster("M1", "PRA", "G", "D1");
  AddEmployee("E1");
  AddProduction("KA", "2026-11-02", "1");
  SetVariable("PRA", "Dtj:Porc", "0");
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  EXPECT_THAT(Novelties(), IsEmpty());
  EXPECT_THAT(Log(), ElementsAre(" Error Generacion No Realizada - REVISE"));
}

// Rows that vanish between selection and the employee pass (deleted in the
// run's own transaction): a missing concept skips its entry silently, and is
// looked up before the employee; a missing employee is logged once and no
// concept variable is read for them.
TEST_P(SelectionTest, EntriesWhoseConceptOrEmployeeVanishedAreSkipped) {
  AddConceptPRB();
  AddMaster("M1", "PRA", "G", "D1");
  AddMaster("M2", "PRB", "G", "D2");
  AddEmployee("E1");
  AddEmployee("E2");
  AddEmployee("E3", "", "G", "D2");
  AddProduction("KA", "2026-11-02", "1");
  recorder().on_pass_start = [&] {
    ErrorState err;
    ASSERT_TRUE(session().db().ExecuteScript(
        "DELETE FROM EMP WHERE CODIGO IN ('E2', 'E3');"
        " DELETE FROM CPT WHERE CODIGO = 'PRB'", err))
        << err.driver_text;
  };
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  EXPECT_THAT(Novelties(), ElementsAre("1|E1|PRA|2026-11-02|1|10"));
  EXPECT_THAT(Log(), ElementsAre("no encontrado empleado E2"));
  EXPECT_THAT(recorder().variables,
              ElementsAre("VARCPTGEN PRA Dtj:Tabla", "VARCPTGEN PRA Dtj:TipoTabla",
                          "VARCPTGEN PRA Dtj:Porc", "VARCPTGEN PRA Dtj:CodigoNVDJ"));
  EXPECT_THAT(recorder().refreshes, ElementsAre(1, 2, 1, 0, 1, 2, 3, 0));
}

ZORVE_INSTANTIATE_FOR_ENGINES(SelectionTest);

}  // namespace
}  // namespace zorve::testing
