#include "host/db/postgres/postgres_session.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/db/postgres/postgres_errors.h"
#include "host/db/postgres/postgres_guard.h"
#include "host/db/postgres/postgres_query_text.h"

namespace zorve::host::pg {

namespace {


// Prepared statements kept on the server before unused ones are dropped.
constexpr std::size_t kMaxPrepared = 512;

// Only a UTF8 database holds every byte of the records' Windows-1252 text:
// a WIN1252 one has no place for the five bytes the code page leaves
// undefined (which the data layer sends as the C1 controls of the same
// value), and the others lack more.
bool HoldsRecordText(std::string_view encoding) { return encoding == "UTF8"; }

// Notices and warnings are not errors; libpq would print them.
void IgnoreNotice(void*, const char*) {}

// A parameter the server has not reported comes back as an empty view, so callers can compare it
// without a null test. The view points into memory that libpq owns and may replace when the server
// reports a new value, so it is for immediate use.
std::string_view ParameterStatus(PGconn* conn, const char* name) {
  const char* v = PQparameterStatus(conn, name);
  return v ? std::string_view(v) : std::string_view();
}



// Any other status counts as failure, including PGRES_EMPTY_QUERY and the PGRES_PIPELINE_ABORTED
// that libpq gives to messages skipped after an error.
bool Succeeded(const PGresult* r) {
  const ExecStatusType s = PQresultStatus(r);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

}  // namespace

// The watch's probe captures this, so the session must stay at one address for its whole life; the
// deleted copy operations see to that.
Session::Session(PGconn* conn, PasswordScrubber scrubber)
    : conn_(conn),
      scrubber_(std::move(scrubber)),
      watch_(TransactionWatch::Probe{
          [this] {
            // A transaction in the server's failed state reports PQTRANS_INERROR, not
            // PQTRANS_INTRANS, so the probe counts it as unusable even while the connection itself
            // is sound.
            return !lost_ && PQstatus(conn_) == CONNECTION_OK &&
                   PQtransactionStatus(conn_) == PQTRANS_INTRANS;
          },
          ExplainTransactionFailure}) {
  // PQcancel works on this separate object and not on conn_, so an interruption can call it while
  // another thread is blocked inside libpq on the connection.
  cancel_ = PQgetCancel(conn_);
  if (cancel_) {
    interrupt_.fn = [](void* cancel) {
      char ignored[256];
      PQcancel(static_cast<PGcancel*>(cancel), ignored, sizeof ignored);
    };
    interrupt_.arg = cancel_;
    hooked_ = SetInterruptHook(&interrupt_);
  }
  // The libpq getters may return null, hence the fallbacks. Database sales with user app, no host
  // and no port reads "PostgreSQL database sales on the default host as app".
  const char* db = PQdb(conn_);
  const char* user = PQuser(conn_);
  const char* host = PQhost(conn_);
  const char* port = PQport(conn_);
  description_ = scrubber_.Scrub(
      std::string("PostgreSQL database ") + (db ? db : "") + " on " +
      (host && *host ? host : "the default host") +
      (port && *port ? std::string(" port ") + port : std::string()) +
      " as " + (user ? user : ""));
}

// The hook goes first because its argument is cancel_: an interruption arriving after PQfreeCancel
// would otherwise use freed memory.
Session::~Session() {
  ClearInterruptHook(&interrupt_);
  if (cancel_) PQfreeCancel(cancel_);
  PQfinish(conn_);
}

std::shared_ptr<Session> Session::Open(std::string_view target,
                                       ErrorState& err) {
  err.clear();
  PasswordScrubber scrubber;
  // The passwords are collected before the first step that can fail, so that error texts built
  // below can already be scrubbed.
  scrubber.AddFromTarget(target);
  const std::string text(target);
  // libpq takes a C string and would stop at the NUL, silently connecting to a shortened target.
  if (text.find('\0') != std::string::npos) {
    SetError(err, kCannotConnect, "the connection target holds a NUL byte");
    return nullptr;
  }
  // The target is parsed once just for its errors and the options are thrown away; the connection
  // below parses the text again.
  if (!text.empty()) {
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &message);
    if (options == nullptr) {
      // libpq may quote the part it could not read, password included.
      SetError(err, kCannotConnect,
               scrubber.empty()
                   ? "invalid connection target: " +
                         std::string(message ? message : "")
                   : std::string("invalid connection target (not shown: it "
                                 "holds a password)"));
      PQfreemem(message);
      return nullptr;
    }
    PQconninfoFree(options);
  }

