#include "host/runtime/correction/correction.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>

#include "contracts/text.h"
#include "host/db/error_text.h"
#include "host/db/value_cast.h"
#include "host/runtime/batch/batch_state.h"
#include "host/runtime/correction/stream_comparison.h"
#include "host/runtime/register/run_register.h"
#include "host/runtime/write_path.h"
#include "host/schema/correction_schema.h"

namespace zorve::host {

namespace {

// The temporary table of the differences, for the correction's transaction.
constexpr std::string_view kDifferences = "ZORVE_DIFERENCIA";
// The lines added to it at once: each insert takes this many rows (nine
// values each), so that lines found one at a time cost few statements.
constexpr int kLinesAtOnce = 256;

// The employee's columns of NVN that a generation copies from EMP.
constexpr const char* kEmployeeColumns[] = {"UNIDAD",       "DEPARTAMENTO", "SUCURSAL",
                                            "CENTRO_COSTO", "CARGO",        "SECCION",
                                            "PROYECTO",     "GRUPO"};

std::string KeyAt(const Connection& db, int first, std::string_view prefix = {},
                  const char* const* columns = kBatchColumns) {
  return KeyConditionAt(db, first, prefix, columns);
}

void AddKey(std::vector<Value>& params, const BatchKey& k) {
  for (Value& v : BatchValues(k)) params.push_back(std::move(v));
}

// What a correction does in its own way on each engine, decided here once.
struct CorrectionWay {
  // The types of the table of differences' columns, and whether the table
  // goes by itself at commit (or is dropped once read).
  const char* real = "double precision";
  const char* text = "text";
  const char* date = "date";
  bool dropped_at_commit = true;
};

CorrectionWay WayOf(const Connection& db) {
  switch (db.engine()) {
    case Engine::kSqlite:
      return CorrectionWay{"REAL", "TEXT", "TEXT", false};
    case Engine::kPostgres:
      return CorrectionWay{};
  }
  return CorrectionWay{};
}

// Whether the database would take every NVN record of the batch code of
// their own that the schema's column rules take: nothing of the operator's
// that could refuse or change one (a trigger anywhere, NVN other than the
// schema defines it; on SQLite an index of the operator's on NVN, which may
// be unique: on PostgreSQL NVN as the schema already has no other).
bool TakesEveryRecord(const DatabaseFacts& f) {
  switch (f.engine) {
    case Engine::kSqlite:
      return f.nvn_as_schema && !f.nvn_own_index && !f.triggers;
    case Engine::kPostgres:
      return f.nvn_as_schema && !f.triggers;
  }
  return false;
}

std::string RealZero(const Connection& db) {
  return "CAST(0 AS " + std::string(WayOf(db).real) + ")";
}

bool Execute(Connection& db, const std::string& sql, const std::vector<Value>& params,
             ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(sql, err);
  if (!st || !st->Run(params, err)) return false;
  while (st->Step(err)) {
  }
  return err.ok();
}

// The first row's first column of a query, as a real (0 when NULL).
bool QueryReal(Connection& db, const std::string& sql, const std::vector<Value>& params,
               double& out, ErrorState& err) {
  out = 0;
  std::unique_ptr<Statement> st = db.Prepare(sql, err);
  if (!st || !st->Run(params, err)) return false;
  if (st->Step(err)) out = RealOf(st->Column(0));
  while (st->Step(err)) {
  }
  return err.ok();
}

// The batch's rows in CORR as the target of corrections.
bool CorrectionRows(Connection& db, const BatchKey& target, std::int64_t& n,
                    ErrorState& err) {
  std::vector<Value> params;
  AddKey(params, target);
  double count = 0;
  if (!QueryReal(db, "SELECT COUNT(*) FROM CORR WHERE 1 = 1" + KeyAt(db, 1), params, count,
                 err))
    return false;
  n = static_cast<std::int64_t>(count);
  return true;
}

std::string KeyText(const BatchKey& k) { return BatchText(k); }


class Correction {
 public:
  Correction(Session& s, void (*entry)(), const CorrectionRequest& r)
      : s_(s), entry_(entry), request_(r) {
    scratch_ = r.corrected;
    scratch_.envio = kScratchEnvio;
  }

