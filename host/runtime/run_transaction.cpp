#include "host/runtime/run_transaction.h"

#include <array>
#include <exception>
#include <new>
#include <optional>
#include <string_view>

#include "contracts/records.h"
#include "host/data/text_codec.h"
#include "host/db/engine_offer.h"
#include "host/db/error_text.h"
#include "host/db/interruption.h"
#include "host/db/transaction.h"
#include "host/db/value_cast.h"
#include "host/runtime/deferred_adds.h"
#include "host/runtime/input_digest.h"
#include "host/runtime/register/log_lines.h"
#include "host/runtime/roles/guard_functions.h"
#include "host/runtime/stop_text.h"
#include "host/runtime/write_path.h"
#include "host/runtime/written_totals.h"
#include "host/schema/run_register_schema.h"

namespace zorve::host {

namespace {

// The tables the host opens for a run; the library opens the query tables.
constexpr std::array<TableId, 6> kHostTables = {
    TableId::CPR, TableId::CPT, TableId::EMP,
    TableId::TIM, TableId::NVN, TableId::RRU};

// Which tables were open, by TableId.
using OpenSet = std::array<bool, kTableCount>;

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
    if ((t.Status() & 0xFu) != 0) continue;
    t.Open(0);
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
  const OpenSet now = OpenTables(s);
  for (int i = 0; i < kTableCount; ++i) {
    if (now[i] && !before[i]) s.table(static_cast<TableId>(i)).Close(0);
  }
}

const std::string& RunLogTable() {
  static const std::string name(RRU::kLayout.table);
  return name;
}

// A transaction that will be rolled back says so, for the guards of `zorve
// roles` (guard_functions.h): it may then rehearse on an approved or closed
// batch, and can never commit what it did to one.
bool MarkRehearsal(Connection& db, ErrorState& err) {
  switch (db.engine()) {
    case Engine::kSqlite:
      return true;  // no guards in the file to tell
    case Engine::kPostgres:
      break;
  }
  return db.ExecuteScript("SET LOCAL " + std::string(kRehearsalSetting) + " = 'on'", err);
}

}  // namespace

// The log lines of run `run_id`, in order, as stored, and the employee of
// each. Only the run's own lines carry its ID, whatever other sessions and
// runs log meanwhile.
bool ReadRunLog(Connection& db, std::int64_t run_id, std::vector<std::string>& lines,
             std::vector<std::string>& employees, ErrorState& err) {
  const std::string sql = "SELECT " + std::string(RRU::LINEA.column) + ", " +
                          std::string(RRU_HOST::EMPLEADO.column) + " FROM " +
                          RunLogTable() + " WHERE " +
                          std::string(RRU_HOST::EJECUCION.column) + " = " +
                          db.Placeholder(1) + " ORDER BY ID";
  std::unique_ptr<Statement> st = db.Prepare(sql, err);
  const Value params[] = {Value{static_cast<double>(run_id)}};
  if (!st || !st->Run(params, err)) return false;
  lines.clear();
  employees.clear();
  while (st->Step(err)) {
    lines.push_back(TextOf(st->Column(0)));
    employees.push_back(TextOf(st->Column(1)));
  }
  return err.ok();
}

// Writes `lines` to the log as lines of run `run_id`, each with its
// employee, in the caller's transaction.
bool KeepRunLog(Connection& db, std::int64_t run_id,
             const std::vector<std::string>& lines,
             const std::vector<std::string>& employees, ErrorState& err) {
  if (lines.empty()) return true;
  const std::string sql =
      "INSERT INTO " + RunLogTable() + " (" + std::string(RRU::LINEA.column) +
      ", " + std::string(RRU_HOST::EJECUCION.column) + ", " +
      std::string(RRU_HOST::EMPLEADO.column) + ") VALUES (" +
      db.Placeholder(1) + ", " + db.Placeholder(2) + ", " + db.Placeholder(3) +
      ")";
  std::unique_ptr<Statement> st = db.Prepare(sql, err);
  if (!st) return false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Value params[] = {Value{lines[i]}, Value{static_cast<double>(run_id)},
                            Value{employees[i]}};
    if (!st->Run(params, err)) return false;
  }
  return true;
}

