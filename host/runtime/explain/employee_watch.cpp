/*
 * Turns the run's callbacks into the lists Explain reads, by remembering what the library did last
 * (after_). A concept fetch right after a master row belongs to that master; an employee fetch
 * after a grouping row belongs to the selection, and one after neither opens the employee pass
 * when it names the employee. While in_pass_ holds, rows and lookups are attached to the newest
 * query or row, so the callbacks must arrive in the order the library works. After LibraryReturned
 * the handlers leave what was gathered as it is.
 */
#include "host/runtime/explain/employee_watch.h"

#include <fmt/core.h>

#include "contracts/text.h"
#include "host/data/text_codec.h"
#include "host/db/error_text.h"

namespace zorve::host {

namespace {

std::string Text(std::string_view cp1252) { return Cp1252ToUtf8(RTrim(cp1252)); }

std::string DateText(const RecordDate& d) {
  if (d.empty()) return std::string();
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

}  // namespace

// code_utf8_ is built from code_, so code_ must stay declared before it in the class.
EmployeeWatch::EmployeeWatch(const std::string& employee, const std::string* stamped)
    : code_(RTrim(Utf8ToCp1252(employee))), code_utf8_(Cp1252ToUtf8(code_)), stamped_(stamped) {}

void EmployeeWatch::Focus(double number_base, std::optional<double> first_number) {
  focused_ = true;
  number_base_ = number_base;
  first_number_ = first_number;
}

bool EmployeeWatch::RowWanted(TableId table, const RecordBuffer& row) {
  // Refuses just the grouping rows of other employees, and these only between Focus and
  // LibraryReturned, so the host's later reads see them again.
  return !focused_ || returned_ || table != TableId::OGR || IsEmployee(row.Get(OGR::EMPLEADO));
}

void EmployeeWatch::Adding(TableId table, RecordBuffer& buffer) {
  if (!focused_ || returned_ || table != TableId::NVN) return;
  // The library's own number is kept before the buffer is changed, as Added needs it later: with
  // number_base_ 500 the library's record 2 is stored as 502.
  adding_number_ = buffer.Get(NVN::CONSECUTIVO);
  buffer.Set(NVN::CONSECUTIVO, number_base_ + adding_number_);
}

void EmployeeWatch::LibraryReturned() {
  returned_ = true;
  current_ = in_pass_ = false;
}

bool EmployeeWatch::IsEmployee(std::string_view code) const { return RTrim(code) == code_; }

void EmployeeWatch::Executed(TableId table, std::string_view sql, const ErrorState& result) {
  if (returned_) return;
  if (table != TableId::NVDJ || !in_pass_) return;
  WatchedQuery q;
  q.sql = Text(sql);
  if (!result.ok()) q.error = ErrorText(result);
  queries.push_back(std::move(q));
}

void EmployeeWatch::RowRead(TableId table, const RecordBuffer& row) {
  if (returned_) return;
  switch (table) {
    case TableId::MADJ:
      masters.push_back({Text(row.Get(MADJ::CODIGO)), Text(row.Get(MADJ::AGRUPACION)),
                         Text(row.Get(MADJ::DATO)), Text(row.Get(MADJ::CONCEPTO)), false});
      after_ = After::kMasterRow;
      break;
    case TableId::OGR:
      if (IsEmployee(row.Get(OGR::EMPLEADO)) && !masters.empty()) {
        // The master is held by index, since masters may move its elements as it grows. The -1
        // stands until the employee's fetch fills it in.
        reaches.push_back({masters.size() - 1, Text(row.Get(OGR::OFICIO)), -1, false});
        after_ = After::kReach;
      } else {
        // Remembered for other employees too, so that the fetch such a row leads to is not taken
        // for the start of the employee pass.
        after_ = After::kOtherGroupRow;
      }
      break;
    case TableId::NVDJ:
      if (in_pass_ && !queries.empty())
        queries.back().rows.push_back(
            {DateText(row.Get(NVDJ::FECHA)), row.Get(NVDJ::CANTIDAD), std::nullopt});
      break;
    default:
      break;
  }
}

void EmployeeWatch::Fetched(TableId table, const RecordBuffer& buffer, int result) {
  if (returned_) return;
  switch (table) {
    case TableId::CPR:
      period_found = result == 0;
      if (period_found) {
        period_start = DateText(buffer.Get(CPR::FECHA_INICIO));
        period_end = DateText(buffer.Get(CPR::FECHA_FIN));
      }
      break;
    case TableId::CPT:
      if (after_ == After::kMasterRow) {
        masters.back().concept_found = result == 0;
      } else {
        // The employee pass: the next entry of its queue begins.
        in_pass_ = false;
        // Kept as stored (no conversion for the employees not watched).
        last_concept_.assign(buffer.Get(CPT::CODIGO));
        last_description_.assign(result == 0 ? buffer.Get(CPT::DESCRIPCION) : std::string_view());
      }
      after_ = After::kNothing;
      break;
    case TableId::EMP: {
      current_ = IsEmployee(buffer.Get(EMP::CODIGO));
      // Read before after_ changes below: it tells a fetch made by the selection from one made by
      // the pass.
      const bool collecting = after_ == After::kReach || after_ == After::kOtherGroupRow;
      if (current_ && result == 0 && !employee) {
        employee = WatchedEmployee{Text(buffer.Get(EMP::NOMBRE)),
                                   DateText(buffer.Get(EMP::FECHA_INGRESO)),
                                   Text(buffer.Get(EMP::TIPO_NOM)),
                                   Text(buffer.Get(EMP::CLASE_NOM)),
                                   Cp1252ToUtf8(buffer.Get(EMP::EXCLUIDO))};
      }
      if (after_ == After::kReach) {
        reaches.back().fetch_result = result;
        // From here until the next step changes after_, a trace line marks this reach as traced
        // (Added).
        after_ = After::kReached;
      } else if (!collecting && current_) {
        in_pass_ = true;
        passed = true;
        pass_fetch_result = result;
        concept_code = Text(last_concept_);
        concept_description = Text(last_description_);
        after_ = After::kNothing;
      } else {
        in_pass_ = false;
        after_ = After::kNothing;
      }
      break;
    }
    default:
      break;
  }
}

bool EmployeeWatch::LogLineWanted(const RecordBuffer&) {
  if (returned_) return false;
  // Both sides are UTF-8 here, unlike IsEmployee, which compares single-byte codes.
  return stamped_ != nullptr ? *stamped_ == code_utf8_ : current_;
}

void EmployeeWatch::Added(TableId table, const RecordBuffer& buffer, const ErrorState& result) {
  if (returned_) return;
  if (table == TableId::RRU) {
    std::string line = Text(buffer.Get(RRU::LINEA));
    if (after_ == After::kReached && line.starts_with(" empleado A procesar "))
      reaches.back().traced = true;
    lines.push_back(std::move(line));
    return;
  }
  if (table != TableId::NVN || !IsEmployee(buffer.Get(NVN::EMPLEADO))) return;
  WatchedRecord r;
  // In a focused run the buffer holds the shifted number, so the number told is rebuilt: with
  // first_number_ 41 the library's record 3 is told as 43, and without a first number as 0.
  r.number = !focused_ ? buffer.Get(NVN::CONSECUTIVO)
              : first_number_ ? *first_number_ - 1 + adding_number_
                              : 0;
  r.concept_code = Text(buffer.Get(NVN::CONCEPTO));
  r.date = DateText(buffer.Get(NVN::FECHA));
  r.quantity = buffer.Get(NVN::CANTIDAD);
  r.value = buffer.Get(NVN::VALOR);
  if (!result.ok()) r.error = ErrorText(result);
  records.push_back(std::move(r));
}

void EmployeeWatch::Setting(std::string_view name, std::string_view value) {
  if (returned_) return;
  // Taken whether or not the pass has begun, as settings belong to the run and not to one
  // employee.
  settings.emplace_back(Cp1252ToUtf8(name), Cp1252ToUtf8(value));
}

void EmployeeWatch::Variable(std::string_view, std::string_view name, std::string_view value) {
  if (returned_) return;
  if (in_pass_) variables.emplace_back(Cp1252ToUtf8(name), Cp1252ToUtf8(value));
}

void EmployeeWatch::AmountLookup(std::string_view table, double quantity, std::uint8_t found,
                                 const RecordBuffer& tim) {
  if (returned_) return;
  // A lookup belongs to the row read last; a second one for the same row would replace the first.
  if (!in_pass_ || queries.empty() || queries.back().rows.empty()) return;
  WatchedLookup l;
  l.table = Text(table);
  l.quantity = quantity;
  l.found = found != 0;
  if (l.found) {
    l.factor = tim.Get(TIM::FACTOR);
    l.from = tim.Get(TIM::DESDE);
    l.to = tim.Get(TIM::HASTA);
  }
  queries.back().rows.back().lookup = std::move(l);
}

}  // namespace zorve::host
