/*
 * Calls a library entry once against a session, inside one database transaction, and turns what
 * happened into a report. Go first notes the state before the call (open tables, highest log id,
 * the batch's record numbers, the running totals), and the results are differences from it. A
 * stop, a failure or a refused log line leads to RollBack; a completed run commits unless the
 * options ask for a rollback. The log and the counts are read while the transaction is still open,
 * because a rollback removes what they look at.
 */
#include "host/runtime/generation.h"

#include <array>
#include <exception>
#include <optional>
#include <set>
#include <string_view>

#include "contracts/records.h"
#include "host/data/text_codec.h"
#include "host/db/error_text.h"
#include "host/db/transaction.h"
#include "host/runtime/log_lines.h"
#include "host/runtime/stop_text.h"

namespace zorve::host {

namespace {

// The tables the host opens for a run; the library opens the query tables.
constexpr std::array<TableId, 6> kHostTables = {
    TableId::CPR, TableId::CPT, TableId::EMP,
    TableId::TIM, TableId::NVN, TableId::RRU};

// Which tables were open, by TableId.
using OpenSet = std::array<bool, kTableCount>;

// A table counts as open when any of the low four bits of its status is set. The snapshot has to
// be taken before OpenHostTables, or RestoreTables would take the host's own tables for ones that
// were open already.
OpenSet OpenTables(Session& s) {
  OpenSet open{};
  for (int i = 0; i < kTableCount; ++i)
    open[i] = (s.table(static_cast<TableId>(i)).Status() & 0xFu) != 0;
  return open;
}

// Opens the host tables that are closed. False (with `err`) when one fails.
bool OpenHostTables(Session& s, ErrorState& err) {
  for (TableId id : kHostTables) {
    Table& t = s.table(id);
    // A table already open is left as it is; being in the earlier snapshot, it also stays open
    // afterwards.
    if ((t.Status() & 0xFu) != 0) continue;
    t.Open(0);
    // Tables opened earlier in the loop stay open on this failure, so the caller must run
    // RestoreTables.
    if (!t.error().ok()) {
      err = t.error();
      err.text = std::string("cannot open table ") +
                 std::string(LayoutOf(id).table) + ": " + ErrorText(err);
      return false;
    }
  }
  return true;
}

// Closes every table that is open now and was not in `before`: the host's
// tables, and the library's when the run did not get to close them.
void RestoreTables(Session& s, const OpenSet& before) {
  // This closes tables but reopens none: one that was open before the run and closed during it
  // stays closed.
  const OpenSet now = OpenTables(s);
  for (int i = 0; i < kTableCount; ++i) {
    if (now[i] && !before[i]) s.table(static_cast<TableId>(i)).Close(0);
  }
}

std::optional<std::int64_t> AsInt(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (std::holds_alternative<std::monostate>(v)) return 0;
  return std::nullopt;
}

const std::string& RunLogTable() {
  static const std::string name(RRU::kLayout.table);
  return name;
}

// The highest log line id so far (0 for an empty log).
bool LastLogId(Connection& db, std::int64_t& id, ErrorState& err) {
  std::unique_ptr<Statement> st =
      db.Prepare("SELECT MAX(ID) FROM " + RunLogTable(), err);
  if (!st || !st->Run({}, err)) return false;
  // Step returns false both at the end of the rows and on an error, so `err` tells the two apart.
  if (!st->Step(err)) {
    if (err.ok()) id = 0;
    return err.ok();
  }
  const std::optional<std::int64_t> v = AsInt(st->Column(0));
  if (!v) {
    err.text = "the run log's ids are not numbers";
    return false;
  }
  id = *v;
  return true;
}

// The log lines with an id above `after`, in order, as stored.
bool ReadLog(Connection& db, std::int64_t after, std::vector<std::string>& lines,
             ErrorState& err) {
  const std::string sql = "SELECT " + std::string(RRU::LINEA.column) +
                          " FROM " + RunLogTable() + " WHERE ID > " +
                          db.Placeholder(1) + " ORDER BY ID";
  std::unique_ptr<Statement> st = db.Prepare(sql, err);
  const Value params[] = {Value{after}};
  if (!st || !st->Run(params, err)) return false;
  lines.clear();
  while (st->Step(err)) {
    const Value v = st->Column(0);
    const auto* text = std::get_if<std::string>(&v);
    // A value that is not text, such as NULL, becomes an empty line, so the number of lines still
    // matches the rows.
    lines.push_back(text ? *text : std::string());
  }
  return err.ok();
}

// Writes `lines` to the log in a transaction of their own.
bool KeepLog(Connection& db, const std::vector<std::string>& lines,
             ErrorState& err) {
  if (lines.empty()) return true;
  return InTransaction(db, err, [&] {
    const std::string sql = "INSERT INTO " + RunLogTable() + " (" +
                            std::string(RRU::LINEA.column) + ") VALUES (" +
                            db.Placeholder(1) + ")";
    std::unique_ptr<Statement> st = db.Prepare(sql, err);
    if (!st) return false;
    for (const std::string& line : lines) {
      const Value params[] = {Value{line}};
      if (!st->Run(params, err)) return false;
    }
    return true;
  });
}

// Works on a copy: the report gets the trimmed lines while the caller's own stay as stored, for
// KeepLog to write back.
std::vector<std::string> Trimmed(std::vector<std::string> lines) {
  for (std::string& l : lines) l.resize(RTrim(l).size());
  return lines;
}

// Puts the session's setting overrides back as they were when it was made.
class OverridesScope {
 public:
  OverridesScope(Session& s, SettingOverrides for_run)
      : s_(s), before_(s.setting_overrides()) {
    s_.set_setting_overrides(std::move(for_run));
  }
  ~OverridesScope() { s_.set_setting_overrides(std::move(before_)); }
  OverridesScope(const OverridesScope&) = delete;
  OverridesScope& operator=(const OverridesScope&) = delete;