  CorrectionResult Go() {
    s_.GLO().ENVIO = std::string_view(kScratchEnvio);
    RunOptions options;
    options.on_query_failure = StopPolicy::kEnd;
    options.when_not_asked = StopPolicy::kEnd;
    options.finish = request_.dry_run ? RunFinish::kRollBack : RunFinish::kCommit;
    options.before_entry = [this](Session& s, ErrorState& e) { return Before(s, e); };
    options.after_entry = [this](Session& s, ErrorState& e) { return After(s, e); };
    // The report's totals are not the correction's: nothing needs them
    // counted again after the comparison.
    options.totals_before_after_entry = true;
    options.register_entry = [this](RunEntry& entry) {
      entry.action = kActionCorrect;
      entry.batch = request_.target;
      entry.options = request_.options;
      entry.library = request_.library;
      if (result_.refusal != CorrectionRefusal::kNone) entry.outcome = kOutcomeRefused;
      if (entry.outcome == kOutcomeCompleted || entry.outcome == kOutcomeDryRun) {
        entry.attempted = result_.written;
        entry.written = result_.written;
        entry.refused = 0;
        entry.value = written_value_;
      }
    };
    streaming_ = request_.compare_as_generated;
    result_.run = RunGeneration(s_, entry_, options);
    s_.set_record_sink(nullptr);
    stream_.reset();
    if (again_) {
      // The records computed could not be compared as they came: computed
      // again, written, for the database to compare.
      const std::vector<std::string> warnings = result_.run.warnings;
      result_ = CorrectionResult{};
      written_value_ = 0;
      last_number_ = 0;
      streaming_ = false;
      again_ = false;
      s_.GLO().ENVIO = std::string_view(kScratchEnvio);
      result_.run = RunGeneration(s_, entry_, options);
      result_.run.warnings.insert(result_.run.warnings.begin(), warnings.begin(), warnings.end());
    }
    return std::move(result_);
  }

 private:
  bool Refuse(CorrectionRefusal why, std::string text, ErrorState& e) {
    result_.refusal = why;
    result_.refusal_text = text;
    e.text = std::move(text);
    e.driver_text.clear();
    return false;
  }