namespace {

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

// Stamps the session's log lines with a run for the life of the scope.
class RunIdScope {
 public:
  explicit RunIdScope(Session& s) : s_(s) {}
  ~RunIdScope() { s_.set_run_id(0); }
  RunIdScope(const RunIdScope&) = delete;
  RunIdScope& operator=(const RunIdScope&) = delete;

 private:
  Session& s_;
};

// The database's CHECKs skipped for the life of the scope, where the run's
// path skips them (write_path.h): the run's own adds are checked in the
// host instead (SqlTable), which costs far less than the CHECKs on every
// row. Restore turns them on again; the destructor does if Restore was not
// called.
class ChecksSkipped {
 public:
  ChecksSkipped(Connection& db, bool skip) : db_(db) {
    ErrorState ignored;  // an engine that cannot skip them keeps them
    on_ = skip && OfferOf(db_).SkipChecks(true, ignored);
  }
  ~ChecksSkipped() {
    // Only a way out that skipped the run's own Restore (which reports a
    // failure) gets here; the transaction is then rolled back, and checks
    // skipped on a connection that goes leave nothing behind.
    ErrorState ignored;
    Restore(ignored);
  }
  ChecksSkipped(const ChecksSkipped&) = delete;
  ChecksSkipped& operator=(const ChecksSkipped&) = delete;

  bool Restore(ErrorState& err) {
    if (!on_) return true;
    const bool restored = OfferOf(db_).SkipChecks(false, err);
    on_ = OfferOf(db_).checks_skipped();
    return restored;
  }

 private:
  Connection& db_;
  bool on_ = false;
};

// Hands every NVN row the run writes to `totals` until End or the end of
// the scope.
class RecordWatch {
 public:
  RecordWatch(Session& s, WrittenTotals& totals) : s_(s) {
    s_.set_record_observer(
        [&totals](std::span<const Value> row) { totals.Add(row); });
  }
  ~RecordWatch() { End(); }
  RecordWatch(const RecordWatch&) = delete;
  RecordWatch& operator=(const RecordWatch&) = delete;

  void End() { s_.set_record_observer(nullptr); }

