// Schema versions: a database of the version before this one (a fixture
// with rows) is refused with the hint, upgraded in place keeping every row,
// and then holds the schema a new database holds and generates the same
// records; a database of a newer version is refused and left as it is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli/exit_codes.h"
#include "host/db/open.h"
#include "host/schema/schema_builder.h"
#include "host/schema/schema_version.h"
#include "support/cli_runner.h"
#include "support/engines.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

using ::testing::HasSubstr;
using zorve::testing::CliResult;
using zorve::testing::QueryRows;
using zorve::testing::RunZorve;
using zorve::testing::TestDatabase;

// Returns the fixture as one string. A file that can't be opened gives empty text, which is
// reported under its name; the failure is not fatal, so the caller goes on with the empty string.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(ZORVE_FIXTURES_DIR) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << "fixture " << name;
  return text.str();
}

// The number starts at -1, which no check here expects, so a read that fails without setting it
// can't pass for a real version.
int Version(Connection& db) {
  int version = -1;
  ErrorState err;
  EXPECT_TRUE(ReadSchemaVersion(db, version, err)) << err.driver_text;
  return version;
}

// Every row of every data table, by the layout's columns, as a sorted list.
// The register of runs is left out: it says when and by whom each run ran;
// so are the batches' states and settings, which no run writes, and the
// corrections, which only a correct writes.
std::vector<std::string> AllRows(Connection& db) {
  std::vector<std::string> all;
  for (const TableDef& def : SchemaTables()) {
    // Tables are told apart by address, so `def` has to be a reference to the schema's own object;
    // a copy would match none of these and its rows would slip into the comparison.
    if (&def == &RunRegisterTable() || &def == &BatchStateTable() ||
        &def == &SettingsTable() || &def == &CorrectionTable())
      continue;
    std::string sql = "SELECT ";
    // Columns are named one by one instead of with `*`, so the order in which a database
    // physically holds them doesn't matter. The same list is run on old fixtures too, so each
    // column in it must exist there.
    for (std::size_t i = 0; i < def.layout->fields.size(); ++i) {
      sql += (i ? ", " : "") + std::string(def.layout->fields[i].column);
    }
    sql += " FROM " + std::string(def.layout->table);
    for (std::string& row : QueryRows(db, sql)) {
      all.push_back(std::string(def.layout->table) + ": " + row);
    }
  }
  // The queries have no ORDER BY, so the engine may return rows in any order. Sorting makes two
  // lists comparable, and as duplicates are kept, a row lost or doubled still shows.
  std::sort(all.begin(), all.end());
  return all;
}

// The schema's definition as the database's catalogue tells it.
std::vector<std::string> Definition(Connection& db) {
  // SQLite keeps the text of each CREATE statement, so two definitions are equal here only if
  // their SQL is spelled alike. Names starting with sqlite belong to the engine itself.
  if (db.engine() == Engine::kSqlite) {
    return QueryRows(db,
                     "SELECT type, name, sql FROM sqlite_master WHERE name NOT "
                     "LIKE 'sqlite%' ORDER BY type, name");
  }
  std::vector<std::string> out;
  // PostgreSQL has no such text, so the definition is pieced together from columns, constraints,
  // indexes, domains and the columns that use a domain. The queries run in a fixed order and each
  // sorts its rows, so two lists can be compared directly.
  for (const char* sql :
       {"SELECT table_name, column_name, data_type, collation_name, "
        "column_default, is_nullable, is_identity, character_maximum_length "
        "FROM information_schema.columns WHERE table_schema = "
        "current_schema() ORDER BY 1, 2",
        "SELECT conrelid::regclass::text, conname, pg_get_constraintdef(oid) "
        "FROM pg_constraint WHERE connamespace = "
        "current_schema()::regnamespace ORDER BY 1, 2",
        "SELECT tablename, indexname, indexdef FROM pg_indexes WHERE "
        "schemaname = current_schema() ORDER BY 1, 2",
        "SELECT domain_name, data_type, collation_name, domain_default FROM "
        "information_schema.domains WHERE domain_schema = current_schema() "
        "ORDER BY 1",
        "SELECT table_name, column_name, domain_name FROM "
        "information_schema.columns WHERE table_schema = current_schema() "
        "ORDER BY 1, 2"}) {
    for (std::string& row : QueryRows(db, sql)) out.push_back(std::move(row));
  }
  return out;
}

