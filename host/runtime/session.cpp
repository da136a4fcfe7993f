/*
 * Gives generation code its host: tables, library services, progress display and stop handling,
 * all reached through one process-wide current host pointer. Each thread gets its own tables and
 * services, made on first use over the session's single connection and found again through a
 * thread-local cache. Observers attached to the tables keep track of the employee being processed,
 * and log rows are stamped with that employee and the run ID. Display refreshes and stop dialogs
 * also end a run, by exception, when its transaction is lost or an interruption arrives.
 */
#include "host/runtime/session.h"

#include <array>
#include <atomic>

#include "contracts/records.h"
#include "contracts/text.h"
#include "host/data/read_cache.h"
#include "host/data/sql_table.h"
#include "host/data/text_codec.h"
#include "host/db/engine_offer.h"
#include "host/db/interruption.h"
#include "host/db/transaction_watch.h"
#include "host/runtime/explain/observed_host.h"
#include "host/runtime/stop_text.h"
#include "host/runtime/terminal_prompt.h"
#include "host/runtime/write_path.h"
#include "host/schema/run_register_schema.h"

namespace zorve::host {

namespace {

std::atomic<Host*> current_host{nullptr};
// Starts at 1 because serial 0 in a thread's cache means no session. Comparing serials rather than
// addresses keeps a new session at a reused address from matching an old cache entry.
std::atomic<std::uint64_t> next_serial{1};

// The last session this thread asked for its tables, so that table() needs
// no lock after the first call.
struct ThreadCache {
  std::uint64_t serial = 0;
  void* tables = nullptr;
};
thread_local ThreadCache thread_cache;

}  // namespace

struct Session::ThreadTables {
  explicit ThreadTables(const ChangeClock& clock) : cache(clock) {}
  ReadCache cache;  // shared by the tables below, so made first
  std::array<std::unique_ptr<SqlTable>, kTableCount> tables;
  std::unique_ptr<ServiceLibrary> services;
  std::uint64_t services_generation = 0;
  // What an observed run is handed instead (run_observer.h).
  std::array<std::unique_ptr<ObservedTable>, kTableCount> observed;
  std::unique_ptr<ObservedServices> observed_services;
};

Session::Session(std::unique_ptr<Connection> db)
    : db_(std::move(db)), serial_(next_serial.fetch_add(1)) {}

Session::~Session() {
  // Clears the pointer only if it is still this session, so destroying an older session leaves a
  // newer current one in place.
  if (current_host.load() == this) current_host.store(nullptr);
  // The tables and services hold references to the connection.
  threads_.clear();
  if (thread_cache.serial == serial_) thread_cache = ThreadCache{};
}

void Session::DropTables() {
  std::lock_guard<std::mutex> lock(threads_mu_);
  threads_.clear();
  if (thread_cache.serial == serial_) thread_cache = ThreadCache{};
}

Session::ThreadTables& Session::Mine() {
  if (thread_cache.serial == serial_)
    return *static_cast<ThreadTables*>(thread_cache.tables);
  std::lock_guard<std::mutex> lock(threads_mu_);
  // The map owns each entry through a pointer, so the address cached below stays valid when other
  // threads add entries.
  std::unique_ptr<ThreadTables>& mine = threads_[std::this_thread::get_id()];
  if (!mine) mine = std::make_unique<ThreadTables>(OfferOf(*db_).changes());
  thread_cache = ThreadCache{serial_, mine.get()};
  return *mine;
}

Table& Session::table(TableId id) {
  std::unique_ptr<SqlTable>& t = Mine().tables[static_cast<int>(id)];
  // Observers are attached once, when the table is made. They read the session's members at each
  // call, so a later run using the same table gets its own run ID and employee.
  if (!t) {
    t = std::make_unique<SqlTable>(id, *db_, &Mine().cache);
    t->set_read_ahead(ReadsAhead(db_->engine()));
    if (id == TableId::EMP) {
      t->SetFetchObserver([this](const RecordBuffer& key) {
        current_employee_ = Cp1252ToUtf8(RTrim(key.Get(EMP::CODIGO)));
      });
    } else if (id == TableId::CPT) {
      // A concept is looked up as a master row or a queued employee begins.
      t->SetFetchObserver([this](const RecordBuffer&) { current_employee_.clear(); });
    } else if (id == TableId::MADJ || id == TableId::OGR) {
      // The next master row, or the next employee of a grouping (or the end
      // of either).
      t->SetNextObserver([this] { current_employee_.clear(); });
    } else if (id == TableId::NVN) {
      t->SetAddObserver([this](std::span<const Value> row) {
        if (record_written_) record_written_(row);
      });
      t->SetAddSink(&record_sink_);
    } else if (id == TableId::RRU) {
      // The values are filled by position and must follow the order of RRU_HOST::kFields: run ID
      // first, then employee.
      t->SetAddedColumns(RRU_HOST::kFields, [this](std::span<Value> v) {
        v[0] = static_cast<double>(run_id_);
        v[1] = current_employee_;
      });
    }
  }
  // Tested on every call, so the underlying table is the same whether or not the run is observed.
  if (observer_ != nullptr) return Observed(id, *t);
  return *t;
}

Table& Session::Observed(TableId id, Table& inner) {
  std::unique_ptr<ObservedTable>& o = Mine().observed[static_cast<int>(id)];
  if (!o) o = std::make_unique<ObservedTable>(inner, observer_);
  return *o;
}

Services& Session::services() {
  ThreadTables& mine = Mine();
  const std::uint64_t generation = services_generation_.load();
  // A thread replaces its library object only here, on its own next call after ResetServices has
  // raised the generation; no thread destroys another's.
  if (!mine.services || mine.services_generation != generation) {
    mine.services.reset();
    table(TableId::TIM);  // made on first use; the library fills the table itself
    mine.services = std::make_unique<ServiceLibrary>(
        *db_, *mine.tables[static_cast<int>(TableId::TIM)], &setting_overrides_);
    mine.services_generation = generation;
  }
  if (observer_ != nullptr) {
    if (!mine.observed_services)
      mine.observed_services =
          std::make_unique<ObservedServices>(observer_, table(TableId::TIM).buffer());
    // Set on every call, since the inner library may have been rebuilt while the observing wrapper
    // was kept.
    mine.observed_services->set_inner(*mine.services);
    return *mine.observed_services;
  }
  return *mine.services;
}

void Session::ResetServices() { services_generation_.fetch_add(1); }

ErrorState Session::services_error() {
  ThreadTables& mine = Mine();
  // An outdated library counts as none, so an error from before a reset is not reported again.
  if (!mine.services ||
      mine.services_generation != services_generation_.load())
    return ErrorState{};
  return mine.services->last_error();
}

void Session::AbortIfLost() {
  // A lost transaction is tested first, so it is the reason given when an interruption has also
  // arrived.
  if (const TransactionLoss* loss = db_->transaction_loss())
    throw RunAborted{*loss};
  if (const int signal = InterruptSignal())
    throw RunAborted{InterruptionLoss(signal)};
}

std::int64_t Session::refused_adds(TableId id) {
  const std::unique_ptr<SqlTable>& t = Mine().tables[static_cast<int>(id)];
  return t ? t->refused_adds() : 0;
}

void Session::RefreshDisplay() {
  AbortIfLost();
  const std::int32_t treg = globals_.TREG;
  // The count goes back to 0 between the passes of a run.
  if (treg == 0) current_employee_.clear();
  if (!display_) return;
  const auto now = std::chrono::steady_clock::now();
  // A count of 0 skips the time limit. With an interval of 100 ms and a display at 0 ms, a nonzero
  // count at 40 ms is dropped and one at 120 ms is shown.
  if (treg != 0 && now - last_display_ < display_interval_) return;
  last_display_ = now;
  display_(treg);
}

void Session::SetClipboard(std::string_view text) { clipboard_ = text; }

void Session::StopDialog(std::string_view message) {
  AbortIfLost();
  StopPolicy policy = stop_policy_;
  if (policy == StopPolicy::kAskTerminal) {
    // The fallback stands unless an earlier answer covers the whole run or the operator answers
    // now; no terminal or an empty answer leaves it in force.
    policy = stop_fallback_;
    if (continue_this_run_) {
      policy = StopPolicy::kContinue;
    } else if (CanAskOperator()) {
      const std::optional<StopAnswer> answer =
          AskAtStop(StopMessageText(message, clipboard_));
      if (answer) {
        policy = *answer == StopAnswer::kEnd ? StopPolicy::kEnd
                                             : StopPolicy::kContinue;
        continue_this_run_ = *answer == StopAnswer::kContinueThisRun;
      }
    }
  }
  if (policy == StopPolicy::kContinue) {
    ++stops_continued_;
    return;
  }
  // Unwinds through the library's code to whoever called the entry, carrying the message; a
  // continued stop returns normally instead.
  throw RunEnded{std::string(message)};
}

void SetCurrentHost(Host* host) { current_host.store(host); }

Host* CurrentHost() { return current_host.load(); }

}  // namespace zorve::host

// C linkage gives the library a plain symbol to find its host by; the result is null while no host
// is current.
extern "C" zorve::Host* zorve_host(void) {
  return zorve::host::CurrentHost();
}
