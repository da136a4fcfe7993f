/*
 * Builds one Kept per batch from two passes, the register's entries and then LOTE's rows, joined
 * under the same trimmed key in an ordered map. A final loop compares the two sides with each
 * other and then with the records read from the database now. Where the register holds an
 * approval, its figures and digest are the reference, and LOTE's serve only when it holds none.
 * Mismatches become lines in a verdict, while a false return means the check itself could not
 * finish.
 */
#include "host/runtime/batch/batch_verify.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>

#include <fmt/core.h>

#include "host/db/value_cast.h"
#include "host/runtime/batch/batch_digest.h"
#include "host/runtime/register/run_register.h"

namespace zorve::host {

namespace {

using Key = std::tuple<std::string, std::string, std::string, std::string, std::string,
                       std::string>;

// The map sorts by this tuple, which is what puts the verdicts in key order.
Key KeyOf(const BatchKey& b) { return {b.tipo, b.clase, b.ano, b.mes, b.prd, b.envio}; }

bool SameValue(double a, double b) {
  return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(a));
}

// What the register says of one batch.
struct Kept {
  BatchKey batch;
  BatchState state = BatchState::kNone;  // kNone: no change of state kept
  std::int64_t entry = 0;
  std::int64_t records = 0;
  double value = 0;
  KeptDigest digest;
  // LOTE's row, when there is one.
  bool has_row = false;
  BatchStatus row;
  std::string row_state;  // LOTE.ESTADO as written
};

// The trailing blanks a key read from the database may carry aside (as
// the database compares them).
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Every key that enters the map must pass through here, or padded and unpadded forms of one batch
// would become two entries and each look one-sided.
BatchKey Normal(BatchKey b) {
  for (std::string* s : {&b.tipo, &b.clase, &b.ano, &b.mes, &b.prd, &b.envio})
    *s = Trimmed(*s);
  return b;
}

// b must be trimmed already; only the period is trimmed here. An empty envio in the period takes
// in all its batches.
bool InPeriod(const BatchKey& b, const std::optional<BatchKey>& period) {
  if (!period) return true;
  const BatchKey p = Normal(*period);
  return b.tipo == p.tipo && b.clase == p.clase && b.ano == p.ano && b.mes == p.mes &&
         b.prd == p.prd && (p.envio.empty() || b.envio == p.envio);
}

std::string Figures(std::int64_t records, double value) {
  return fmt::format("{} record{}, total value {}", records, records == 1 ? "" : "s", value);
}

}  // namespace

