/*
 * Compares two batches' novelties and writes the result to standard output as one JSON document or
 * an aligned table. PrintComparison finds the batch to compare with, reads both profiles, derives
 * the totals and status counts, then renders by employee or by group. A batch with no counterpart
 * is still printed, under a note that says so. Output is collected in memory before it is written,
 * so a database read that fails leaves standard output empty.
 */
#include "host/cli/output/novelties_compare.h"

#include <fmt/core.h>

#include <cmath>
#include <cstdio>
#include <string_view>
#include <nlohmann/json.hpp>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/output/terminal_text.h"
#include "host/cli/output/text_table.h"
#include "host/report/batch_comparison.h"
#include "host/report/batch_profile.h"
#include "host/report/number_grouping.h"

namespace zorve::cli {

namespace {

using json = nlohmann::ordered_json;

// Presence is tested before the figures, so a group missing on one side never counts as changed.
// The record count matters too: two records worth 100 that become one record worth 100 are
// "changed".
const char* GroupStatus(const host::GroupChange& g) {
  if (!g.in_before) return "appeared";
  if (!g.in_after) return "disappeared";
  return g.before == g.after && g.records_before == g.records_after ? "unchanged" : "changed";
}

// A negative value brings its own minus sign and zero gets no sign, so only a gain needs the plus
// added.
std::string Signed(double v) { return (v > 0 ? "+" : "") + host::GroupedSum(v); }

// The change as a percentage of the earlier value, with one decimal: 200 to 250 gives "+25.0%". A
// zero before has no percentage, so the cell stays empty instead of dividing by zero.
std::string Share(double before, double after) {
  if (before == 0) return "";
  return host::GroupDigits(fmt::format("{:+.1f}", (after - before) / before * 100)) + "%";
}

// JSON has no form for NaN or infinity, so such a figure becomes null.
json Number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

}  // namespace

// The steps depend on each other: the other batch must be known before the profiles are read, and
// both profiles before they are compared. The employee rows are walked straight from the two
// profiles, while the group rows come from the comparison.
int PrintComparison(host::Connection& db, const PeriodArgs& p, const host::BatchKey& key,
                    host::BatchGrouping by, const CompareTo& compare_to, bool as_json,
                    bool changed_only) {
  ErrorState err;
  host::BatchKey other;
  bool found = false;
  host::BatchProfile after;
  host::ComparedProfile before;
  // Captures by reference, so the message holds the error of whichever call has just failed.
  auto failed = [&] {
    return Fail(kExitFailure,
                "cannot read the novelties of " + db.Describe() + ": " + ErrorText(err));
  };
  // A false return is a failed read. Finding no batch is a success with `found` left false, and
  // the run goes on with an empty `before`.
  if (!host::FindComparedBatch(db, key, compare_to.period, other, found, err)) return failed();
  // The groups need no employees.
  const host::BatchKey* compared = found ? &other : nullptr;
  // Only the employee listing needs the profile with its employees; the other groupings take the
  // group totals. Both calls get a null `compared` when there is no other batch.
  if (!(by == host::BatchGrouping::kEmployee
            ? host::ReadBatchProfile(db, key, false, after, compared, &before, err)
            : host::ReadGroupTotals(db, key, after, compared, &before, err)))
    return failed();
  const host::BatchComparison c = host::CompareProfiles(other, before, after, 0);
  const std::string batch = PeriodName(p) + ", batch " + p.envio;
  // Without a batch to compare with, the wording depends on whether the caller named a period or
  // left the choice to the search.
  const std::string note =
      found ? "Compared with " + host::ComparedName(other)
            : (compare_to.period ? std::string("The batch named to compare with has no records")
                                 : std::string("No earlier period of this payroll type and "
                                               "class has records"));
  // Refers into `c`, which must outlive it. For kEmployee it is bound to the departments, but the
  // employee branches don't use it.
  const std::vector<host::GroupChange>& groups =
      by == host::BatchGrouping::kConcept ? c.concepts : c.departments;

  if (as_json) {
    json doc = {{"database", db.Describe()},
                {"period",
                 {{"tipo", p.tipo}, {"clase", p.clase}, {"ano", p.ano}, {"mes", p.mes},
                  {"prd", p.prd}, {"envio", p.envio}}},
                {"compared_with", nullptr},
                {"note", note},
                {"by", std::string(host::GroupingName(by))}};
    // The key stays null when nothing was found, so a program can tell "no other batch" from a
    // batch whose totals are zero.
    if (found) {
      doc["compared_with"] = {{"tipo", other.tipo}, {"clase", other.clase}, {"ano", other.ano},
                              {"mes", other.mes},   {"prd", other.prd},     {"envio", other.envio}};
    }
    json rows = json::array();
    if (by == host::BatchGrouping::kEmployee) {
      host::ForEachEmployeeChange(before, after, [&](const host::EmployeeChange& e) {
        // The filter drops rows only. The totals further down come from `c`, so they still cover
        // the unchanged employees.
        if (changed_only && e.kind == host::EmployeeChangeKind::kUnchanged) return;
        rows.push_back({{"key", e.code},
                        {"department", e.department},
                        {"before", Number(e.before)},
                        {"after", Number(e.after)},
                        {"change", Number(e.change())},
                        {"status", host::ChangeKindName(e.kind)}});
      });
    } else {
      for (const host::GroupChange& g : groups) {
        // GroupStatus returns a C string; the string_view makes this a comparison of the text and
        // not of two pointers.
        if (changed_only && std::string_view(GroupStatus(g)) == "unchanged") continue;
        rows.push_back({{"key", g.key},
                        {"records_before", g.records_before},
                        {"records_after", g.records_after},
                        {"before", Number(g.before)},
                        {"after", Number(g.after)},
                        {"change", Number(g.change())},
                        {"status", GroupStatus(g)}});
      }
    }
    doc["changed_only"] = changed_only;
    doc["groups"] = rows;
    doc["total_before"] = Number(c.before);
    doc["total_after"] = Number(c.after);
    // The replace handler puts a substitute character for bytes that are not valid UTF-8; the
    // default handler would throw on them.
    const std::string text = doc.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    // The flush is checked as well, because a full disk or closed pipe may only show when the
    // buffered bytes leave the process.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0)
      return Fail(kExitFailure, "cannot write the novelties");
    return kExitOk;
  }

  // The note as the line's second half: lower case after the colon.
  std::string heading = note;
  if (heading.starts_with("Compared")) heading[0] = 'c';
  std::string out = TerminalSafe(batch) + ": " + TerminalSafe(heading) +
                    (changed_only ? " (only what changed)" : "") + "\n";
  if (by == host::BatchGrouping::kEmployee) {
    TextTable table({false, false, true, true, true, false});
    table.Add({"Employee", "Department", "Before", "After", "Change", "Status"});
    host::ForEachEmployeeChange(before, after, [&](const host::EmployeeChange& e) {
      if (changed_only && e.kind == host::EmployeeChangeKind::kUnchanged) return;
      // A dash marks the side on which the employee is absent, which keeps it distinct from a real
      // total of zero.
      table.Add({TerminalSafe(e.code), TerminalSafe(e.department),
                 e.kind == host::EmployeeChangeKind::kAppeared ? "-" : host::GroupedSum(e.before),
                 e.kind == host::EmployeeChangeKind::kDisappeared ? "-" : host::GroupedSum(e.after),
                 Signed(e.change()), host::ChangeKindName(e.kind)});
    });
    // Taken from the comparison and not summed from the rows shown, so with `changed_only` the
    // rows may not add up to this line.
    table.Add({"Total", "", host::GroupedSum(c.before), host::GroupedSum(c.after),
               Signed(c.after - c.before), ""});
    for (std::size_t i = 0; i < table.rows(); ++i) out += table.Line(i) + "\n";
    out += fmt::format("{} changed, {} unchanged, {} appeared, {} disappeared\n",
                       host::GroupedCount(c.changed), host::GroupedCount(c.unchanged),
                       host::GroupedCount(c.appeared), host::GroupedCount(c.disappeared));
  } else {
    TextTable table({false, true, true, true, true, false});
    table.Add({by == host::BatchGrouping::kConcept ? "Concept" : "Department", "Before", "After",
               "Change", "Share", "Status"});
    for (const host::GroupChange& g : groups) {
      if (changed_only && std::string_view(GroupStatus(g)) == "unchanged") continue;
      table.Add({TerminalSafe(g.key), g.in_before ? host::GroupedSum(g.before) : "-",
                 g.in_after ? host::GroupedSum(g.after) : "-", Signed(g.change()),
                 Share(g.before, g.after), GroupStatus(g)});
    }
    table.Add({"Total", host::GroupedSum(c.before), host::GroupedSum(c.after),
               Signed(c.after - c.before), Share(c.before, c.after), ""});
    for (std::size_t i = 0; i < table.rows(); ++i) out += table.Line(i) + "\n";
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
    return Fail(kExitFailure, "cannot write the novelties");
  return kExitOk;
}

}  // namespace zorve::cli
