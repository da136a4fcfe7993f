// RunObserver: what a session served the library during a run, told as it
// happens, for a caller that wants to see one run from the host's side.
//
// A session with no observer (the ordinary case) hands the library its own
// tables and service library; with one, it hands out thin wrappers
// (observed_host.h) that pass every call on unchanged and tell the observer
// of it afterwards. An observer sees, on the calling thread:
//  - every statement run on a query table and every row returned to it;
//  - every fetch by key, with its result and the buffer after it (the key
//    when not found, the record when found);
//  - every add to NVN and RRU, with the buffer added and the outcome;
//  - every setting, concept variable and amount-table lookup answered.
// and, once, that the library's entry returned (LibraryReturned): what
// the host reads afterwards (the facts of its report) is the host's own,
// not the run's.
// Its say in the run, only for runs that are rolled back and whose log is
// not kept: LogLineWanted (a log line it does not want is not sent to the
// database), RowWanted (a query row it does not want is passed over, as if
// the query had not returned it) and Adding (it may change the record
// about to be added).
#pragma once

#include <cstdint>
#include <string_view>

#include "contracts/record_buffer.h"
#include "contracts/records.h"
#include "contracts/table.h"

namespace zorve::host {

class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // A pass-through statement on `table` ran; `result` is its error state.
  virtual void Executed(TableId table, std::string_view sql, const ErrorState& result) {
    (void)table, (void)sql, (void)result;
  }
  // Next() gave a row of `table`, now in `row`.
  virtual void RowRead(TableId table, const RecordBuffer& row) { (void)table, (void)row; }
  // FetchByKey gave `result` (0 found); `buffer` as it was left.
  virtual void Fetched(TableId table, const RecordBuffer& buffer, int result) {
    (void)table, (void)buffer, (void)result;
  }
  // Whether the log line in `line` (an RRU buffer about to be added) goes
  // to the database. Lines not wanted are dropped and reported to nothing.
  virtual bool LogLineWanted(const RecordBuffer& line) {
    (void)line;
    return true;
  }
  // Whether the row of `table` that Next() gave, now in `row`, is handed
  // to the library; one not wanted is passed over and the next is read.
  virtual bool RowWanted(TableId table, const RecordBuffer& row) {
    (void)table, (void)row;
    return true;
  }
  // An add to `table` (NVN or RRU) is about to run with `buffer`.
  virtual void Adding(TableId table, RecordBuffer& buffer) { (void)table, (void)buffer; }
  // An add to `table` (NVN or RRU) ran; `result` is its error state.
  virtual void Added(TableId table, const RecordBuffer& buffer, const ErrorState& result) {
    (void)table, (void)buffer, (void)result;
  }
  // The service library answered a setting, a concept variable.
  virtual void Setting(std::string_view name, std::string_view value) { (void)name, (void)value; }
  virtual void Variable(std::string_view concept_code, std::string_view name,
                        std::string_view value) {
    (void)concept_code, (void)name, (void)value;
  }
  // The library's entry returned (or left by an exception): every call
  // from now on is the host's.
  virtual void LibraryReturned() {}
  // O_TABIMP looked `quantity` up in `table`: `found` its result, `tim`
  // the TIM buffer after the call (the row found, when found).
  virtual void AmountLookup(std::string_view table, double quantity, std::uint8_t found,
                            const RecordBuffer& tim) {
    (void)table, (void)quantity, (void)found, (void)tim;
  }
};

}  // namespace zorve::host
