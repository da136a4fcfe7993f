/*
 * Reads a batch's state and the register entries that changed it, or tried to, and renders both as
 * one HTML block. The reading step fills a LifecycleSection that the rendering step uses without
 * going back to the database.
 */
#include "host/report/lifecycle_section.h"

#include <fmt/core.h>

#include "host/report/html_text.h"

namespace zorve::host {

bool ReadLifecycleSection(Connection& db, const BatchKey& key, std::int64_t records,
                          double value, LifecycleSection& section, ErrorState& err) {
  // Clears what an earlier call left, since the history below is only appended to. After a false
  // return the section may be partly filled.
  section = LifecycleSection{};
  if (!ReadBatchStatus(db, key, records, value, section.status, err)) return false;
  std::vector<RunEntry> runs;
  if (!ReadRuns(db, key, runs, err)) return false;
  for (RunEntry& e : runs) {
    // The outcome is not tested, so refused attempts are kept too, in the order ReadRuns gave
    // them.
    if (e.action == kActionApprove || e.action == kActionClose ||
        e.action == kActionReopen)
      section.history.push_back(std::move(e));
  }
  return true;
}

std::string LifecycleHtml(const LifecycleSection& s) {
  const std::string state(StateName(s.status.state));
  std::string out = "<section id=\"state\"><h2>State</h2><p>The batch is <strong id=\"batch-state\">" +
                    HtmlEscape(state) + "</strong>";
  // These are the figures stored with the approval in the status, not the totals the caller passed
  // in for reading it.
  if (s.status.state == BatchState::kApproved)
    out += fmt::format(": approved with {} records of total value {}", s.status.approved_records,
                       s.status.approved_value);
  if (s.status.state == BatchState::kClosed) out += ": final, handed to payment";
  out += ".</p>";
  if (s.history.empty()) {
    out += "<p>No approval, closing or reopening is registered.</p>";
  } else {
    out += "<div class=\"scroll\"><table id=\"state-history\"><thead><tr><th>Entry</th>"
           "<th>When (UTC)</th><th>Action</th><th>Outcome</th><th>By</th><th>Note or reason</th>"
           "</tr></thead><tbody>";
    for (const RunEntry& e : s.history) {
      // Entries with no identity fall back to the user name.
      out += "<tr><td>" + std::to_string(e.id) + "</td><td>" + HtmlEscape(e.started) +
             "</td><td>" + HtmlEscape(e.action) + "</td><td>" + HtmlEscape(e.outcome) +
             "</td><td>" + HtmlEscape(e.identity.empty() ? e.user : e.identity) + "</td><td>" +
             HtmlEscape(e.message) + "</td></tr>";
    }
    out += "</tbody></table></div>";
  }
  return out + "</section>\n";
}

}  // namespace zorve::host
