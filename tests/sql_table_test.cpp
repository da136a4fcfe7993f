// Tables of the data layer over a real database: fetch by key, pass-through
// queries, adds and their error state, null marks, text and date mapping.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/data/sql_table.h"
#include "host/db/engine_offer.h"
#include "support/engines.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

using zorve::testing::TestDatabase;

// Drives SqlTable against a real database, running each parameterised case once per engine. A test
// sets fields in a table's record buffer and calls Add or FetchByKey, or starts a query with
// Execute and walks it with Next, then looks at the table's error state. What reached the database
// is checked through t_, bypassing the table under test. Null marks sit beside the buffer, so a
// field's bytes and its mark are set separately. Driver codes and messages are compared exactly
// for SQLite alone, since they differ by engine.
class SqlTableTest : public ::testing::TestWithParam<Engine> {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use t_ without
  // checking it again. Each test gets a new fixture and its own Create call, which is what lets
  // them compare absolute row counts.
  void SetUp() override {
    t_ = TestDatabase::Create(GetParam());
    ASSERT_NE(t_, nullptr);
  }

  // An open table of this database.
  std::unique_ptr<SqlTable> Open(TableId id) {
    auto table = std::make_unique<SqlTable>(id, t_->db());
    table->Open(0);
    // EXPECT is used because ASSERT needs a function that returns void. A table that failed to
    // open is therefore still returned, and later calls on it report their own errors.
    EXPECT_TRUE(table->error().ok()) << table->error().driver_text;
    return table;
  }

  void AddEmployee(SqlTable& emp, std::string_view code,
                   std::string_view name) {
    // Starting from a cleared record keeps fields of the previous employee out of this one. Only
    // the key and the name are filled, so FECHA_INGRESO stays empty and is stored as NULL.
    emp.Clear();
    emp.buffer().Set(EMP::CODIGO, code);
    emp.buffer().Set(EMP::NOMBRE, name);
    emp.Add();
    EXPECT_TRUE(emp.error().ok()) << emp.error().driver_text;
  }

  // The name is pasted into the SQL, so callers pass literal table names. The count comes back as
  // text and is compared with strings such as "3".
  std::string Count(std::string_view table) {
    return t_->QueryText("SELECT count(*) FROM " + std::string(table));
  }

  std::unique_ptr<TestDatabase> t_;
};

// Fills the NVN key and the dates that may not be empty.
void FillNovelty(RecordBuffer& b, double consecutivo) {
  b.Set(NVN::TIPO_NOM, "01");
  b.Set(NVN::CLASE_NOM, "A");
  b.Set(NVN::ANO, "2026");
  b.Set(NVN::MES, "03");
  b.Set(NVN::PRD, "1");
  b.Set(NVN::ENVIO, "1");
  // The other key fields are constants here, so unless a test overrides them this number alone
  // tells two records apart; adding the same number twice breaks the primary key.
  b.Set(NVN::CONSECUTIVO, consecutivo);
  // RecordDate takes day, month, year, so {31, 3, 2026} is stored as 2026-03-31.
  b.Set(NVN::FECHA_FIN, RecordDate{31, 3, 2026});
  b.Set(NVN::FECHA, RecordDate{2, 3, 2026});
}

