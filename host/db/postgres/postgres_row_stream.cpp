// Session::StartRows, NextRow and DropRows: a built query's rows read one
// at a time as the caller steps through them (postgres_row_stream.h).
//
// The query runs as any built query does (Access::kRead: inside the
// transaction's savepoint, no guard of its own), but alone, outside a
// pipeline, so that libpq's single-row mode applies to it; the connection
// then belongs to it until its rows are read, read into memory (ParkRows,
// before anything else uses the connection) or dropped.
#include <cstring>

#include "host/db/postgres/postgres_errors.h"
#include "host/db/postgres/postgres_guard.h"
#include "host/db/postgres/postgres_row_stream.h"
#include "host/db/postgres/postgres_session.h"

namespace zorve::host::pg {

bool RowStream::At(int i, std::string_view& value) const {
  if (first || i < 0 || i >= columns) return false;
  if (row) {
    if (PQgetisnull(row.get(), 0, i)) return false;
    value = std::string_view(PQgetvalue(row.get(), 0, i),
                             static_cast<std::size_t>(PQgetlength(row.get(), 0, i)));
    return true;
  }
  if (!in_memory) return false;
  const Cell& c = cells[current + static_cast<std::size_t>(i)];
  if (c.length < 0) return false;
  value = std::string_view(text.data() + c.at, static_cast<std::size_t>(c.length));
  return true;
}

void RowStream::Clear() {
  row.reset();
  first = false;
  text.clear();
  cells.clear();
  next = current = 0;
  in_memory = false;
  failure.reset();
}

bool Session::Ready(const Prepared& p, Access access,
                    std::span<const char* const> params, ErrorState& err) {
  if (!watch_.MayRun(err) || !Usable(err)) return false;
  const int expected = PQnparams(p.description.get());
  if (static_cast<std::size_t>(expected) != params.size()) {
    Fail(kWrongParameterCount,
         "the statement takes " + std::to_string(expected) + " parameters; " +
             std::to_string(params.size()) + " given",
         err);
    return false;
  }
  return SendBefore(access, p.text, err);
}

bool Session::StartRows(const Prepared& p, std::span<const char* const> params,
                        RowStream& s, ErrorState& err, bool wait) {
  DropRows(s);
  if (!Ready(p, Access::kRead, params, err)) return false;
  const PGTransactionStatusType before = PQtransactionStatus(conn_);
  if (!SetGuard(before, err)) return false;
  s.before = before;
  s.guarded = guard_;
  s.columns = PQnfields(p.description.get());
  if (PQsendQueryPrepared(conn_, p.name.c_str(), static_cast<int>(params.size()),
                          params.data(), nullptr, nullptr, 0) != 1) {
    FailFromConnection(err);
    while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
    if (!lost_) Recover(before, s.guarded);
    Watch(err);
    return false;
  }
  if (PQsetSingleRowMode(conn_) != 1) {
    // Never expected: the rows would come whole, as one result.
    while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
    Fail(kInternalError, "the query's rows cannot be read one at a time", err);
    if (!lost_) Recover(before, s.guarded);
    Watch(err);
    return false;
  }
  s.live = true;
  rows_ = &s;
  if (!wait) {
    err.clear();
    return true;
  }
  // The first row, so that a query refused at its start fails here.
  if (!NextRow(s, err)) return err.ok();
  s.first = true;
  return true;
}

bool Session::NextRow(RowStream& s, ErrorState& err) {
  err.clear();
  if (s.first) {
    s.first = false;
    return true;
  }
  s.row.reset();
  if (s.live && InterruptStopping() != 0) {
    // The work is being stopped: so is the query, and its rows are dropped.
    if (cancel_) {
      char ignored[256];
      PQcancel(cancel_, ignored, sizeof ignored);
    }
    FinishRows(s, false);
    s.failure.reset();
    watch_.MayRun(err);
    return false;
  }
  if (s.live) {
    Result r(PQgetResult(conn_));
    if (r && PQresultStatus(r.get()) == PGRES_SINGLE_TUPLE) {
      s.row = std::move(r);
      return true;
    }
    // The end of the rows, or the failure that ended them.
    if (r && PQresultStatus(r.get()) == PGRES_TUPLES_OK) {
      while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
      s.live = false;
      rows_ = nullptr;
    } else {
      ErrorState failure;
      FailFromResult(r.get(), failure);
      s.failure = std::move(failure);
      r.reset();
      FinishRows(s, false);
    }
  }
  if (s.next < s.cells.size()) {
    s.current = s.next;
    s.next += static_cast<std::size_t>(s.columns);
    s.in_memory = true;
    return true;
  }
  s.in_memory = false;
  if (s.failure) {
    err = *s.failure;
    s.failure.reset();
  }
  return false;
}

void Session::DropRows(RowStream& s) {
  if (s.live) FinishRows(s, false);
  s.Clear();
}

void Session::ParkRows() {
  if (rows_) FinishRows(*rows_, true);
}

void Session::FinishRows(RowStream& s, bool keep) {
  s.live = false;
  if (rows_ == &s) rows_ = nullptr;
  bool ended = s.failure.has_value();
  while (PGresult* raw = PQgetResult(conn_)) {
    const Result r(raw);
    const ExecStatusType status = PQresultStatus(raw);
    if (status == PGRES_SINGLE_TUPLE) {
      if (!keep) continue;
      for (int i = 0; i < s.columns; ++i) {
        if (PQgetisnull(raw, 0, i)) {
          s.cells.push_back({s.text.size(), -1});
          continue;
        }
        const int length = PQgetlength(raw, 0, i);
        s.cells.push_back({s.text.size(), length});
        s.text.append(PQgetvalue(raw, 0, i), static_cast<std::size_t>(length));
      }
      continue;
    }
    ended = true;
    if (status != PGRES_TUPLES_OK && !s.failure) {
      ErrorState failure;
      FailFromResult(raw, failure);
      s.failure = std::move(failure);
    }
    if (PQstatus(conn_) == CONNECTION_BAD) break;
  }
  if (!ended) {
    // The connection ended before the rows did.
    ErrorState failure;
    FailFromConnection(failure);
    s.failure = std::move(failure);
  }
  if (!s.failure) return;
  if (!lost_) Recover(s.before, s.guarded);
  Watch(*s.failure);
}

}  // namespace zorve::host::pg
