// PgStatement: a Statement over a prepared statement of a Session.
//
// It runs as its Access (see Session): a query the data layer built as
// kRead, any other text that begins as a query does as kReadOnly, the rest
// as kWrite. Statements of one text but different access share the
// server's prepared statement and still each run in their own guards.
//
// Each statement keeps the rows of its last run that are still to come, so
// they are untouched while others run: the whole result, or, for a query
// of any text (kReadOnly) run inside a transaction, the current block of
// it, the rest waiting in the server's cursor (Session::RunInBlocks), so
// that the client holds at most a block of any one query; for a query built
// to be scanned (StatementKind::kBuiltScan), the current row only, the
// rest still coming from the connection (Session::StartRows). Parameters go as text
// (reals in their shortest exact form); result columns come back as whole
// numbers (integer and boolean types), reals (floating and numeric types)
// or text (everything else: dates as YYYY-MM-DD).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/db/connection.h"
#include "host/db/postgres/postgres_row_stream.h"
#include "host/db/postgres/postgres_session.h"

namespace zorve::host::pg {

class PgStatement final : public Statement {
 public:
  PgStatement(std::shared_ptr<Session> session,
              std::shared_ptr<const Prepared> prepared, StatementKind kind);
  ~PgStatement() override;
  PgStatement(const PgStatement&) = delete;
  PgStatement& operator=(const PgStatement&) = delete;

  bool Run(std::span<const Value> params, ErrorState& err) override;
  bool Start(std::span<const Value> params, ErrorState& err) override;
  bool Step(ErrorState& err) override;
  int ColumnCount() const override;
  std::string ColumnName(int i) const override;
  Value Column(int i) const override;
  // A query: it runs where it cannot write, or the data layer built it to
  // read.
  bool ReadOnly() const override { return access_ != Access::kWrite; }
  // While the session holds tables (Session::HoldForReading) and only
  // then: a built query's one table, another query's tables as its plan
  // names them, when the session holds them all.
  const std::vector<std::string>* ReadTables() const override;
  bool ReadTablesKnown() const override {
    return access_ != Access::kReadOnly || planned_;
  }

 private:
  // Run, and Start when not `wait`.
  bool Send(std::span<const Value> params, bool wait, ErrorState& err);

  const PGresult* Columns() const {
    return rows_ ? rows_.get() : prepared_->description.get();
  }

  std::shared_ptr<Session> session_;
  std::shared_ptr<const Prepared> prepared_;
  Access access_;
  Result rows_;  // of the last run: all of them, or the current block
  Session::Cursor cursor_;  // the blocks still to come
  bool scan_ = false;       // its rows come one at a time
  RowStream stream_;        // scan_: the rows still to come
  int row_ = -1;
  mutable bool planned_ = false;  // tables_ asked for (kReadOnly)
  mutable bool known_ = false;    // tables_ holds every table read
  mutable std::vector<std::string> tables_;
};

}  // namespace zorve::host::pg
