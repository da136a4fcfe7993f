/*
 * Collects the differences of a correction line by line and prints them, framed by heading and
 * totals, once the correction has ended. The rows wait in a temporary file because the figures
 * around them are known only then. Text takes two passes over the same lines: the first measures
 * the columns and adds up the totals, the second writes the rows; JSON does its work in one. The
 * order is ready(), then Line for each line of pass 0 and, for text, of pass 1, then Print.
 */
#include "host/cli/output/correction_output.h"

#include <cstdio>
#include <optional>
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

// The ordered type keeps the keys as listed here; the plain one would sort them by name.
nlohmann::ordered_json Side(std::int64_t records, double quantity, double value) {
  return nlohmann::ordered_json{{"records", records}, {"quantity", quantity}, {"value", value}};
}

// Adds only the plus; a minus is left to ValueText, and 0 gets no sign.
std::string Signed(double v) { return (v > 0 ? "+" : "") + ValueText(v); }

std::string Plural(std::int64_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Running sums over the lines of pass 0. Employees are counted by change of name, so one
// employee's lines must come together: A, A, B counts 2, but A, B, A would count 3.
struct Totals {
  std::int64_t up_records = 0, down_records = 0, zero_records = 0;
  double up = 0, down = 0, paid = 0, due = 0;
  std::int64_t employees = 0;
  std::string last_employee;
  // Tells the first line from a mere change of name, so that an employee with an empty code is
  // counted too. Print reads it to know whether there is a table to show.
  bool any = false;

  void Add(const CorrectionLine& l) {
    if (!any || last_employee != l.employee) ++employees;
    any = true;
    last_employee = l.employee;
    paid += l.paid_value;
    due += l.due_value;
    // The sign of the difference picks the group, so `down` is 0 or negative. A line of value 0 is
    // counted apart, and Print calls it quantity only.
    if (l.value() > 0) {
      ++up_records;
      up += l.value();
    } else if (l.value() < 0) {
      ++down_records;
      down += l.value();
    } else {
      ++zero_records;
    }
  }
};

// Adds `l` to `pair` (the lines of one employee and concept, which come
// one after another).
void AddToPair(CorrectionLine& pair, const CorrectionLine& l) {
  // The keys are not compared here: Line must have ended the pair before a line of another
  // employee or concept comes.
  pair.paid_quantity += l.paid_quantity;
  pair.paid_value += l.paid_value;
  pair.due_quantity += l.due_quantity;
  pair.due_value += l.due_value;
  pair.paid_records += l.paid_records;
  pair.due_records += l.due_records;
}

}  // namespace

struct CorrectionPrinter::State {
  CorrectionContext c;
  std::FILE* lines = nullptr;  // the rows printed, made as they come
  // Stays set after the first failure, so Print can refuse before anything reaches standard
  // output.
  bool failed = false;
  Totals totals;
  std::unique_ptr<TextTable> table;
  std::optional<CorrectionLine> pair;  // the employee and concept being added up
  // True until the first object is written. It picks the separator in Line and the form of the
  // closing bracket in Print.
  bool first_json = true;
  int pass = 0;  // the pass the lines come in now

  // The cells must match the heading made in the constructor, the optional date included, and must
  // come out alike in both passes, or the widths measured in pass 0 would not fit the rows of pass
  // 1.
  std::vector<std::string> Cells(const CorrectionLine& l) const {
    std::vector<std::string> cells = {TerminalSafe(l.employee), TerminalSafe(l.concept_code)};
    if (c.by_date) cells.push_back(l.date);
    cells.push_back(std::to_string(l.paid_records));
    cells.push_back(std::to_string(l.due_records));
    cells.push_back(ValueText(l.paid_value));
    cells.push_back(ValueText(l.due_value));
    cells.push_back(Signed(l.value()));
    return cells;
  }
  // The null test comes first because fwrite must not be given a null stream. A failure is only
  // noted: lines keep coming, and Print reports it.
  void Write(const std::string& text) {
    if (!lines || std::fwrite(text.data(), 1, text.size(), lines) != text.size()) failed = true;
  }
  // A row of the table: pass 0 measures it, pass 1 writes it.
  void Row(int pass, const CorrectionLine& l) {
    if (pass == 0) {
      table->Measure(Cells(l));
    } else {
      // The two spaces match the indent Print gives the heading, which does not pass through the
      // temporary file.
      Write("  " + table->Format(Cells(l)) + "\n");
    }
  }
  // Does nothing when no pair is pending, as with `by_date` or before the first line, so callers
  // need not ask.
  void EndPair(int pass) {
    if (pair) Row(pass, *pair);
    pair.reset();
  }
};

CorrectionPrinter::CorrectionPrinter(const CorrectionContext& c)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.c = c;
  s.lines = std::tmpfile();
  s.failed = s.lines == nullptr;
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
  s.table = std::make_unique<TextTable>(right);
  // The heading is the only row stored in the table; the others are just measured and formatted.
  // Print therefore fetches it as Line(0), after the widths are known.
  s.table->Add(head);
}

CorrectionPrinter::~CorrectionPrinter() {
  // Closing a file made by tmpfile also deletes it. The pointer is null when it could not be made,
  // and fclose does not accept null.
  if (state_->lines) std::fclose(state_->lines);
}

bool CorrectionPrinter::ready() const { return state_->lines != nullptr; }

int CorrectionPrinter::passes() const { return state_->c.json ? 1 : 2; }

