// WrittenTotals: the totals per concept of the records a run writes to its
// batch, kept as the data layer reports each NVN add written, so that the
// run's report need not read the batch again.
//
// They are the totals SummariseBatch gives for the run's records when
// nothing but the run's adds changed NVN during the run (the run's write
// path keeps them then, write_path.h) and exact() holds:
//  - records: the adds reported written;
//  - value: VALOR added up in add order. SQLite reads a batch's rows in
//    key order and groups them with a stable sort, so it adds them up in
//    record-number order, which is add order while the record numbers
//    (CONSECUTIVO) grow with every add. PostgreSQL's sort is not stable:
//    its sum of the same rows can differ from this one in the last binary
//    digits, as it can between two of its own plans;
//  - employees: texts compare with trailing blanks ignored, so two codes
//    are one employee when equal without them. While the employees of the
//    adds never go down (bytes of UTF-8, which is code-point order), the
//    records of one employee and concept come one after another, and the
//    distinct employees of a concept are the changes of employee among its
//    records.
// exact() turns false for good when one of these fails, or for a row the
// totals cannot place: another batch's, a concept code with trailing
// blanks (the engines would group and show such codes differently), a
// value that is not a finite real. The caller then counts in the database.
//
// Exact or not, it keeps the record number of every add of the batch
// reported written (numbers()): the records only the run can have written,
// whatever other sessions add, which is what the database counts then.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/db/connection.h"
#include "host/db/number_set.h"
#include "host/runtime/batch/batch.h"

namespace zorve::host {

class WrittenTotals {
 public:
  explicit WrittenTotals(const BatchKey& batch);
  WrittenTotals(const WrittenTotals&) = delete;
  WrittenTotals& operator=(const WrittenTotals&) = delete;

  // One NVN row as the data layer sent it (the layout's fields in order).
  void Add(std::span<const Value> row);
  bool exact() const { return exact_; }
  // The record numbers (CONSECUTIVO) of the batch's adds reported written.
  const NumberSet& numbers() const { return numbers_; }
  // One per concept in code order, descriptions empty.
  std::vector<ConceptTotals> Concepts() const;

 private:
  struct Concept {
    std::int64_t employees = 0;
    std::int64_t records = 0;
    double value = 0;
    std::uint64_t last_employee = 0;  // serial of its last employee
  };

  std::vector<std::string> batch_;  // the key's texts, trailing blanks removed
  std::map<std::string, Concept, std::less<>> concepts_;
  std::pair<const std::string, Concept>* last_ = nullptr;  // of the last add
  std::string employee_;          // of the last add, trailing blanks removed
  std::uint64_t employee_serial_ = 0;  // changes of employee so far
  double number_ = 0;             // CONSECUTIVO of the last add
  bool exact_ = true;
  NumberSet numbers_;
};

// Each concept's description from CPT, as SummariseBatch finds it (empty
// when the code is not there). `found` is false when a code matches more
// than one row of CPT, which SummariseBatch would show as several concepts.
bool DescribeConcepts(Connection& db, std::vector<ConceptTotals>& concepts,
                      bool& found, ErrorState& err);

}  // namespace zorve::host
