// A database of the schema before the register of runs (a fixture with
// rows) is upgraded: it gets the register, keeps every row (its log lines
// belong to no run), and its next runs are registered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/cli/exit_codes.h"
#include "host/db/open.h"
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

constexpr const char* kDataTables[] = {"CPR", "CPT", "EMP", "MADJ", "OGR", "NVDJ",
                                       "TIM", "NVN", "VSV", "VARCPT"};

std::string Fixture(Engine engine, int version = 3) {
  const std::string text = testing::FileText(
      std::string(ZORVE_FIXTURES_DIR) + "/schema_v" + std::to_string(version) + "_" +
      (engine == Engine::kSqlite ? "sqlite" : "postgres") + ".sql");
  EXPECT_FALSE(text.empty());
  return text;
}

// Each data table's rows, sorted, and the log's lines in order.
std::vector<std::string> Rows(Connection& db) {
  std::vector<std::string> all;
  for (const char* t : kDataTables) {
    std::vector<std::string> rows = QueryRows(db, std::string("SELECT * FROM ") + t);
    std::sort(rows.begin(), rows.end());
    for (std::string& r : rows) all.push_back(std::string(t) + ": " + r);
  }
  for (std::string& r : QueryRows(db, "SELECT ID, LINEA FROM RRU ORDER BY ID"))
    all.push_back("RRU: " + r);
  return all;
}

class RunRegisterUpgradeTest : public ::testing::TestWithParam<Engine> {};
ZORVE_INSTANTIATE_FOR_ENGINES(RunRegisterUpgradeTest);

TEST_P(RunRegisterUpgradeTest, UpgradedDatabaseGetsTheRegisterAndKeepsItsRows) {
  auto old = TestDatabase::Create(GetParam(), /*with_schema=*/false);
  ASSERT_NE(old, nullptr);
  old->Exec(Fixture(GetParam()));
  const std::vector<std::string> rows = Rows(old->db());
  ASSERT_GT(rows.size(), 300u);

  const CliResult refused = RunZorve({"runs", old->target()});
  EXPECT_EQ(refused.code, cli::kExitDatabase);
  EXPECT_THAT(refused.err, HasSubstr("zorve upgrade DB"));

  const CliResult up = RunZorve({"upgrade", old->target()});
  ASSERT_EQ(up.code, cli::kExitOk) << up.err;
  EXPECT_THAT(up.out, HasSubstr("version 4: the register of runs (EJE)"));

  ErrorState err;
  std::unique_ptr<Connection> db = OpenDatabase(old->target(), OpenMode::kExisting, err);
  ASSERT_NE(db, nullptr) << err.driver_text;
  int version = 0;
  ASSERT_TRUE(ReadSchemaVersion(*db, version, err));
  EXPECT_EQ(version, kSchemaVersion);
  EXPECT_EQ(Rows(*db), rows);
  EXPECT_EQ(QueryRows(*db, "SELECT COUNT(*) FROM EJE"), (std::vector<std::string>{"0"}));
  // The lines already there belong to no run and to no employee.
  EXPECT_EQ(QueryRows(*db, "SELECT DISTINCT EJECUCION, EMPLEADO FROM RRU"),
            (std::vector<std::string>{"0|"}));

  std::vector<std::string> run = {"run", old->target(), "--quiet"};
  for (const std::string& f : testing::PeriodFlags("02")) run.push_back(f);
  EXPECT_EQ(RunZorve(run).code, cli::kExitOk);
  const nlohmann::json runs =
      nlohmann::json::parse(RunZorve({"runs", old->target(), "--json"}).out);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["outcome"], "completed");
  EXPECT_EQ(runs[0]["records_written"],
            std::stoi(QueryRows(*db, "SELECT COUNT(*) FROM NVN WHERE ENVIO = '02'")[0]));

  // Batch 01 was written before the register: its report says so and shows
  // the lines of no run, not those of December's run made since.
  const std::string old_lines = QueryRows(*db, "SELECT COUNT(*) FROM RRU WHERE EJECUCION = 0")[0];
  std::vector<std::string> december = run;
  *(std::find(december.begin(), december.end(), "--mes") + 1) = "12";
  EXPECT_EQ(RunZorve(december).code, cli::kExitLoggedErrors);
  EXPECT_NE(QueryRows(*db, "SELECT COUNT(*) FROM RRU")[0], old_lines);
  testing::TempDir dir;
  auto page = [&](const std::string& envio) {
    std::vector<std::string> args = {"report", old->target(), "--html", dir.File("r.html")};
    for (const std::string& f : testing::PeriodFlags(envio)) args.push_back(f);
    const CliResult r = RunZorve(args);
    EXPECT_EQ(r.code, cli::kExitOk) << r.err;
    return testing::FileText(dir.File("r.html"));
  };
  const std::string before = page("01");
  EXPECT_THAT(before, HasSubstr("No run in the register wrote this batch"));
  EXPECT_THAT(before, HasSubstr("<dt>Record numbers</dt>"));
  EXPECT_THAT(before, HasSubstr("<dt>Log lines outside any run</dt><dd>" + old_lines + "</dd>"));
  EXPECT_THAT(before, ::testing::Not(HasSubstr("<dt>Run</dt>")));

  // Batch 02, once reversed, has no run whose records are in place.
  const std::string written = page("02");
  EXPECT_THAT(written, HasSubstr("<dt>Run</dt><dd>" + std::to_string(runs[0]["id"].get<int>()) +
                                 "</dd>"));
  std::vector<std::string> reverse = {"reverse", old->target()};
  for (const std::string& f : testing::PeriodFlags("02")) reverse.push_back(f);
  ASSERT_EQ(RunZorve(reverse).code, cli::kExitOk);
  EXPECT_THAT(page("02"), HasSubstr("The last registered change to this batch is reverse " +
                                    std::to_string(runs[0]["id"].get<int>() + 2)));
}