  // Inside the transaction, before the generation: the locks and checks.
  bool Before(Session& s, ErrorState& e) {
    Connection& db = s.db();
    const BatchKey& k = request_.corrected;
    const BatchKey& t = request_.target;
    // The batch corrected first, then the target, then the scratch batch.
    if (!LockBatch(db, k, e) || !LockBatch(db, t, e) || !LockBatch(db, scratch_, e)) {
      e.text = "cannot lock the batches: " + ErrorText(e);
      return false;
    }
    BatchStatus status;
    if (!ReadBatchStatus(db, k, status, e)) {
      e.text = "cannot read the batch's state: " + ErrorText(e);
      return false;
    }
    std::int64_t rows = 0;
    if (!CorrectionRows(db, k, rows, e)) {
      e.text = "cannot read the corrections: " + ErrorText(e);
      return false;
    }
    if (rows > 0)
      return Refuse(CorrectionRefusal::kIsCorrection,
                    "batch " + KeyText(k) +
                        " is itself a batch of corrections; correct the batch it corrects",
                    e);
    if (status.state == BatchState::kNone)
      return Refuse(CorrectionRefusal::kNoBatch,
                    "the period holds no record of batch " + KeyText(k) + "; nothing to correct",
                    e);
    if (status.state != BatchState::kClosed)
      return Refuse(CorrectionRefusal::kNotClosed,
                    "batch " + KeyText(k) + " is " + std::string(StateName(status.state)) +
                        ", not closed: only a closed batch, already paid, is corrected; "
                        "while it is written, zorve run --replace computes it anew (an "
                        "approved batch: zorve reopen first)",
                    e);
    if (status.approved_records != status.records ||
        std::abs(status.approved_value - status.value) >
            1e-9 * std::max(1.0, std::abs(status.approved_value)))
      return Refuse(CorrectionRefusal::kChangedSinceClosed,
                    "batch " + KeyText(k) + " was closed with " +
                        std::to_string(status.approved_records) +
                        " records but now holds " + std::to_string(status.records) +
                        ", or another total: what was paid is not known; nothing was corrected",
                    e);
    result_.closed_records = status.records;
    result_.closed_value = status.value;
    if (SameBatch(k, t))
      return Refuse(CorrectionRefusal::kSameBatch,
                    "--into names the batch corrected; name a batch of a later period", e);
    const auto period = [](const BatchKey& b) {
      return std::tuple(std::string(RTrim(b.ano)), std::string(RTrim(b.mes)),
                        std::string(RTrim(b.prd)));
    };
    if (!(period(k) < period(t)))
      return Refuse(CorrectionRefusal::kTargetNotLater,
                    "--into " + KeyText(t) +
                        " is not of a later period (by year, month and period code) than "
                        "the batch corrected",
                    e);
    bool exists = false;
    if (!PeriodExists(db, t, exists, e)) {
      e.text = "cannot read the target period: " + ErrorText(e);
      return false;
    }
    if (!exists)
      return Refuse(CorrectionRefusal::kNoTargetPeriod,
                    "the period of --into " + KeyText(t) +
                        " does not exist (CPR holds no row of it); import it first",
                    e);
    BatchStatus target;
    if (!ReadBatchStatus(db, t, target, e)) {
      e.text = "cannot read the target batch's state: " + ErrorText(e);
      return false;
    }
    if (target.state == BatchState::kApproved || target.state == BatchState::kClosed)
      return Refuse(CorrectionRefusal::kTargetState,
                    "the target batch " + KeyText(t) + " is " +
                        std::string(StateName(target.state)) +
                        ": corrections go to a batch that is neither approved nor closed "
                        "(another batch code of that period, or zorve reopen it first)",
                    e);
    if (target.records > 0) {
      std::int64_t corrections = 0;
      double others = 0;
      std::vector<Value> params;
      AddKey(params, t);
      if (!CorrectionRows(db, t, corrections, e) ||
          !QueryReal(db,
                     "SELECT COUNT(*) FROM NVN WHERE NOT (OBSERVACION LIKE 'CORR %')" +
                         KeyAt(db, 1),
                     params, others, e)) {
        e.text = "cannot read the target batch: " + ErrorText(e);
        return false;
      }
      if (corrections == 0 || others > 0)
        return Refuse(CorrectionRefusal::kTargetHoldsRun,
                      "the target batch " + KeyText(t) + " holds " +
                          std::to_string(target.records) +
                          " records that are not corrections (a run's batch); give the "
                          "corrections a batch code of their own in that period",
                      e);
      std::vector<Value> key;
      AddKey(key, t);
      if (!QueryReal(db, "SELECT MAX(CONSECUTIVO) FROM NVN WHERE 1 = 1" + KeyAt(db, 1), key,
                     last_number_, e)) {
        e.text = "cannot read the target batch: " + ErrorText(e);
        return false;
      }
    }
    std::int64_t scratch = 0;
    if (!CountBatch(db, scratch_, scratch, e)) {
      e.text = "cannot count the batch's records: " + ErrorText(e);
      return false;
    }
    if (scratch > 0)
      return Refuse(CorrectionRefusal::kScratchInUse,
                    "the period holds records of the batch code the correction computes "
                    "under; nothing was corrected",
                    e);
    numero_before_ = s.GLO().NUMERO;
    if (!CreateDifferences(db, e)) return false;
    if (streaming_) {
      // Compared as computed only where the database would take every
      // record the column rules take: nothing of the operator's that
      // could refuse or change one (the batch code of their own is empty,
      // and a run numbers its records once each).
      DatabaseFacts facts;
      if (!ReadDatabaseFacts(db, facts, e)) {
        e.text = "cannot read what the database holds: " + ErrorText(e);
        return false;
      }
      streaming_ = TakesEveryRecord(facts);
    }
    if (streaming_) {
      stream_ = std::make_unique<StreamComparison>(
          db, [this, &db](const CorrectionLine& l, ErrorState& err) { return AddLine(db, l, err); });
      if (!stream_->Open(request_.corrected, CorrectionRemark(request_.corrected), e)) {
        e.text = "cannot read what was paid: " + ErrorText(e);
        return false;
      }
      s.set_record_sink([this](std::span<const Value> row) { stream_->Due(row); });
    }
    return true;
  }

