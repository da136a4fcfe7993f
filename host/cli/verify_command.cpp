// zorve verify DB [--tipo T --clase C --ano Y --mes M --prd P [--envio E]]
// [--json]: every approved or closed batch against the count, total and
// digest kept for it, and the register's whole chain
// (host/runtime/batch/batch_verify.h, host/schema/register_chain.h).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/output/run_report.h"
#include "host/cli/output/terminal_text.h"
#include "host/cli/period_args.h"
#include "host/cli/verb_database.h"
#include "host/db/error_text.h"
#include "host/report/number_grouping.h"
#include "host/runtime/batch/batch_digest.h"
#include "host/runtime/batch/batch_verify.h"
#include "host/schema/register_chain.h"

namespace zorve::cli {

namespace {

// Turns a stored-figures check into a report and an exit code. The command registration binds the
// options to a shared argument struct, and the callback hands that struct to Verify once parsing
// is done. Verify settles the period filter, opens the database for reading, and runs the batch
// check and then the chain check to their end before anything is printed. One of two printers then
// writes the same verdicts and findings, as text or as JSON. The exit code is worked out from
// those results again, so it does not depend on the format chosen.
struct VerifyArgs {
  std::string db;
  PeriodArgs period;
  bool json = false;
};

// Numbers are not padded: tipo N, clase 1, ano 2024, mes 3, prd 1, envio 2 give "N/1 2024-3 1/2".
// The text is not made terminal-safe here; the caller does that.
std::string BatchName(const host::BatchKey& b) {
  return fmt::format("{}/{} {}-{} {}/{}", b.tipo, b.clase, b.ano, b.mes, b.prd, b.envio);
}

// Only a count of exactly 1 takes the singular: "1 record", but "0 records".
std::string Figures(std::int64_t records, double value) {
  return fmt::format("{} record{}, total value {}", host::GroupedCount(records),
                     records == 1 ? "" : "s", host::GroupNumbersIn(ValueText(value)));
}

void PrintText(const std::string& name, const std::vector<host::BatchVerdict>& batches,
               const host::ChainCheck& chain, bool whole) {
  std::size_t differ = 0;
  // Counts batches, not differences: a batch with three differences adds 1.
  for (const host::BatchVerdict& v : batches) differ += v.differences.empty() ? 0 : 1;
  // The verb takes its s only for one: "0 differ", "1 differs", "2 differ". The register's figure
  // counts findings, so an entry with two findings would add 2. The casts match %lld whatever type
  // the counts have.
  std::printf("Verified %s: %zu approved or closed batch%s%s, %zu differ%s; the register's "
              "%lld entr%s, %zu differ%s\n",
              TerminalSafe(name).c_str(), batches.size(), batches.size() == 1 ? "" : "es",
              whole ? "" : " of the period", differ, differ == 1 ? "s" : "",
              static_cast<long long>(chain.entries), chain.entries == 1 ? "y" : "ies",
              chain.findings.size(), chain.findings.size() == 1 ? "s" : "");
  for (const host::BatchVerdict& v : batches) {
    const std::string head = fmt::format(
        "  batch {} {} (entry {})", TerminalSafe(BatchName(v.batch)),
        std::string(host::StateName(v.state)), v.entry);
    if (v.differences.empty()) {
      // The fingerprint string is a temporary, but it lives until the whole printf call ends, so
      // its c_str() stays valid.
      std::printf("%s: as kept, %s%s\n", head.c_str(), Figures(v.records, v.value).c_str(),
                  v.digest.empty()
                      ? ", no digest kept (approved before digests were)"
                      : (", fingerprint " + host::Fingerprint(v.digest)).c_str());
      continue;
    }
    std::printf("%s: DIFFERS\n", head.c_str());
    // The figures of a count or total that changed are grouped for the
    // reader; a line naming digests keeps its digits as they are.
    for (const std::string& d : v.differences) {
      // Kept and recorded texts come from the database, so control characters must not reach the
      // terminal raw.
      const std::string shown = TerminalSafe(d);
      std::printf("    %s\n", (d.find("digest") == std::string::npos ? host::GroupNumbersIn(shown)
                                                                     : shown)
                                 .c_str());
    }
  }
  // A finding with no entry number above 0 concerns the register as a whole and is printed without
  // one.
  for (const host::ChainFinding& f : chain.findings) {
    if (f.entry > 0) {
      std::printf("  entry %lld: DIFFERS: %s\n", static_cast<long long>(f.entry),
                  TerminalSafe(f.what).c_str());
    } else {
      std::printf("  register: DIFFERS: %s\n", TerminalSafe(f.what).c_str());
    }
  }
  if (chain.head.number > 0) {
    std::printf("Register chain head: link %lld %s\n",
                static_cast<long long>(chain.head.number), chain.head.seal.c_str());
  } else {
    std::printf("Register chain head: none (no entry is chained)\n");
  }
}

// Texts go in as stored, without TerminalSafe, because JSON escapes control characters itself. The
// ordered type keeps the keys in the order they are written here.
void PrintJson(const std::vector<host::BatchVerdict>& batches, const host::ChainCheck& chain) {
  nlohmann::ordered_json out;
  out["batches"] = nlohmann::ordered_json::array();
  for (const host::BatchVerdict& v : batches) {
    const host::BatchKey& b = v.batch;
    // Nested lists of pairs that each start with a string become JSON objects; adding an element
    // that is not such a pair would turn the object into an array.
    out["batches"].push_back(
        {{"period", {{"tipo", b.tipo}, {"clase", b.clase}, {"ano", b.ano}, {"mes", b.mes},
                     {"prd", b.prd}}},
         {"batch", b.envio},
         {"state", std::string(host::StateName(v.state))},
         {"entry", v.entry},
         {"kept", {{"records", v.records}, {"value", v.value}, {"digest", v.digest}}},
         {"now", {{"records", v.records_now}, {"value", v.value_now}, {"digest", v.digest_now}}},
         {"as_kept", v.differences.empty()},
         {"differences", v.differences}});
  }
  out["register"] = {{"entries", chain.entries},
                     {"as_kept", chain.findings.empty()},
                     {"differences", nlohmann::ordered_json::array()}};
  for (const host::ChainFinding& f : chain.findings)
    out["register"]["differences"].push_back({{"entry", f.entry}, {"what", f.what}});
  // Written even when no entry is chained, where the text form says "none"; a reader tells that
  // case by a link not above 0.
  out["chain_head"] = {{"link", chain.head.number}, {"seal", chain.head.seal}};
  // With the replace handler, bytes that are not valid UTF-8 come out as the replacement
  // character; the default handler would throw and lose the whole report.
  std::printf("%s\n",
              out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

int Verify(const VerifyArgs& a) {
  std::string why;
  std::optional<host::BatchKey> filter;
  // Three outcomes: true means a usable filter, false with a reason means bad usage, and false
  // with no reason means that no period was given, so the filter stays empty and all batches are
  // checked.
  if (PeriodFilterGiven(a.period, why)) {
    filter = StoredBatchKey(a.period);
  } else if (!why.empty()) {
    return Fail(kExitUsage, why);
  }
  int code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenForReading(a.db, code);
  if (!db) return code;
  ErrorState err;
  std::vector<host::BatchVerdict> batches;
  host::ChainCheck chain;
  // The chain check runs only if the batch check succeeded, and it takes no filter: with a period
  // given, a finding elsewhere in the register still makes the command report a difference.
  if (!host::VerifyBatches(*db, filter, batches, err) || !host::CheckChain(*db, chain, err)) {
    // Asked first, because a lost transaction has its own exit codes, such as 128 + the signal,
    // which the general failure below would hide.
    if (const host::TransactionLoss* loss = db->transaction_loss())
      return FailLost(*loss, "verify of " + db->Describe());
    return Fail(kExitFailure, "cannot verify " + db->Describe() + ": " + ErrorText(err));
  }
  if (a.json) {
    PrintJson(batches, chain);
  } else {
    PrintText(db->Describe(), batches, chain, !filter);
  }
  // Output is buffered, so a full disk may show only at this flush. It comes before the verdict: a
  // report that could not be written ends as a failure, even when something differs.
  if (std::fflush(stdout) != 0) return Fail(kExitFailure, "cannot write the result");
  bool differs = !chain.findings.empty();
  for (const host::BatchVerdict& v : batches) differs = differs || !v.differences.empty();
  return differs ? kExitVerifyDiffers : kExitOk;
}

}  // namespace

void AddVerifyCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand(
      "verify", "Check approved and closed batches and the register against what was kept");
  // Shared, because the options write into it and the callback reads it after this function has
  // returned; the callback's copy of the pointer keeps it alive.
  auto args = std::make_shared<VerifyArgs>();
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  AddPeriodFilterOptions(*cmd, args->period);
  cmd->add_flag("--json", args->json, "print the result as one JSON document (UTF-8)");
  cmd->footer(
      "Reads every approved or closed batch (those of one period with --tipo,\n"
      "--clase, --ano, --mes and --prd; one batch with --envio too) once, in key\n"
      "order, and compares its records' count, total value and digest with\n"
      "those kept at its approval (the register's approve or close entry, and\n"
      "LOTE), and LOTE's state with the register's last change of the batch;\n"
      "then recomputes every seal of the register's chain (every entry, the\n"
      "period options aside). Each batch or entry that differs is printed with\n"
      "what differs: records rewritten, added or taken away, a state or figure\n"
      "of LOTE changed by hand, an entry rewritten, deleted or added outside\n"
      "zorve. Last, the chain's head (its last link and seal): keep it outside\n"
      "the database; a history rewritten with its seals recomputed shows as a\n"
      "different head.\n\n"
      "Exit codes: 0 everything is as kept, 14 something differs (a payment\n"
      "script stops on it), 2 bad usage, 3 the database cannot be opened or has\n"
      "no schema, 1 other failure.\n");
  // Holds exit_code by reference, so the caller's variable must outlive the parsing that runs this
  // callback.
  cmd->callback([args, &exit_code] { exit_code = Verify(*args); });
}

}  // namespace zorve::cli