  // Adding 1 to both arrays skips the dbname pair. With a target, the last argument of
  // PQconnectdbParams is 1, which lets libpq expand a URI or key=value text given as dbname. The
  // fallback name applies only if nothing else sets application_name.
  const char* keywords[] = {"dbname", "fallback_application_name", nullptr};
  const char* values[] = {text.c_str(), "zorve", nullptr};
  // Without a target, no dbname at all: libpq then reads PGDATABASE.
  PGconn* conn = text.empty()
                     ? PQconnectdbParams(keywords + 1, values + 1, 0)
                     : PQconnectdbParams(keywords, values, 1);
  if (conn == nullptr) {
    SetError(err, kCannotConnect, "out of memory");
    return nullptr;
  }
  // The password may have come from the environment or a password file and not from the target, so
  // it is added before the connection's error message is used.
  if (const char* pass = PQpass(conn)) scrubber.Add(pass);
  if (PQstatus(conn) != CONNECTION_OK) {
    SetError(err, kCannotConnect, scrubber.Scrub(PQerrorMessage(conn)));
    // libpq hands back an object even for a failed connection, and it has to be finished here
    // because no Session owns it yet. Once the Session below exists, its destructor does this on
    // each early return.
    PQfinish(conn);
    return nullptr;
  }
  PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
  std::shared_ptr<Session> session(new Session(conn, std::move(scrubber)));