  // Inside the transaction, the generation done: the differences.
  bool After(Session& s, ErrorState& e) {
    Connection& db = s.db();
    s.set_record_sink(nullptr);
    result_.compared_as_generated = streaming_;
    const std::int64_t attempted = std::int64_t{s.GLO().NUMERO} - numero_before_;
    std::int64_t computed = 0;
    if (streaming_) {
      if (!stream_->Finish(e) || !FlushLines(db, e)) {
        e.text = "cannot compare what was paid with what is due: " + ErrorText(e);
        return false;
      }
      computed = stream_->due_records();
      const bool in_order = stream_->in_order();
      stream_.reset();  // its reads end here, before the transaction does
      insert_many_.reset();
      insert_rest_.reset();
      if (!in_order) {
        again_ = true;
        e.text = "the records of the batch corrected are not in the order a run writes them, "
                 "so they were not compared as computed; computed again, for the database to "
                 "compare";
        e.driver_text.clear();
        return false;
      }
    } else if (!CountBatch(db, scratch_, computed, e)) {
      e.text = "cannot count the records computed: " + ErrorText(e);
      return false;
    }
    if (computed != attempted) {
      e.text = "the database refused " + std::to_string(attempted - computed) + " of the " +
               std::to_string(attempted) +
               " records the generation computed (the log's Error lines say why): what is "
               "due is not known; nothing was corrected";
      e.driver_text.clear();
      return false;
    }
    if (!streaming_) {
      std::int64_t deleted = 0;
      double value = 0;
      if (!Differences(db, e) ||
          (!request_.dry_run && !DeleteBatch(db, scratch_, deleted, value, e))) {
        e.text = "cannot compare what was paid with what is due: " + ErrorText(e);
        return false;
      }
    }
    double count = 0;
    std::unique_ptr<Statement> st = db.Prepare(
        "SELECT COUNT(*), SUM(VALOR_DEBIDO - VALOR_PAGADO) FROM " + std::string(kDifferences),
        e);
    if (!st || !st->Run({}, e)) return false;
    if (st->Step(e)) {
      count = RealOf(st->Column(0));
      written_value_ = RealOf(st->Column(1));
      while (st->Step(e)) {
      }
    }
    st.reset();
    if (!e.ok()) return false;
    result_.written = static_cast<std::int64_t>(count);
    if (result_.written > 0 && !TargetAsItIsNow(db, e)) return false;
    if (result_.written > 0) {
      result_.first_number = last_number_ + 1;
      result_.last_number = last_number_ + static_cast<double>(result_.written);
    }
    if (!request_.dry_run && result_.written > 0 && !Write(s, e)) {
      e.text = "cannot write the corrections: " + ErrorText(e);
      return false;
    }
    if (!ShowLines(db, e)) {
      e.text = "cannot read the differences: " + ErrorText(e);
      return false;
    }
    if (!WayOf(db).dropped_at_commit &&
        !db.ExecuteScript("DROP TABLE temp." + std::string(kDifferences), e))
      return false;
    return true;
  }

  // A line found by the comparison as computed, into the table of
  // differences (kLinesAtOnce at a time).
  bool AddLine(Connection& db, const CorrectionLine& l, ErrorState& e) {
    for (Value v : {Value{l.employee}, Value{l.concept_code}, Value{l.date},
                    Value{l.paid_quantity}, Value{l.paid_value}, Value{l.due_quantity},
                    Value{l.due_value}, Value{static_cast<double>(l.paid_records)},
                    Value{static_cast<double>(l.due_records)}})
      pending_.push_back(std::move(v));
    if (pending_.size() < std::size_t{9} * kLinesAtOnce) return true;
    return FlushLines(db, e);
  }

  bool FlushLines(Connection& db, ErrorState& e) {
    if (pending_.empty()) return true;
    const int rows = static_cast<int>(pending_.size() / 9);
    std::unique_ptr<Statement>& st = rows == kLinesAtOnce ? insert_many_ : insert_rest_;
    if (!st || rows != kLinesAtOnce) {
      std::string sql = "INSERT INTO " + std::string(kDifferences) + " VALUES ";
      for (int r = 0; r < rows; ++r) {
        sql += r ? ", (" : "(";
        for (int i = 1; i <= 9; ++i) sql += (i > 1 ? ", " : "") + db.Placeholder(r * 9 + i);
        sql += ")";
      }
      st = db.Prepare(sql, e);
      if (!st) return false;
    }
    if (!st->Run(pending_, e)) return false;
    while (st->Step(e)) {
    }
    pending_.clear();
    return e.ok();
  }

