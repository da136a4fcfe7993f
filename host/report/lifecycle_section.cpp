/*
 * Gathers what is known of a batch's state and past from the database, then words it as a line of
 * text and as an HTML block. ReadLifecycleSection fills a LifecycleSection, and FingerprintLine
 * and LifecycleHtml work from that struct without touching the database. The batch's state decides
 * where the fingerprint comes from and which sentence is shown, so reading and wording must agree
 * on the states.
 */
#include "host/report/lifecycle_section.h"

#include <fmt/core.h>

#include "host/runtime/batch/batch_digest.h"
#include "host/runtime/batch/batch_lifecycle.h"

#include "host/report/html_parts.h"
#include "host/report/html_text.h"
#include "host/report/number_grouping.h"

namespace zorve::host {

bool ReadLifecycleSection(Connection& db, const BatchKey& key, std::int64_t records,
                          double value, LifecycleSection& section, ErrorState& err) {
  // Clears whatever an earlier call left, so writer is 0 and the fingerprint is empty unless set
  // below. After a false return the section may be partly filled.
  section = LifecycleSection{};
  if (!ReadBatchStatus(db, key, records, value, section.status, err)) return false;
  std::vector<RunEntry> runs;
  if (!ReadRuns(db, key, runs, err)) return false;
  if (const RunEntry* writer = LastWriterIn(runs)) section.writer = writer->id;
  const BatchState state = section.status.state;
  // An approved or closed batch shows the digest kept at approval, not one of its present records.
  // The digest is computed from the records just for a written batch; other states leave the
  // fingerprint empty.
  if (state == BatchState::kApproved || state == BatchState::kClosed) {
    section.fingerprint = Fingerprint(section.status.approved_digest.digits);
  } else if (state == BatchState::kWritten) {
    std::string digest;
    if (!ReadBatchDigest(db, key, digest, err)) return false;
    section.fingerprint = Fingerprint(digest);
  }
  // Entries are moved out, so `runs` must not be read after this loop; the last writer's id was
  // copied before it. The action decides, not the outcome, which keeps refused attempts in the
  // history.
  for (RunEntry& e : runs) {
    if (e.action == kActionApprove || e.action == kActionClose ||
        e.action == kActionReopen)
      section.history.push_back(std::move(e));
  }
  return true;
}

// Returns plain text; LifecycleHtml escapes it before use. A writer of 0 is worded as no run of
// the register.
std::string FingerprintLine(const LifecycleSection& s) {
  if (s.status.state == BatchState::kNone) return {};
  const std::string run = s.writer > 0 ? fmt::format("run {}", s.writer)
                                       : std::string("no run of the register");
  if (s.status.state == BatchState::kWritten)
    return fmt::format("Fingerprint {} of the records written by {} (zorve approve "
                       "--fingerprint {} approves these records and no others)",
                       s.fingerprint, run, s.fingerprint);
  // The state is neither kNone nor kWritten here, so an empty fingerprint means that no digest was
  // kept.
  if (s.fingerprint.empty())
    return fmt::format("No fingerprint kept (approved before digests were kept); records "
                       "written by {}",
                       run);
  return fmt::format("Fingerprint {} of the records approved, written by {}", s.fingerprint,
                     run);
}

std::string LifecycleHtml(const LifecycleSection& s) {
  const std::string state(StateName(s.status.state));
  std::string out = "<section id=\"state\"><h2>State</h2><p>The batch is <strong id=\"batch-state\">" +
                    HtmlEscape(state) + "</strong>";
  if (s.status.state == BatchState::kApproved)
    out += ": approved with " + GroupedCount(s.status.approved_records) +
           " records of total value " + GroupedNumber(s.status.approved_value);
  if (s.status.state == BatchState::kClosed) out += ": final, handed to payment";
  out += ".</p>";
  const std::string fingerprint = FingerprintLine(s);
  if (!fingerprint.empty())
    out += "<p id=\"fingerprint\">" + HtmlEscape(fingerprint) + "</p>";
  if (s.history.empty()) {
    out += "<p>No approval, closing or reopening is registered.</p>";
  } else {
    // Through HtmlTable, so that on a phone each entry is a card whose
    // lines keep their labels.
    std::vector<std::vector<std::string>> rows;
    // The six cells follow the order of the six columns below. The "By" cell falls back to the
    // user when the entry has no identity.
    for (const RunEntry& e : s.history)
      rows.push_back({std::to_string(e.id), HtmlEscape(e.started), HtmlEscape(e.action),
                      HtmlEscape(e.outcome), HtmlEscape(e.identity.empty() ? e.user : e.identity),
                      HtmlEscape(e.message)});
    out += "<div class=\"scroll\">" +
           HtmlTable("state-history",
                     {{"Entry", Cell::kNumber},
                      {"When (UTC)", Cell::kDate},
                      {"Action", Cell::kCode},
                      {"Outcome", Cell::kCode},
                      {"By", Cell::kCode},
                      {"Note or reason", Cell::kWide}},
                     rows) +
           "</div>";
  }
  return out + "</section>\n";
}

}  // namespace zorve::host