// The verb comes first and the database second; callers use `args[0]` to label a failure.
std::vector<std::string> RunArgs(const std::string& target, const std::string& envio) {
  std::vector<std::string> args = {"run", target, "--quiet"};
  for (const std::string& flag : testing::PeriodFlags(envio)) args.push_back(flag);
  return args;
}

class SchemaUpgradeTest : public ::testing::TestWithParam<Engine> {
 protected:
  // The fixture of a database of `version` with some rows.
  std::string Fixture(int version) const {
    return "schema_v" + std::to_string(version) +
           (GetParam() == Engine::kSqlite ? "_sqlite.sql" : "_postgres.sql");
  }
  // A member so that it can use GetParam(). A failed ASSERT in it returns from this method only,
  // so the caller's loop still tries the remaining versions.
  void UpgradedIsLikeNew(int from);
};

TEST_P(SchemaUpgradeTest, OldDatabaseIsRefusedUpgradedAndThenLikeANewOne) {
  // Each older version needs its own fixture for both engines: version 3 on SQLite reads
  // schema_v3_sqlite.sql. Raising kSchemaVersion without adding the pair for the version before
  // makes this loop fail.
  for (int from = 1; from < kSchemaVersion; ++from) {
    SCOPED_TRACE("from version " + std::to_string(from));
    UpgradedIsLikeNew(from);
  }
}

