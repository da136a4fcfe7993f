// The engine seam's two halves: a connection that implements the core only
// (what a new engine must) and offers nothing runs every piece of work on
// the plain path, and a run on it writes what a run with the engine's
// offer writes. The plain offer's answers change nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/db/engine_offer.h"
#include "host/db/open.h"
#include "host/demo/demo_database.h"
#include "host/runtime/run_transaction.h"
#include "host/runtime/session.h"
#include "run/generate.h"
#include "support/engines.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

// The core of a real connection and nothing else: each required method
// handed to it, offer() left null.
class CoreOnly final : public Connection {
 public:
  // Takes over the connection and keeps it for the wrapper's lifetime. The overrides dereference
  // inner_ without a check, so it must not be null by the time one of them is called.
  explicit CoreOnly(std::unique_ptr<Connection> inner) : inner_(std::move(inner)) {}

  Engine engine() const override { return inner_->engine(); }
  std::string Placeholder(int n) const override { return inner_->Placeholder(n); }
  std::unique_ptr<Statement> Prepare(std::string_view sql, ErrorState& err) override {
    return inner_->Prepare(sql, err);
  }
  // Both Prepare overloads are forwarded, each to its own counterpart, so a statement kind given
  // by the caller still reaches the real connection.
  std::unique_ptr<Statement> Prepare(std::string_view sql, StatementKind kind,
                                     ErrorState& err) override {
    return inner_->Prepare(sql, kind, err);
  }
  bool ExecuteScript(std::string_view sql, ErrorState& err) override {
    return inner_->ExecuteScript(sql, err);
  }
  bool Begin(ErrorState& err) override { return inner_->Begin(err); }
  bool Commit(ErrorState& err) override { return inner_->Commit(err); }
  bool Rollback(ErrorState& err) override { return inner_->Rollback(err); }
  const TransactionLoss* transaction_loss() const override {
    return inner_->transaction_loss();
  }
  bool CheckWritable(std::span<const TableRight> rights, std::string& refusal,
                     ErrorState& err) override {
    return inner_->CheckWritable(rights, refusal, err);
  }
  std::string Describe() const override { return inner_->Describe(); }

 private:
  std::unique_ptr<Connection> inner_;
};

// Gives the connection to a new session and points the session's globals at the demo's period, so
// that a run on it works on the batch the demo inputs belong to.
std::unique_ptr<Session> PeriodSession(std::unique_ptr<Connection> db) {
  auto session = std::make_unique<Session>(std::move(db));
  // Held by reference: assignments to a copy would leave the session's own globals unset.
  Globals& g = session->GLO();
  g.TIPO_NOM = DemoPeriod::kTipo;
  g.CLASE_NOM = DemoPeriod::kClase;
  g.ANO = DemoPeriod::kAno;
  g.MES = DemoPeriod::kMes;
  g.PRD = DemoPeriod::kPrd;
  g.ENVIO = DemoPeriod::kEnvio;
  return session;
}

class EngineOfferTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    db_ = testing::TestDatabase::Create(GetParam());
    // A fatal failure in SetUp keeps the test body from running, so the tests use db_ without
    // checking it.
    ASSERT_TRUE(db_);
  }

  // Opens one more connection to the test's database on each call. A fatal assertion cannot be
  // used in a function that returns a value, so a failure is recorded and null comes back; the
  // caller has to stop there itself.
  std::unique_ptr<Connection> Open() {
    ErrorState err;
    std::unique_ptr<Connection> c = OpenDatabase(db_->target(), OpenMode::kExisting, err);
    EXPECT_TRUE(c) << err.text << " " << err.driver_text;
    return c;
  }

  std::unique_ptr<testing::TestDatabase> db_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(EngineOfferTest);

TEST_P(EngineOfferTest, BothEnginesOfferSomethingAndACoreAloneOffersNothing) {
  std::unique_ptr<Connection> real = Open();
  ASSERT_TRUE(real);
  EXPECT_NE(real->offer(), nullptr);
  // Compares addresses: OfferOf must hand back the engine's own offer object, not a wrapper or a
  // copy.
  EXPECT_EQ(&OfferOf(*real), real->offer());

  CoreOnly core(Open());
  EXPECT_EQ(core.offer(), nullptr);
  const Connection& as_const = core;
  EXPECT_EQ(&OfferOf(as_const), &OfferOf(core)) << "one plain offer";
}