  // The lines, in order, to the caller (each pass) and into the result
  // when asked.
  bool ShowLines(Connection& db, ErrorState& e) {
    const int passes = request_.each_line ? request_.line_passes : 0;
    for (int pass = 0; pass < std::max(passes, request_.keep_lines ? 1 : 0); ++pass) {
      std::unique_ptr<Statement> st = db.Prepare(
          "SELECT EMPLEADO, CONCEPTO, FECHA, CANT_PAGADA, VALOR_PAGADO, CANT_DEBIDA, "
          "VALOR_DEBIDO, REG_PAGADOS, REG_DEBIDOS FROM " + std::string(kDifferences) +
              " ORDER BY EMPLEADO, CONCEPTO, FECHA",
          StatementKind::kBuiltScan, e);
      if (!st || !st->Run({}, e)) return false;
      CorrectionLine l;
      while (st->Step(e)) {
        l.employee = TextOf(st->Column(0));
        l.concept_code = TextOf(st->Column(1));
        l.date = TextOf(st->Column(2)).substr(0, 10);
        l.paid_quantity = RealOf(st->Column(3));
        l.paid_value = RealOf(st->Column(4));
        l.due_quantity = RealOf(st->Column(5));
        l.due_value = RealOf(st->Column(6));
        l.paid_records = IntOf(st->Column(7));
        l.due_records = IntOf(st->Column(8));
        if (pass < passes) request_.each_line(pass, l);
        if (pass == 0 && request_.keep_lines) result_.lines.push_back(l);
      }
      if (!e.ok()) return false;
    }
    return true;
  }

  bool CreateDifferences(Connection& db, ErrorState& e) {
    const CorrectionWay way = WayOf(db);
    const std::string real = way.real, text = way.text, date = way.date;
    const std::string create =
        "CREATE TEMP TABLE " + std::string(kDifferences) + " (EMPLEADO " + text +
        ", CONCEPTO " + text + ", FECHA " + date + ", CANT_PAGADA " + real +
        ", VALOR_PAGADO " + real + ", CANT_DEBIDA " + real + ", VALOR_DEBIDO " + real +
        ", REG_PAGADOS " + real + ", REG_DEBIDOS " + real + ")" +
        (way.dropped_at_commit ? " ON COMMIT DROP" : "");
    return db.ExecuteScript(create, e);
  }

  // The database's comparison of the records computed and written under
  // their batch code: per employee, concept and date, grouped.
  bool Differences(Connection& db, ErrorState& e) {
    const std::string zero = RealZero(db);
    const std::string one = "CAST(1 AS " + std::string(WayOf(db).real) + ")";
    // Parameters: 1-6 the batch corrected, 7 the remark, 8-13 the scratch
    // batch.
    const std::string paid_columns = "CANTIDAD AS CP, VALOR AS VP, " + zero + " AS CD, " +
                                     zero + " AS VD, " + one + " AS RP, " + zero + " AS RD";
    const std::string sql =
        "INSERT INTO " + std::string(kDifferences) +
        " SELECT EMPLEADO, CONCEPTO, FECHA, SUM(CP), SUM(VP), SUM(CD), SUM(VD), SUM(RP), "
        "SUM(RD) FROM ("
        "SELECT EMPLEADO, CONCEPTO, FECHA, " + paid_columns +
        " FROM NVN WHERE 1 = 1" + KeyAt(db, 1) +
        " UNION ALL SELECT n.EMPLEADO, n.CONCEPTO, n.FECHA, n.CANTIDAD, n.VALOR, " + zero +
        ", " + zero + ", " + one + ", " + zero +
        " FROM (SELECT DISTINCT TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO FROM CORR WHERE "
        "1 = 1" + KeyAt(db, 1, {}, kCorrectedColumns) +
        ") c JOIN NVN n ON n.TIPO_NOM = c.TIPO_NOM AND n.CLASE_NOM = c.CLASE_NOM AND "
        "n.ANO = c.ANO AND n.MES = c.MES AND n.PRD = c.PRD AND n.ENVIO = c.ENVIO WHERE "
        "n.OBSERVACION = " + db.Placeholder(7) +
        " UNION ALL SELECT EMPLEADO, CONCEPTO, FECHA, " + zero + ", " + zero +
        ", CANTIDAD, VALOR, " + zero + ", " + one + " FROM NVN WHERE 1 = 1" + KeyAt(db, 8) +
        ") d "
        "GROUP BY EMPLEADO, CONCEPTO, FECHA "
        "HAVING abs(SUM(CD) - SUM(CP)) > 1e-9 OR abs(SUM(VD) - SUM(VP)) > 1e-9";
    std::vector<Value> params;
    AddKey(params, request_.corrected);
    params.emplace_back(CorrectionRemark(request_.corrected));
    AddKey(params, scratch_);
    return Execute(db, sql, params, e);
  }