 private:
  Session& s_;
  SettingOverrides before_;
};

// The parts of one run, in the order they happen.
class Run {
 public:
  Run(Session& s, void (*entry)(), const RunOptions& o)
      : s_(s), db_(s.db()), entry_(entry), options_(o), before_(s.GLO()) {}

  RunReport Go() {
    if (entry_ == nullptr) return Failed("no library entry to call");
    s_.set_stop_policy(options_.on_query_failure, options_.when_not_asked);
    s_.set_display(options_.display);
    // The debug setting goes into a copy, where it replaces an existing override of that name.
    // OverridesScope puts the old overrides back on each way out of Go.
    SettingOverrides settings = s_.setting_overrides();
    if (options_.debug) settings.insert_or_assign("Dtj:Debug", "1");
    OverridesScope overrides(s_, std::move(settings));
    s_.ResetServices();
    const std::int64_t stops_before = s_.stops_continued();
    CurrentHostScope current(&s_);
    const OpenSet open_before = OpenTables(s_);

    ErrorState err;
    if (!db_.Begin(err)) return Failed("cannot begin the run's transaction: " +
                                       ErrorText(err));
    // Marks where this run's log begins: with a highest id of 120, ReadLog later takes the lines
    // from 121 on.
    std::int64_t last_id = 0;
    if (!LastLogId(db_, last_id, err)) {
      RollBack();
      return Failed("cannot read the run log: " + ErrorText(err));
    }
    if (!OpenHostTables(s_, err)) {
      RestoreTables(s_, open_before);
      RollBack();
      return Failed(err.text);
    }
    // The hook runs inside the transaction with the host tables open, so a failed or rolled back
    // run also undoes what it wrote through this connection.
    if (options_.before_entry && !options_.before_entry(s_, err)) {
      RestoreTables(s_, open_before);
      RollBack();
      return Failed(ErrorText(err));
    }
    // Read after the hook, so a batch key the hook changed in the globals is the one used. Records
    // already present at this point are not counted as written by the entry.
    const BatchKey batch = BatchOf(s_.GLO());
    std::set<double> numbers_before;
    if (!BatchNumbers(db_, batch, numbers_before, err)) {
      RestoreTables(s_, open_before);
      RollBack();
      return Failed("cannot read the batch's records: " + ErrorText(err));
    }
    report_.batch_before = static_cast<std::int64_t>(numbers_before.size());

    std::optional<RunEnded> ended;
    std::string failure;
    const std::int64_t log_refused_before = s_.refused_adds(TableId::RRU);
    try {
      entry_();
      // Stands inside the try so that an exception from this check is handled like one from the
      // entry itself.
      s_.AbortIfLost();
    } catch (const RunEnded& e) {
      ended = e;
    } catch (const RunAborted& e) {
      report_.loss = e.loss;
      failure = e.loss.cause;
    } catch (const std::exception& e) {
      failure = std::string("the run failed: ") + e.what();
    } catch (...) {
      failure = "the run failed on an unknown exception";
    }
    // Must come before any RollBack, which puts NUMERO and VALORES back and would make both
    // differences zero.
    TakeTotals();
    report_.stops_continued = s_.stops_continued() - stops_before;
    const ErrorState services_error = s_.services_error();
    if (!services_error.ok())
      report_.warnings.push_back("the service library could not read its data: " +
                                 ErrorText(services_error));
    const std::int64_t log_refused =
        s_.refused_adds(TableId::RRU) - log_refused_before;
    // Copied before RestoreTables calls Close on this table, because the message below still needs
    // the error of the run.
    const ErrorState log_error = s_.table(TableId::RRU).error();
    RestoreTables(s_, open_before);

    if (!failure.empty()) {
      RollBack();
      return Failed(failure);
    }
    if (log_refused > 0 && !ended) {
      // A run whose log is incomplete cannot be reviewed: it keeps nothing.
      RollBack();
      return Failed(std::to_string(log_refused) + " of the run's log lines could "
                    "not be written (" + ErrorText(log_error) + ")");
    }
    std::vector<std::string> lines;
    // The result is not acted on yet: a run that ended at a stop gets a warning for a failed read,
    // a completed one fails.
    const bool log_read = ReadLog(db_, last_id, lines, err);
    report_.log = Trimmed(lines);
    for (const std::string& line : report_.log)
      ++(IsTraceLine(line) ? report_.trace_lines : report_.problem_lines);
    ErrorState count_error;
    // Counting has an error state of its own, so it cannot overwrite `err`, which may still hold
    // the reason the log could not be read.
    const bool counted = CountWritten(batch, numbers_before, count_error);

    if (ended) {
      // The log is read before the rollback that removes it, and written
      // again afterwards: the batch goes, the log stays.
      report_.outcome = RunOutcome::kEndedAtStop;
      report_.stop_message = StopMessageText(ended->message, s_.clipboard());
      report_.statement = Cp1252ToUtf8(s_.clipboard());
      if (!counted)
        report_.warnings.push_back("cannot count the records written: " +
                                   ErrorText(count_error));
      // The rollback comes first because KeepLog opens a transaction of its own; inside the run's
      // transaction the lines would go with the batch.
      RollBack();
      if (!log_read || !KeepLog(db_, lines, err))
        report_.warnings.push_back("the run's log lines could not be kept: " +
                                   ErrorText(err));
      return std::move(report_);
    }
    if (!log_read) {
      RollBack();
      return Failed("cannot read the run log: " + ErrorText(err));
    }
    if (!counted) {
      RollBack();
      return Failed("cannot count the records written: " +
                    ErrorText(count_error));
    }
    // A run asked to roll back still reports as completed, with its counts and log, but without
    // `kept` being set. After a commit the session's totals keep the run's values.
    if (options_.finish == RunFinish::kRollBack) {
      RollBack();
    } else if (!db_.Commit(err)) {
      const std::string why = ErrorText(err);
      RollBack();
      return Failed("cannot commit the run: " + why);
    } else {
      report_.kept = true;
    }
    report_.outcome = RunOutcome::kCompleted;
    return std::move(report_);
  }

