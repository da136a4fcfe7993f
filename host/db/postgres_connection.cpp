/*
 * Puts the general Connection interface on top of a PostgreSQL session. OpenPostgres opens the
 * session and wraps it; from then on transactions, scripts and checks are forwarded to it, while
 * Prepare pairs it with a prepared text to make a statement that runs on the same session.
 */
#include "host/db/postgres_connection.h"

#include "host/db/postgres_errors.h"
#include "host/db/postgres_session.h"
#include "host/db/postgres_statement.h"

namespace zorve::host {

namespace {

class PostgresConnection final : public Connection {
 public:
  explicit PostgresConnection(std::shared_ptr<pg::Session> session)
      : session_(std::move(session)) {}

  Engine engine() const override { return Engine::kPostgres; }

  std::string Placeholder(int n) const override {
    // The server numbers parameters from one, so the first is "$1".
    return "$" + std::to_string(n);
  }

  std::unique_ptr<Statement> Prepare(std::string_view sql,
                                     ErrorState& err) override {
    // With kAny, a text that begins as a query runs as kReadOnly and any other as kWrite.
    return Prepare(sql, StatementKind::kAny, err);
  }

  std::unique_ptr<Statement> Prepare(std::string_view sql, StatementKind kind,
                                     ErrorState& err) override {
    auto prepared = session_->Prepare(sql, err);
    if (!prepared) return nullptr;
    // The statement takes its own share of the session, so it stays usable after this connection
    // object is gone.
    return std::make_unique<pg::PgStatement>(session_, std::move(prepared),
                                             kind);
  }

  bool ExecuteScript(std::string_view sql, ErrorState& err) override {
    return session_->Script(sql, err);
  }

  bool Begin(ErrorState& err) override { return session_->Begin(err); }
  bool Commit(ErrorState& err) override { return session_->Commit(err); }
  bool Rollback(ErrorState& err) override { return session_->Rollback(err); }

  const TransactionLoss* transaction_loss() const override {
    return session_->transaction_loss();
  }

  bool CheckWritable(std::span<const std::string_view> tables,
                     std::string& refusal, ErrorState& err) override {
    return session_->CheckWritable(tables, refusal, err);
  }

  std::string Describe() const override { return session_->description(); }

 private:
  // Shared with the statements, so that the order in which owners go away
  // does not matter.
  std::shared_ptr<pg::Session> session_;
};

}  // namespace

std::unique_ptr<Connection> OpenPostgres(std::string_view uri, ErrorState& err,
                                         bool read_only) {
  auto session = pg::Session::Open(uri, err);
  if (!session) return nullptr;
  // The setting governs transactions that begin after it, so it is made before the caller gets the
  // connection. If it fails, null is returned and the session is released, so a caller who asked
  // for read-only never receives a connection without it.
  if (read_only &&
      !session->Script("SET default_transaction_read_only = on", err))
    return nullptr;
  return std::make_unique<PostgresConnection>(std::move(session));
}

}  // namespace zorve::host