  // The target batch as it is now, just before the corrections are numbered
  // into it: another session may have written it since it was read before
  // the generation (a session that takes no batch lock: SQL of its own).
  // On PostgreSQL NVN is locked against every other writer first (waiting
  // for one at work), so that what is read now stays so until the commit;
  // a role that may not take the lock is left to the key, which refuses a
  // number taken meanwhile (Write says so). On SQLite the transaction
  // holds the only write lock already.
  bool TargetAsItIsNow(Connection& db, ErrorState& e) {
    switch (db.engine()) {
      case Engine::kSqlite:
        break;
      case Engine::kPostgres: {
        ErrorState refused;
        db.ExecuteScript("LOCK TABLE NVN IN SHARE ROW EXCLUSIVE MODE", refused);
        // The write's plan is costed high for its look-up of the paid
        // record of an employee EMP no longer holds, which is seldom made:
        // compiling it (JIT) would take longer than running it.
        db.ExecuteScript("SET LOCAL jit = off", refused);
        break;
      }
    }
    const BatchKey& t = request_.target;
    std::vector<Value> key;
    AddKey(key, t);
    double others = 0, last = 0;
    if (!QueryReal(db,
                   "SELECT COUNT(*) FROM NVN WHERE NOT (OBSERVACION LIKE 'CORR %')" +
                       KeyAt(db, 1),
                   key, others, e) ||
        !QueryReal(db, "SELECT MAX(CONSECUTIVO) FROM NVN WHERE 1 = 1" + KeyAt(db, 1), key,
                   last, e)) {
      e.text = "cannot read the target batch: " + ErrorText(e);
      return false;
    }
    if (others > 0)
      return Refuse(CorrectionRefusal::kTargetHoldsRun,
                    "another session wrote " + std::to_string(static_cast<std::int64_t>(others)) +
                        " records that are not corrections into the target batch " +
                        KeyText(t) + " while the correction ran; nothing was corrected (give "
                        "the corrections a batch code of their own in that period)",
                    e);
    last_number_ = last;
    return true;
  }