  const std::string_view encoding = ParameterStatus(conn, "server_encoding");
  if (!HoldsRecordText(encoding)) {
    session->Fail(kNotInPrerequisiteState,
                  "the database's encoding " + std::string(encoding) +
                      " cannot hold every character of the records' "
                      "Windows-1252 text; use a UTF8 database",
                  err);
    err.text = "database encoding is not UTF8";
    return nullptr;
  }
  // The data layer hands over UTF-8 text, as the database holds it.
  if (PQsetClientEncoding(conn, "UTF8") != 0) {
    session->FailFromConnection(err);
    return nullptr;
  }
  // Dates come back as YYYY-MM-DD; reals come back with every digit
  // needed to read them back exactly.
  if (!session->Command("SET DateStyle = 'ISO, YMD'", err) ||
      !session->Command("SET extra_float_digits = 3", err)) {
    return nullptr;
  }
  // Guarded later runs these four by name, so the server parses them once per connection. They are
  // sent together in one round trip.
  const Message guards[] = {
      {Message::Kind::kPrepare, kSavepointName, kSavepoint},
      {Message::Kind::kPrepare, kReleaseName, kRelease},
      {Message::Kind::kPrepare, kRollbackToName, kRollbackTo},
      {Message::Kind::kPrepare, kReadOnlyName, kReadOnly},
  };
  std::vector<Result> ignored;
  if (!session->Exchange(guards, ignored, err)) return nullptr;
  // This applies the same checks that later operations make, so a server with
  // standard_conforming_strings off is refused at opening and not at the first statement.
  if (!session->Usable(err)) return nullptr;
  return session;
}

// The order matters: EndStream talks to the server, so it runs only on a connection that Healthy
// has accepted.
bool Session::Usable(ErrorState& err) { return Healthy(err) && EndStream(err); }

// Rows still arriving are parked first, since they occupy the connection. A loss is tested before
// a broken COPY because a rollback can clear the second but not the first. The two settings are
// tested on each call because a script may change them; the tests read values libpq already holds
// and cost no round trip.
bool Session::Healthy(ErrorState& err) {
  ParkRows();
  if (!lost_ && PQstatus(conn_) == CONNECTION_BAD) MarkLost(PQerrorMessage(conn_));
  if (lost_) {
    Fail(kConnectionFailure, lost_text_, err);
    return false;
  }
  if (broken_) {
    err = *broken_;
    return false;
  }
  // Literals quoted with doubled quotes are safe only while backslashes are
  // ordinary characters in them.
  if (ParameterStatus(conn_, "standard_conforming_strings") != "on") {
    Fail(kNotInPrerequisiteState,
         "standard_conforming_strings is off: the server would read "
         "backslashes in quoted values as escapes, so a value could change "
         "a statement; set standard_conforming_strings = on",
         err);
    err.text = "standard_conforming_strings is off";
    return false;
  }
  if (std::strcmp(pg_encoding_to_char(PQclientEncoding(conn_)), "UTF8") != 0) {
    Fail(kNotInPrerequisiteState,
         "the session's client_encoding is no longer UTF8", err);
    return false;
  }
  return true;
}

// An empty driver text is replaced, so lost_text_ is not empty once lost_ is set. Callers test
// lost_ first, which keeps the text of the first failure.
void Session::MarkLost(std::string_view driver_text) {
  lost_ = true;
  lost_text_ = scrubber_.Scrub(OneLine(driver_text));
  if (lost_text_.empty()) lost_text_ = "the connection is closed";
}

void Session::Fail(std::string_view sqlstate, std::string_view driver_text,
                   ErrorState& err) {
  SetError(err, sqlstate, scrubber_.Scrub(driver_text));
}

// For failures that left no result to read. A bad connection is recorded as lost; on a live one,
// libpq's own message is reported as an internal error.
void Session::FailFromConnection(ErrorState& err) {
  if (PQstatus(conn_) == CONNECTION_BAD) {
    if (!lost_) MarkLost(PQerrorMessage(conn_));
    Fail(kConnectionFailure, lost_text_, err);
    return;
  }
  Fail(kInternalError, PQerrorMessage(conn_), err);
}

// Accepts null, which is what libpq returns when it could not produce a result at all. The
// connection is checked before the result's fields, so an error that also closed the connection is
// reported as a loss and not as a refused statement.
void Session::FailFromResult(const PGresult* r, ErrorState& err) {
  if (r == nullptr || PQstatus(conn_) == CONNECTION_BAD) {
    if (!lost_ && PQstatus(conn_) == CONNECTION_BAD) {
      // The result's own message is preferred, since it may hold the server's reason for closing;
      // the connection's message is the fallback.
      const char* m = r ? PQresultErrorMessage(r) : "";
      MarkLost(*m ? m : PQerrorMessage(conn_));
    }
    FailFromConnection(err);
    return;
  }
  // The server's primary message and its detail, without the severity,
  // context and hint lines around them.
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  const char* detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL);
  std::string message;
  // Primary "duplicate key" with detail "Key (id)=(5) already exists." becomes "duplicate key (Key
  // (id)=(5) already exists.)".
  if (primary && *primary) {
    message = primary;
    if (detail && *detail) message.append(" (").append(detail).append(")");
  } else {
    // Results made by libpq itself may carry no separate fields, and perhaps no message; then the
    // name of the status stands in, so the error text is not blank.
    const char* whole = PQresultErrorMessage(r);
    message = whole && *whole ? whole : PQresStatus(PQresultStatus(r));
  }
  Fail(state && *state ? state : kInternalError, message, err);
}

// PQexec accepts several statements in one text, stops at the first that fails and returns the
// last result, so success here covers the whole text. It cannot be used in pipeline mode, so it
// must not be called between the start and end of Exchange.
Result Session::Command(const std::string& sql, ErrorState& err) {
  Result r(PQexec(conn_, sql.c_str()));
  if (r == nullptr || !Succeeded(r.get())) {
    FailFromResult(r.get(), err);
    return nullptr;
  }
  return r;
}