 private:
  // Widened to 64 bits before subtracting, so the difference cannot overflow on the way. NUMERO
  // going from 100 to 137 gives 37 records attempted.
  void TakeTotals() {
    report_.records_attempted = static_cast<std::int32_t>(
        std::int64_t{s_.GLO().NUMERO} - before_.NUMERO);
    report_.total_value = s_.GLO().VALORES - before_.VALORES;
  }

  // The batch's records that were not there before the entry, and the facts
  // about the period, read inside the run's transaction.
  bool CountWritten(const BatchKey& batch, const std::set<double>& before,
                    ErrorState& err) {
    if (!SummariseBatch(db_, batch, before, report_.concepts, err) ||
        !PeriodExists(db_, batch, report_.period_found, err) ||
        !CountMasterRows(db_, report_.master_rows, err))
      return false;
    for (const ConceptTotals& c : report_.concepts) {
      report_.records_written += c.records;
      report_.value_written += c.value;
    }
    return true;
  }

  // Rolls the transaction back and puts the totals back as they were.
  void RollBack() {
    // The first loss recorded stays, so one already taken from RunAborted is not replaced here.
    if (const TransactionLoss* loss = db_.transaction_loss())
      if (!report_.loss) report_.loss = *loss;
    ErrorState err;
    if (!db_.Rollback(err))
      report_.warnings.push_back("cannot roll the run back: " + ErrorText(err));
    // Of the globals, these three totals are put back; other fields keep what the run left in
    // them.
    Globals& g = s_.GLO();
    g.NUMERO = before_.NUMERO;
    g.VALORES = before_.VALORES;
    g.HORAS = before_.HORAS;
  }

  // A lost transaction is the reason, whatever step met it.
  RunReport Failed(std::string why) {
    if (const TransactionLoss* loss = db_.transaction_loss())
      if (!report_.loss) report_.loss = *loss;
    report_.outcome = RunOutcome::kFailed;
    report_.error = report_.loss ? report_.loss->cause : std::move(why);
    return std::move(report_);
  }

  Session& s_;
  Connection& db_;
  void (*entry_)();
  const RunOptions& options_;
  const Globals before_;
  RunReport report_;
};

}  // namespace

RunReport RunGeneration(Session& session, void (*entry)(),
                        const RunOptions& options) {
  return Run(session, entry, options).Go();
}

}  // namespace zorve::host