bool VerifyBatches(Connection& db, const std::optional<BatchKey>& period,
                   std::vector<BatchVerdict>& verdicts, ErrorState& err) {
  verdicts.clear();
  std::map<Key, Kept> batches;
  // The register's changes of state, in order.
  std::vector<RunEntry> entries;
  if (!ReadRuns(db, period, entries, err)) return false;
  // Entries are replayed in order, each overwriting the last, so Kept ends up holding the latest
  // change. Those whose outcome is not done made no change of state and are passed over.
  for (const RunEntry& e : entries) {
    if (e.outcome != kOutcomeDone) continue;
    const bool approve = e.action == kActionApprove, close = e.action == kActionClose;
    if (!approve && !close && e.action != kActionReopen) continue;
    const BatchKey b = Normal(e.batch);
    Kept& k = batches[KeyOf(b)];
    k.batch = b;
    k.entry = e.id;
    if (!approve && !close) {
      k.state = BatchState::kWritten;
      k.digest = KeptDigest{};
      continue;
    }
    k.state = approve ? BatchState::kApproved : BatchState::kClosed;
    k.records = e.written;
    k.value = e.value;
    // An approve starts afresh, while a close without a digest keeps the approve's. Approve 4 with
    // a digest, then close 6 without one, gives state closed and figures from entry 6, digest from
    // entry 4.
    if (approve) k.digest = KeptDigest{};
    if (!e.digest.empty()) k.digest = e.digest;
  }
  // LOTE's rows, as they are.
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, ESTADO, REGISTROS, VALOR, "
      "EJECUCION, HUELLA, HUELLA_VERSION, HUELLA_COLUMNAS FROM LOTE",
      err);
  if (!st || !st->Run({}, err)) return false;
  while (st->Step(err)) {
    BatchKey b;
    std::string* parts[] = {&b.tipo, &b.clase, &b.ano, &b.mes, &b.prd, &b.envio};
    for (int i = 0; i < 6; ++i) *parts[i] = TextOf(st->Column(i));
    b = Normal(b);
    if (!InPeriod(b, period)) continue;
    Kept& k = batches[KeyOf(b)];
    k.batch = b;
    k.has_row = true;
    const std::string state = Trimmed(TextOf(st->Column(6)));
    // An unknown text counts as written for the decisions below, but row_state keeps it as found
    // so that the messages can quote it.
    k.row.state = state == "approved" ? BatchState::kApproved
                  : state == "closed" ? BatchState::kClosed
                                      : BatchState::kWritten;
    k.row_state = state;
    k.row.approved_records = IntOf(st->Column(7));
    k.row.approved_value = RealOf(st->Column(8));
    k.row.entry = IntOf(st->Column(9));
    k.row.approved_digest.digits = TextOf(st->Column(10));
    k.row.approved_digest.version = static_cast<int>(IntOf(st->Column(11)));
    k.row.approved_digest.columns = TextOf(st->Column(12));
  }
  if (!err.ok()) return false;

  for (auto& [key, k] : batches) {
    const bool row_kept = k.has_row && (k.row.state == BatchState::kApproved ||
                                        k.row.state == BatchState::kClosed);
    const bool register_kept =
        k.state == BatchState::kApproved || k.state == BatchState::kClosed;
    // A batch that neither side holds as approved or closed has no kept figures to compare, so it
    // gets no verdict.
    if (!row_kept && !register_kept) continue;
    BatchVerdict v;
    v.batch = k.batch;
    v.state = register_kept ? k.state : k.row.state;
    v.entry = register_kept ? k.entry : k.row.entry;
    v.records = register_kept ? k.records : k.row.approved_records;
    v.value = register_kept ? k.value : k.row.approved_value;
    const KeptDigest& digest = register_kept ? k.digest : k.row.approved_digest;
    v.digest = digest.digits;
    // The state and the figures LOTE keeps, against the register's.
    if (!k.has_row) {
      v.differences.push_back(fmt::format(
          "LOTE has no row of the batch, which the register's entry {} made {}", k.entry,
          StateName(k.state)));
    } else if (!register_kept) {
      v.differences.push_back(fmt::format(
          "LOTE says {} (entry {}), but the register has no approval of the batch since "
          "its last reopening{}",
          k.row_state, k.row.entry,
          k.entry > 0 ? fmt::format(" (its last change is entry {})", k.entry) : ""));
    } else {
      // Compared as text, so a word that StateName never gives is reported even though the enum
      // took it for written.
      if (k.row_state != StateName(k.state))
        v.differences.push_back(fmt::format("LOTE says {}, the register's entry {} made it {}",
                                            k.row_state, k.entry,
                                            StateName(k.state)));
      if (k.row.entry != k.entry)
        v.differences.push_back(fmt::format(
            "LOTE names entry {} as the batch's last change, the register entry {}",
            k.row.entry, k.entry));
      if (k.row.approved_records != k.records || !SameValue(k.row.approved_value, k.value))
        v.differences.push_back(fmt::format("LOTE keeps {}, the register {}",
                                            Figures(k.row.approved_records,
                                                    k.row.approved_value),
                                            Figures(k.records, k.value)));
      if (!k.digest.empty() && k.row.approved_digest.digits != k.digest.digits)
        v.differences.push_back(fmt::format("LOTE keeps the digest {}, the register {}",
                                            k.row.approved_digest.digits.empty()
                                                ? std::string("(none)")
                                                : k.row.approved_digest.digits,
                                            k.digest.digits));
    }
    // The records now, against those kept.
    BatchFacts facts;
    ErrorState read_err;
    // The digest is taken again with the kept version and columns; a digest made another way could
    // not be compared with the kept one.
    const bool read = digest.empty()
                          ? ReadBatchFacts(db, k.batch, facts, read_err)
                          : ReadBatchFacts(db, k.batch, digest.version, digest.columns, facts,
                                           read_err);
    if (!read) {
      // A failure confined to one batch becomes a difference and the loop goes on. A lost
      // transaction, or an error without text, ends the check; verdicts then holds only the
      // batches done so far.
      if (db.transaction_loss() != nullptr || read_err.text.empty()) {
        err = read_err;
        return false;
      }
      v.differences.push_back("its records cannot be compared: " + read_err.text +
                              (read_err.driver_text.empty() ? "" : " " + read_err.driver_text));
    } else {
      v.records_now = facts.records;
      v.value_now = facts.value;
      v.digest_now = digest.empty() ? std::string() : facts.digest;
      if (facts.records != v.records || !SameValue(facts.value, v.value)) {
        v.differences.push_back(fmt::format(
            "changed since it was {}: approved {}; now {}", StateName(v.state),
            Figures(v.records, v.value), Figures(facts.records, facts.value)));
      } else if (!digest.empty() && facts.digest != digest.digits) {
        // Catches what the figures cannot: two records of 100 and 200 changed to 150 each still
        // make 2 records and a total of 300, but the digest differs.
        v.differences.push_back(fmt::format(
            "changed since it was {}: the same {}, but not the same records (digest kept "
            "{}, now {})",
            StateName(v.state), Figures(facts.records, facts.value), digest.digits,
            facts.digest));
      }
    }
    verdicts.push_back(std::move(v));
  }
  // True says that the check ran to its end, not that the batches match.
  return true;
}

}  // namespace zorve::host