bool Session::Exchange(std::span<const Message> messages,
                       std::vector<Result>& out, ErrorState& err) {
  out.clear();
  if (PQenterPipelineMode(conn_) != 1) {
    FailFromConnection(err);
    return false;
  }
  std::size_t sent = 0;
  for (const Message& m : messages) {
    int ok = 0;
    switch (m.kind) {
      case Message::Kind::kCommand:
        ok = PQsendQueryParams(conn_, m.text, static_cast<int>(m.params.size()),
                               nullptr, m.params.data(), nullptr, nullptr, 0);
        break;
      case Message::Kind::kPrepare:
        ok = PQsendPrepare(conn_, m.text, m.sql, 0, nullptr);
        break;
      case Message::Kind::kDescribe:
        ok = PQsendDescribePrepared(conn_, m.text);
        break;
      case Message::Kind::kExecute:
        ok = PQsendQueryPrepared(conn_, m.text,
                                 static_cast<int>(m.params.size()),
                                 m.params.data(), nullptr, nullptr, 0);
        break;
    }
    if (ok != 1) break;
    ++sent;
  }
  bool complete = sent == messages.size();
  if (PQpipelineSync(conn_) != 1) {
    FailFromConnection(err);
    return false;
  }
  // One result per message sent (then the null that ends it), then the
  // synchronisation point.
  for (std::size_t i = 0; i < sent; ++i) {
    Result r(PQgetResult(conn_));
    if (r == nullptr) {
      FailFromConnection(err);
      return false;
    }
    if (PQresultStatus(r.get()) == PGRES_SINGLE_TUPLE) r = WholeResult(std::move(r));
    while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
    out.push_back(std::move(r));
    if (PQstatus(conn_) == CONNECTION_BAD) {
      FailFromResult(out.back().get(), err);
      return false;
    }
  }
  Result sync(PQgetResult(conn_));
  if (sync == nullptr || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC ||
      PQexitPipelineMode(conn_) != 1) {
    FailFromConnection(err);
    return false;
  }
  if (!complete) {
    FailFromConnection(err);
    return false;
  }
  for (const Result& r : out) {
    if (!Succeeded(r.get())) {
      FailFromResult(r.get(), err);
      return false;
    }
  }
  err.clear();
  return true;
}

Result Session::WholeResult(Result first) {
  std::vector<Result> rows;
  rows.push_back(std::move(first));
  Result end;
  while (PGresult* next = PQgetResult(conn_)) {
    if (PQresultStatus(next) != PGRES_SINGLE_TUPLE) {
      end.reset(next);
      break;
    }
    rows.emplace_back(next);
  }
  // Ended by a failure (or by the connection's loss): that is the answer.
  if (end == nullptr || PQresultStatus(end.get()) != PGRES_TUPLES_OK) return end;
  // The end's copy keeps its columns and command tag; the rows go in after.
  Result whole(PQcopyResult(end.get(), PG_COPYRES_ATTRS));
  const int columns = whole ? PQnfields(whole.get()) : 0;
  for (std::size_t row = 0; whole && row < rows.size(); ++row) {
    const PGresult* one = rows[row].get();
    for (int c = 0; c < columns; ++c) {
      const bool null = PQgetisnull(one, 0, c) != 0;
      if (PQsetvalue(whole.get(), static_cast<int>(row), c, null ? nullptr : PQgetvalue(one, 0, c),
                     null ? -1 : PQgetlength(one, 0, c)) != 1) {
        whole.reset();
        break;
      }
    }
  }
  // Out of memory making it: a failure, never fewer rows.
  return whole ? std::move(whole) : Result(PQmakeEmptyPGresult(nullptr, PGRES_FATAL_ERROR));
}