TEST_P(SqlTableTest, FetchByKeyMatchesQuotedKeysAndIgnoresTrailingBlanks) {
  auto emp = Open(TableId::EMP);
  AddEmployee(*emp, "O'Neil", "Ann");
  // Pasted unescaped into a WHERE clause, this code would end the literal early and add a
  // condition that is true for all rows. As a key it must match only its own row, Bob's.
  AddEmployee(*emp, "O'Neil' OR '1'='1", "Bob");
  AddEmployee(*emp, "E1", "Carl");

  // The second pair asks with three trailing blanks for the code stored as "O'Neil" and must reach
  // the same row.
  const std::pair<const char*, const char*> found[] = {
      {"O'Neil", "Ann"}, {"O'Neil   ", "Ann"}, {"O'Neil' OR '1'='1", "Bob"},
      {"E1", "Carl"}};
  for (const auto& [code, name] : found) {
    emp->Clear();
    emp->buffer().Set(EMP::CODIGO, code);
    ASSERT_EQ(emp->FetchByKey(), 0) << code;
    EXPECT_EQ(emp->buffer().Get(EMP::NOMBRE), name) << code;
    EXPECT_TRUE(emp->error().ok());
  }

  // Not found: 1, no error, and the buffer as the caller left it.
  for (const char* code : {"O'", "'", "E1' --", "e1", " E1"}) {
    emp->Clear();
    emp->buffer().Set(EMP::CODIGO, code);
    emp->buffer().Set(EMP::NOMBRE, "kept");
    // Taken after the key and the name are set, so the later comparison covers the whole record as
    // the caller left it, including "kept" and the bytes of fields the test does not name.
    const std::vector<char> before(emp->buffer().data(),
                                   emp->buffer().data() + EMP::kLayout.size);
    EXPECT_EQ(emp->FetchByKey(), 1) << code;
    EXPECT_TRUE(emp->error().ok()) << code;
    EXPECT_EQ(0, std::memcmp(before.data(), emp->buffer().data(), before.size()))
        << code;
  }
  EXPECT_EQ(Count("EMP"), "3");
}

TEST_P(SqlTableTest, FetchByCompositeKeyReadsDates) {
  // Inserted by plain SQL, so the test of reading does not depend on Add writing the dates
  // correctly.
  t_->Exec(
      "INSERT INTO CPR (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, DESCRIPCION, "
      "FECHA_INICIO, FECHA_FIN, FRECUENCIA) VALUES ('01', 'A', '2026', '03', "
      "'1', 'Marzo', '2026-03-01', '2026-03-31', 'M')");
  auto cpr = Open(TableId::CPR);
  cpr->Clear();
  RecordBuffer& b = cpr->buffer();
  // The trailing blank is ignored in the match, and the fetch then overwrites the field with the
  // stored "01".
  b.Set(CPR::TIPO_NOM, "01 ");
  b.Set(CPR::CLASE_NOM, "A");
  b.Set(CPR::ANO, "2026");
  b.Set(CPR::MES, "03");
  b.Set(CPR::PRD, "1");
  ASSERT_EQ(cpr->FetchByKey(), 0);
  EXPECT_EQ(b.Get(CPR::TIPO_NOM), "01");  // as stored
  EXPECT_EQ(b.Get(CPR::FECHA_INICIO), (RecordDate{1, 3, 2026}));
  EXPECT_EQ(b.Get(CPR::FECHA_FIN), (RecordDate{31, 3, 2026}));
  EXPECT_EQ(b.Get(CPR::FRECUENCIA), "M");
  // The rest of the key is still in the buffer from the row just fetched, so changing PRD alone
  // asks for a different, absent period.
  b.Set(CPR::PRD, "2");
  EXPECT_EQ(cpr->FetchByKey(), 1);
}

TEST_P(SqlTableTest, AClosedTableRunsNothing) {
  SqlTable nvn(TableId::NVN, t_->db());
  EXPECT_EQ(nvn.Status(), 0u);
  nvn.Clear();
  FillNovelty(nvn.buffer(), 1);
  nvn.SetNotNull(NVN::OBSERVACION);
  nvn.Add();
  EXPECT_EQ(nvn.error().text, "table not open");
  EXPECT_EQ(nvn.error().code, 1);
  // Only a non-zero result is required here. The value 1 means "not found" with no error, whereas
  // this call must leave an error behind.
  EXPECT_NE(nvn.FetchByKey(), 0);
  EXPECT_EQ(nvn.error().text, "table not open");
  nvn.Execute("SELECT * FROM NVN");
  EXPECT_EQ(nvn.error().text, "table not open");
  EXPECT_NE(nvn.Next(), 0);
  EXPECT_EQ(Count("NVN"), "0");

  // The record and its null mark were set while the table was closed. Open has to leave both
  // alone, because the Add below sends them without filling the buffer again.
  nvn.Open(0);
  // Only the low four bits are compared, so other status bits may be set while the table is open.
  EXPECT_EQ(nvn.Status() & 0xF, 1u);
  nvn.Add();
  EXPECT_TRUE(nvn.error().ok()) << nvn.error().driver_text;
  nvn.Close(0);
  EXPECT_EQ(nvn.Status(), 0u);
}

