// Texts compared by the database without their trailing blanks, one text
// order for the database and the employee queue, and one row order for rows
// that tie on a query's sort keys, on both engines.
#include <algorithm>
#include <string>
#include <vector>

#include "support/generation_fixture.h"

namespace zorve::testing {
namespace {

using host::RunOutcome;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The texts a plant's master row, grouping rows, setting, concept variable
// and production rows hold; the defaults are the fixture's, without blanks.
struct Texts {
  const char* name;
  std::string master_grouping = "G";
  std::string master_data = "D1";
  std::string rows_grouping = "G";
  std::string index_setting = "L1";
  std::string rows_index = "L1";
  std::string variable_code = "KA";
  std::string rows_code = "KA";
  bool matches = true;  // pays what the plant without blanks pays
};

class TextComparisonTest : public GenerationTest {
 protected:
  struct Outcome {
    std::vector<std::string> records, log;
  };

  Outcome RunPlant(const Texts& t) {
    Exec("DELETE FROM MADJ; DELETE FROM OGR; DELETE FROM EMP; DELETE FROM NVDJ;"
         " DELETE FROM NVN; DELETE FROM RRU");
    Exec("INSERT INTO MADJ (CODIGO, AGRUPACION, DATO, CONCEPTO) VALUES ('M1', '" +
         t.master_grouping + "', '" + t.master_data + "', 'PRA')");
    for (const char* code : {"E1", "E2"}) {
      AddEmployee(code, "", t.rows_grouping, "D1");
    }
    SetSetting("NVDJ:INDICESTRUC", t.index_setting);
    SetVariable("PRA", "Dtj:CodigoNVDJ", t.variable_code);
    for (const char* row : {"'2026-11-02', 1", "'2026-11-03', 3", "'2026-11-03', 7"}) {
      Exec("INSERT INTO NVDJ (INDICE, CODIGO, FECHA, CANTIDAD) VALUES ('" +
           t.rows_index + "', '" + t.rows_code + "', " + row + ")");
    }
    EXPECT_EQ(Run().outcome, RunOutcome::kCompleted) << t.name;
    return {Novelties(), Log()};
  }
};

TEST_P(TextComparisonTest, TrailingBlanksAreIgnoredLeadingBlanksAndCaseCount) {
  const Outcome plain = RunPlant({"plain"});
  ASSERT_THAT(plain.records, ElementsAre("1|E1|PRA|2026-11-02|1|10",
                                         "2|E1|PRA|2026-11-03|3|20",
                                         "3|E1|PRA|2026-11-03|7|30",
                                         "4|E2|PRA|2026-11-02|1|10",
                                         "5|E2|PRA|2026-11-03|3|20",
                                         "6|E2|PRA|2026-11-03|7|30"));
  ASSERT_THAT(plain.log, IsEmpty());
  std::vector<Texts> cases;
  auto add = [&](const char* name, auto change, bool matches = true) {
    Texts t;
    t.name = name;
    change(t);
    t.matches = matches;
    cases.push_back(t);
  };
  add("master grouping with blanks", [](Texts& t) { t.master_grouping = "G  "; });
  add("master data with blanks", [](Texts& t) { t.master_data = "D1 "; });
  add("grouping rows with blanks", [](Texts& t) { t.rows_grouping = "G "; });
  add("structure index setting with blanks", [](Texts& t) { t.index_setting = "L1 "; });
  add("novelty code variable with blanks", [](Texts& t) { t.variable_code = "KA "; });
  add("production rows' code with blanks", [](Texts& t) { t.rows_code = "KA  "; });
  add("production rows' index with blanks", [](Texts& t) { t.rows_index = "L1 "; });
  add("master grouping with a leading blank", [](Texts& t) { t.master_grouping = " G"; },
      false);
  add("novelty code variable in another case", [](Texts& t) { t.variable_code = "ka"; },
      false);
  for (const Texts& t : cases) {
    SCOPED_TRACE(t.name);
    const Outcome got = RunPlant(t);
    if (t.matches) {
      EXPECT_EQ(got.records, plain.records);
      EXPECT_EQ(got.log, plain.log);
    } else {
      EXPECT_THAT(got.records, IsEmpty());
      EXPECT_THAT(got.log, ::testing::Not(IsEmpty()));
    }
  }
}

TEST_P(TextComparisonTest, MasterRowsAndTheQueueShareOneTextOrder) {
  // 'M€' and 'MÑ' (UTF-8 in the database): by code point Ñ (U+00D1) comes
  // before € (U+20AC), though its Windows-1252 byte (0xD1) is above the
  // euro's (0x80). The first master row to reach an employee pays him.
  Exec("INSERT INTO CPT (CODIGO, DESCRIPCION) VALUES ('PRB', 'Prima B')");
  SetVariable("PRB", "Dtj:Tabla", "TA");
  SetVariable("PRB", "Dtj:Porc", "20000");
  SetVariable("PRB", "Dtj:CodigoNVDJ", "KA");
  Exec("INSERT INTO MADJ (CODIGO, AGRUPACION, DATO, CONCEPTO) VALUES"
       " ('M\xE2\x82\xAC', 'G', 'D1', 'PRB'), ('M\xC3\x91', 'G', 'D1', 'PRA')");
  AddEmployee("E\xE2\x82\xAC");
  AddEmployee("E\xC3\x91");
  AddProduction("KA", "2026-11-02", "1");
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  EXPECT_THAT(Novelties(), ElementsAre("1|E\xC3\x91|PRA|2026-11-02|1|10",
                                       "2|E\xE2\x82\xAC|PRA|2026-11-02|1|10"));
  EXPECT_THAT(Rows("SELECT CODIGO FROM MADJ ORDER BY CODIGO"),
              ElementsAre("M\xC3\x91", "M\xE2\x82\xAC"));
}

TEST_P(TextComparisonTest, RowsThatTieComeInTheOrderTheyWereStored) {
  // Sixty rows over three dates, stored with dates and quantities in no
  // order: each is one record, numbered in the order the rows come. With
  // statistics PostgreSQL sorts the rows rather than read the index, and
  // its sort does not keep ties as they were stored.
  Exec("INSERT INTO MADJ (CODIGO, AGRUPACION, DATO, CONCEPTO) VALUES"
       " ('M1', 'G', 'D1', 'PRA')");
  AddEmployee("E1");
  struct Row {
    std::string date;
    int quantity;
  };
  std::vector<Row> rows;
  for (int i = 0; i < 60; ++i) {
    rows.push_back({"2026-11-0" + std::to_string(2 + (i * 7) % 3), 1 + (i * 37) % 60});
    AddProduction("KA", rows.back().date, std::to_string(rows.back().quantity));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.date < b.date; });
  std::vector<std::string> want;
  for (const Row& r : rows) {
    const int factor = r.quantity <= 2 ? 10 : r.quantity == 3 ? 20 : 30;
    want.push_back(std::to_string(want.size() + 1) + "|E1|PRA|" + r.date + "|" +
                   std::to_string(r.quantity) + "|" + std::to_string(factor));
  }
  Exec(GetParam() == host::Engine::kSqlite ? "ANALYZE" : "ANALYZE NVDJ");
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  EXPECT_EQ(Novelties(), want);
}

ZORVE_INSTANTIATE_FOR_ENGINES(TextComparisonTest);

}  // namespace
}  // namespace zorve::testing
