// Session: the host of one program run.
//
// Owns the database connection, the globals, the tables of each thread, the
// service library, the progress display, the clipboard and the stop dialog
// policy, and answers the library's zorve_host() while it is current.
//
// Tables, their buffers and the service library are per-thread instances:
// each thread that asks gets its own, made on first use and kept until the
// session ends. All of them share the one connection, so a session is used
// by one thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "contracts/host.h"
#include "host/db/connection.h"
#include "host/runtime/explain/run_observer.h"
#include "host/services/service_library.h"

namespace zorve::host {

// What the stop dialog does. kAskTerminal asks the operator when standard
// input and standard error are both terminals, and otherwise does what the
// fallback policy says (set_stop_policy).
enum class StopPolicy { kEnd, kContinue, kAskTerminal };

// Thrown by the stop dialog when the operator ends the program; the run
// unwinds to RunGeneration, which rolls it back.
struct RunEnded {
  std::string message;  // the stop dialog's message, as the library gave it
};

// Thrown when the work must stop at once, wherever the library is: the
// database lost the run's transaction, or an interruption arrived. The run
// unwinds to RunGeneration, which rolls it back and fails.
struct RunAborted {
  TransactionLoss loss;
};

class Session final : public Host {
 public:
  explicit Session(std::unique_ptr<Connection> db);
  ~Session() override;

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Globals& GLO() override { return globals_; }
  // This thread's instance of the table, made on first use (closed).
  Table& table(TableId id) override;
  // This thread's service library, made afresh after ResetServices.
  Services& services() override;
  // Calls the display with GLO().TREG when TREG is 0, and otherwise at most
  // once per display interval; cheap enough to be called for every row.
  // Throws RunAborted when the work must stop (see AbortIfLost).
  void RefreshDisplay() override;
  void SetClipboard(std::string_view text) override;
  // Ends the run (throws RunEnded) or returns, as the stop policy says;
  // each return is counted (stops_continued). A lost transaction or an
  // interruption is never a stop to ask about: it throws RunAborted.
  void StopDialog(std::string_view message) override;

  // Throws RunAborted when the connection lost its transaction or an
  // interruption arrived.
  void AbortIfLost();

  // Adds to `table` that the database refused, on this thread, since the
  // session began.
  std::int64_t refused_adds(TableId table);

  Connection& db() { return *db_; }
  const std::string& clipboard() const { return clipboard_; }

  // `when_not_asked` is what kAskTerminal does when there is no terminal
  // (and when the operator's answer cannot be read); it must be kEnd or
  // kContinue.
  // Setting the policy also forgets an operator's answer to go on past
  // every stop of the run.
  void set_stop_policy(StopPolicy p,
                       StopPolicy when_not_asked = StopPolicy::kEnd) {
    stop_policy_ = p;
    stop_fallback_ = when_not_asked;
    continue_this_run_ = false;
  }
  // Called on RefreshDisplay with GLO().TREG; may be empty.
  void set_display(std::function<void(std::int32_t)> d) { display_ = std::move(d); }
  // Least time between two calls of the display for a TREG other than 0.
  void set_display_interval(std::chrono::steady_clock::duration d) {
    display_interval_ = d;
  }

  // Settings that the service library's LEERVSV answers whatever VSV holds
  // (exact names, single-byte text), from the next service library on:
  // set them before a run, or call ResetServices.
  void set_setting_overrides(SettingOverrides o) {
    setting_overrides_ = std::move(o);
  }
  const SettingOverrides& setting_overrides() const {
    return setting_overrides_;
  }

  // Query-failure stops that the run went on past, since the session began.
  std::int64_t stops_continued() const { return stops_continued_; }

  // The run that the log lines added from now on belong to (EJE.ID; 0:
  // none). Each line added to RRU is stamped with it and with the employee
  // the library is processing (UTF-8, trailing blanks removed; empty when
  // none). An employee is being processed from the library's look-up of
  // them in EMP by key until it moves on: it looks up a concept in CPT by
  // key (a master row or a queued employee begins), reads the next master
  // row (MADJ) or grouping row (OGR), or sets its count GLO.TREG back to 0
  // between passes. So a master row's problem, a setting's and the lines
  // after the last employee carry none.
  void set_run_id(std::int64_t id) {
    run_id_ = id;
    current_employee_.clear();
  }
  std::int64_t run_id() const { return run_id_; }
  const std::string& current_employee() const { return current_employee_; }

  // Called with every NVN row that an add on any thread's NVN table wrote
  // (SqlTable::SetAddObserver), while set; empty: none.
  using RecordWritten = std::function<void(std::span<const Value> row)>;
  void set_record_observer(RecordWritten observer) {
    record_written_ = std::move(observer);
  }

  // While set, every NVN row an add on any thread's NVN table would write
  // goes to it instead of the database, checked against the schema's
  // column rules in the host (SqlTable::SetAddSink); empty: the database.
  using RecordSink = std::function<void(std::span<const Value> row)>;
  void set_record_sink(RecordSink sink) { record_sink_ = std::move(sink); }

  // The observer of the runs from now on (run_observer.h); nullptr, the
  // default, for none. While one is set, table() and services() hand out
  // wrappers that tell it every call; without one they cost one test.
  // Set it between runs, and clear it before it goes.
  void set_run_observer(RunObserver* observer) { observer_ = observer; }
  RunObserver* run_observer() const { return observer_; }

  // Drops every thread's tables and service library, and so every
  // statement they keep prepared; the next use makes them afresh. Only
  // when no table reference is held (between runs).
  void DropTables();

  // Drops the service libraries (their cached amount tables and variables)
  // so that the next run reads them afresh, on every thread.
  void ResetServices();

  // The last database failure of this thread's service library (empty when
  // it met none or has not been made since ResetServices).
  ErrorState services_error();

 private:
  struct ThreadTables;
  ThreadTables& Mine();
  // This thread's observed wrapper of `inner`, made on first use.
  Table& Observed(TableId id, Table& inner);

  std::unique_ptr<Connection> db_;
  const std::uint64_t serial_;  // tells sessions apart in the thread cache
  Globals globals_;

  std::mutex threads_mu_;
  std::map<std::thread::id, std::unique_ptr<ThreadTables>> threads_;
  std::atomic<std::uint64_t> services_generation_{1};

  std::function<void(std::int32_t)> display_;
  std::chrono::steady_clock::duration display_interval_ =
      std::chrono::milliseconds(250);
  std::chrono::steady_clock::time_point last_display_{};
  std::string clipboard_;
  StopPolicy stop_policy_ = StopPolicy::kEnd;
  StopPolicy stop_fallback_ = StopPolicy::kEnd;
  std::int64_t stops_continued_ = 0;
  bool continue_this_run_ = false;  // the operator said so at a stop
  SettingOverrides setting_overrides_;
  std::int64_t run_id_ = 0;
  std::string current_employee_;
  RecordWritten record_written_;
  RecordSink record_sink_;
  RunObserver* observer_ = nullptr;
};

// Makes `host` the one that zorve_host() returns; nullptr clears it.
void SetCurrentHost(Host* host);
Host* CurrentHost();

// Makes a host current for the life of the scope, then restores the one
// that was current before.
class CurrentHostScope {
 public:
  explicit CurrentHostScope(Host* host) : previous_(CurrentHost()) {
    SetCurrentHost(host);
  }
  ~CurrentHostScope() { SetCurrentHost(previous_); }
  CurrentHostScope(const CurrentHostScope&) = delete;
  CurrentHostScope& operator=(const CurrentHostScope&) = delete;

 private:
  Host* previous_;
};

}  // namespace zorve::host
