/*
 * Passes library calls on to the real table or service and reports them to the observer once the
 * result exists; only adds and query rows ask the observer first.
 */
#include "host/runtime/explain/observed_host.h"

namespace zorve::host {

int ObservedTable::FetchByKey() {
  const int result = inner_.FetchByKey();
  observer_->Fetched(inner_.id(), inner_.buffer(), result);
  return result;
}

void ObservedTable::Execute(std::string_view sql) {
  inner_.Execute(sql);
  observer_->Executed(inner_.id(), sql, inner_.error());
}

int ObservedTable::Next() {
  // Loops so that unwanted rows stay hidden: if only the third row is wanted, one call reads three
  // and returns 0. A nonzero result goes straight back, unreported.
  for (;;) {
    const int result = inner_.Next();
    if (result != 0) return result;
    if (observer_->RowWanted(inner_.id(), inner_.buffer())) {
      observer_->RowRead(inner_.id(), inner_.buffer());
      return 0;
    }
  }
}

void ObservedTable::Add() {
  // Returning here skips Adding as well as Added, so the observer gets both or neither.
  if (inner_.id() == TableId::RRU && !observer_->LogLineWanted(inner_.buffer())) return;
  observer_->Adding(inner_.id(), inner_.buffer());
  inner_.Add();
  observer_->Added(inner_.id(), inner_.buffer(), inner_.error());
}

std::string ObservedServices::LEERVSV(std::string_view name, std::uint8_t flag,
                                      std::string_view description, std::string_view value_type,
                                      std::string_view default_value) {
  std::string value = inner_->LEERVSV(name, flag, description, value_type, default_value);
  // The observer gets a view of this local string, so it must copy what it keeps.
  observer_->Setting(name, value);
  return value;
}

std::string ObservedServices::VARCPTGEN(std::string_view concept_code, std::string_view no1,
                                        std::string_view no2, std::string_view variable,
                                        std::uint8_t flag) {
  std::string value = inner_->VARCPTGEN(concept_code, no1, no2, variable, flag);
  observer_->Variable(concept_code, variable, value);
  return value;
}

std::uint8_t ObservedServices::O_TABIMP(std::string_view table, double quantity) {
  const std::uint8_t found = inner_->O_TABIMP(table, quantity);
  // Reported after the lookup, since before it tim_ would not yet hold this quantity's row.
  observer_->AmountLookup(table, quantity, found, tim_);
  return found;
}

}  // namespace zorve::host