void CorrectionPrinter::Line(int pass, const CorrectionLine& l) {
  State& s = *state_;
  // The last pair of a pass has no next line to end it, so the change of pass does, under the old
  // number. Otherwise that pair would be written unmeasured at the top of pass 1 or, if it is the
  // only pair, have its figures doubled.
  if (pass != s.pass) {
    s.EndPair(s.pass);
    s.pass = pass;
  }
  // Only in the first pass: the second brings the same lines again and would double the sums.
  if (pass == 0) s.totals.Add(l);
  if (s.c.json) {
    nlohmann::ordered_json o = {{"employee", l.employee},
                                {"concept", l.concept_code},
                                {"date", l.date},
                                {"paid", Side(l.paid_records, l.paid_quantity, l.paid_value)},
                                {"due", Side(l.due_records, l.due_quantity, l.due_value)},
                                {"quantity", l.quantity()},
                                {"value", l.value()}};
    // The separator goes before each object, so no comma is left after the last one.
    s.Write(std::string(s.first_json ? "\n    " : ",\n    ") + o.dump());
    s.first_json = false;
    return;
  }
  if (s.c.by_date) {
    s.Row(pass, l);
    return;
  }
  // A pair ends when the employee or the concept changes, so its lines must be adjacent, or it
  // would print as several rows. Two dates paid 100 and 50 and due 110 and 46 become one row, paid
  // 150 and due 156.
  if (s.pair && (s.pair->employee != l.employee || s.pair->concept_code != l.concept_code))
    s.EndPair(pass);
  if (!s.pair) {
    s.pair = l;
    s.pair->date.clear();
  } else {
    AddToPair(*s.pair, l);
  }
}

bool CorrectionPrinter::Print(const CorrectionResult& r, int exit_code) {
  State& s = *state_;
  const CorrectionContext& c = s.c;
  // The last pair is still in memory and must reach the file before the flush and the rewind
  // below.
  if (!c.json) s.EndPair(s.pass);
  // Buffered writes may fail only at the flush, and C requires a flush or a seek between writing a
  // stream and reading it. Nothing has been printed yet, so false here leaves no half report
  // behind.
  if (s.failed || std::fflush(s.lines) != 0 || std::fseek(s.lines, 0, SEEK_SET) != 0)
    return false;
  auto copy = [&] {
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, s.lines)) > 0)
      std::fwrite(buffer, 1, n, stdout);
    // A read of 0 bytes means either the end or an error; ferror tells them apart.
    return !std::ferror(s.lines);
  };
  const Totals& t = s.totals;
  if (c.json) {
    nlohmann::ordered_json head;
    head["database"] = c.database;
    head["corrected"] = {{"batch", c.corrected},
                         {"records", r.closed_records},
                         {"value", r.closed_value}};
    head["into"] = c.target;
    head["remark"] = c.remark;
    head["dry_run"] = c.dry_run;
    std::string text = head.dump(2);
    // The dump ends in a newline and the brace. Cutting there leaves the object open after
    // "dry_run", so the lines can be streamed in without building them all as one tree.
    text.erase(text.rfind('\n'));  // the closing brace goes after the rest
    text += ",\n  \"lines\": [";
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!copy()) return false;
    nlohmann::ordered_json rest;
    rest["employees"] = t.employees;
    rest["paid_up"] = {{"records", t.up_records}, {"value", t.up}};
    rest["recovered"] = {{"records", t.down_records}, {"value", t.down}};
    rest["paid"] = t.paid;
    rest["due"] = t.due;
    // `down` is not positive, so adding gives the net: 10 paid up and -4 recovered make 6.
    rest["difference"] = t.up + t.down;
    // A dry run reports 0 written, while the two numbers below still give the range it would have
    // used.
    rest["written"] = c.dry_run ? 0 : r.written;
    rest["first_number"] = r.written > 0 ? nlohmann::ordered_json(r.first_number) : nullptr;
    rest["last_number"] = r.written > 0 ? nlohmann::ordered_json(r.last_number) : nullptr;
    rest["run_id"] = r.run.run_id;
    rest["problem_lines"] = r.run.problem_lines;
    rest["exit_code"] = exit_code;
    // With no lines the list closes at once as [], otherwise on a line of its own.
    text = s.first_json ? "]" : "\n  ]";
    for (const auto& [key, value] : rest.items())
      text += ",\n  " + nlohmann::ordered_json(key).dump() + ": " + value.dump();
    text += "\n}\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return true;
  }
  std::printf("Correction of %s (closed: %s, total value %s) on %s\n",
              TerminalSafe(c.corrected).c_str(),
              Plural(r.closed_records, "record", "records").c_str(),
              ValueText(r.closed_value).c_str(), TerminalSafe(c.database).c_str());
  std::printf("Paid (the closed batch and its corrections) against what today's inputs "
              "give, per employee and concept%s:\n",
              c.by_date ? " and date" : "");
  if (!t.any) {
    std::printf("  no difference\n");
  } else {
    std::printf("  %s\n", s.table->Line(0).c_str());
    std::fflush(stdout);
    if (!copy()) return false;
  }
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
  // Tested before `dry_run`, so a dry run that finds no difference says so instead of announcing 0
  // records.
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
  // Printed in all three cases above, a dry run and an empty correction included.
  std::printf("Registered as entry %lld\n", static_cast<long long>(r.run.run_id));
  return true;
}

}  // namespace zorve::cli
