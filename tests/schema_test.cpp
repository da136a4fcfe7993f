// The schema: created once, all or nothing, and its constraints refuse what
// the record buffers could not hold or would make ambiguous.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/schema/schema.h"
#include "host/schema/schema_builder.h"
#include "support/engines.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

using zorve::testing::TestDatabase;

// Checks the schema by its effects: whether CreateSchema goes ahead, whether the columns named by
// the layouts can be selected, and which INSERT statements are taken or refused. Each test makes
// its own database for the engine at hand, with or without the schema, and reads the result
// together with ErrorState. The constraint cases run in order on one database, so rows accepted
// earlier are there for later ones.
class SchemaTest : public ::testing::TestWithParam<Engine> {};

TEST_P(SchemaTest, IsCreatedOnceAndNeverOverAnyExistingTable) {
  auto empty = TestDatabase::Create(GetParam(), /*with_schema=*/false);
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(HasSchema(empty->db()));
  // One table of the schema already there: nothing is created.
  empty->Exec("CREATE TABLE OGR (X INTEGER)");
  ErrorState err;
  EXPECT_FALSE(CreateSchema(empty->db(), err));
  EXPECT_EQ(err.text, "schema already present");
  EXPECT_NE(err.driver_text.find("OGR"), std::string::npos) << err.driver_text;
  // The query fails as CPR was not created, and the lone OGR is not enough for HasSchema.
  EXPECT_FALSE(empty->TryExec("SELECT * FROM CPR", err));
  EXPECT_FALSE(HasSchema(empty->db()));

  auto full = TestDatabase::Create(GetParam());
  ASSERT_NE(full, nullptr);
  EXPECT_TRUE(HasSchema(full->db()));
  // A marker: had CreateSchema remade CPT, the count below would not be 1.
  full->Exec("INSERT INTO CPT (CODIGO) VALUES ('A1')");
  EXPECT_FALSE(CreateSchema(full->db(), err));
  EXPECT_EQ(full->QueryText("SELECT count(*) FROM CPT"), "1");
}

TEST_P(SchemaTest, EveryLayoutColumnExists) {
  auto t = TestDatabase::Create(GetParam());
  ASSERT_NE(t, nullptr);
  for (const TableDef& def : SchemaTables()) {
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < def.layout->fields.size(); ++i) {
      sql += (i ? ", " : "") + std::string(def.layout->fields[i].column);
    }
    sql += " FROM " + std::string(def.layout->table);
    ErrorState err;
    // Preparing is enough: the test counts on a null result when a column is missing, and needs no
    // rows.
    EXPECT_NE(t->db().Prepare(sql, err), nullptr) << sql << ": " << err.driver_text;
  }
}

struct Case {
  std::string sql;
  bool accepted;
};

TEST_P(SchemaTest, ConstraintsRefuseWhatABufferCannotHold) {
  auto t = TestDatabase::Create(GetParam());
  ASSERT_NE(t, nullptr);
  // The record that a later case repeats, so it must be in place first.
  t->Exec(
      "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, "
      "CONSECUTIVO, FECHA_FIN, FECHA) VALUES ('01', 'A', '2026', '03', '1', "
      "'1', 1, '2026-03-31', '2026-03-02')");
  // Left open: each case adds the date and quantity and the closing bracket, so a refusal comes
  // from one of those two.
  const std::string nvdj =
      "INSERT INTO NVDJ (INDICE, CODIGO, FECHA, CANTIDAD) VALUES ('I', 'K', ";
  // 2024-02-29 passes as a leap day, and a TIM range may be one number wide, 4 to 4. The repeated
  // NVN record has another FECHA, which does not make it a new one; the last has CONSECUTIVO 2,
  // which leaves the NULL OBSERVACION as the reason.
  std::vector<Case> cases = {
      {(nvdj + "'2024-02-29', 1)"), true},
      {(nvdj + "'2026-02-30', 1)"), false},  // no such day
      {(nvdj + "'2026-13-01', 1)"), false},
      {(nvdj + "'not a date', 1)"), false},
      {(nvdj + "NULL, 1)"), false},
      {(nvdj + "'2026-03-02', 'many')"), false},  // not a number
      {(nvdj + "'2026-03-02', 7)"), true},
      {"INSERT INTO CPT (CODIGO) VALUES ('ABCD')", true},
      {"INSERT INTO CPT (CODIGO) VALUES ('ABCDE')", false},  // 5 characters
      {"INSERT INTO CPT (CODIGO) VALUES ('\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1')",
       true},  // characters are counted, not bytes
      {"INSERT INTO CPT (CODIGO) VALUES ('AB ')", false},  // trailing blank
      {"INSERT INTO CPT (CODIGO) VALUES (NULL)", false},
      {"INSERT INTO EMP (CODIGO, NOMBRE) VALUES ('E1', '"
       "1234567890123456789012345678901234567890123456789012345678901')",
       false},  // 61 characters
      {"INSERT INTO EMP (CODIGO) VALUES ('E2')", true},  // no start date
      {"INSERT INTO TIM (TABLA, FACTOR, DESDE, HASTA) VALUES ('T', 1, 5, 4)",
       false},
      {"INSERT INTO TIM (TABLA, FACTOR, DESDE, HASTA) VALUES ('T', 1, 4, 4)",
       true},
      {"INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, "
       "CONSECUTIVO, FECHA_FIN, FECHA) VALUES ('01', 'A', '2026', '03', '1', "
       "'1', 1, '2026-03-31', '2026-03-09')",
       false},  // the same batch written twice
      {"INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, "
       "CONSECUTIVO, FECHA_FIN, FECHA, OBSERVACION) VALUES ('01', 'A', "
       "'2026', '03', '1', '1', 2, '2026-03-31', '2026-03-09', NULL)",
       false},
  };
  // No text holds a NUL, which a buffer would read as the text's end.
  const std::string nul = GetParam() == Engine::kSqlite ? "char(0)" : "chr(0)";
  // An SQL function makes the NUL, so the statement's own text holds none and reaches the engine
  // whole.
  cases.push_back({"INSERT INTO CPT (CODIGO, DESCRIPCION) VALUES ('N1', 'A' || " +
                       nul + " || 'B')",
                   false});
  // PostgreSQL's date type accepts forms such as 2026-3-2, so some of these cases would fail
  // there.
  if (GetParam() == Engine::kSqlite) {
    // SQLite keeps dates as text: only the ISO form of a real date.
    cases.push_back({(nvdj + "'2026-3-2', 1)"), false});
    cases.push_back({(nvdj + "'2026-03-02 10:00', 1)"), false});
    cases.push_back({(nvdj + "20260302, 1)"), false});
    cases.push_back({(nvdj + "'0000-01-01', 1)"), false});
  }
  for (const Case& c : cases) {
    ErrorState err;
    // EXPECT, not ASSERT, so one wrong case does not hide the rest.
    EXPECT_EQ(t->TryExec(c.sql, err), c.accepted) << c.sql << "\n" << err.driver_text;
  }
}

ZORVE_INSTANTIATE_FOR_ENGINES(SchemaTest);

}  // namespace
}  // namespace zorve::host
