#include "support/recording_host.h"

namespace zorve::testing {

std::string TableName(TableId id) { return std::string(LayoutOf(id).table); }

class RecordingHost::RecordingTable final : public Table {
 public:
  RecordingTable(Table& inner, std::vector<std::string>& calls)
      : inner_(inner), calls_(calls) {}

  TableId id() const override { return inner_.id(); }
  RecordBuffer& buffer() override { return inner_.buffer(); }
  int FetchByKey() override { return inner_.FetchByKey(); }
  void Execute(std::string_view sql) override {
    calls_.push_back("Execute " + TableName(id()) + " " + std::string(sql));
    inner_.Execute(sql);
  }
  int Next() override { return inner_.Next(); }
  void Add() override { inner_.Add(); }
  std::uint32_t Status() const override { return inner_.Status(); }
  void Open(std::uint8_t mode) override {
    calls_.push_back("Open " + TableName(id()));
    inner_.Open(mode);
  }
  void Close(std::uint8_t mode) override {
    calls_.push_back("Close " + TableName(id()));
    inner_.Close(mode);
  }
  const ErrorState& error() const override { return inner_.error(); }

 private:
  Table& inner_;
  std::vector<std::string>& calls_;
};

RecordingHost::RecordingHost(Host& inner) : inner_(inner) {}
RecordingHost::~RecordingHost() = default;

Table& RecordingHost::table(TableId id) {
  auto& slot = tables_[static_cast<int>(id)];
  if (!slot) slot = std::make_unique<RecordingTable>(inner_.table(id), calls);
  return *slot;
}

void RecordingHost::RefreshDisplay() {
  refreshes.push_back(inner_.GLO().TREG);
  inner_.RefreshDisplay();
}

void RecordingHost::StopDialog(std::string_view message) {
  stops.emplace_back(message);
  inner_.StopDialog(message);
}

}  // namespace zorve::testing
