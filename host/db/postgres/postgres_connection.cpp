/*
 * Puts a pg::Session behind the Connection and EngineOffer interfaces; most calls pass straight
 * through to the session. What the connection adds is the path of deferred inserts: DeferAdds
 * opens a queue for a table, QueueAdd turns a row into a COPY line and queues it, SendQueuedAdds
 * sends what waits, and EndDeferredAdds sends the rest and forgets the tables. The session's
 * queues and deferred_ describe the same tables, so they are started and ended together.
 */
#include "host/db/postgres/postgres_connection.h"

#include <charconv>
#include <cmath>
#include <map>

#include "host/db/deferred_keys.h"
#include "host/db/engine_offer.h"

#include "host/db/postgres/postgres_errors.h"
#include "host/db/postgres/postgres_session.h"
#include "host/db/postgres/postgres_statement.h"

namespace zorve::host {

namespace {

// Appends one row in COPY's text form: values by tabs, NULL as \N, the
// row ended by a newline; backslash, tab, newline and carriage return in a
// text escaped.
void AppendCopyRow(std::span<const Value> row, std::string& out) {
  // Large enough for either number type: the shortest form of a double takes at most 24 characters
  // and a 64-bit integer at most 20, so to_chars cannot run out of room.
  char buf[32];
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i) out += '\t';
    const Value& v = row[i];
    if (const auto* s = std::get_if<std::string>(&v)) {
      // Escaping the backslash also keeps a text apart from the NULL mark: the two characters \N
      // go out as \\N and are read back as text.
      for (char c : *s) {
        switch (c) {
          case '\\': out += "\\\\"; break;
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          default: out += c;
        }
      }
    } else if (const auto* d = std::get_if<double>(&v)) {
      // NaN is sent as a value, not as NULL, in line with ReadsAsNull for this engine.
      if (std::isnan(*d)) {
        out += "NaN";
      } else if (std::isinf(*d)) {
        out += *d < 0 ? "-Infinity" : "Infinity";
      } else {
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double: 0.1 goes out as 0.1.
        out.append(buf, std::to_chars(buf, buf + sizeof buf, *d).ptr);
      }
    } else if (const auto* w = std::get_if<std::int64_t>(&v)) {
      out.append(buf, std::to_chars(buf, buf + sizeof buf, *w).ptr);
    } else {
      out += "\\N";
    }
  }
  out += '\n';
}

class PostgresConnection final : public Connection, public EngineOffer {
 public:
  explicit PostgresConnection(std::shared_ptr<pg::Session> session)
      : session_(std::move(session)) {}

  Engine engine() const override { return Engine::kPostgres; }
  // Offers reading in one snapshot with reads alongside, holds of the
  // tables read, the change clock, adds sent with COPY and the refusals
  // of its rights and guards; not the CHECKs skipped.
  EngineOffer* offer() override { return this; }

  std::string Placeholder(int n) const override {
    return "$" + std::to_string(n);
  }

  std::unique_ptr<Statement> Prepare(std::string_view sql,
                                     ErrorState& err) override {
    return Prepare(sql, StatementKind::kAny, err);
  }

  std::unique_ptr<Statement> Prepare(std::string_view sql, StatementKind kind,
                                     ErrorState& err) override {
    auto prepared = session_->Prepare(sql, err);
    if (!prepared) return nullptr;
    return std::make_unique<pg::PgStatement>(session_, std::move(prepared),
                                             kind);
  }

  bool ExecuteScript(std::string_view sql, ErrorState& err) override {
    return session_->Script(sql, err);
  }

  bool Begin(ErrorState& err) override { return session_->Begin(err); }
  bool BeginReading(ErrorState& err) override { return session_->BeginReading(err); }
  std::unique_ptr<Connection> OpenAlongside() override {
    // Null unless the open transaction exported a snapshot, which BeginReading tries to do. The
    // new connection starts with no deferred tables of its own.
    std::shared_ptr<pg::Session> other = session_->OpenAlongside();
    if (!other) return nullptr;
    return std::make_unique<PostgresConnection>(std::move(other));
  }
  bool Commit(ErrorState& err) override { return session_->Commit(err); }
  bool Rollback(ErrorState& err) override { return session_->Rollback(err); }

