/*
 * Works out a batch's state from three sources: the records NVN holds, the LOTE row, and the
 * register entry that row names. The first ReadBatchStatus adds up NVN and hands the figures to
 * the second, which reads LOTE and then, through ReadRegisteredState, lets the register entry
 * override it. StateRefusal, ChangedNotice and StateNotice only turn the resulting BatchStatus
 * into text and touch no database. WriteBatchState and the self-approval pair open no transaction
 * of their own, so atomicity with other writes is up to the caller.
 */
#include "host/runtime/batch/batch_state.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <fmt/core.h>

#include "host/db/value_cast.h"
#include "host/io/shell_word.h"
#include "host/schema/batch_state_schema.h"

namespace zorve::host {

namespace {

// Matches the stored text exactly; whatever it does not recognise, an empty text included, counts
// as written.
BatchState StateOf(std::string_view text) {
  if (text == "approved") return BatchState::kApproved;
  if (text == "closed") return BatchState::kClosed;
  return BatchState::kWritten;
}

// Reads the register's entry `status.entry` (a primary-key lookup) and
// keeps what it says of the batch.
bool ReadRegisteredState(Connection& db, const BatchKey& key, BatchStatus& status,
                         ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT ACCION, RESULTADO, ESCRITOS, VALOR, TIPO_NOM, CLASE_NOM, ANO, MES, PRD, "
      "ENVIO FROM EJE WHERE ID = " + db.Placeholder(1),
      err);
  const Value id{status.entry};
  if (!st || !st->Run({&id, 1}, err)) return false;
  if (st->Step(err)) {
    const std::string action = TextOf(st->Column(0));
    const BatchKey batch{TextOf(st->Column(4)), TextOf(st->Column(5)), TextOf(st->Column(6)),
                         TextOf(st->Column(7)), TextOf(st->Column(8)), TextOf(st->Column(9))};
    // The entry counts only if the change was carried out and was on this very batch. A LOTE row
    // pointing at a refused change or at another batch's entry leaves made at kNone, and LOTE's
    // own word stands.
    const bool done = TextOf(st->Column(1)) == "done" && SameBatch(batch, key);
    BatchState made = BatchState::kNone;
    if (done && action == "approve") made = BatchState::kApproved;
    if (done && action == "close") made = BatchState::kClosed;
    if (done && action == "reopen") made = BatchState::kWritten;
    if (made == BatchState::kApproved || made == BatchState::kClosed) {
      status.registered = true;
      status.registered_records = IntOf(st->Column(2));
      status.registered_value = RealOf(st->Column(3));
    }
    // A LOTE row that says written leaves the state at kNone when NVN is empty, so kNone is read
    // as written here. Otherwise a batch reopened and then emptied would look as if LOTE disagreed
    // with its reopen entry.
    const BatchState kept = status.state == BatchState::kNone ? BatchState::kWritten
                                                              : status.state;
    if (made != BatchState::kNone && made != kept) {
      // Example: LOTE says written but names entry 7, a done approve of this batch. Then
      // lote_state becomes "written" and state kApproved, so StateRefusal still holds the batch.
      status.lote_state = std::string(StateName(kept));
      if (made != BatchState::kWritten || status.records > 0) status.state = made;
    }
  }
  while (st->Step(err)) {
  }
  // Step returns false both at the end of the rows and on a failure; err tells the two apart.
  return err.ok();
}

}  // namespace

std::string_view StateName(BatchState state) {
  switch (state) {
    case BatchState::kNone:
      return "none";
    case BatchState::kWritten:
      return "written";
    case BatchState::kApproved:
      return "approved";
    case BatchState::kClosed:
      return "closed";
  }
  return "none";
}