// Version 4's register (runs 1 and 2 of batch 01, a dry run of batch 02;
// on PostgreSQL the dry run took number 4, its rolled-back transaction
// having lost 3) is kept as it is, its runs' problem lines counted from
// their log; its batches stay written, and the next run takes the number
// after the highest.
TEST_P(RunRegisterUpgradeTest, Version4RegisterAndBatchesAreKept) {
  auto old = TestDatabase::Create(GetParam(), /*with_schema=*/false);
  ASSERT_NE(old, nullptr);
  old->Exec(Fixture(GetParam(), 4));
  const std::string columns =
      "ID, ACCION, INICIO, FIN, TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, "
      "RESULTADO, INTENTADOS, ESCRITOS, RECHAZADOS, VALOR, RETIRADOS, "
      "VALOR_RETIRADO, OPCIONES, BIBLIOTECA, USUARIO, EQUIPO, MENSAJE";
  const std::vector<std::string> register_rows =
      QueryRows(old->db(), "SELECT " + columns + " FROM EJE ORDER BY ID");
  ASSERT_EQ(register_rows.size(), 3u);
  const std::vector<std::string> rows = Rows(old->db());

  const CliResult up = RunZorve({"upgrade", old->target()});
  ASSERT_EQ(up.code, cli::kExitOk) << up.err;
  EXPECT_THAT(up.out, HasSubstr("version 5: a batch's life"));
  ErrorState err;
  std::unique_ptr<Connection> db = OpenDatabase(old->target(), OpenMode::kExisting, err);
  ASSERT_NE(db, nullptr) << err.driver_text;
  EXPECT_EQ(QueryRows(*db, "SELECT " + columns + " FROM EJE ORDER BY ID"), register_rows);
  EXPECT_EQ(Rows(*db), rows);
  EXPECT_EQ(QueryRows(*db, "SELECT COUNT(*) FROM LOTE"), (std::vector<std::string>{"0"}));
  // December's run logged 9 problem lines; the others none.
  EXPECT_EQ(QueryRows(*db, "SELECT PROBLEMAS FROM EJE ORDER BY ID"),
            (std::vector<std::string>{"0", "9", "0"}));
  const std::string last = QueryRows(*db, "SELECT MAX(ID) FROM EJE")[0];

  const nlohmann::json runs =
      nlohmann::json::parse(RunZorve({"runs", old->target(), "--json"}).out);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1]["problem_lines"], 9);
  EXPECT_EQ(runs[0]["batch_state"], "written");
  EXPECT_EQ(runs[2]["batch_state"], "none");  // batch 02 was only a dry run
  // Batch 01 of November is written: a run that would replace it may.
  std::vector<std::string> replace = {"run", old->target(), "--quiet", "--replace"};
  for (const std::string& f : testing::PeriodFlags("01")) replace.push_back(f);
  EXPECT_EQ(RunZorve(replace).code, cli::kExitOk);
  // A clean run keeps no line, and the log says so as it is.
  const CliResult log = RunZorve({"log", old->target(), "--last"});
  EXPECT_THAT(log.out, HasSubstr("the run logged no line"));
  EXPECT_EQ(QueryRows(*db, "SELECT ID FROM EJE WHERE ID > " + last),
            (std::vector<std::string>{std::to_string(std::stoi(last) + 1)}));
}