TEST_P(SqlTableTest, OpenFailsForAMissingTableAndLeavesItClosed) {
  t_->Exec("DROP TABLE OGR");
  SqlTable ogr(TableId::OGR, t_->db());
  ogr.Open(0);
  EXPECT_EQ(ogr.Status(), 0u);
  EXPECT_FALSE(ogr.error().ok());
  if (GetParam() == Engine::kSqlite) {
    EXPECT_EQ(ogr.error().driver_text, "no such table: OGR");
  }
}

TEST_P(SqlTableTest, PassThroughRefusesAnythingButQueries) {
  t_->Exec("INSERT INTO MADJ (CODIGO) VALUES ('M1'), ('M2')");
  auto madj = Open(TableId::MADJ);
  for (const char* sql :
       {"DELETE FROM MADJ", "UPDATE MADJ SET CODIGO = 'X'",
        "INSERT INTO MADJ (CODIGO) VALUES ('M3')", "DROP TABLE MADJ",
        "CREATE TABLE X (A INTEGER)"}) {
    // A query left with rows to come: the refusal ends them too.
    madj->Execute("SELECT * FROM MADJ");
    // Fatal, because without a running query the Next check below would pass even if the refusal
    // failed to end the rows.
    ASSERT_TRUE(madj->error().ok());
    madj->Execute(sql);
    EXPECT_EQ(madj->error().text, "only queries may be passed through") << sql;
    EXPECT_NE(madj->Next(), 0) << sql;
  }
  // Two rows left means that neither the DELETE, the INSERT nor the DROP reached the database; the
  // query on X below shows the same for the CREATE.
  EXPECT_EQ(Count("MADJ"), "2");
  ErrorState err;
  EXPECT_FALSE(t_->TryExec("SELECT * FROM X", err));

  // A statement that fails to prepare or to run gives no rows either.
  madj->Execute("SELECT * FROM MADJ");
  // The query before this one still has both its rows to come, so a Next that returned 0 here
  // would be handing out rows of the wrong statement.
  madj->Execute("SELECT * FROM NOSUCH");
  EXPECT_FALSE(madj->error().ok());
  EXPECT_NE(madj->Next(), 0);
}

TEST_P(SqlTableTest, EachTableKeepsItsOwnRows) {
  t_->Exec(
      "INSERT INTO MADJ (CODIGO, AGRUPACION, DATO, CONCEPTO) VALUES "
      "('M2', 'G', 'B', 'C1'), ('M1', 'G', 'A', 'C1'), ('M3', 'G', 'C', 'C2');"
      "INSERT INTO OGR (EMPLEADO, AGRUPACION, DATO, OFICIO) VALUES "
      "('E1', 'G', 'A', '2'), ('E2', 'G', 'A', '1'), ('E3', 'G', 'C', '1');"
      "INSERT INTO CPT (CODIGO) VALUES ('C1')");
  // Three tables share one connection, and the loop below keeps the MADJ rows open while it
  // fetches from CPT and runs a new OGR query for each of them.
  auto madj = Open(TableId::MADJ);
  auto ogr = Open(TableId::OGR);
  auto cpt = Open(TableId::CPT);
  std::vector<std::string> seen;
  madj->Execute("SELECT * FROM MADJ ORDER BY MADJ.CODIGO");
  while (madj->Next() == 0) {
    // The reference stays usable for the whole pass because the inner calls fill the buffers of
    // cpt and ogr, not this one.
    const RecordBuffer& m = madj->buffer();
    std::string line(m.Get(MADJ::CODIGO));
    cpt->Clear();
    cpt->buffer().Set(CPT::CODIGO, m.Get(MADJ::CONCEPTO));
    line += cpt->FetchByKey() == 0 ? "+" : "-";
    ogr->Execute("SELECT * FROM OGR WHERE OGR.DATO = '" +
                 std::string(m.Get(MADJ::DATO)) + "' ORDER BY OGR.OFICIO");
    while (ogr->Next() == 0) line += " " + std::string(ogr->buffer().Get(OGR::EMPLEADO));
    seen.push_back(line);
  }
  // Next returns non-zero both at the end of the rows and on an error, so the error state has to
  // be checked to know the loop ran to its end.
  EXPECT_TRUE(madj->error().ok());
  // M1 has DATO A and the known concept C1, giving "+" and then E2 before E1 by OFICIO. M2 has no
  // OGR row for B. M3 names C2, which is not in CPT, giving "-" and E3.
  EXPECT_EQ(seen, (std::vector<std::string>{"M1+ E2 E1", "M2+", "M3- E3"}));
}

