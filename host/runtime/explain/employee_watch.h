// EmployeeWatch: a RunObserver that keeps what one run served the library
// and what the library wrote, for one employee only.
//
// It follows the run as the library walks it: the master rows (MADJ) and
// whether their concept was found; each grouping row (OGR) that names the
// employee, the fetch of the employee that followed and whether the library
// then traced the employee as selected; and, once the employee pass fetches
// the employee, the concept, the variables asked, the production queries
// (NVDJ) with every row returned, the amount-table lookup made for each row,
// the records added to NVN and the log lines. Lines of other employees are
// not wanted (LogLineWanted): the run that uses it must not keep its log.
// Once the library's entry returns (LibraryReturned) the watch takes
// nothing more: the host's own reads after the run (the facts of its
// report) are nobody's.
// What it costs for the other employees is a comparison of codes per
// grouping row and per employee fetch. Texts are UTF-8, dates YYYY-MM-DD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/runtime/explain/run_observer.h"

namespace zorve::host {

struct WatchedMaster {
  std::string code, grouping, data, concept_code;
  bool concept_found = false;
};

// A grouping row that named the employee.
struct WatchedReach {
  std::size_t master = 0;  // index in EmployeeWatch::masters
  std::string trade;       // OGR.OFICIO
  int fetch_result = -1;   // the fetch of the employee that followed (0 found)
  bool traced = false;     // the library traced " empleado A procesar " for it
};

struct WatchedLookup {
  std::string table;
  double quantity = 0;  // as the lookup was asked (rounded by the library)
  bool found = false;
  double factor = 0, from = 0, to = 0;  // the row found (TIM)
};

struct WatchedRow {
  std::string date;
  double quantity = 0;  // as read
  std::optional<WatchedLookup> lookup;  // none: the library looked nothing up
};

struct WatchedQuery {
  std::string sql;
  std::string error;  // empty when it ran
  std::vector<WatchedRow> rows;
};

struct WatchedRecord {
  double number = 0;
  std::string concept_code, date;
  double quantity = 0, value = 0;
  std::string error;  // empty when the add was taken
};

struct WatchedEmployee {
  std::string name, start_date, tipo, clase, excluded;
};

class EmployeeWatch final : public RunObserver {
 public:
  // `employee`: the code as typed (UTF-8), compared without trailing blanks.
  // `stamped`, when given, is the employee the session stamps on each log
  // line (Session::current_employee(), UTF-8): a line is the employee's
  // when it names them, as the run's register keeps it; without it, when
  // the employee was the last one fetched.
  explicit EmployeeWatch(const std::string& employee, const std::string* stamped = nullptr);

  void Executed(TableId table, std::string_view sql, const ErrorState& result) override;
  void RowRead(TableId table, const RecordBuffer& row) override;
  void Fetched(TableId table, const RecordBuffer& buffer, int result) override;
  bool LogLineWanted(const RecordBuffer& line) override;
  void Added(TableId table, const RecordBuffer& buffer, const ErrorState& result) override;
  void Setting(std::string_view name, std::string_view value) override;
  void Variable(std::string_view concept_code, std::string_view name,
                std::string_view value) override;
  void AmountLookup(std::string_view table, double quantity, std::uint8_t found,
                    const RecordBuffer& tim) override;
  void LibraryReturned() override;
  bool RowWanted(TableId table, const RecordBuffer& row) override;
  void Adding(TableId table, RecordBuffer& buffer) override;

  // Focuses the run on the employee, so that the library reads only what
  // their selection and pass need: the grouping rows (OGR) that name other
  // employees are passed over (no other employee is fetched, queued or
  // written), while the selection still walks every master row and every
  // grouping. The library then numbers the employee's records from 1: they
  // are added with `number_base` above that (a number no record left in
  // the batch holds) and told with `first_number - 1` above it, or with no
  // number (0, numbers_known() false) when there is no first number.
  void Focus(double number_base, std::optional<double> first_number);
  bool focused() const { return focused_; }
  bool numbers_known() const { return !focused_ || first_number_.has_value(); }

  // The period (CPR) the run fetched.
  bool period_found = false;
  std::string period_start, period_end;
  // The settings the run read, in order.
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<WatchedMaster> masters;
  std::vector<WatchedReach> reaches;
  // The employee record as the run's first fetch of it found it.
  std::optional<WatchedEmployee> employee;

  // The employee pass, from its fetch of the employee.
  bool passed = false;
  int pass_fetch_result = -1;
  std::string concept_code, concept_description;
  std::vector<std::pair<std::string, std::string>> variables;  // in the order asked
  std::vector<WatchedQuery> queries;
  std::vector<WatchedRecord> records;
  // Every log line written while the employee was the one fetched last, in
  // order, trailing blanks removed.
  std::vector<std::string> lines;

 private:
  enum class After { kNothing, kMasterRow, kOtherGroupRow, kReach, kReached };
  bool IsEmployee(std::string_view code) const;

  std::string code_;  // single-byte, without trailing blanks
  std::string code_utf8_;  // the same, UTF-8
  const std::string* stamped_ = nullptr;
  bool returned_ = false;  // the library's entry has returned
  bool focused_ = false;
  double number_base_ = 0;
  std::optional<double> first_number_;
  double adding_number_ = 0;  // the library's number of the record being added
  After after_ = After::kNothing;
  bool current_ = false;  // the employee was the last one fetched
  bool in_pass_ = false;  // the employee pass is on the employee
  std::string last_concept_, last_description_;  // the last CPT fetch, single-byte
};

}  // namespace zorve::host