// The guards that follow `core` travel in the same pipeline, so when `core` fails the server skips
// them and Recover has to do the undoing. For one statement in a transaction with no savepoint
// yet, kReadOnly sends savepoint, read-only, statement, rollback to savepoint. With the savepoint
// standing, kWrite sends statement, release, savepoint, and kRead sends the statement alone.
bool Session::Guarded(std::span<const Message> core, Access access,
                      std::vector<Result>& out, ErrorState& err) {
  const PGTransactionStatusType before = PQtransactionStatus(conn_);
  const bool in_transaction = before != PQTRANS_IDLE;
  // A savepoint cannot outlive its transaction, so a flag left from an earlier one is dropped.
  if (!in_transaction) guard_ = false;
  const bool guarded = guard_;
  std::vector<Message> messages;
  // Three is the most guards added to any core, for instance savepoint, release and savepoint
  // around a write.
  messages.reserve(core.size() + 3);
  auto command = [&](const char* sql) {
    messages.push_back(Message{Message::Kind::kCommand, sql});
  };
  auto guard_command = [&](const char* name) {
    messages.push_back(Message{Message::Kind::kExecute, name});
  };
  // A transaction that the session did not begin gets its savepoint here.
  const bool set_guard = in_transaction && !guarded;
  if (set_guard) guard_command(kSavepointName);
  if (in_transaction) {
    if (access == Access::kReadOnly) guard_command(kReadOnlyName);
  } else if (access == Access::kReadOnly) {
    command(kBeginReadOnly);
  }
  // The number of guards ahead of `core` is also the index of its first result: 2 after savepoint
  // and read-only, 0 for a write whose savepoint already stood.
  const std::size_t first = messages.size();
  messages.insert(messages.end(), core.begin(), core.end());
  if (in_transaction) {
    if (access == Access::kReadOnly) {
      guard_command(kRollbackToName);
    } else if (access == Access::kWrite) {
      guard_command(kReleaseName);
      guard_command(kSavepointName);
    }
  } else if (access == Access::kReadOnly) {
    command(kRollback);
  }

  std::vector<Result> all;
  if (!Exchange(messages, all, err)) {
    out.clear();
    guard_ = false;
    if (!lost_) {
      // The savepoint sent with this pipeline can be returned to only if its own result, the first
      // one, succeeded; the failure may have come before it.
      const bool set = set_guard && !all.empty() &&
                       PQresultStatus(all.front().get()) == PGRES_COMMAND_OK;
      Recover(before, guarded || set);
    }
    Watch(err);
    return false;
  }
  // The status is read again because `core` itself may have changed the transaction's state.
  guard_ = in_transaction && PQtransactionStatus(conn_) == PQTRANS_INTRANS;
  out.clear();
  for (std::size_t i = 0; i < core.size(); ++i)
    out.push_back(std::move(all[first + i]));
  return true;
}

// Errors of the recovery are dropped, since the caller already holds the one that matters. Inside
// a transaction without a savepoint nothing can be undone alone: guard_ stays false and the watch
// finds the transaction unusable.
void Session::Recover(PGTransactionStatusType before, bool guarded) {
  guard_ = false;
  ErrorState ignored;
  if (before != PQTRANS_IDLE) {
    // Whatever the operation did since the savepoint is undone, and the
    // savepoint stands again with nothing written since.
    if (guarded && PQtransactionStatus(conn_) != PQTRANS_IDLE &&
        Command(kRollbackTo, ignored) != nullptr) {
      guard_ = PQtransactionStatus(conn_) == PQTRANS_INTRANS;
    }
  } else if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
    // The failed pipeline had opened a read-only transaction and the server skipped the rollback
    // that was to end it.
    Command(kRollback, ignored);
  }
}

std::shared_ptr<const Prepared> Session::Prepare(std::string_view sql,
                                                 ErrorState& err) {
  if (!watch_.MayRun(err) || !Usable(err)) return nullptr;
  // The map's transparent comparison finds a string_view without building a string. Texts match
  // byte for byte, so a difference in spacing makes a separate statement.
  if (auto it = prepared_.find(sql); it != prepared_.end()) {
    it->second.last_use = ++uses_;
    err.clear();
    return it->second.prepared;
  }
  // At 512 statements this aims for 256, so that the trimming is not repeated for each new text.
  // Statements still in use stay, so the map can grow past the limit.
  if (prepared_.size() >= kMaxPrepared) Forget(kMaxPrepared / 2);
  if (IsBlankSql(sql)) {
    Fail(kSyntaxError, "no statement to prepare", err);
    return nullptr;
  }
  const std::string text(sql);
  if (text.find('\0') != std::string::npos) {
    Fail(kSyntaxError, "the statement holds a NUL byte", err);
    return nullptr;
  }
  // COPY would stream data outside the statements' results.
  char word[16];
  if (FirstKeyword(sql, word) == "COPY") {
    Fail(kFeatureNotSupported, "COPY cannot be prepared here", err);
    return nullptr;
  }
  auto p = std::make_shared<Prepared>();
  // The number moves on only after success, so a refused text uses none up.
  p->name = "zorve_" + std::to_string(next_name_);
  p->text = text;
  p->query = LooksLikeQuery(sql);
  const Message core[] = {
      {Message::Kind::kPrepare, p->name.c_str(), text.c_str()},
      {Message::Kind::kDescribe, p->name.c_str()},
  };
  std::vector<Result> results;
  // kRead fits because preparing and describing write no rows: the savepoint stays as it was, and
  // a refused text is still rolled back to it.
  if (!Guarded(core, Access::kRead, results, err)) return nullptr;
  ++next_name_;
  // The results follow the order of `core`: index 0 answers the prepare, index 1 the describe.
  p->description = std::move(results[1]);
  prepared_.emplace(text, Cached{p, ++uses_});
  return p;
}