TEST_P(SqlTableTest, RunningAStatementAgainStartsItsRowsAfresh) {
  t_->Exec("INSERT INTO MADJ (CODIGO) VALUES ('M1'), ('M2')");
  auto madj = Open(TableId::MADJ);
  const std::string first = "SELECT * FROM MADJ ORDER BY CODIGO";
  madj->Execute(first);
  // Leaves the statement in the middle of its rows, with M2 unread. If it resumed there when run
  // again, the text collected below would be "M2" and not "M1M2".
  ASSERT_EQ(madj->Next(), 0);
  // More distinct statements than the table keeps prepared.
  for (int i = 0; i < 70; ++i) {
    madj->Execute("SELECT * FROM MADJ WHERE CODIGO = 'M" + std::to_string(i) +
                  "'");
    ASSERT_TRUE(madj->error().ok());
  }
  madj->Execute(first);
  std::string codes;
  while (madj->Next() == 0) codes += madj->buffer().Get(MADJ::CODIGO);
  EXPECT_EQ(codes, "M1M2");

  // Closing drops the rows still to come.
  madj->Execute(first);
  ASSERT_EQ(madj->Next(), 0);
  madj->Close(0);
  madj->Open(0);
  EXPECT_NE(madj->Next(), 0);
}

TEST_P(SqlTableTest, AddCarriesTheEngineErrorState) {
  auto nvn = Open(TableId::NVN);
  nvn->Clear();
  FillNovelty(nvn->buffer(), 1);
  nvn->SetNotNull(NVN::OBSERVACION);
  nvn->Add();
  ASSERT_TRUE(nvn->error().ok()) << nvn->error().driver_text;
  nvn->Add();  // the same batch and number again
  const ErrorState& e = nvn->error();
  EXPECT_FALSE(e.ok());
  EXPECT_NE(e.code, 0);
  EXPECT_FALSE(e.driver_text.empty());
  if (GetParam() == Engine::kSqlite) {
    EXPECT_EQ(e.text, "constraint failed");
    // This is SQLite's extended code, narrower than SQLITE_CONSTRAINT. For a primary key on
    // several columns the message still says "UNIQUE constraint failed".
    EXPECT_EQ(e.code, SQLITE_CONSTRAINT_PRIMARYKEY);
    // Finding the text at position 0 makes this a prefix test, so the columns listed after
    // TIPO_NOM are not pinned.
    EXPECT_EQ(e.driver_text.rfind("UNIQUE constraint failed: NVN.TIPO_NOM", 0),
              0u)
        << e.driver_text;
  }
  // A failed add leaves the record in the buffer, so a new number is enough to make it acceptable,
  // and the successful add clears the error state.
  nvn->buffer().Set(NVN::CONSECUTIVO, 2.0);
  nvn->Add();
  EXPECT_TRUE(nvn->error().ok());
  EXPECT_EQ(Count("NVN"), "2");
}