  // The differences as records of the target batch, and their row of CORR.
  bool Write(Session& s, ErrorState& e) {
    Connection& db = s.db();
    // Parameters: 1-6 the target, 7 the number before the first, 8 the
    // remark, 9-14 the batch corrected (for an employee EMP no longer
    // holds).
    std::string employee;
    for (const char* c : kEmployeeColumns) {
      // The paid record is looked for only for an employee EMP no longer
      // holds (a column EMP holds empty is written empty, as a generation
      // writes it).
      employee += ", CASE WHEN e.CODIGO IS NULL THEN COALESCE((SELECT o." + std::string(c) +
                  " FROM NVN o WHERE o.EMPLEADO = d.EMPLEADO" + KeyAt(db, 9, "o.") +
                  " ORDER BY o.CONSECUTIVO LIMIT 1), '') ELSE COALESCE(e." + std::string(c) +
                  ", '') END";
    }
    const std::string number =
        "CAST(" + db.Placeholder(7) + " AS " + std::string(WayOf(db).real) + ")" +
        " + ROW_NUMBER() OVER (ORDER BY d.EMPLEADO, d.CONCEPTO, d.FECHA)";
    std::string target;
    for (int i = 0; i < 6; ++i) target += std::string(i ? ", " : "") + db.Placeholder(i + 1);
    const std::string sql =
        "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, CONSECUTIVO, EMPLEADO, "
        "CONCEPTO, CANTIDAD, HORAS, VALOR, FECHA_FIN, FRECUENCIA, OBSERVACION, FECHA, "
        "UNIDAD, DEPARTAMENTO, SUCURSAL, CENTRO_COSTO, CARGO, SECCION, PROYECTO, GRUPO) "
        "SELECT " + target + ", " + number +
        ", d.EMPLEADO, d.CONCEPTO, d.CANT_DEBIDA - d.CANT_PAGADA, 0, "
        "d.VALOR_DEBIDO - d.VALOR_PAGADO, p.FECHA_FIN, p.FRECUENCIA, " + db.Placeholder(8) +
        ", d.FECHA" + employee + " FROM " + std::string(kDifferences) +
        " d LEFT JOIN EMP e ON e.CODIGO = d.EMPLEADO CROSS JOIN (SELECT FECHA_FIN, "
        "FRECUENCIA FROM CPR WHERE TIPO_NOM = " + db.Placeholder(1) + " AND CLASE_NOM = " +
        db.Placeholder(2) + " AND ANO = " + db.Placeholder(3) + " AND MES = " +
        db.Placeholder(4) + " AND PRD = " + db.Placeholder(5) + ") p";
    std::vector<Value> params;
    AddKey(params, request_.target);
    params.emplace_back(last_number_);
    params.emplace_back(CorrectionRemark(request_.corrected));
    AddKey(params, request_.corrected);
    if (!Execute(db, sql, params, e)) {
      // Where NVN could not be locked, a number another session took
      // meanwhile is refused by the key.
      e.text = "the target batch " + KeyText(request_.target) +
               " was written by another session while the correction wrote it, or refused a "
               "record (" + ErrorText(e) + "); nothing was corrected: run zorve correct again";
      e.driver_text.clear();
      return false;
    }
    std::int64_t now = 0;
    if (!CountBatch(db, request_.target, now, e)) return false;
    double last = 0;
    std::vector<Value> key;
    AddKey(key, request_.target);
    if (!QueryReal(db, "SELECT MAX(CONSECUTIVO) FROM NVN WHERE 1 = 1" + KeyAt(db, 1), key,
                   last, e))
      return false;
    if (last != result_.last_number) {
      e.text = "the target batch does not hold the corrections as written";
      return false;
    }
    std::string values;
    for (int i = 1; i <= 15; ++i) values += std::string(i > 1 ? ", " : "") + db.Placeholder(i);
    const BatchKey& k = request_.corrected;
    std::vector<Value> row = BatchValues(request_.target);
    row.emplace_back(static_cast<double>(s.run_id()));
    for (const std::string* v : {&k.ano, &k.mes, &k.prd, &k.envio}) row.emplace_back(*v);
    row.emplace_back(result_.first_number);
    row.emplace_back(result_.last_number);
    row.emplace_back(static_cast<double>(result_.written));
    row.emplace_back(written_value_);
    return Execute(db,
                   "INSERT INTO CORR (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, EJECUCION, "
                   "CORR_ANO, CORR_MES, CORR_PRD, CORR_ENVIO, DESDE, HASTA, REGISTROS, VALOR) "
                   "VALUES (" + values + ")",
                   row, e);
  }

  Session& s_;
  void (*entry_)();
  const CorrectionRequest& request_;
  BatchKey scratch_;
  CorrectionResult result_;
  bool streaming_ = false;  // the records computed are compared as they come
  bool again_ = false;      // ... and could not be: computed again, written
  std::unique_ptr<StreamComparison> stream_;
  std::vector<Value> pending_;  // lines not yet in the table of differences
  std::unique_ptr<Statement> insert_many_, insert_rest_;
  std::int64_t numero_before_ = 0;
  double last_number_ = 0;
  double written_value_ = 0;
};

}  // namespace

std::string KeyConditionAt(const Connection& db, int first, std::string_view prefix,
                           const char* const* columns) {
  std::string sql;
  for (int i = 0; i < 6; ++i) {
    sql.append(" AND ").append(prefix).append(columns[i]).append(" = ");
    sql.append(db.Placeholder(first + i));
  }
  return sql;
}

std::string BatchText(const BatchKey& k) {
  return std::string(RTrim(k.ano)) + "-" + std::string(RTrim(k.mes)) + "-" +
         std::string(RTrim(k.prd)) + "/" + std::string(RTrim(k.envio));
}

std::string CorrectionRemark(const BatchKey& corrected) {
  return std::string(kCorrectionRemarkPrefix) + KeyText(corrected);
}

CorrectionResult CorrectBatch(Session& session, void (*entry)(),
                              const CorrectionRequest& request) {
  return Correction(session, entry, request).Go();
}

}  // namespace zorve::host
