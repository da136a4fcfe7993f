// The session's COPY queues and stream (postgres_session.h): rows queued
// per table, sent as one COPY stream while the session does nothing else,
// and ended, or abandoned, before any other command.
#include "host/db/postgres/postgres_session.h"

#include <cstring>
#include <utility>

#include "host/db/postgres/postgres_errors.h"
#include "host/db/postgres/postgres_guard.h"
#include "host/db/postgres/postgres_query_text.h"

namespace zorve::host::pg {

void Session::StartCopyQueue(std::string_view table, std::string_view columns,
                             bool read_by_name_only) {
  CopyQueue q;
  q.read_by_name_only = read_by_name_only;
  q.table.assign(table);
  q.sql = "COPY " + q.table + " (" + std::string(columns) + ") FROM STDIN";
  copy_queues_.push_back(std::move(q));
}

bool Session::HasCopyQueue(std::string_view table) const {
  for (const CopyQueue& q : copy_queues_) {
    if (q.table == table) return true;
  }
  return false;
}

void Session::EndCopyQueues() {
  AbortStream();
  copy_queues_.clear();
}

void Session::DropCopyRows() {
  AbortStream();
  broken_.reset();
  for (CopyQueue& q : copy_queues_) {
    q.data.clear();
    q.rows = 0;
  }
}

bool Session::QueueCopyRow(std::string_view table, std::string_view line,
                           ErrorState& err) {
  for (CopyQueue& q : copy_queues_) {
    if (q.table != table) continue;
    if (!Healthy(err)) return false;
    q.data.append(line);
    ++q.rows;
    const bool open = streaming_ && &copy_queues_[*streaming_] == &q;
    if (open) return q.data.size() < kStreamBytes || PutStream(q, err);
    if (q.rows >= kCopyChunkRows) return OpenStream(q, err);
    err.clear();
    return true;
  }
  Fail(kInternalError, "no queue of rows for " + std::string(table), err);
  return false;
}

bool Session::SendCopyQueues(ErrorState& err) {
  if (!Usable(err)) return false;
  for (CopyQueue& q : copy_queues_) {
    if (q.rows > 0 && !SendCopy(q, err)) return false;
  }
  err.clear();
  return true;
}

bool Session::SendBefore(Access access, std::string_view sql, ErrorState& err) {
  if (sending_) return true;
  bool pending = false;
  for (const CopyQueue& q : copy_queues_) {
    if (q.rows == 0) continue;
    // A query the data layer built reads only the table it names; so does
    // any query where the queue says so.
    const bool by_name = access == Access::kRead ||
                         (access == Access::kReadOnly && q.read_by_name_only);
    if (by_name && !NamesTable(sql, q.table)) continue;
    pending = true;
  }
  return !pending || SendCopyQueues(err);
}

bool Session::SendCopy(CopyQueue& q, ErrorState& err) {
  return OpenStream(q, err) && EndStream(err);
}

void Session::BreakOnCopy(const ErrorState& err) {
  broken_ = err;
  guard_ = false;
  Watch(err);
}

bool Session::OpenStream(CopyQueue& q, ErrorState& err) {
  if (!Usable(err)) return false;
  clock_.Changed(std::span<const std::string>(&q.table, 1));
  Result start(PQexec(conn_, q.sql.c_str()));
  if (start == nullptr || PQresultStatus(start.get()) != PGRES_COPY_IN) {
    FailFromResult(start.get(), err);
    // A COPY refused before it started has nothing of its own to end.
    while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
    q.data.clear();
    q.rows = 0;
    BreakOnCopy(err);
    return false;
  }
  streaming_ = static_cast<std::size_t>(&q - copy_queues_.data());
  return PutStream(q, err);
}

bool Session::PutStream(CopyQueue& q, ErrorState& err) {
  const bool sent =
      q.data.empty() ||
      PQputCopyData(conn_, q.data.data(), static_cast<int>(q.data.size())) == 1;
  q.data.clear();
  if (sent) {
    err.clear();
    return true;
  }
  FailFromConnection(err);
  AbortStream();
  BreakOnCopy(err);
  return false;
}

bool Session::EndStream(ErrorState& err) {
  if (!streaming_) {
    err.clear();
    return true;
  }
  CopyQueue& q = copy_queues_[*streaming_];
  if (!PutStream(q, err)) return false;
  streaming_.reset();
  q.rows = 0;
  sending_ = true;
  bool ok = false;
  const bool ended = PQputCopyEnd(conn_, nullptr) == 1;
  Result end(PQgetResult(conn_));
  while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
  if (!ended) {
    FailFromConnection(err);
  } else if (end == nullptr || PQresultStatus(end.get()) != PGRES_COMMAND_OK) {
    FailFromResult(end.get(), err);
  } else {
    // What the COPY wrote stays behind the savepoint, where a refused
    // statement after it cannot undo it.
    ok = Command(std::string(kRelease) + "; " + kSavepoint, err) != nullptr;
    guard_ = ok;
  }
  sending_ = false;
  clock_.Changed(std::span<const std::string>(&q.table, 1));
  if (!ok) {
    BreakOnCopy(err);
    return false;
  }
  err.clear();
  return true;
}

void Session::AbortStream() {
  if (!streaming_) return;
  CopyQueue& q = copy_queues_[*streaming_];
  streaming_.reset();
  q.data.clear();
  q.rows = 0;
  if (PQstatus(conn_) != CONNECTION_OK) return;
  // The server ends the COPY with an error; the rollback that follows
  // undoes whatever it had written.
  if (PQputCopyEnd(conn_, "the run's transaction is being rolled back") == 1) {
    while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
  }
}

}  // namespace zorve::host::pg