TEST(SqlTableSqliteTest, WhileChecksAreSkippedAnAddIsCheckedInTheHost) {
  auto t = TestDatabase::Create(Engine::kSqlite);
  ASSERT_NE(t, nullptr);
  // Ends just before the CONSECUTIVO value, so each use appends its own number and dates. ENVIO is
  // '1 ', whose length is 2 but 1 after rtrim, which breaks the CHECK.
  const std::string direct =
      "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, CONSECUTIVO,"
      " FECHA_FIN, FECHA) VALUES ('01', 'A', '2026', '03', '1', '1 ', ";
  SqlTable nvn(TableId::NVN, t->db());
  nvn.Open(0);
  ErrorState err;
  ASSERT_TRUE(OfferOf(t->db()).SkipChecks(true, err)) << err.driver_text;
  nvn.Clear();
  FillNovelty(nvn.buffer(), 1);
  nvn.buffer().Set(NVN::ENVIO, "1 ");
  nvn.SetNotNull(NVN::OBSERVACION);
  nvn.Add();
  // The host's refusal has to look like SQLite's own. The driver text expected here is the same
  // one the database gives further down, once its checks are on again.
  EXPECT_EQ(nvn.error().text, "constraint failed");
  EXPECT_EQ(nvn.error().code, SQLITE_CONSTRAINT_CHECK);
  EXPECT_EQ(nvn.error().driver_text, "CHECK constraint failed: length(ENVIO) = length(rtrim(ENVIO))");
  // The database itself takes the row meanwhile: the host refused it.
  t->Exec(direct + "2, '2026-03-31', '2026-03-02')");
  // Turning the checks on again affects new rows only: row 2 stays in the table, row 3 is refused,
  // and the final count is 1.
  ASSERT_TRUE(OfferOf(t->db()).SkipChecks(false, err)) << err.driver_text;
  EXPECT_FALSE(t->TryExec(direct + "3, '2026-03-31', '2026-03-02')", err));
  EXPECT_EQ(err.driver_text, "CHECK constraint failed: length(ENVIO) = length(rtrim(ENVIO))");
  EXPECT_EQ(t->QueryText("SELECT count(*) FROM NVN"), "1");
}

// Each add sends the buffer as it is then, whichever of its fields are as
// they were at the last add (bytes and null mark alike); while SQLite skips
// its CHECKs, a row refused in the host is refused again when added again.
TEST_P(SqlTableTest, EachAddSendsTheBufferAsItIsNow) {
  struct Step {
    double consecutivo;
    const char* empleado;  // single-byte
    bool remark;           // OBSERVACION marked not null
    const char* envio;
    RecordDate fecha;
    bool taken;
  };
  const RecordDate d2{2, 3, 2026}, d3{3, 3, 2026};
  const std::vector<Step> steps = {
      {1, "E1", true, "1", d2, true},
      {2, "E2", true, "1", d2, true},
      {3, "E1", true, "1", d3, true},       // back to an earlier value
      {4, "E1", false, "1", d3, false},     // the same bytes, marked null
      {4, "E1", true, "1", d3, true},
      {5, "E1", true, "1 ", d3, false},     // a key text with a trailing blank
      {5, "E1", true, "1 ", d3, false},     // the same row again
      {5, "E\xD1", true, "1", d3, true},
      {6, "E\xD1", true, "1", RecordDate{}, false},  // no date
      {6, "E\xD1", true, "1", RecordDate{}, false},
      {6, "E\xD1", true, "1", d2, true},
  };
  // One table serves all the steps, so whatever it keeps from one add is still there for the next.
  // Opening a new table for each step would leave that untested.
  auto nvn = Open(TableId::NVN);
  ErrorState err;
  if (GetParam() == Engine::kSqlite) {
    ASSERT_TRUE(OfferOf(t_->db()).SkipChecks(true, err)) << err.driver_text;
  }
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Step& s = steps[k];
    // Clear also sets OBSERVACION back to null, so a step without the remark sends NULL even
    // though the step before it had marked the field.
    nvn->Clear();
    FillNovelty(nvn->buffer(), s.consecutivo);
    nvn->buffer().Set(NVN::EMPLEADO, s.empleado);
    nvn->buffer().Set(NVN::ENVIO, s.envio);
    nvn->buffer().Set(NVN::FECHA, s.fecha);
    if (s.remark) nvn->SetNotNull(NVN::OBSERVACION);
    nvn->Add();
    EXPECT_EQ(nvn->error().ok(), s.taken) << "step " << k << ": "
                                          << nvn->error().driver_text;
  }
  // The refused steps are those at index 3, 5, 6, 8 and 9. The repeats at 6 and 9 count again, so
  // a remembered refusal is still a refusal.
  EXPECT_EQ(nvn->refused_adds(), 5);
  EXPECT_EQ(zorve::testing::QueryRows(
                t_->db(),
                "SELECT CONSECUTIVO, EMPLEADO, ENVIO, OBSERVACION, FECHA "
                "FROM NVN ORDER BY CONSECUTIVO"),
            (std::vector<std::string>{"1|E1|1||2026-03-02", "2|E2|1||2026-03-02",
                                      "3|E1|1||2026-03-03", "4|E1|1||2026-03-03",
                                      "5|E\xC3\x91|1||2026-03-03",
                                      "6|E\xC3\x91|1||2026-03-02"}));
}