void Session::Forget(std::size_t keep) {
  // Statements no PgStatement holds any more, least recently used first.
  std::vector<std::map<std::string, Cached, std::less<>>::iterator> unused;
  for (auto it = prepared_.begin(); it != prepared_.end(); ++it) {
    // The map holds one reference itself, so a count of 1 means nobody else uses the statement.
    if (it->second.prepared.use_count() == 1) unused.push_back(it);
  }
  std::sort(unused.begin(), unused.end(), [](const auto& a, const auto& b) {
    return a->second.last_use < b->second.last_use;
  });
  std::vector<std::string> commands;
  for (auto it : unused) {
    // With 512 statements and 300 unused, the loop stops after 256 commands; with 100 unused it
    // drops them all and 412 remain. commands[i] belongs to unused[i], which the erasing below
    // relies on.
    if (prepared_.size() - commands.size() <= keep) break;
    commands.push_back("DEALLOCATE " + it->second.prepared->name);
  }
  if (commands.empty()) return;
  // Messages hold bare pointers into `commands`, so they are built only once that vector has
  // stopped growing; a reallocation could move the strings.
  std::vector<Message> messages;
  for (const std::string& c : commands)
    messages.push_back(Message{Message::Kind::kCommand, c.c_str()});
  std::vector<Result> ignored_results;
  ErrorState ignored;
  Guarded(messages, Access::kRead, ignored_results, ignored);
  // Forgotten whatever the outcome: names are never reused, so a statement
  // the server still holds only costs its memory.
  for (std::size_t i = 0; i < commands.size(); ++i) prepared_.erase(unused[i]);
}

Result Session::Execute(const Prepared& p, Access access,
                        std::span<const char* const> params, ErrorState& err) {
  if (!Ready(p, access, params, err)) return nullptr;
  // The clock ticks before the statement runs, so even a write that fails counts as a possible
  // change.
  if (access == Access::kWrite) clock_.ChangedAll();
  const Message core[] = {
      {Message::Kind::kExecute, p.name.c_str(), nullptr, params},
  };
  std::vector<Result> results;
  if (!Guarded(core, access, results, err)) return nullptr;
  return std::move(results[0]);
}

// Used ahead of simple-protocol work, which cannot carry the savepoint in its own pipeline. If
// setting it fails, there is nothing to roll back to, so Recover is told so and the watch decides
// what the transaction is worth.
bool Session::SetGuard(PGTransactionStatusType before, ErrorState& err) {
  if (before == PQTRANS_IDLE) {
    guard_ = false;
    return true;
  }
  if (guard_) return true;
  if (!Command(kSavepoint, err)) {
    if (!lost_) Recover(before, false);
    Watch(err);
    return false;
  }
  guard_ = PQtransactionStatus(conn_) == PQTRANS_INTRANS;
  return true;
}