// The sorted rows taken at the start are the yardstick throughout: they must be the same after the
// refused commands, after the upgrade, and in a database made new with the same history.
void SchemaUpgradeTest::UpgradedIsLikeNew(int from) {
  auto old = TestDatabase::Create(GetParam(), /*with_schema=*/false);
  ASSERT_NE(old, nullptr);
  old->Exec(ReadFixture(Fixture(from)));
  ASSERT_EQ(Version(old->db()), from);
  const std::vector<std::string> rows = AllRows(old->db());
  // Guards the comparisons below, which would also pass on two empty lists.
  ASSERT_GT(rows.size(), 300u);
  // AllRows sorts, so it can't see a change of order. Here the rows are read by their physical
  // place, rowid or ctid, to be compared later with the order of the ID column.
  const std::vector<std::string> stored_nvdj = QueryRows(
      old->db(), GetParam() == Engine::kSqlite
                     ? "SELECT CODIGO, FECHA, CANTIDAD FROM NVDJ ORDER BY rowid"
                     : "SELECT CODIGO, FECHA, CANTIDAD FROM NVDJ ORDER BY ctid");

  // One command that writes and two that read, since reading an old schema must be refused as
  // well. The row check after the loop shows that none of them changed data on its way out.
  for (const std::vector<std::string>& args :
       {RunArgs(old->target(), "02"), std::vector<std::string>{"log", old->target()},
        {"export", old->target(), "CPT"}}) {
    SCOPED_TRACE(args[0]);
    const CliResult refused = RunZorve(args);
    EXPECT_EQ(refused.code, cli::kExitDatabase);
    EXPECT_THAT(refused.err, HasSubstr("schema version " + std::to_string(from)));
    EXPECT_THAT(refused.err, HasSubstr("zorve upgrade DB"));
  }
  EXPECT_EQ(AllRows(old->db()), rows);

  const CliResult up = RunZorve({"upgrade", old->target()});
  ASSERT_EQ(up.code, cli::kExitOk) << up.err;
  EXPECT_THAT(up.out, HasSubstr("from schema version " + std::to_string(from) +
                                " to " + std::to_string(kSchemaVersion)));
  // The upgrade has to report each step it passes through, not just the last: from version 6 the
  // output must name 7, then 8, and so on up to kSchemaVersion.
  for (int step = from + 1; step <= kSchemaVersion; ++step) {
    EXPECT_THAT(up.out, HasSubstr("version " + std::to_string(step) + ": "));
  }
  // A new session: the statements the old one prepared were for the old
  // column types.
  ErrorState err;
  std::unique_ptr<Connection> upgraded =
      OpenDatabase(old->target(), OpenMode::kExisting, err);
  ASSERT_NE(upgraded, nullptr) << err.driver_text;
  EXPECT_EQ(Version(*upgraded), kSchemaVersion);
  EXPECT_EQ(AllRows(*upgraded), rows);
  // Rows are numbered in the order they were stored.
  EXPECT_EQ(QueryRows(*upgraded, "SELECT CODIGO, FECHA, CANTIDAD FROM NVDJ ORDER BY ID"),
            stored_nvdj);
  // Upgrading a database that is already current is a success that does nothing, not an error.
  const CliResult again = RunZorve({"upgrade", old->target()});
  EXPECT_EQ(again.code, cli::kExitOk) << again.err;
  EXPECT_THAT(again.out, HasSubstr("already at schema version"));

  // The same plant made new by this program.
  testing::TempDir dir;
  // Declared outside the `if` so that the PostgreSQL database object lives until the end of the
  // method; on SQLite it stays null and `fresh` remains a file path in `dir`.
  std::unique_ptr<TestDatabase> fresh_pg;
  std::string fresh = dir.File("new.db");
  if (GetParam() == Engine::kPostgres) {
    fresh_pg = TestDatabase::Create(GetParam(), /*with_schema=*/false);
    ASSERT_NE(fresh_pg, nullptr);
    fresh = fresh_pg->target();
  }
  // The database is created without a schema because demo builds it. The number of employees and
  // the seed must match the plant in the fixtures, as the rows are compared with theirs below.
  const CliResult demo = RunZorve(
      {"demo", fresh, "--employees", "8", "--seed", "3"});
  ASSERT_EQ(demo.code, cli::kExitOk) << demo.err;
  // The fixture's database had November's batch 01 and December's run
  // (which finds no production) behind it.
  std::vector<std::string> december = RunArgs(fresh, "01");
  *(std::find(december.begin(), december.end(), "--mes") + 1) = "12";
  EXPECT_EQ(RunZorve(RunArgs(fresh, "01")).code, cli::kExitOk);
  EXPECT_EQ(RunZorve(december).code, cli::kExitLoggedErrors);
  {
    // The block ends this session before the commands below open the same database. The comparison
    // is also made before batch 02 is run, while both databases have the same history.
    auto made = OpenDatabase(fresh, OpenMode::kExisting, err);
    ASSERT_NE(made, nullptr) << err.driver_text;
    EXPECT_EQ(Version(*made), kSchemaVersion);
    EXPECT_EQ(AllRows(*made), rows);
    EXPECT_EQ(Definition(*upgraded), Definition(*made));
  }

  // The two exit codes are only compared with each other; the exported records below show that the
  // runs really produced something.
  const CliResult on_old = RunZorve(RunArgs(old->target(), "02"));
  const CliResult on_new = RunZorve(RunArgs(fresh, "02"));
  EXPECT_EQ(on_old.code, on_new.code) << on_old.err << on_new.err;
  std::vector<std::string> list = {"novelties", "", "--csv"};
  for (const std::string& flag : testing::PeriodFlags("02")) list.push_back(flag);
  list[1] = old->target();
  const CliResult records_old = RunZorve(list);
  list[1] = fresh;
  const CliResult records_new = RunZorve(list);
  ASSERT_EQ(records_old.code, cli::kExitOk) << records_old.err;
  // More than 100 lines are required so that two empty listings can't count as equal.
  EXPECT_GT(std::count(records_old.out.begin(), records_old.out.end(), '\n'), 100);
  EXPECT_EQ(records_old.out, records_new.out);
}