  const TransactionLoss* transaction_loss() const override {
    return session_->transaction_loss();
  }

  bool CheckWritable(std::span<const TableRight> rights, std::string& refusal,
                     ErrorState& err) override {
    std::vector<pg::Session::Right> asked;
    for (const TableRight& r : rights) {
      // Indexed by r.kind, so the order here must follow the values of that kind: 0 asks for
      // select, 3 for delete. A new kind needs its entry here, or the index runs past the end.
      static constexpr pg::Session::Privilege kPrivileges[] = {
          pg::Session::Privilege::kSelect, pg::Session::Privilege::kInsert,
          pg::Session::Privilege::kUpdate, pg::Session::Privilege::kDelete};
      asked.push_back({r.table, kPrivileges[r.kind]});
    }
    return session_->CheckWritable(asked, refusal, err);
  }

  std::string Describe() const override { return session_->description(); }

  bool HoldForReading(std::span<const std::string> tables,
                      ErrorState& err) override {
    return session_->HoldForReading(tables, err);
  }
  const ChangeClock& changes() const override { return session_->clock(); }

  // insufficient_privilege, raised by the server for a right the role
  // lacks and by the guards' triggers, with their reason.
  bool IsRuleRefusal(const ErrorState& err) const override {
    // ErrorState holds the SQLSTATE as a number, here 42501. The driver's text must be there too,
    // because it carries the reason.
    return err.code == 42501 && !err.driver_text.empty();
  }

  bool DeferAdds(const DeferredTable& request, ErrorState& err) override {
    // A second request for the same table keeps the first one's columns, keys and queued rows.
    if (deferred_.count(request.table) != 0) return true;
    std::string columns;
    for (const std::string& c : request.columns) {
      if (!columns.empty()) columns += ", ";
      columns += c;
    }
    session_->StartCopyQueue(request.table, columns, request.read_by_name_only);
    deferred_.emplace(request.table, DeferredKeys(request));
    err.clear();
    return true;
  }

  bool Defers(std::string_view table) const override {
    return deferred_.find(table) != deferred_.end();
  }

  bool QueueAdd(std::string_view table, std::span<const Value> row,
                ErrorState& err) override {
    // Cleared first, so that a false for a table not deferred, or for a row its keys do not take,
    // leaves err empty: the row was not queued, yet nothing failed.
    err.clear();
    const auto it = deferred_.find(table);
    if (it == deferred_.end()) return false;
    DeferredKeys& keys = it->second;
    if (!keys.Takes(row)) return false;
    line_.clear();
    AppendCopyRow(row, line_);
    if (!session_->QueueCopyRow(keys.request().table, line_, err)) return false;
    // Recorded only once the session has accepted the row; otherwise the keys would count a row
    // that never entered the queue.
    keys.Take(row);
    return true;
  }

  bool SendQueuedAdds(ErrorState& err) override {
    return session_->SendCopyQueues(err);
  }

  bool EndDeferredAdds(ErrorState& err) override {
    // The result is kept while the queues and the tables are dropped, so deferring ends even when
    // the last send fails. With no table deferred there is nothing to send, and the answer is
    // true.
    const bool sent = deferred_.empty() || session_->SendCopyQueues(err);
    session_->EndCopyQueues();
    deferred_.clear();
    return sent;
  }

 private:
  // By table name; std::less<> lets a string_view be looked up without building a string for each
  // row.
  std::map<std::string, DeferredKeys, std::less<>> deferred_;
  // The COPY line being built, a member so that its memory is reused from row to row.
  std::string line_;

  // Shared with the statements, so that the order in which owners go away
  // does not matter.
  std::shared_ptr<pg::Session> session_;
};

}  // namespace

std::unique_ptr<Connection> OpenPostgres(std::string_view uri, ErrorState& err,
                                         bool read_only) {
  auto session = pg::Session::Open(uri, err);
  if (!session) return nullptr;
  // Set for the whole session, so each later transaction that does not choose its own mode begins
  // read-only. If the setting fails, no connection is returned, rather than one that could write.
  if (read_only &&
      !session->Script("SET default_transaction_read_only = on", err))
    return nullptr;
  return std::make_unique<PostgresConnection>(std::move(session));
}

}  // namespace zorve::host