bool Session::Script(std::string_view sql, ErrorState& err) {
  if (!watch_.MayRun(err) || !Usable(err) ||
      !SendBefore(Access::kWrite, sql, err))
    return false;
  clock_.ChangedAll();
  const std::string text(sql);
  if (text.find('\0') != std::string::npos) {
    Fail(kSyntaxError, "the script holds a NUL byte", err);
    return false;
  }
  const PGTransactionStatusType before = PQtransactionStatus(conn_);
  if (!SetGuard(before, err)) return false;
  // The flag is copied because the failure paths clear guard_ before Recover needs to know whether
  // a savepoint stood.
  const bool guarded = guard_;
  // Inside a transaction, a failure midway undoes the whole script through the savepoint. Outside
  // one, the server treats the statements of one simple-protocol text as a single transaction,
  // unless the script holds its own transaction commands.
  if (!Command(text, err)) {
    guard_ = false;
    if (!lost_) Recover(before, guarded);
    Watch(err);
    return false;
  }
  // What the script wrote stays behind a new savepoint; a script that
  // ended the transaction leaves none to keep.
  if (before == PQTRANS_INTRANS &&
      PQtransactionStatus(conn_) == PQTRANS_INTRANS) {
    if (!Command(std::string(kRelease) + "; " + kSavepoint, err)) {
      guard_ = false;
      if (!lost_) Recover(before, guarded);
      Watch(err);
      return false;
    }
  }
  guard_ = before == PQTRANS_INTRANS &&
           PQtransactionStatus(conn_) == PQTRANS_INTRANS;
  err.clear();
  return true;
}

bool Session::Commit(ErrorState& err) {
  if (!watch_.MayRun(err) || !Usable(err)) return false;
  if (PQtransactionStatus(conn_) == PQTRANS_IDLE) {
    Fail("25P01", "no transaction is open", err);
    return false;
  }
  // Queued rows belong to this transaction and must reach the server before COMMIT. If they fail,
  // the function returns with the transaction still open, and the caller has to roll it back.
  if (!SendCopyQueues(err)) return false;
  // Savepoint, table locks, cursors and snapshot end with the transaction whatever the server
  // answers, so they are forgotten before the command is sent. Raising transaction_ is what makes
  // older cursors invalid.
  guard_ = false;
  EndHolding();
  ++transaction_;
  snapshot_.clear();
  Result r = Command("COMMIT", err);
  if (r == nullptr) {
    watch_.AfterFailedCommit(err);
    return false;
  }
  // A transaction that had failed ends in a rollback, not a commit.
  if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) {
    Fail("40000", "the transaction had failed and was rolled back", err);
    watch_.Ended();
    return false;
  }
  watch_.Ended();
  err.clear();
  return true;
}

// Two outcomes are kept apart: false with `err` means the question could not be answered, while
// true with a non-empty `refusal` means the answer is no. The first missing right ends the search.
bool Session::CheckWritable(std::span<const Right> rights, std::string& refusal,
                            ErrorState& err) {
  refusal.clear();
  if (!watch_.MayRun(err) || !Usable(err)) return false;
  Result r(PQexec(conn_,
                  "SELECT current_setting('transaction_read_only') = 'on', "
                  "pg_is_in_recovery(), current_user"));
  if (r == nullptr || PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    FailFromResult(r.get(), err);
    return false;
  }
  const std::string user = PQgetvalue(r.get(), 0, 2);
  // Booleans arrive in text form as "t" or "f".
  if (PQgetvalue(r.get(), 0, 0)[0] == 't' || PQgetvalue(r.get(), 0, 1)[0] == 't') {
    refusal = "the database server only allows reading in this session";
    return true;
  }
  // The privilege's name for the server, and what it lets a role do.
  struct Named {
    const char* privilege;
    const char* lets;
  };
  // The entries are indexed by the value of Privilege and must keep its order: kUpdate is 2 and
  // picks "UPDATE" with "change rows of ".
  static constexpr Named kNamed[] = {{"SELECT", "read "},
                                     {"INSERT", "add rows to "},
                                     {"UPDATE", "change rows of "},
                                     {"DELETE", "delete rows of "}};
  for (const Right& right : rights) {
    const std::string name(right.table);
    const Named& named = kNamed[static_cast<int>(right.privilege)];
    const char* params[] = {name.c_str(), named.privilege};
    Result p(PQexecParams(conn_, "SELECT has_table_privilege($1, $2)", 2,
                          nullptr, params, nullptr, nullptr, 0));
    if (p == nullptr || PQresultStatus(p.get()) != PGRES_TUPLES_OK) {
      FailFromResult(p.get(), err);
      return false;
    }
    if (PQgetvalue(p.get(), 0, 0)[0] != 't') {
      // For example: "the role app has no right to add rows to ORDERS (INSERT)".
      refusal = "the role " + user + " has no right to " + named.lets + name +
                " (" + named.privilege + ")";
      return true;
    }
  }
  err.clear();
  return true;
}