 private:
  Session& s_;
};

// The parts of one run, in the order they happen.
class Run {
 public:
  Run(Session& s, void (*entry)(), const RunOptions& o)
      : s_(s), db_(s.db()), entry_(entry), options_(o), before_(s.GLO()) {}
  ~Run() { ReleaseRun(db_, entry_row_.id); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  RunReport Go() {
    entry_row_.started = UtcNow();
    batch_ = BatchOf(s_.GLO());
    entry_row_.batch = batch_;
    SetWho(entry_row_);
    if (entry_ == nullptr) return Failed("no library entry to call");
    s_.set_stop_policy(options_.on_query_failure, options_.when_not_asked);
    s_.set_display(options_.display);
    SettingOverrides settings = s_.setting_overrides();
    if (options_.debug) settings.insert_or_assign("Dtj:Debug", "1");
    OverridesScope overrides(s_, std::move(settings));
    s_.ResetServices();
    const std::int64_t stops_before = s_.stops_continued();
    CurrentHostScope current(&s_);
    RunIdScope run_id(s_);
    const OpenSet open_before = OpenTables(s_);

    ErrorState err;
    // The run's row, committed now ("running") and rewritten at the end, so
    // that a run that never ends is still in the register.
    if (options_.register_entry) options_.register_entry(entry_row_);
    if (!StartRun(db_, entry_row_, err))
      return Failed("cannot begin the run: its row of the register cannot be "
                    "written: " + ErrorText(err));
    s_.set_run_id(entry_row_.id);
    if (!db_.Begin(err)) return Failed("cannot begin the run's transaction: " +
                                       ErrorText(err));
    if (options_.finish == RunFinish::kRollBack && !MarkRehearsal(db_, err)) {
      RollBack();
      return Failed("cannot begin the run's transaction: " + ErrorText(err));
    }
    if (!OpenHostTables(s_, err)) {
      RestoreTables(s_, open_before);
      RollBack();
      return Failed(err.text);
    }
    if (options_.before_entry && !options_.before_entry(s_, err)) {
      RestoreTables(s_, open_before);
      RollBack();
      return Failed(ErrorText(err));
    }
    // The batch the run writes (the register's entry may name another: a
    // correction's names the batch it writes its differences to).
    const BatchKey& batch = batch_;
    // The run's path (write_path.h), from what the database holds now.
    // The totals are kept as the records are written only when nothing
    // else can change NVN until they are taken (a step after the entry
    // that the caller adds could).
    WritePath path;
    if (!DecideWritePath(db_,
                         static_cast<bool>(options_.after_entry) &&
                             !options_.totals_before_after_entry,
                         path, err)) {
      RestoreTables(s_, open_before);
      RollBack();
      return Failed("cannot prepare the run's writes: " + ErrorText(err));
    }
    if (path.guards_of_another_version)
      report_.warnings.push_back(
          "the guards on zorve's tables are not this version's (another version of zorve "
          "installed them), so they count as triggers of the operator's and this run took the "
          "slower plain path; zorve roles, run by the tables' owner, installs this version's");
    DeferredAdds deferred(db_, path);
    if (!deferred.Prepare(err)) {
      RestoreTables(s_, open_before);
      RollBack();
      return Failed("cannot prepare the run's writes: " + ErrorText(err));
    }
    HoldReadTables(db_, path);
    NumberSet numbers_before;
    if (options_.batch_numbers ? !options_.batch_numbers(s_, numbers_before, err)
                               : !BatchNumbers(db_, batch, numbers_before, err)) {
      RestoreTables(s_, open_before);
      RollBack();
      return Failed("cannot read the batch's records: " + ErrorText(err));
    }
    if (!deferred.Start(batch, numbers_before, err)) {
      RestoreTables(s_, open_before);
      RollBack();
      return Failed("cannot prepare the run's writes: " + ErrorText(err));
    }
    report_.batch_before = numbers_before.size();
    numbers_before = NumberSet();

    WrittenTotals written(batch);
    const bool watched = path.kept_totals;
    RecordWatch watch(s_, written);

    std::optional<RunEnded> ended;
    std::string failure;
    const std::int64_t log_refused_before = s_.refused_adds(TableId::RRU);
    ChecksSkipped skipped(db_, path.skip_checks);
    try {
      entry_();
      s_.AbortIfLost();
    } catch (const RunEnded& e) {
      ended = e;
    } catch (const RunAborted& e) {
      report_.loss = e.loss;
      failure = e.loss.cause;
    } catch (const std::bad_alloc&) {
      failure = "the run failed: out of memory";
    } catch (const std::exception& e) {
      failure = std::string("the run failed: ") + e.what();
    } catch (...) {
      failure = "the run failed on an unknown exception";
    }
    // What is read from here on is the host's, not the library's.
    if (RunObserver* observer = s_.run_observer()) observer->LibraryReturned();
    if (!skipped.Restore(err) && failure.empty()) {
      failure = "cannot turn the database's checks on again: " + ErrorText(err);
    }
    // A queued record that cannot be sent fails the whole run.
    if (!deferred.Finish(err) && failure.empty()) {
      failure = "cannot write the run's records: " + ErrorText(err);
    }
    watch.End();
    written_ = &written;
    kept_totals_ = watched && written.exact();
    TakeTotals();
    report_.stops_continued = s_.stops_continued() - stops_before;
    const ErrorState services_error = s_.services_error();
    if (!services_error.ok())
      report_.warnings.push_back("the service library could not read its data: " +
                                 ErrorText(services_error));
    const std::int64_t log_refused =
        s_.refused_adds(TableId::RRU) - log_refused_before;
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
    if (!ended && options_.after_entry && !options_.after_entry(s_, err)) {
      RollBack();
      return Failed(ErrorText(err));
    }
    std::vector<std::string> lines, employees;
    const bool log_read = ReadRunLog(db_, entry_row_.id, lines, employees, err);
    report_.log = Trimmed(lines);
    report_.log_employees = employees;
    for (const std::string& line : report_.log)
      ++(IsTraceLine(line) ? report_.trace_lines : report_.problem_lines);
    ErrorState count_error;
    const bool counted = CountWritten(batch, count_error);

    if (ended) {
      // The log is read before the rollback that removes it, and written
      // again afterwards with the run's row: the batch goes, the log stays.
      report_.outcome = RunOutcome::kEndedAtStop;
      report_.stop_message = StopMessageText(ended->message, s_.clipboard());
      report_.statement = Cp1252ToUtf8(s_.clipboard());
      if (!counted)
        report_.warnings.push_back("cannot count the records written: " +
                                   ErrorText(count_error));
      RollBack();
      entry_row_.message = report_.stop_message;
      if (!log_read) {
        report_.warnings.push_back("the run's log lines could not be kept: " +
                                   ErrorText(err));
        lines.clear();
      }
      RegisterApart(kOutcomeEndedAtStop, lines, employees);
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
    report_.outcome = RunOutcome::kCompleted;
    if (options_.finish == RunFinish::kRollBack) {
      RollBack();
      RegisterApart(kOutcomeDryRun, {}, {});
      return std::move(report_);
    }
    // The inputs as the run read them, kept with its entry, so that a
    // change to them before the batch is closed is seen (input_digest.h).
    // Without it, close cannot tell whether they changed, and says so. A
    // run that went on past a query the database refused did not read all
    // of them either: it keeps none (close then compares nothing).
    if (report_.stops_continued > 0) {
      entry_row_.inputs.clear();
    } else if (!ReadInputDigest(db_, entry_row_.inputs, err)) {
      report_.warnings.push_back("the digest of the run's inputs could not be read, so close "
                                 "cannot see them changed: " + ErrorText(err));
      entry_row_.inputs.clear();
      err.clear();
    }
    FillEntry(kOutcomeCompleted);
    if (!UpdateRun(db_, entry_row_, err)) {
      const std::string why = ErrorText(err);
      RollBack();
      return Failed("cannot write the run's row of the register: " + why);
    }
    if (!db_.Commit(err)) {
      const std::string why = ErrorText(err);
      RollBack();
      return Failed("cannot commit the run: " + why);
    }
    report_.kept = true;
    report_.run_id = entry_row_.id;
    // The batch's records are kept: the planner's figures of NVN are
    // brought up to date, for the reads of this batch and the next run's.
    // The run stands whatever comes of it.
    ErrorState stats_error;
    if (!RefreshBatchStatistics(db_, stats_error))
      report_.warnings.push_back("the statistics of NVN could not be refreshed: " +
                                 ErrorText(stats_error));
    return std::move(report_);
  }

 private:
  void TakeTotals() {
    report_.records_attempted = static_cast<std::int32_t>(
        std::int64_t{s_.GLO().NUMERO} - before_.NUMERO);
    report_.total_value = s_.GLO().VALORES - before_.VALORES;
  }

  // The batch's records that the run wrote, and the facts about the
  // period, read inside the run's transaction.
  bool CountWritten(const BatchKey& batch, ErrorState& err) {
    if (!Summarise(batch, err) ||
        !PeriodExists(db_, batch, report_.period_found, err) ||
        !CountMasterRows(db_, report_.master_rows, err))
      return false;
    // The facts only explain the report: a query they cannot make (a table
    // the run could not read either) leaves them unread.
    ErrorState facts_error;
    if (report_.period_found && report_.master_rows > 0 &&
        !ReadProductionFacts(db_, s_.services(), batch, report_.production,
                             facts_error))
      report_.production = ProductionFacts{};
    for (const ConceptTotals& c : report_.concepts) {
      report_.records_written += c.records;
      report_.value_written += c.value;
    }
    return true;
  }

  // The run's records per concept: as they were written, when those
  // totals are exact, otherwise counted in the database among the numbers
  // the run's adds took, which no other session's row can hold.
  bool Summarise(const BatchKey& batch, ErrorState& err) {
    if (kept_totals_) {
      std::vector<ConceptTotals> concepts = written_->Concepts();
      bool found = false;
      if (!DescribeConcepts(db_, concepts, found, err)) return false;
      if (found) {
        report_.concepts = std::move(concepts);
        return true;
      }
    }
    return SummariseBatch(db_, batch, &written_->numbers(), report_.concepts, err);
  }

  // The register row's figures from the report, then the caller's part.
  void FillEntry(const char* outcome) {
    entry_row_.ended = UtcNow();
    entry_row_.outcome = outcome;
    entry_row_.attempted = report_.records_attempted;
    entry_row_.written = report_.records_written;
    entry_row_.refused = report_.records_refused();
    entry_row_.value = report_.value_written;
    entry_row_.problems = report_.problem_lines;
    if (options_.register_entry) options_.register_entry(entry_row_);
  }

  // Writes the run's row, and the log lines it keeps, after its rollback in
  // a transaction of their own.
  void RegisterApart(const char* outcome, const std::vector<std::string>& lines,
                     const std::vector<std::string>& employees) {
    FillEntry(outcome);
    ErrorState err;
    // Nothing is written with the CHECKs skipped but the run's own adds.
    if (OfferOf(db_).checks_skipped() && !OfferOf(db_).SkipChecks(false, err)) {
      report_.warnings.push_back(
          "the run's row of the register could not be written: cannot turn "
          "the database's checks on again: " + ErrorText(err));
      return;
    }
    const bool kept = InTransaction(db_, err, [&] {
      return (entry_row_.id != 0 ? UpdateRun(db_, entry_row_, err)
                                 : InsertRun(db_, entry_row_, err)) &&
             KeepRunLog(db_, entry_row_.id, lines, employees, err);
    });
    if (kept) {
      report_.run_id = entry_row_.id;
      return;
    }
    report_.warnings.push_back(
        std::string(lines.empty() ? "the run's row of the register"
                                  : "the run's row of the register and its log lines") +
        " could not be written: " + ErrorText(err));
  }

  // Rolls the transaction back and puts the totals back as they were.
  void RollBack() {
    if (const TransactionLoss* loss = db_.transaction_loss())
      if (!report_.loss) report_.loss = *loss;
    ErrorState err;
    // Without its connection the transaction is the server's to discard,
    // which it does: there is nothing to roll back, nor anything kept.
    if (!db_.Rollback(err) && !(report_.loss && report_.loss->disconnected))
      report_.warnings.push_back("cannot roll the run back: " + ErrorText(err));
    Globals& g = s_.GLO();
    g.NUMERO = before_.NUMERO;
    g.VALORES = before_.VALORES;
    g.HORAS = before_.HORAS;
  }

  // A failed run (rolled back already) and its row of the register. A lost
  // transaction is the reason, whatever step met it.
  RunReport Failed(std::string why) {
    if (const TransactionLoss* loss = db_.transaction_loss())
      if (!report_.loss) report_.loss = *loss;
    report_.outcome = RunOutcome::kFailed;
    report_.error = report_.loss ? report_.loss->cause : std::move(why);
    entry_row_.message = report_.error;
    // A damaged file is never written again as it is. An interrupted run's
    // row is the one piece of work done after the interruption.
    if (report_.loss && report_.loss->signal != 0) {
      // The engine may refuse every statement, the rollback included, while
      // any that the interruption stopped is still prepared: they go, and
      // the rollback is made again.
      s_.DropTables();
      ErrorState ignored;
      db_.Rollback(ignored);
      AfterInterruption bookkeeping;
      RegisterApart(kOutcomeInterrupted, {}, {});
    } else if (!report_.loss ||
               (!report_.loss->damaged && !report_.loss->disconnected)) {
      // Nothing can be written without the connection: the failure alone
      // is told.
      RegisterApart(kOutcomeFailed, {}, {});
    }
    return std::move(report_);
  }

  Session& s_;
  Connection& db_;
  void (*entry_)();
  const RunOptions& options_;
  const Globals before_;
  RunReport report_;
  RunEntry entry_row_;
  BatchKey batch_;
  // The exact totals of the run's adds (Go's own, while it runs), or null.
  const WrittenTotals* written_ = nullptr;
  bool kept_totals_ = false;  // written_'s totals are exact
};

}  // namespace

RunReport RunGeneration(Session& session, void (*entry)(),
                        const RunOptions& options) {
  return Run(session, entry, options).Go();
}

}  // namespace zorve::host
