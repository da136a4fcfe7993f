// What a rewrite by hand of a database's history leaves, on each engine:
// an approved and a closed batch and their register, then one attempt at
// a time, as someone who can write the tables (the file, on SQLite; the
// schema's owner, on PostgreSQL, who can lift any guard) would make it.
// zorve verify finds each (exit 14, naming the batch or entry and what
// differs), the read verbs say first that the batch changed where its
// count or total did, and the chain's head changes when the last entry
// goes. The digest of a batch changes with each column of a record, and a
// digest kept over fewer columns stays comparable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/records.h"
#include "host/cli/exit_codes.h"
#include "host/db/open.h"
#include "host/io/shell_word.h"
#include "host/runtime/batch/batch_digest.h"
#include "support/cli_runner.h"
#include "support/engines.h"
#include "support/stop_plant.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace zorve::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::CliResult;
using testing::RunZorve;

class TamperEvidenceTest : public ::testing::TestWithParam<host::Engine> {
 protected:
  void SetUp() override {
    db_ = testing::TestDatabase::Create(GetParam());
    ASSERT_TRUE(db_);
    db_->Exec(testing::kPlant);
  }

  std::vector<std::string> Args(const std::string& verb, const std::string& envio,
                                std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {verb, db_->target()};
    if (!envio.empty()) {
      for (const std::string& f : testing::PeriodFlags(envio)) args.push_back(f);
    }
    if (verb == "run") args.push_back("--quiet");
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Batch 01 closed, batch 02 approved; entries 1 run 01, 2 setting, 3
  // approve 01, 4 close 01, 5 run 02, 6 approve 02.
  void History() {
    ASSERT_EQ(RunZorve(Args("run", "01")).code, kExitLoggedErrors);
    ASSERT_EQ(RunZorve({"policy", db_->target(), "--four-eyes", "off"}).code, kExitOk);
    ASSERT_EQ(RunZorve(Args("approve", "01")).code, kExitOk);
    const CliResult closed = RunZorve(Args("close", "01"));
    ASSERT_EQ(closed.code, kExitOk) << closed.err;
    EXPECT_THAT(closed.out, HasSubstr("Register chain head: link 8 "));
    ASSERT_EQ(RunZorve(Args("run", "02")).code, kExitLoggedErrors);
    ASSERT_EQ(RunZorve(Args("approve", "02")).code, kExitOk);
  }

  std::string Head(const std::string& verify_out) {
    const std::size_t at = verify_out.find("Register chain head: ");
    return at == std::string::npos ? "" : verify_out.substr(at);
  }

  std::unique_ptr<testing::TestDatabase> db_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(TamperEvidenceTest);

struct Attempt {
  const char* what;
  const char* sql;
  // What verify prints for it, in order: the batch or entry, then what.
  std::vector<std::string> found;
  // The batch whose read verbs must say it changed ("" none).
  const char* changed_batch;
  const char* changed_text;
  bool head_changes;
};

TEST_P(TamperEvidenceTest, EveryRewriteByHandIsFoundByVerifyAndTheReadVerbs) {
  const Attempt attempts[] = {
      {"a record of the closed batch deleted and inserted again with +50 000",
       "UPDATE NVN SET VALOR = VALOR + 50000 WHERE ENVIO = '01' AND CONSECUTIVO = 1",
       {"batch 01/OBR 2026-11 01/01 closed (entry 4): DIFFERS",
        "changed since it was closed: approved "},
       "01", "changed since it was closed: approved ", false},
      {"a record of the approved batch moved to another employee (same count and total)",
       "UPDATE NVN SET EMPLEADO = 'E2' WHERE ENVIO = '02' AND CONSECUTIVO = 1",
       {"batch 01/OBR 2026-11 01/02 approved (entry 6): DIFFERS", "but not the same records"},
       "", "", false},
      {"a run's entry rewritten to name another person",
       "UPDATE EJE SET IDENTIDAD = 'ana', USUARIO = 'ana' WHERE ID = 5",
       {"entry 5: DIFFERS: does not match its first link"}, "", "", false},
      {"an approval's figures rewritten in the register",
       "UPDATE EJE SET ESCRITOS = ESCRITOS + 1 WHERE ID = 6",
       {"batch 01/OBR 2026-11 01/02 approved (entry 6): DIFFERS",
        "entry 6: DIFFERS: does not match its last link"},
       "02", "changed since it was approved: approved ", false},
      {"an entry deleted", "DELETE FROM EJE WHERE ID = 3",
       {"register: DIFFERS: links 5 to 6 are missing"}, "", "", false},
      {"the last entry deleted", "DELETE FROM EJE WHERE ID = 6",
       {"batch 01/OBR 2026-11 01/02 approved (entry 6): DIFFERS",
        "the register has no approval of the batch"},
       "", "", true},
      {"LOTE's figures changed by hand along with the records",
       "UPDATE NVN SET VALOR = VALOR + 50000 WHERE ENVIO = '01' AND CONSECUTIVO = 1;"
       "UPDATE LOTE SET VALOR = VALOR + 50000 WHERE ENVIO = '01'",
       {"batch 01/OBR 2026-11 01/01 closed (entry 4): DIFFERS", "LOTE keeps ",
        "changed since it was closed: approved "},
       "01", "changed since it was closed: approved ", false},
      {"LOTE's state changed by hand", "UPDATE LOTE SET ESTADO = 'written' WHERE ENVIO = '01'",
       {"batch 01/OBR 2026-11 01/01 closed (entry 4): DIFFERS",
        "LOTE says written, the register's entry 4 made it closed"},
       "01", "Batch closed by register entry 4, but LOTE says written", false},
      {"an entry added outside zorve",
       "INSERT INTO EJE (ID, ACCION, RESULTADO) VALUES (7, 'approve', 'done')",
       {"entry 7: DIFFERS: is not in the chain"}, "", "", false},
  };
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.what);
    SetUp();
    History();
    const CliResult before = RunZorve({"verify", db_->target()});
    ASSERT_EQ(before.code, kExitOk) << before.out << before.err;
    EXPECT_THAT(before.out, HasSubstr("2 approved or closed batches, 0 differ"));
    db_->Exec(a.sql);

    const CliResult after = RunZorve({"verify", db_->target()});
    EXPECT_EQ(after.code, kExitVerifyDiffers) << after.out << after.err;
    std::size_t at = 0;
    for (const std::string& f : a.found) {
      const std::size_t next = after.out.find(f, at);
      EXPECT_NE(next, std::string::npos) << f << "\n" << after.out;
      if (next != std::string::npos) at = next;
    }
    const nlohmann::json doc =
        nlohmann::json::parse(RunZorve({"verify", db_->target(), "--json"}).out);
    bool listed = !doc["register"]["as_kept"].get<bool>();
    for (const nlohmann::json& b : doc["batches"]) listed = listed || !b["as_kept"].get<bool>();
    EXPECT_TRUE(listed) << doc.dump();
    if (a.head_changes) {
      EXPECT_NE(Head(after.out), Head(before.out));
    } else {
      EXPECT_EQ(Head(after.out), Head(before.out));
    }
    if (*a.changed_batch == '\0') continue;
    // Each read verb says so in its first line (JSON: a field).
    const CliResult novelties = RunZorve(Args("novelties", a.changed_batch));
    EXPECT_THAT(novelties.out, StartsWith("Batch ")) << novelties.out.substr(0, 300);
    EXPECT_THAT(novelties.out.substr(0, novelties.out.find('\n')), HasSubstr(a.changed_text));
    const CliResult report = RunZorve(Args("report", a.changed_batch, {"--json"}));
    ASSERT_EQ(report.code, kExitOk) << report.err;
    const nlohmann::json state = nlohmann::json::parse(report.out)["state"];
    EXPECT_THAT(state["notice"].get<std::string>(), HasSubstr(a.changed_text));
    // The command it suggests names this database, not a placeholder.
    EXPECT_THAT(state["notice"].get<std::string>(),
                HasSubstr("(zorve verify " + host::ShellWord(db_->target()) + " tells"));
    const CliResult explain =
        RunZorve(Args("explain", a.changed_batch, {"--employee", "E1", "--json"}));
    const nlohmann::json explained = nlohmann::json::parse(explain.out)["state"];
    EXPECT_EQ(explained["notice"], state["notice"]) << explain.err;
    EXPECT_EQ(explained["changed_since"].is_null(), state["changed_since"].is_null());
    const CliResult runs = RunZorve({"runs", db_->target()});
    EXPECT_THAT(runs.out.substr(0, runs.out.find('\n')), StartsWith("Batch 01/OBR 2026-11 01/0"));
  }
}