// Runs even after a loss or an interruption: it is how the work ends.
bool Session::Rollback(ErrorState& err) {
  ParkRows();
  // The session's own record of the transaction is cleared before the connection is looked at, so
  // it is gone even if the server cannot be reached.
  guard_ = false;
  EndHolding();
  ++transaction_;
  snapshot_.clear();
  DropCopyRows();
  watch_.Ended();
  // Usable is called here for its error: it records the loss if that is new and fills `err`, so
  // the false returned carries the reason.
  if (lost_ || PQstatus(conn_) == CONNECTION_BAD) {
    // The server discards the transaction of a session it has lost.
    Usable(err);
    return false;
  }
  // Having nothing to roll back counts as success, so a repeated call does no harm.
  if (PQtransactionStatus(conn_) == PQTRANS_IDLE) {
    err.clear();
    return true;
  }
  if (!Command(kRollback, err)) return false;
  err.clear();
  return true;
}

// Any earlier hold is given up first, so each failure leaves held_ empty and the clock not stable,
// although locks already taken last until the transaction ends.
bool Session::HoldForReading(std::span<const std::string> tables,
                             ErrorState& err) {
  EndHolding();
  if (!Usable(err)) return false;
  if (PQtransactionStatus(conn_) != PQTRANS_INTRANS) {
    Fail("25P01", "no transaction is open", err);
    return false;
  }
  // Tables A and B give "LOCK TABLE A, B IN SHARE MODE". The names go into the text unquoted, so
  // they must be plain identifiers, and there must be at least one.
  std::string sql = "LOCK TABLE ";
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (i) sql += ", ";
    sql += tables[i];
  }
  sql += " IN SHARE MODE";
  // Run as a script, so that the lock belongs to the transaction itself
  // and no later refused statement's rollback to a savepoint releases it.
  if (!Script(sql, err)) return false;
  held_.assign(tables.begin(), tables.end());
  // Set only once the lock is granted; until then another session could still change the tables.
  clock_.set_stable(true);
  return true;
}

// The comparison is exact, so the name must be spelled as it was given to HoldForReading.
bool Session::Holds(std::string_view table) const {
  for (const std::string& t : held_) {
    if (t == table) return true;
  }
  return false;
}

// Finds the names by searching the plan's JSON text for one key, without parsing it. On false,
// `tables` may hold part of the names and must not be relied on.
bool Session::PlannedTables(const Prepared& p, std::vector<std::string>& tables,
                            ErrorState& err) {
  tables.clear();
  std::shared_ptr<const Prepared> explain =
      Prepare("EXPLAIN (FORMAT JSON) " + p.text, err);
  if (!explain) return false;
  Result r = Execute(*explain, Access::kReadOnly, {}, err);
  if (!r || PQntuples(r.get()) != 1 || PQnfields(r.get()) != 1) return false;
  const std::string_view plan = PQgetvalue(r.get(), 0, 0);
  static constexpr std::string_view kName = "\"Relation Name\": \"";
  for (std::size_t at = plan.find(kName); at != std::string_view::npos;
       at = plan.find(kName, at)) {
    at += kName.size();
    // In JSON a quote inside a name is written with a backslash before it, so the cut piece then
    // ends in a backslash and is refused by the test below.
    const std::size_t end = plan.find('"', at);
    if (end == std::string_view::npos) return false;
    std::string name(plan.substr(at, end - at));
    // A name the plan had to escape is not one of the schema's tables.
    if (name.find('\\') != std::string::npos) return false;
    // An unquoted name is stored by the server in lower case, so `orders` in the plan becomes
    // ORDERS, the spelling Holds is asked with. Only ASCII letters change.
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    tables.push_back(std::move(name));
    at = end;
  }
  // A self-join names its table twice in the plan; sorting brings equal names together so that
  // unique leaves one.
  std::sort(tables.begin(), tables.end());
  tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
  err.clear();
  return true;
}

}  // namespace zorve::host::pg
