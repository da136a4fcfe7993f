#include "host/cli/output/correction_output.h"

#include <cstdio>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "host/cli/output/run_report.h"
#include "host/cli/output/terminal_text.h"
#include "host/cli/output/text_table.h"

namespace zorve::cli {

namespace {

using host::CorrectionLine;
using host::CorrectionResult;

std::string Signed(double v) { return (v > 0 ? "+" : "") + ValueText(v); }

std::string Plural(std::int64_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// The lines of one employee and concept added up (the lines come sorted).
std::vector<CorrectionLine> PerPair(const std::vector<CorrectionLine>& lines) {
  std::vector<CorrectionLine> pairs;
  for (const CorrectionLine& l : lines) {
    if (pairs.empty() || pairs.back().employee != l.employee ||
        pairs.back().concept_code != l.concept_code) {
      pairs.push_back(l);
      pairs.back().date.clear();
      continue;
    }
    CorrectionLine& p = pairs.back();
    p.paid_quantity += l.paid_quantity;
    p.paid_value += l.paid_value;
    p.due_quantity += l.due_quantity;
    p.due_value += l.due_value;
    p.paid_records += l.paid_records;
    p.due_records += l.due_records;
  }
  return pairs;
}

struct Totals {
  std::int64_t up_records = 0, down_records = 0, zero_records = 0;
  double up = 0, down = 0, paid = 0, due = 0;
  std::int64_t employees = 0;
};

Totals Add(const std::vector<CorrectionLine>& lines) {
  Totals t;
  const std::string* last = nullptr;
  for (const CorrectionLine& l : lines) {
    if (last == nullptr || *last != l.employee) ++t.employees;
    last = &l.employee;
    t.paid += l.paid_value;
    t.due += l.due_value;
    if (l.value() > 0) {
      ++t.up_records;
      t.up += l.value();
    } else if (l.value() < 0) {
      ++t.down_records;
      t.down += l.value();
    } else {
      ++t.zero_records;
    }
  }
  return t;
}

}  // namespace

void PrintCorrectionText(const CorrectionContext& c, const CorrectionResult& r) {
  std::printf("Correction of %s (closed: %s, total value %s) on %s\n",
              TerminalSafe(c.corrected).c_str(),
              Plural(r.closed_records, "record", "records").c_str(),
              ValueText(r.closed_value).c_str(), TerminalSafe(c.database).c_str());
  std::printf("Paid (the closed batch and its corrections) against what today's inputs "
              "give, per employee and concept%s:\n",
              c.by_date ? " and date" : "");
  if (r.lines.empty()) {
    std::printf("  no difference\n");
  } else {
    const std::vector<CorrectionLine> rows = c.by_date ? r.lines : PerPair(r.lines);
    std::vector<bool> right = {false, false};
    std::vector<std::string> head = {"Employee", "Concept"};
    if (c.by_date) {
      right.push_back(false);
      head.push_back("Date");
    }
    for (const char* h : {"Records paid", "Records due", "Paid", "Due", "Difference"}) {
      right.push_back(true);
      head.push_back(h);
    }
    TextTable table(right);
    table.Add(head);
    for (const CorrectionLine& l : rows) {
      std::vector<std::string> cells = {TerminalSafe(l.employee), TerminalSafe(l.concept_code)};
      if (c.by_date) cells.push_back(l.date);
      cells.push_back(std::to_string(l.paid_records));
      cells.push_back(std::to_string(l.due_records));
      cells.push_back(ValueText(l.paid_value));
      cells.push_back(ValueText(l.due_value));
      cells.push_back(Signed(l.value()));
      table.Add(cells);
    }
    for (std::size_t i = 0; i < table.rows(); ++i) std::printf("  %s\n", table.Line(i).c_str());
  }
  const Totals t = Add(r.lines);
  std::printf("  Paid up: %s, value %s\n", Plural(t.up_records, "record", "records").c_str(),
              Signed(t.up).c_str());
  std::printf("  Recovered: %s, value %s\n",
              Plural(t.down_records, "record", "records").c_str(), Signed(t.down).c_str());
  if (t.zero_records > 0)
    std::printf("  Quantity only: %s, value 0\n",
                Plural(t.zero_records, "record", "records").c_str());
  std::printf("  Employees: %lld; paid %s, due %s, difference %s\n",
              static_cast<long long>(t.employees), ValueText(t.paid).c_str(),
              ValueText(t.due).c_str(), Signed(t.up + t.down).c_str());
  if (r.written == 0) {
    std::printf("Nothing to correct: what was paid is what today's inputs give; nothing "
                "was written\n");
  } else if (c.dry_run) {
    std::printf("Would write %s (numbers %s to %s) to %s, remark %s; nothing was kept "
                "(--dry-run)\n",
                Plural(r.written, "record", "records").c_str(),
                ValueText(r.first_number).c_str(), ValueText(r.last_number).c_str(),
                TerminalSafe(c.target).c_str(), TerminalSafe(c.remark).c_str());
  } else {
    std::printf("Wrote %s (numbers %s to %s) to %s, remark %s\n",
                Plural(r.written, "record", "records").c_str(),
                ValueText(r.first_number).c_str(), ValueText(r.last_number).c_str(),
                TerminalSafe(c.target).c_str(), TerminalSafe(c.remark).c_str());
  }
  if (r.run.problem_lines > 0)
    std::printf("The generation of the period logged %s (zorve log --run %lld)\n",
                Plural(r.run.problem_lines, "problem line", "problem lines").c_str(),
                static_cast<long long>(r.run.run_id));
  std::printf("Registered as entry %lld\n", static_cast<long long>(r.run.run_id));
}

void PrintCorrectionJson(const CorrectionContext& c, const CorrectionResult& r) {
  auto side = [](std::int64_t records, double quantity, double value) {
    return nlohmann::ordered_json{{"records", records}, {"quantity", quantity}, {"value", value}};
  };
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (const CorrectionLine& l : r.lines) {
    lines.push_back({{"employee", l.employee},
                     {"concept", l.concept_code},
                     {"date", l.date},
                     {"paid", side(l.paid_records, l.paid_quantity, l.paid_value)},
                     {"due", side(l.due_records, l.due_quantity, l.due_value)},
                     {"quantity", l.quantity()},
                     {"value", l.value()}});
  }
  const Totals t = Add(r.lines);
  nlohmann::ordered_json j;
  j["database"] = c.database;
  j["corrected"] = {{"batch", c.corrected},
                    {"records", r.closed_records},
                    {"value", r.closed_value}};
  j["into"] = c.target;
  j["remark"] = c.remark;
  j["dry_run"] = c.dry_run;
  j["lines"] = std::move(lines);
  j["employees"] = t.employees;
  j["paid_up"] = {{"records", t.up_records}, {"value", t.up}};
  j["recovered"] = {{"records", t.down_records}, {"value", t.down}};
  j["paid"] = t.paid;
  j["due"] = t.due;
  j["difference"] = t.up + t.down;
  j["written"] = c.dry_run ? 0 : r.written;
  j["first_number"] = r.written > 0 ? nlohmann::ordered_json(r.first_number) : nullptr;
  j["last_number"] = r.written > 0 ? nlohmann::ordered_json(r.last_number) : nullptr;
  j["run_id"] = r.run.run_id;
  j["problem_lines"] = r.run.problem_lines;
  j["exit_code"] = c.exit_code;
  const std::string doc = j.dump(2) + "\n";
  std::fwrite(doc.data(), 1, doc.size(), stdout);
}

}  // namespace zorve::cli