// A run --replace of a batch is refused while the register says it is
// closed, whatever LOTE was made to say.
TEST_P(TamperEvidenceTest, ABatchClosedInTheRegisterIsNotReplacedAfterLoteIsRewritten) {
  History();
  db_->Exec("UPDATE LOTE SET ESTADO = 'written' WHERE ENVIO = '01'");
  EXPECT_EQ(RunZorve(Args("run", "01", {"--replace"})).code, kExitBatchState);
}

// Each column of a record changes the batch's digest; a digest kept over
// the columns of an older schema (one column fewer) is computed over those
// alone, so a column added since changes nothing of it.
TEST_P(TamperEvidenceTest, TheDigestChangesWithEachColumnAndKeepsItsColumns) {
  ASSERT_EQ(RunZorve(Args("run", "01")).code, kExitLoggedErrors);
  const host::BatchKey key{"01", "OBR", "2026", "11", "01", "01"};
  host::BatchFacts first;
  ErrorState err;
  ASSERT_TRUE(host::ReadBatchFacts(db_->db(), key, first, err)) << err.text;
  ASSERT_GT(first.records, 1);
  const std::string last = db_->QueryText("SELECT MAX(CONSECUTIVO) FROM NVN");
  db_->Exec("CREATE TABLE NVN_COPY AS SELECT * FROM NVN WHERE CONSECUTIVO = " + last);
  for (const FieldDef& f : NVN::kFields) {
    const std::string c(f.column);
    SCOPED_TRACE(c);
    std::string change = c + " = 'Z'";
    if (f.kind == FieldKind::kReal) change = c + " = " + c + " + 1000";
    if (f.kind == FieldKind::kDate) change = c + " = '2001-01-01'";
    db_->Exec("UPDATE NVN SET " + change + " WHERE CONSECUTIVO = " + last);
    host::BatchFacts now;
    ASSERT_TRUE(host::ReadBatchFacts(db_->db(), key, now, err)) << err.text;
    EXPECT_NE(now.digest, first.digest);
    db_->Exec("UPDATE NVN SET " + c + " = (SELECT " + c + " FROM NVN_COPY) WHERE CONSECUTIVO = " +
              (c == "CONSECUTIVO" ? last + " + 1000" : last));
    ASSERT_TRUE(host::ReadBatchFacts(db_->db(), key, now, err)) << err.text;
    EXPECT_EQ(now.digest, first.digest);
  }
  // Kept over every column but GRUPO: a change of GRUPO is not in it.
  std::string older = host::DigestColumnsNow();
  older.resize(older.rfind(','));
  host::BatchFacts kept, grupo;
  ASSERT_TRUE(host::ReadBatchFacts(db_->db(), key, host::kDigestVersion, older, kept, err));
  db_->Exec("UPDATE NVN SET GRUPO = 'Z'");
  ASSERT_TRUE(host::ReadBatchFacts(db_->db(), key, host::kDigestVersion, older, grupo, err));
  EXPECT_EQ(grupo.digest, kept.digest);
  EXPECT_EQ(grupo.records, first.records);
  EXPECT_DOUBLE_EQ(grupo.value, first.value);
  // A column NVN does not have, or a version this program does not know,
  // is refused.
  EXPECT_FALSE(host::ReadBatchFacts(db_->db(), key, host::kDigestVersion,
                                    older + ",VALOR) FROM NVN; --", kept, err));
  EXPECT_THAT(err.text, HasSubstr("a column NVN does not have"));
  EXPECT_FALSE(host::ReadBatchFacts(db_->db(), key, host::kDigestVersion + 1, older, kept, err));
  // A digest kept in version 1 (a checksum) is still made as it was kept,
  // and differs from the version made now (SHA-256) over the same records.
  host::BatchFacts v1, v1_again;
  ASSERT_TRUE(host::ReadBatchFacts(db_->db(), key, 1, older, v1, err)) << err.text;
  ASSERT_TRUE(host::ReadBatchFacts(db_->db(), key, 1, older, v1_again, err)) << err.text;
  EXPECT_EQ(v1.digest, v1_again.digest);
  EXPECT_NE(v1.digest, grupo.digest);
  EXPECT_EQ(v1.records, grupo.records);
}

