// Session: the host of one program run.
//
// Owns the database connection, the globals, the tables of each thread, the
// service library, the progress display, the clipboard and the stop dialog
// policy, and answers the library's zorve_host() while it is current.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "contracts/host.h"
#include "host/db/connection.h"

namespace zorve::host {

// What the stop dialog does when no operator can be asked.
enum class StopPolicy { kEnd, kContinue, kAskTerminal };

// Thrown by the stop dialog when the operator ends the program; the run
// unwinds to RunGeneration, which rolls it back.
struct RunEnded {
  std::string message;  // the stop dialog's message
};

class Session final : public Host {
 public:
  explicit Session(std::unique_ptr<Connection> db);
  ~Session() override;

  Globals& GLO() override { return globals_; }
  Table& table(TableId id) override;
  Services& services() override;
  void RefreshDisplay() override;
  void SetClipboard(std::string_view text) override;
  void StopDialog(std::string_view message) override;

  Connection& db() { return *db_; }
  const std::string& clipboard() const { return clipboard_; }

  void set_stop_policy(StopPolicy p) { stop_policy_ = p; }
  // Called on RefreshDisplay with GLO().TREG; may be empty.
  void set_display(std::function<void(std::int32_t)> d) { display_ = std::move(d); }

  // Drops the run's service library (its cached amount tables and
  // variables) so that the next run reads them afresh.
  void ResetServices();

 private:
  struct ThreadTables;

  std::unique_ptr<Connection> db_;
  Globals globals_;
  std::unique_ptr<Services> services_;
  std::function<void(std::int32_t)> display_;
  std::string clipboard_;
  StopPolicy stop_policy_ = StopPolicy::kEnd;
};

// Makes `host` the one that zorve_host() returns; nullptr clears it.
void SetCurrentHost(Host* host);

}  // namespace zorve::host