bool ReadBatchStatus(Connection& db, const BatchKey& key, BatchStatus& status,
                     ErrorState& err) {
  status = BatchStatus{};
  if (!PlanBatchRead(db, {&key, 1}, err)) return false;
  // COUNT and SUM give one row even for a batch with no records; SUM is then null, and COALESCE
  // makes it 0.
  std::unique_ptr<Statement> totals = db.Prepare(
      "SELECT COUNT(*), COALESCE(SUM(VALOR), 0) FROM NVN" + BatchCondition(db), err);
  if (!totals || !totals->Run(BatchValues(key), err)) return false;
  std::int64_t records = 0;
  double value = 0;
  if (totals->Step(err)) {
    records = IntOf(totals->Column(0));
    value = RealOf(totals->Column(1));
  }
  while (totals->Step(err)) {
  }
  if (!err.ok()) return false;
  totals.reset();
  return EndBatchRead(db, err) && ReadBatchStatus(db, key, records, value, status, err);
}

bool ReadBatchStatus(Connection& db, const BatchKey& key, std::int64_t records, double value,
                     BatchStatus& status, ErrorState& err) {
  status = BatchStatus{};
  const std::vector<Value> params = BatchValues(key);
  status.figures_now = true;
  status.records = records;
  status.value = value;
  if (status.records > 0) status.state = BatchState::kWritten;

  std::unique_ptr<Statement> row = db.Prepare(
      "SELECT ESTADO, REGISTROS, VALOR, EJECUCION, HUELLA, HUELLA_VERSION, "
      "HUELLA_COLUMNAS FROM LOTE" + BatchCondition(db),
      err);
  if (!row || !row->Run(params, err)) return false;
  if (row->Step(err)) {
    const BatchState kept = StateOf(TextOf(row->Column(0)));
    // Only approved and closed override the state found from NVN. A written row with no records
    // leaves it kNone, so an emptied batch does not pass for a written one.
    if (kept != BatchState::kWritten) status.state = kept;
    status.approved_records = IntOf(row->Column(1));
    status.approved_value = RealOf(row->Column(2));
    status.entry = IntOf(row->Column(3));
    status.approved_digest.digits = TextOf(row->Column(4));
    status.approved_digest.version = static_cast<int>(IntOf(row->Column(5)));
    status.approved_digest.columns = TextOf(row->Column(6));
  }
  while (row->Step(err)) {
  }
  if (!err.ok()) return false;
  return status.entry <= 0 || ReadRegisteredState(db, key, status, err);
}

bool WriteBatchState(Connection& db, const BatchKey& key, BatchState state,
                     std::int64_t records, double value, const KeptDigest& digest,
                     std::int64_t entry, ErrorState& err) {
  std::string sql =
      "INSERT INTO LOTE (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, ESTADO, "
      "REGISTROS, VALOR, EJECUCION, HUELLA, HUELLA_VERSION, HUELLA_COLUMNAS) VALUES (";
  // Thirteen placeholders: the six key parts from BatchValues, then the seven values appended
  // below in column order. A new column must be added to the list, this bound, the update part and
  // the values alike.
  for (int i = 1; i <= 13; ++i) sql += (i > 1 ? ", " : "") + db.Placeholder(i);
  // One row per batch: the conflict clause replaces the earlier row, and it needs a unique key on
  // exactly these six columns.
  sql += ") ON CONFLICT (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO) DO UPDATE "
         "SET ESTADO = excluded.ESTADO, REGISTROS = excluded.REGISTROS, "
         "VALOR = excluded.VALOR, EJECUCION = excluded.EJECUCION, "
         "HUELLA = excluded.HUELLA, HUELLA_VERSION = excluded.HUELLA_VERSION, "
         "HUELLA_COLUMNAS = excluded.HUELLA_COLUMNAS";
  std::vector<Value> params = BatchValues(key);
  params.emplace_back(std::string(StateName(state)));
  params.emplace_back(static_cast<double>(records));
  params.emplace_back(value);
  params.emplace_back(static_cast<double>(entry));
  params.emplace_back(digest.digits);
  params.emplace_back(static_cast<double>(digest.version));
  params.emplace_back(digest.columns);
  std::unique_ptr<Statement> st = db.Prepare(sql, err);
  return st && st->Run(params, err);
}