TEST(SqlTableSqliteTest, AddReportsATriggerRefusal) {
  auto t = TestDatabase::Create(Engine::kSqlite);
  ASSERT_NE(t, nullptr);
  // The trigger refuses the row with its own message. That message must arrive unchanged as the
  // driver text, while the general text stays "constraint failed".
  t->Exec(
      "CREATE TRIGGER RRU_GUARD BEFORE INSERT ON RRU "
      "WHEN NEW.LINEA LIKE '%forbidden%' "
      "BEGIN SELECT RAISE(ABORT, 'log line refused'); END");
  SqlTable rru(TableId::RRU, t->db());
  rru.Open(0);
  rru.buffer().Set(RRU::LINEA, " a forbidden line");
  rru.Add();
  EXPECT_EQ(rru.error().text, "constraint failed");
  EXPECT_EQ(rru.error().code, SQLITE_CONSTRAINT_TRIGGER);
  EXPECT_EQ(rru.error().driver_text, "log line refused");
  EXPECT_EQ(t->QueryText("SELECT count(*) FROM RRU"), "0");
}

TEST_P(SqlTableTest, ObservacionStartsNullAndIsRefusedUntilMarked) {
  auto nvn = Open(TableId::NVN);
  nvn->Clear();
  FillNovelty(nvn->buffer(), 1);
  // Both fields are unset after Clear, yet only OBSERVACION starts with a null mark. Its column
  // does not accept NULL, so a caller who forgets SetNotNull gets an error and no row.
  EXPECT_TRUE(nvn->IsNull(NVN::OBSERVACION));
  EXPECT_FALSE(nvn->IsNull(NVN::CONCEPTO));
  nvn->Add();
  EXPECT_FALSE(nvn->error().ok());
  if (GetParam() == Engine::kSqlite) {
    EXPECT_EQ(nvn->error().code, SQLITE_CONSTRAINT_NOTNULL);
  }
  nvn->SetNotNull(NVN::OBSERVACION);
  nvn->Add();
  EXPECT_TRUE(nvn->error().ok()) << nvn->error().driver_text;
  // Joining text with NULL gives NULL, so the brackets prove that an empty text was stored.
  EXPECT_EQ(t_->QueryText("SELECT '[' || OBSERVACION || ']' FROM NVN"), "[]");

  // Read back: a value clears the mark, NULL sets it.
  nvn->Execute("SELECT * FROM NVN");
  ASSERT_EQ(nvn->Next(), 0);
  EXPECT_FALSE(nvn->IsNull(NVN::OBSERVACION));
  EXPECT_EQ(nvn->buffer().Get(NVN::CONSECUTIVO), 1.0);
  EXPECT_EQ(nvn->buffer().Get(NVN::FECHA), (RecordDate{2, 3, 2026}));
  // Result columns are matched to fields by name, not by position: TIPO_NOM comes second here and
  // still reaches its own field.
  nvn->Execute("SELECT NULL AS OBSERVACION, TIPO_NOM FROM NVN");
  ASSERT_EQ(nvn->Next(), 0);
  EXPECT_TRUE(nvn->IsNull(NVN::OBSERVACION));
  EXPECT_EQ(nvn->buffer().Get(NVN::TIPO_NOM), "01");
}