// A batch approved under version 5 stays approved, without a digest: it
// closes by its figures, and once approved again it keeps its records'
// digest.
TEST_P(RunRegisterUpgradeTest, Version5ApprovedBatchStaysApprovedAndCloses) {
  auto old = TestDatabase::Create(GetParam(), /*with_schema=*/false);
  ASSERT_NE(old, nullptr);
  old->Exec(Fixture(GetParam(), 5));
  const std::string lote = "SELECT ESTADO, REGISTROS, VALOR, EJECUCION FROM LOTE";
  const std::vector<std::string> kept = QueryRows(old->db(), lote);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_THAT(kept[0], ::testing::StartsWith("approved|176|566750|"));

  const CliResult up = RunZorve({"upgrade", old->target()});
  ASSERT_EQ(up.code, cli::kExitOk) << up.err;
  EXPECT_THAT(up.out, HasSubstr("version 6: an approved batch keeps the digest"));
  ErrorState err;
  std::unique_ptr<Connection> db = OpenDatabase(old->target(), OpenMode::kExisting, err);
  ASSERT_NE(db, nullptr) << err.driver_text;
  EXPECT_EQ(QueryRows(*db, lote), kept);
  EXPECT_EQ(QueryRows(*db, "SELECT HUELLA FROM LOTE"), (std::vector<std::string>{""}));

  auto verb = [&](const std::string& name, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {name, old->target()};
    for (const std::string& f : testing::PeriodFlags("01")) args.push_back(f);
    args.insert(args.end(), extra.begin(), extra.end());
    return RunZorve(args);
  };
  const CliResult closed = verb("close");
  EXPECT_EQ(closed.code, cli::kExitOk) << closed.err;
  EXPECT_EQ(verb("reopen", {"--reason", "approved again under version 6"}).code,
            cli::kExitOk);
  EXPECT_EQ(verb("approve").code, cli::kExitOk);
  const std::string digest = QueryRows(*db, "SELECT HUELLA FROM LOTE")[0];
  EXPECT_EQ(digest.size(), 16u) << digest;
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
  EXPECT_EQ(verb("close").code, cli::kExitOk);
}

// A batch closed under version 6 stays closed with its digest, its entries
// keep what they held (no digest of inputs: empty), and the database holds
// no correction yet.
TEST_P(RunRegisterUpgradeTest, Version6ClosedBatchStaysClosed) {
  auto old = TestDatabase::Create(GetParam(), /*with_schema=*/false);
  ASSERT_NE(old, nullptr);
  old->Exec(Fixture(GetParam(), 6));
  const std::string lote = "SELECT ESTADO, REGISTROS, VALOR, EJECUCION, HUELLA FROM LOTE";
  const std::vector<std::string> kept = QueryRows(old->db(), lote);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_THAT(kept[0], ::testing::StartsWith("closed|176|566750|"));
  const std::string entries = "SELECT ID, ACCION, RESULTADO, ESCRITOS, VALOR FROM EJE ORDER BY ID";
  const std::vector<std::string> register_rows = QueryRows(old->db(), entries);

  const CliResult up = RunZorve({"upgrade", old->target()});
  ASSERT_EQ(up.code, cli::kExitOk) << up.err;
  EXPECT_THAT(up.out, HasSubstr("version 7: corrections of a closed batch"));
  ErrorState err;
  std::unique_ptr<Connection> db = OpenDatabase(old->target(), OpenMode::kExisting, err);
  ASSERT_NE(db, nullptr) << err.driver_text;
  EXPECT_EQ(QueryRows(*db, lote), kept);
  EXPECT_EQ(QueryRows(*db, entries), register_rows);
  EXPECT_EQ(QueryRows(*db, "SELECT DISTINCT ENTRADAS FROM EJE"),
            (std::vector<std::string>{""}));
  EXPECT_EQ(QueryRows(*db, "SELECT COUNT(*) FROM CORR"),
            (std::vector<std::string>{"0"}));
  const nlohmann::json runs =
      nlohmann::json::parse(RunZorve({"runs", old->target(), "--json"}).out);
  ASSERT_EQ(runs.size(), register_rows.size());
  EXPECT_EQ(runs[0]["batch_state"], "closed");
}

