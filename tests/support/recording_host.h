// RecordingHost: a host that passes every call on to a real one and notes
// what the run asked of it: the progress counter at every display refresh,
// and the opens, closes and statements of each table. Tests use it to see
// the order and count of what a run did against a real database.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contracts/host.h"

namespace zorve::testing {

class RecordingHost final : public Host {
 public:
  explicit RecordingHost(Host& inner);
  ~RecordingHost() override;

  Globals& GLO() override { return inner_.GLO(); }
  Table& table(TableId id) override;
  Services& services() override;
  void RefreshDisplay() override;
  void SetClipboard(std::string_view text) override { inner_.SetClipboard(text); }
  void StopDialog(std::string_view message) override;

  // GLO().TREG at each refresh, in order.
  std::vector<std::int32_t> refreshes;
  // "Open MADJ", "Close OGR", "Execute NVDJ <sql>", in order.
  std::vector<std::string> calls;
  // Messages of the stop dialog, in order.
  std::vector<std::string> stops;
  // "VARCPTGEN PRA Dtj:Tabla", in order.
  std::vector<std::string> variables;
  // Runs at the first refresh with GLO().TREG at 0: the start of the
  // employee pass, after selection.
  std::function<void()> on_pass_start;

 private:
  class RecordingTable;
  class RecordingServices;
  Host& inner_;
  std::unique_ptr<RecordingServices> services_;
  bool pass_started_ = false;
  std::array<std::unique_ptr<RecordingTable>, kTableCount> tables_;
};

// Name of a table ("CPR", ...).
std::string TableName(TableId id);

}  // namespace zorve::testing
