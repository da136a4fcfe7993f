// The wrappers a session hands the library while a RunObserver watches the
// run: a table and a service library that pass every call on to the real
// ones unchanged and then tell the observer what happened (run_observer.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "contracts/services.h"
#include "contracts/table.h"
#include "host/runtime/explain/run_observer.h"

namespace zorve::host {

class ObservedTable final : public Table {
 public:
  // `observer` is read at every call (the session's own pointer), and is
  // not null while the wrapper is handed out.
  ObservedTable(Table& inner, RunObserver* const& observer) : inner_(inner), observer_(observer) {}

  TableId id() const override { return inner_.id(); }
  RecordBuffer& buffer() override { return inner_.buffer(); }
  int FetchByKey() override;
  void Execute(std::string_view sql) override;
  // Rows the observer does not want are passed over.
  int Next() override;
  // RRU: a line the observer does not want is not added (the error state
  // is left as the last operation left it). The observer may change the
  // record before it is added.
  void Add() override;
  std::uint32_t Status() const override { return inner_.Status(); }
  void Open(std::uint8_t mode) override { inner_.Open(mode); }
  void Close(std::uint8_t mode) override { inner_.Close(mode); }
  const ErrorState& error() const override { return inner_.error(); }

 private:
  Table& inner_;
  RunObserver* const& observer_;
};

class ObservedServices final : public Services {
 public:
  // `tim` is the TIM buffer that the inner library's O_TABIMP fills.
  ObservedServices(RunObserver* const& observer, const RecordBuffer& tim)
      : observer_(observer), tim_(tim) {}

  // The service library the calls go to; set before each hand-out.
  void set_inner(Services& inner) { inner_ = &inner; }

  std::string LEERVSV(std::string_view name, std::uint8_t flag, std::string_view description,
                      std::string_view value_type, std::string_view default_value) override;
  std::string VARCPTGEN(std::string_view concept_code, std::string_view no1,
                        std::string_view no2, std::string_view variable,
                        std::uint8_t flag) override;
  std::string FNSQLFMT(std::string_view value) override { return inner_->FNSQLFMT(value); }
  std::uint8_t O_TABIMP(std::string_view table, double quantity) override;

 private:
  RunObserver* const& observer_;
  const RecordBuffer& tim_;
  Services* inner_ = nullptr;
};

}  // namespace zorve::host
