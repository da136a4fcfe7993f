/*
 * Keeps running totals per concept while a run adds NVN rows, and later fills in their
 * descriptions from CPT. Add checks each row against the batch key and the previous row, then
 * books it under its concept; the first row that fails ends the totals for good, though record
 * numbers are still collected. Concepts copies the totals out, and DescribeConcepts completes that
 * copy.
 */
#include "host/runtime/written_totals.h"

#include <cmath>
#include <memory>
#include <string_view>
#include <variant>

#include "contracts/records.h"
#include "contracts/text.h"
#include "host/db/value_cast.h"

namespace zorve::host {

namespace {

constexpr std::size_t Field(const FieldDef& f) {
  return static_cast<std::size_t>(FieldIndex(NVN::kLayout, f.column));
}

// Same order as the key parts in the constructor: Add compares batch_[i] with the field at
// kBatchFields[i].
constexpr std::size_t kBatchFields[] = {Field(NVN::TIPO_NOM), Field(NVN::CLASE_NOM),
                                        Field(NVN::ANO),      Field(NVN::MES),
                                        Field(NVN::PRD),      Field(NVN::ENVIO)};
constexpr std::size_t kNumber = Field(NVN::CONSECUTIVO);
constexpr std::size_t kEmployee = Field(NVN::EMPLEADO);
constexpr std::size_t kConcept = Field(NVN::CONCEPTO);
constexpr std::size_t kValue = Field(NVN::VALOR);

const std::string* Text(std::span<const Value> row, std::size_t at) {
  return std::get_if<std::string>(&row[at]);
}

}  // namespace

WrittenTotals::WrittenTotals(const BatchKey& batch) {
  for (const std::string* part : {&batch.tipo, &batch.clase, &batch.ano,
                                  &batch.mes, &batch.prd, &batch.envio})
    batch_.emplace_back(RTrim(*part));
}

void WrittenTotals::Add(std::span<const Value> row) {
  if (row.size() < NVN::kLayout.fields.size()) {
    exact_ = false;
    return;
  }
  bool in_batch = true;
  for (std::size_t i = 0; i < batch_.size() && in_batch; ++i) {
    const std::string* part = Text(row, kBatchFields[i]);
    in_batch = part != nullptr && RTrim(*part) == batch_[i];
  }
  const double* number = std::get_if<double>(&row[kNumber]);
  // Stored ahead of the exact_ test, so numbers are still gathered once the totals are given up.
  if (in_batch && number != nullptr) numbers_.Insert(*number);
  if (!exact_) return;
  // Each early return below thus leaves the totals inexact, and later calls stop at the test
  // above.
  exact_ = false;  // until the row is placed
  if (!in_batch) return;
  const std::string* employee = Text(row, kEmployee);
  const std::string* concept_code = Text(row, kConcept);
  const double* value = std::get_if<double>(&row[kValue]);
  if (employee == nullptr || concept_code == nullptr || number == nullptr ||
      value == nullptr || !std::isfinite(*value) ||
      RTrim(*concept_code).size() != concept_code->size())
    return;
  const bool first = employee_serial_ == 0;
  // Written as a negated "greater" so that a NaN is refused along with an equal or smaller number.
  if (!first && !(*number > number_)) return;
  const std::string_view who = RTrim(*employee);
  if (first || who != employee_) {
    if (!first && who < std::string_view(employee_)) return;
    employee_.assign(who);
    ++employee_serial_;
  }
  number_ = *number;
  // An employee's records are mostly of one concept: the last is tried
  // first.
  if (last_ == nullptr || last_->first != *concept_code) {
    auto it = concepts_.find(*concept_code);
    if (it == concepts_.end()) it = concepts_.emplace(*concept_code, Concept{}).first;
    // Map nodes stay put when others are inserted, so this pointer remains valid.
    last_ = &*it;
  }
  Concept& c = last_->second;
  // Serials start at 1, so a new concept's 0 matches no employee. Rows of employees A, A, B under
  // one concept carry serials 1, 1, 2 and give 2 employees, 3 records.
  if (c.last_employee != employee_serial_) {
    c.last_employee = employee_serial_;
    ++c.employees;
  }
  ++c.records;
  c.value += *value;
  exact_ = true;
}

std::vector<ConceptTotals> WrittenTotals::Concepts() const {
  std::vector<ConceptTotals> out;
  out.reserve(concepts_.size());
  for (const auto& [code, c] : concepts_) {
    ConceptTotals t;
    t.concept_code = code;
    t.employees = c.employees;
    t.records = c.records;
    t.value = c.value;
    out.push_back(std::move(t));
  }
  return out;
}

bool DescribeConcepts(Connection& db, std::vector<ConceptTotals>& concepts,
                      bool& found, ErrorState& err) {
  found = true;
  if (concepts.empty()) return true;
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT DESCRIPCION FROM CPT WHERE CODIGO = " + db.Placeholder(1), err);
  if (!st) return false;
  for (ConceptTotals& c : concepts) {
    const Value params[] = {Value{c.concept_code}};
    if (!st->Run(params, err)) return false;
    int rows = 0;
    // Steps through all rows to count them, but only the first gives the description. The loop
    // also ends on a failed step, hence the check of err after it.
    while (st->Step(err)) {
      if (++rows == 1) c.description = TextOf(st->Column(0));
    }
    if (!err.ok()) return false;
    if (rows > 1) found = false;
  }
  return true;
}

}  // namespace zorve::host
