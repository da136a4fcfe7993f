/*
 * Wraps a real host and notes selected calls in the recorder's public vectors before passing them
 * on. All table wrappers append to one shared list, so entries from different tables keep the
 * order in which the run made them. The wrappers hold references to the inner host and its tables,
 * so these must outlive the recorder.
 */
#include "support/recording_host.h"

namespace zorve::testing {

std::string TableName(TableId id) { return std::string(LayoutOf(id).table); }

// Notes only Execute, Open and Close; fetches, adds and status reads pass through unlisted. Each
// note is made before the call, so a statement that the database refuses is still in the list.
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

class RecordingHost::RecordingServices final : public Services {
 public:
  RecordingServices(Host& inner, std::vector<std::string>& variables)
      : inner_(inner), variables_(variables) {}
  std::string LEERVSV(std::string_view name, std::uint8_t flag,
                      std::string_view description, std::string_view value_type,
                      std::string_view default_value) override {
    return inner_.services().LEERVSV(name, flag, description, value_type,
                                     default_value);
  }
  std::string VARCPTGEN(std::string_view concept_code, std::string_view no1,
                        std::string_view no2, std::string_view variable,
                        std::uint8_t flag) override {
    // Only the concept and the variable are noted, not the two numbers or the flag.
    variables_.push_back("VARCPTGEN " + std::string(concept_code) + " " +
                         std::string(variable));
    return inner_.services().VARCPTGEN(concept_code, no1, no2, variable, flag);
  }
  std::string FNSQLFMT(std::string_view value) override {
    return inner_.services().FNSQLFMT(value);
  }
  std::uint8_t O_TABIMP(std::string_view table, double quantity) override {
    return inner_.services().O_TABIMP(table, quantity);
  }

 private:
  Host& inner_;
  std::vector<std::string>& variables_;
};

// The services wrapper keeps a reference to variables, which is declared before services_ and so
// is built first and destroyed last.
RecordingHost::RecordingHost(Host& inner)
    : inner_(inner),
      services_(std::make_unique<RecordingServices>(inner, variables)) {}

Services& RecordingHost::services() { return *services_; }
// Defined here because the unique_ptr members need the complete nested classes to destroy them,
// and those exist only in this file.
RecordingHost::~RecordingHost() = default;

Table& RecordingHost::table(TableId id) {
  // The id is used directly as an array index, so its value must be below kTableCount. The wrapper
  // is made on first use and then kept, so repeated calls return the same object.
  auto& slot = tables_[static_cast<int>(id)];
  if (!slot) slot = std::make_unique<RecordingTable>(inner_.table(id), calls);
  return *slot;
}

void RecordingHost::RefreshDisplay() {
  refreshes.push_back(inner_.GLO().TREG);
  if (inner_.GLO().TREG == 0 && !pass_started_) {
    // Set before the callback, so a refresh made from inside it cannot start it again. With TREG
    // at 0, 0, 1 the callback runs once, at the first 0, and before the inner host refreshes.
    pass_started_ = true;
    if (on_pass_start) on_pass_start();
  }
  inner_.RefreshDisplay();
}

void RecordingHost::StopDialog(std::string_view message) {
  stops.emplace_back(message);
  inner_.StopDialog(message);
}

}  // namespace zorve::testing