// For SQLite only, as a PostgreSQL text value can't contain a NUL character.
TEST(SchemaUpgradeSqliteTest, ATextHoldingANulIsNamedAndNothingChanges) {
  auto old = TestDatabase::Create(Engine::kSqlite, /*with_schema=*/false);
  ASSERT_NE(old, nullptr);
  old->Exec(ReadFixture("schema_v2_sqlite.sql"));
  // The name becomes Ana, a NUL and Paz: seven characters in one row, which is why the message is
  // expected to count 1 row.
  old->Exec("UPDATE EMP SET NOMBRE = 'Ana' || char(0) || 'Paz' WHERE CODIGO = 'E000002'");
  const std::vector<std::string> rows = AllRows(old->db());
  const std::vector<std::string> definition = Definition(old->db());
  const CliResult up = RunZorve({"upgrade", old->target()});
  EXPECT_NE(up.code, cli::kExitOk);
  EXPECT_THAT(up.err, HasSubstr("EMP.NOMBRE in 1 row"));
  // Version, rows and definition are all checked, because a half-done upgrade could leave the rows
  // alone and still have altered a table or the version number.
  EXPECT_EQ(Version(old->db()), 2);
  EXPECT_EQ(AllRows(old->db()), rows);
  EXPECT_EQ(Definition(old->db()), definition);
}