TEST_P(EngineOfferTest, ThePlainOfferChangesNothing) {
  CoreOnly core(Open());
  EngineOffer& plain = OfferOf(core);
  ErrorState err;
  // The questions below are asked inside an open transaction, and the rollback at the end must
  // still succeed after all of them.
  ASSERT_TRUE(core.Begin(err)) << err.driver_text;

  // Not offered: false, `err` as it was (empty), nothing changed.
  EXPECT_FALSE(plain.BeginReading(err));
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(plain.OpenAlongside(), nullptr);
  const std::vector<std::string> tables = {"EMP"};
  EXPECT_FALSE(plain.HoldForReading(tables, err));
  EXPECT_TRUE(err.ok());
  EXPECT_FALSE(plain.changes().stable()) << "a clock never stable keeps nothing cached";

  EngineOffer::DeferredTable nvn;
  nvn.table = "NVN";
  nvn.columns = {"TIPO_NOM"};
  EXPECT_FALSE(plain.DeferAdds(nvn, err));
  EXPECT_TRUE(err.ok());
  EXPECT_FALSE(plain.Defers("NVN"));
  const Value row[] = {Value{std::string("01")}};
  EXPECT_FALSE(plain.QueueAdd("NVN", row, err));
  EXPECT_TRUE(err.ok()) << "the row goes alone";
  // Nothing was queued or deferred, yet both calls succeed, so a caller can make them without
  // first asking whether its adds were deferred.
  EXPECT_TRUE(plain.SendQueuedAdds(err));
  EXPECT_TRUE(plain.EndDeferredAdds(err));

  // CHECKs cannot be skipped: refused with a reason, and they stay on.
  EXPECT_FALSE(plain.SkipChecks(true, err));
  // This is the one call here that fills err, so it comes after the checks that err is still
  // empty.
  EXPECT_FALSE(err.ok());
  EXPECT_FALSE(plain.checks_skipped());

  ErrorState refused;
  refused.code = 42501;
  refused.text = "permission denied";
  refused.driver_text = "the batch is closed";
  EXPECT_FALSE(plain.IsRuleRefusal(refused)) << "told as the database's failure";
  EXPECT_TRUE(core.Rollback(err)) << err.driver_text;
}

TEST_P(EngineOfferTest, ARunOnTheCoreAloneWritesWhatARunWithTheOfferWrites) {
  ErrorState err;
  // The inputs are built once, before the loop, so both runs read the same plant of 200 employees.
  ASSERT_TRUE(BuildDemoDatabase(db_->db(), DemoOptions{200, 1}, err)) << err.driver_text;
  const std::string records =
      "SELECT CONSECUTIVO, EMPLEADO, CONCEPTO, FECHA, CANTIDAD, VALOR, DEPARTAMENTO FROM NVN "
      "ORDER BY CONSECUTIVO";
  // Index 0 holds the run with the engine's offer, index 1 the run on the core alone.
  std::vector<std::string> written[2];
  std::int64_t counted[2] = {0, 0};
  for (int plain = 0; plain < 2; ++plain) {
    SCOPED_TRACE(plain ? "the core alone" : "with the engine's offer");
    // Emptied before each pass, so the rows read back afterwards come from that pass's run and not
    // from the one before.
    db_->Exec("DELETE FROM NVN; DELETE FROM RRU");
    std::unique_ptr<Connection> c = Open();
    ASSERT_TRUE(c);
    // Wrapped only after the null check, since CoreOnly needs a connection to forward to.
    if (plain) c = std::make_unique<CoreOnly>(std::move(c));
    std::unique_ptr<Session> session = PeriodSession(std::move(c));
    const RunReport r = RunGeneration(*session, &Generate, RunOptions{});
    // Being fatal, this ends the test at a failed run, so the comparisons after the loop never
    // work on a half-filled pair.
    ASSERT_EQ(r.outcome, RunOutcome::kCompleted) << r.error;
    counted[plain] = r.records_written;
    // Read through the fixture's handle and not the session's, so the comparison rests on what the
    // run left in the database.
    written[plain] = testing::QueryRows(db_->db(), records);
  }
  // Without this, two runs that wrote nothing would pass as equal.
  EXPECT_GT(counted[0], 0);
  EXPECT_EQ(counted[1], counted[0]);
  // The rows include CONSECUTIVO and are ordered by it, so the two runs must agree on each
  // record's number as well as its contents.
  EXPECT_EQ(written[1], written[0]);
}

}  // namespace
}  // namespace zorve::host