// Two processes: an approval typed while a run --replace of the same batch
// runs waits for the batch, then is refused, naming the run that wrote it
// meanwhile; the approver's fingerprint of the records they reviewed is
// refused too, and the replacement's is taken.
TEST_P(TamperEvidenceTest, AnApprovalTypedWhileARunReplacesTheBatchIsRefused) {
  testing::TempDir dir;
  std::unique_ptr<testing::TestDatabase> pg;
  std::string target = dir.File("big.db");
  if (GetParam() == host::Engine::kPostgres) {
    pg = testing::TestDatabase::Create(GetParam(), /*with_schema=*/false);
    ASSERT_TRUE(pg);
    target = pg->target();
  }
  ASSERT_EQ(RunZorve({"demo", target, "--employees", "2000", "--seed", "3"}).code, kExitOk);
  ErrorState err;
  std::unique_ptr<host::Connection> big =
      host::OpenDatabase(target, host::OpenMode::kExisting, err);
  ASSERT_TRUE(big) << err.text;
  auto args = [&](const std::string& verb, std::vector<std::string> extra) {
    std::vector<std::string> a = {verb, target};
    for (const std::string& f : testing::PeriodFlags("01")) a.push_back(f);
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  ASSERT_EQ(RunZorve(args("run", {"--quiet"})).code, kExitOk);
  ASSERT_EQ(RunZorve({"policy", target, "--four-eyes", "off"}).code, kExitOk);
  const CliResult reviewed = RunZorve(args("novelties", {}));
  const std::string fingerprint = reviewed.out.substr(std::string("Fingerprint ").size(), 12);
  // The production changes before the replacement: its records differ.
  ASSERT_TRUE(big->ExecuteScript("UPDATE NVDJ SET CANTIDAD = CANTIDAD + 100", err)) << err.text;

  testing::ZorveProcess run(args("run", {"--quiet", "--replace"}));
  // The replacement has started once its entry is in the register.
  for (int i = 0; i < 2000 && testing::QueryText(*big, "SELECT COUNT(*) FROM EJE WHERE "
                                                           "RESULTADO = 'running'") != "1";
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  testing::ZorveProcess approve(args("approve", {}));
  const CliResult replaced = run.Wait();
  const CliResult refused = approve.Wait();
  EXPECT_EQ(replaced.code, kExitOk) << replaced.err;
  EXPECT_EQ(refused.code, kExitTransition) << refused.out << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("the batch was written by run 3 while this command waited "
                                     "for it (it was run 1's when the command started)"));
  EXPECT_EQ(testing::QueryText(*big, "SELECT COUNT(*) FROM LOTE WHERE ESTADO = 'approved'"),
            "0");

  // What was reviewed before is not what is there now.
  const CliResult old = RunZorve(args("approve", {"--fingerprint", fingerprint}));
  EXPECT_EQ(old.code, kExitTransition);
  EXPECT_THAT(old.err, HasSubstr("written by run 3), not " + fingerprint));
  const CliResult now = RunZorve(args("novelties", {}));
  const std::string current = now.out.substr(std::string("Fingerprint ").size(), 12);
  EXPECT_EQ(RunZorve(args("approve", {"--fingerprint", current})).code, kExitOk);
}

}  // namespace
}  // namespace zorve::cli