std::string StateRefusal(const BatchStatus& status, std::string_view change,
                         std::string_view reopen_command) {
  // An empty text is the go-ahead, so callers must test for it before changing records. kNone and
  // kWritten both pass.
  if (status.state != BatchState::kApproved && status.state != BatchState::kClosed)
    return {};
  return fmt::format("the batch is {}{}: {} would change it; nothing was done "
                     "({} --reason TEXT takes it back to written)",
                     StateName(status.state),
                     status.entry > 0 ? fmt::format(" (register entry {})", status.entry)
                                      : std::string(),
                     change, reopen_command);
}

std::string ChangedNotice(const BatchStatus& status) {
  if (!status.figures_now ||
      (status.state != BatchState::kApproved && status.state != BatchState::kClosed))
    return {};
  // The register's figures win over LOTE's when ReadRegisteredState found them, so editing the
  // figures in LOTE alone does not hide a change.
  const std::int64_t kept_records =
      status.registered ? status.registered_records : status.approved_records;
  const double kept_value = status.registered ? status.registered_value : status.approved_value;
  // Counts must match exactly; totals may differ by a millionth of the kept total, or by 0.000001
  // when it is below 1. A kept 2,000,000 thus tolerates a difference of 2, room for floating-point
  // sums.
  if (status.records == kept_records &&
      std::fabs(status.value - kept_value) <= 1e-6 * std::max(1.0, std::fabs(kept_value)))
    return {};
  return fmt::format(
      "changed since it was {}: approved {} record{}, value {}; now {} record{}, value {}",
      StateName(status.state), kept_records, kept_records == 1 ? "" : "s", kept_value,
      status.records, status.records == 1 ? "" : "s", status.value);
}

std::string StateNotice(const BatchStatus& status, std::string_view database) {
  const std::string verify =
      "(zorve verify " + (database.empty() ? std::string("DB") : ShellWord(database)) +
      " tells what differs)";
  const std::string entry =
      status.entry > 0 ? fmt::format(" (register entry {})", status.entry) : std::string();
  std::string changed = ChangedNotice(status);
  if (!changed.empty()) {
    changed = "Batch " + changed + " " + verify + "; ";
  } else if (!status.lote_state.empty() && (status.state == BatchState::kApproved ||
                                             status.state == BatchState::kClosed)) {
    return fmt::format("Batch {} by register entry {}, but LOTE says {}: changed by hand {}",
                       StateName(status.state), status.entry, status.lote_state, verify);
  }
  if (status.state == BatchState::kApproved)
    return changed.empty() ? "Batch approved" + entry + ": checked; zorve close makes it final"
                           : changed + "approved" + entry + ", it may not be closed";
  if (status.state == BatchState::kClosed)
    return changed.empty() ? "Batch closed" + entry + ": final, handed to payment"
                           : changed + "closed" + entry + ", but not what was approved";
  return {};
}

bool ReadSelfApproval(Connection& db, bool& allowed, ErrorState& err) {
  // Starts from refusal: no AJUSTE row, or any value other than exactly S, leaves self-approval
  // off.
  allowed = false;
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT VALOR FROM AJUSTE WHERE NOMBRE = " + db.Placeholder(1), err);
  const Value name{std::string(kSelfApprovalSetting)};
  if (!st || !st->Run({&name, 1}, err)) return false;
  if (st->Step(err)) allowed = TextOf(st->Column(0)) == "S";
  while (st->Step(err)) {
  }
  return err.ok();
}

bool WriteSelfApproval(Connection& db, bool allowed, ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(
      "INSERT INTO AJUSTE (NOMBRE, VALOR) VALUES (" + db.Placeholder(1) + ", " +
          db.Placeholder(2) +
          ") ON CONFLICT (NOMBRE) DO UPDATE SET VALOR = excluded.VALOR",
      err);
  // Turning it off stores N rather than removing the row; ReadSelfApproval treats both alike.
  const Value params[] = {Value{std::string(kSelfApprovalSetting)},
                          Value{std::string(allowed ? "S" : "N")}};
  return st && st->Run(params, err);
}

}  // namespace zorve::host