// The register of a version-7 database (its batch 01 reopened, approved
// again and closed) is chained from the upgrade on: every entry gets its
// links, the closed batch's digest says its version and columns, and verify
// finds everything as kept; so do the runs and changes made after it.
TEST_P(RunRegisterUpgradeTest, Version7RegisterIsChainedAndItsClosedBatchVerifies) {
  auto old = TestDatabase::Create(GetParam(), /*with_schema=*/false);
  ASSERT_NE(old, nullptr);
  old->Exec(Fixture(GetParam(), 7));
  const std::string lote = "SELECT ESTADO, REGISTROS, VALOR, EJECUCION, HUELLA FROM LOTE";
  const std::vector<std::string> kept = QueryRows(old->db(), lote);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_THAT(kept[0], ::testing::StartsWith("closed|176|566750|"));
  const std::string entries = QueryRows(old->db(), "SELECT COUNT(*) FROM EJE")[0];

  const CliResult up = RunZorve({"upgrade", old->target()});
  ASSERT_EQ(up.code, cli::kExitOk) << up.err;
  EXPECT_THAT(up.out, HasSubstr("version 8: the register of runs is chained"));
  ErrorState err;
  std::unique_ptr<Connection> db = OpenDatabase(old->target(), OpenMode::kExisting, err);
  ASSERT_NE(db, nullptr) << err.driver_text;
  EXPECT_EQ(QueryRows(*db, lote), kept);
  EXPECT_EQ(QueryRows(*db, "SELECT COUNT(*) FROM EJE WHERE ESLABON > 0 AND ESLABON_FIN > 0"),
            (std::vector<std::string>{entries}));
  const std::string closing = QueryRows(*db, "SELECT EJECUCION FROM LOTE")[0];
  EXPECT_EQ(QueryRows(*db, "SELECT HUELLA, HUELLA_VERSION FROM EJE WHERE ID = " + closing),
            QueryRows(*db, "SELECT HUELLA, HUELLA_VERSION FROM LOTE"));
  EXPECT_THAT(QueryRows(*db, "SELECT HUELLA_VERSION, HUELLA_COLUMNAS FROM LOTE")[0],
              ::testing::StartsWith("1|TIPO_NOM,CLASE_NOM,CONSECUTIVO,ENVIO,"));

  const CliResult verified = RunZorve({"verify", old->target()});
  EXPECT_EQ(verified.code, cli::kExitOk) << verified.out << verified.err;
  EXPECT_THAT(verified.out,
              HasSubstr("batch 01/OBR 2026-11 01/01 closed (entry " + closing +
                        "): as kept, 176 records, total value 566"));

  auto verb = [&](const std::string& name, const std::string& envio,
                  std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {name, old->target()};
    for (const std::string& f : testing::PeriodFlags(envio)) args.push_back(f);
    args.insert(args.end(), extra.begin(), extra.end());
    return RunZorve(args);
  };
  EXPECT_EQ(verb("run", "02", {"--quiet"}).code, cli::kExitOk);
  EXPECT_EQ(verb("approve", "02").code, cli::kExitOk);
  EXPECT_EQ(verb("reopen", "01", {"--reason", "checked after the upgrade"}).code, cli::kExitOk);
  EXPECT_EQ(verb("approve", "01").code, cli::kExitOk);
  const CliResult closed = verb("close", "01");
  EXPECT_EQ(closed.code, cli::kExitOk) << closed.err;
  const CliResult again = RunZorve({"verify", old->target()});
  EXPECT_EQ(again.code, cli::kExitOk) << again.out << again.err;
  EXPECT_THAT(again.out, HasSubstr("2 approved or closed batches, 0 differ"));
  // close printed the head that verify finds.
  const std::size_t at = closed.out.find("Register chain head: ");
  ASSERT_NE(at, std::string::npos) << closed.out;
  EXPECT_THAT(again.out, HasSubstr(closed.out.substr(at, closed.out.find('\n', at) - at)));
}

}  // namespace
}  // namespace zorve::host