// In SQLite, dropping a table also drops its indexes and triggers, so an upgrade that rebuilds a
// table has to put back those it didn't create itself.
TEST_P(SchemaUpgradeTest, TheOperatorsOwnIndexesTriggersAndViewsStay) {
  auto old = TestDatabase::Create(GetParam(), /*with_schema=*/false);
  ASSERT_NE(old, nullptr);
  old->Exec(ReadFixture(Fixture(1)));
  const bool sqlite = GetParam() == Engine::kSqlite;
  old->Exec("CREATE INDEX EMP_NOMBRE ON EMP (NOMBRE)");
  if (sqlite) {
    old->Exec("CREATE VIEW LINEAS AS SELECT DISTINCT INDICE FROM NVDJ");
    old->Exec("CREATE TRIGGER NO_999 BEFORE INSERT ON NVN WHEN NEW.CONSECUTIVO = 999"
              " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  } else {
    old->Exec("CREATE FUNCTION no_999() RETURNS trigger AS $$ BEGIN IF"
              " NEW.CONSECUTIVO = 999 THEN RAISE EXCEPTION 'refused by test';"
              " END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    old->Exec("CREATE TRIGGER NO_999 BEFORE INSERT ON NVN FOR EACH ROW"
              " EXECUTE FUNCTION no_999()");
  }
  const CliResult up = RunZorve({"upgrade", old->target()});
  ASSERT_EQ(up.code, cli::kExitOk) << up.err;
  ErrorState err;
  std::unique_ptr<Connection> db = OpenDatabase(old->target(), OpenMode::kExisting, err);
  ASSERT_NE(db, nullptr) << err.driver_text;
  // PostgreSQL folds unquoted names to lower case, hence the two spellings of the same index.
  EXPECT_EQ(QueryRows(*db, sqlite ? "SELECT name FROM sqlite_master WHERE name = 'EMP_NOMBRE'"
                                  : "SELECT indexname FROM pg_indexes WHERE indexname = 'emp_nombre'")
                .size(),
            1u);
  if (sqlite) {
    EXPECT_EQ(QueryRows(*db, "SELECT INDICE FROM LINEAS ORDER BY 1"),
              (std::vector<std::string>{"L1-ENVASADO", "L2-ETIQUETADO"}));
  }
  const std::string add =
      "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, CONSECUTIVO,"
      " FECHA_FIN, FECHA) VALUES ('01', 'OBR', '2026', '11', '01', '09', ";
  // Number 998 must go in first: it proves that the statement is valid on the upgraded table, so
  // the refusal of 999, which differs only in that number, comes from the trigger. The error text
  // confirms it.
  EXPECT_TRUE(db->ExecuteScript(add + "998, '2026-11-30', '2026-11-02')", err))
      << err.driver_text;
  EXPECT_FALSE(db->ExecuteScript(add + "999, '2026-11-30', '2026-11-02')", err));
  EXPECT_THAT(err.driver_text, HasSubstr("refused by test"));
}

TEST_P(SchemaUpgradeTest, AnUpgradeThatCannotBeDoneChangesNothing) {
  // Two master codes that differ only in a trailing blank, under a unique
  // index of the operator's own: once blanks are ignored they are one code.
  auto old = TestDatabase::Create(GetParam(), /*with_schema=*/false);
  ASSERT_NE(old, nullptr);
  old->Exec(ReadFixture(Fixture(1)));
  old->Exec("INSERT INTO MADJ (CODIGO, AGRUPACION, DATO, CONCEPTO) VALUES"
            " ('M01 ', 'TURNO', 'L9', 'PRO')");
  // This succeeds because version 1 still tells 'M01 ' from 'M01'; the conflict arises only during
  // the upgrade.
  old->Exec("CREATE UNIQUE INDEX MADJ_UNICO ON MADJ (CODIGO)");
  const std::vector<std::string> rows = AllRows(old->db());
  const CliResult up = RunZorve({"upgrade", old->target()});
  EXPECT_EQ(up.code, cli::kExitFailure);
  EXPECT_THAT(up.err, HasSubstr("nothing was changed"));
  // The version must still be 1 and not one in between, which would mean that earlier steps were
  // kept when a later one failed.
  EXPECT_EQ(Version(old->db()), 1);
  EXPECT_EQ(AllRows(old->db()), rows);
}

TEST_P(SchemaUpgradeTest, NewerDatabaseIsRefusedAndLeftAsItIs) {
  auto t = TestDatabase::Create(GetParam());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Version(t->db()), kSchemaVersion);
  const std::string newer = std::to_string(kSchemaVersion + 1);
  // Only the number is changed and the tables remain the current ones, so the refusals below
  // depend on the stored version alone.
  t->Exec("UPDATE ZORVE_SCHEMA SET VERSION = " + newer);
  testing::TempDir dir;
  const std::string csv = dir.File("cpt.csv");
  // The unnamed stream is closed at the end of this statement, so the file is complete before
  // import is given its path. Its row is valid, so an import that wasn't refused would show in the
  // CPT count.
  std::ofstream(csv) << "CODIGO,DESCRIPCION\nA1,uno\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"upgrade", t->target()},
        {"import", t->target(), "CPT", csv},
        RunArgs(t->target(), "01")}) {
    SCOPED_TRACE(args[0]);
    const CliResult refused = RunZorve(args);
    EXPECT_EQ(refused.code, cli::kExitDatabase);
    EXPECT_THAT(refused.err, HasSubstr("schema version " + newer));
    EXPECT_THAT(refused.err, HasSubstr("newer than this program"));
  }
  EXPECT_EQ(Version(t->db()), kSchemaVersion + 1);
  EXPECT_EQ(t->QueryText("SELECT count(*) FROM CPT"), "0");
  // A refused run must not even leave a log line behind.
  EXPECT_EQ(t->QueryText("SELECT count(*) FROM RRU"), "0");
}

// Runs each TEST_P of the suite once per engine; the plain TEST above isn't affected.
ZORVE_INSTANTIATE_FOR_ENGINES(SchemaUpgradeTest);

}  // namespace
}  // namespace zorve::host