TEST_P(SqlTableTest, TextTravelsAsUtf8AndComesBackSingleByte) {
  auto emp = Open(TableId::EMP);
  // The literal is split after \xF1 because a hex escape takes in all the hex digits that follow,
  // and the "a" and "e" would become part of it.
  const std::string name = "Pe\xF1" "a N\xFA\xF1" "ez \x80 \x8C";  // cp1252
  AddEmployee(*emp, "E\xD1", name);
  EXPECT_EQ(t_->QueryText("SELECT NOMBRE FROM EMP"),
            "Pe\xC3\xB1" "a N\xC3\xBA\xC3\xB1" "ez \xE2\x82\xAC \xC5\x92");
  emp->Clear();
  emp->buffer().Set(EMP::CODIGO, "E\xD1");
  ASSERT_EQ(emp->FetchByKey(), 0);
  EXPECT_EQ(emp->buffer().Get(EMP::NOMBRE), name);

  // What has no single-byte form becomes '?'; the cut counts characters.
  t_->Exec("INSERT INTO EMP (CODIGO, NOMBRE) VALUES ('E2', "
           "'Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC')");
  emp->Execute("SELECT * FROM EMP WHERE CODIGO = 'E2'");
  ASSERT_EQ(emp->Next(), 0);
  // The two characters at the end take six bytes in UTF-8 but give two question marks, one per
  // character.
  EXPECT_EQ(emp->buffer().Get(EMP::NOMBRE), "Zo\xEB ??");
  emp->Execute("SELECT NOMBRE || NOMBRE || NOMBRE AS CODIGO FROM EMP "
               "WHERE CODIGO = 'E\xD1'");
  ASSERT_EQ(emp->Next(), 0);
  // The name has 14 characters and takes 20 bytes in UTF-8. A cut at 20 bytes would leave one
  // copy; the cut at 20 characters leaves one copy and the first 6 characters of the next.
  EXPECT_EQ(emp->buffer().Get(EMP::CODIGO), (name + name).substr(0, 20));
}

TEST_P(SqlTableTest, LogLinesAreStoredWithoutTheirTrailingBlanks) {
  auto rru = Open(TableId::RRU);
  for (const char* line : {" Concepto No Definido A1", "no encontrado empleado E1"}) {
    rru->buffer().Set(RRU::LINEA, line);
    rru->Add();
    ASSERT_TRUE(rru->error().ok()) << rru->error().driver_text;
  }
  EXPECT_EQ(t_->QueryText("SELECT LINEA FROM RRU ORDER BY ID LIMIT 1"),
            " Concepto No Definido A1");
  rru->Execute("SELECT * FROM RRU ORDER BY ID");
  ASSERT_EQ(rru->Next(), 0);
  // The line has 24 characters and is read back padded to the field's 1500, although the stored
  // text has no trailing blanks. Its leading blank is kept both ways.
  EXPECT_EQ(rru->buffer().Get(RRU::LINEA),
            " Concepto No Definido A1" + std::string(1500 - 24, ' '));
}

TEST_P(SqlTableTest, DatesMapToIsoAndEmptyMeansNull) {
  auto emp = Open(TableId::EMP);
  AddEmployee(*emp, "E1", "no date");
  emp->Clear();
  emp->buffer().Set(EMP::CODIGO, "E2");
  emp->buffer().Set(EMP::FECHA_INGRESO, RecordDate{29, 2, 2024});
  emp->Add();
  ASSERT_TRUE(emp->error().ok());
  // The CASE has no ELSE, so a stored date would give NULL here and only a missing one gives
  // "none".
  EXPECT_EQ(t_->QueryText("SELECT CASE WHEN FECHA_INGRESO IS NULL THEN 'none' "
                          "END FROM EMP WHERE CODIGO = 'E1'"),
            "none");
  EXPECT_EQ(t_->QueryText("SELECT FECHA_INGRESO FROM EMP WHERE CODIGO = 'E2'"),
            "2024-02-29");
  // The buffer still holds E2 with its date, so this fetch must actively empty FECHA_INGRESO and
  // set its null mark for E1.
  emp->buffer().Set(EMP::CODIGO, "E1");
  ASSERT_EQ(emp->FetchByKey(), 0);
  EXPECT_TRUE(emp->buffer().Get(EMP::FECHA_INGRESO).empty());
  EXPECT_TRUE(emp->IsNull(EMP::FECHA_INGRESO));

  // A date that does not exist, or an empty one where a date is required,
  // is refused rather than stored as something else.
  auto nvdj = Open(TableId::NVDJ);
  for (const RecordDate d :
       {RecordDate{30, 2, 2026}, RecordDate{0, 3, 2026}, RecordDate{}}) {
    nvdj->Clear();
    nvdj->buffer().Set(NVDJ::FECHA, d);
    nvdj->Add();
    EXPECT_FALSE(nvdj->error().ok()) << int(d.day) << "." << int(d.month);
  }
  EXPECT_EQ(Count("NVDJ"), "0");
}

// Without this the TEST_P cases above would have no engine to run on.
ZORVE_INSTANTIATE_FOR_ENGINES(SqlTableTest);

}  // namespace
}  // namespace zorve::host
