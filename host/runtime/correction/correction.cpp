#include "host/runtime/correction/correction.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>
#include <cmath>
#include <memory>
#include <string_view>
#include <tuple>

#include "contracts/text.h"
#include "host/db/error_text.h"
#include "host/db/value_cast.h"
#include "host/runtime/batch/batch_state.h"
#include "host/runtime/register/run_register.h"
#include "host/schema/correction_schema.h"

namespace zorve::host {

namespace {

// The temporary table of the differences, for the correction's transaction.
constexpr std::string_view kDifferences = "ZORVE_DIFERENCIA";
// SQLite: the savepoint the generation's writes are taken away to.
constexpr std::string_view kComputed = "ZORVE_CALCULO";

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
  // The records computed are taken away by going back to a savepoint taken
  // before the generation (SQLite: their pages are never written to the
  // database), rather than deleted (PostgreSQL: dead rows cost no writes of
  // pages at commit, and a savepoint of its own is kept around each
  // statement already).
  bool savepoint = false;
  // The comparison may be read side by side in the program (Merge).
  // PostgreSQL: two queries read side by side on one session are not both
  // streamed (the rest of one is held in memory while the other reads), so
  // there the server compares, holding nothing but the differences here.
  bool merge_here = false;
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
      return CorrectionWay{true, true, "REAL", "TEXT", "TEXT", false};
    case Engine::kPostgres:
      return CorrectionWay{};
  }
  return CorrectionWay{};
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


// Quantity, value and records of one employee, concept and date.
struct Sums {
  double quantity = 0, value = 0;
  std::int64_t records = 0;
};
// By date, in date order, each date once.
using Days = std::vector<std::pair<std::string, Sums>>;

void AddTo(Sums& to, const Sums& more) {
  to.quantity += more.quantity;
  to.value += more.value;
  to.records += more.records;
}

// `days` as built in the order the rows came: put in date order, each date
// once (a run's dates usually come in order already).
void Settle(Days& days) {
  if (std::is_sorted(days.begin(), days.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; }))
    return;
  std::stable_sort(days.begin(), days.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Days merged;
  for (auto& d : days) {
    if (!merged.empty() && merged.back().first == d.first) {
      AddTo(merged.back().second, d.second);
    } else {
      merged.push_back(std::move(d));
    }
  }
  days = std::move(merged);
}

// Adds the row of `date` to `days` (in the order rows come; Settle after).
void AddDay(Days& days, const std::string& date, const Sums& sums) {
  if (!days.empty() && days.back().first == date) {
    AddTo(days.back().second, sums);
  } else {
    days.emplace_back(date, sums);
  }
}

// `more` added into `into`, both settled.
void AddDays(Days& into, const Days& more) {
  Days out;
  out.reserve(into.size() + more.size());
  std::merge(into.begin(), into.end(), more.begin(), more.end(), std::back_inserter(out),
             [](const auto& a, const auto& b) { return a.first < b.first; });
  into.clear();
  for (auto& d : out) AddDay(into, d.first, d.second);
}
using PairKey = std::pair<std::string, std::string>;  // employee, concept

// The records of one batch read in their number's order, a run of one
// employee and concept at a time (the library writes each employee's
// records of a concept one after the other). A cursor: the rows come in
// blocks, so that two batches can be read side by side on one connection.
class PairReader {
 public:
  bool Open(Connection& db, const BatchKey& key, ErrorState& err) {
    st_ = db.Prepare("SELECT EMPLEADO, CONCEPTO, FECHA, CANTIDAD, VALOR FROM NVN WHERE 1 = 1" +
                         KeyAt(db, 1) + " ORDER BY CONSECUTIVO",
                     StatementKind::kBuiltQuery, err);
    if (!st_ || !st_->Run(BatchValues(key), err)) return false;
    return Advance(err);
  }
  bool done() const { return done_; }
  // The next run: its pair and its days. False on a database error.
  bool Next(PairKey& pair, Days& days, ErrorState& err) {
    pair = PairKey{employee_, concept_code_};
    days.clear();
    while (!done_ && employee_ == pair.first && concept_code_ == pair.second) {
      AddDay(days, date_, Sums{quantity_, value_, 1});
      if (!Advance(err)) return false;
    }
    Settle(days);
    return true;
  }

 private:
  bool Advance(ErrorState& err) {
    if (!st_->Step(err)) {
      done_ = true;
      return err.ok();
    }
    employee_ = TextOf(st_->Column(0));
    concept_code_ = TextOf(st_->Column(1));
    date_ = TextOf(st_->Column(2));
    quantity_ = RealOf(st_->Column(3));
    value_ = RealOf(st_->Column(4));
    return true;
  }

  std::unique_ptr<Statement> st_;
  bool done_ = false;
  std::string employee_, concept_code_, date_;
  double quantity_ = 0, value_ = 0;
};

std::uint64_t PairHash(const PairKey& k) {
  std::uint64_t h = 14695981039346656037ull;
  for (const std::string* s : {&k.first, &k.second}) {
    for (unsigned char c : *s) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0x1Fu) * 1099511628211ull;
  }
  return h;
}

bool Alike(double a, double b) { return std::abs(a - b) <= 1e-9; }

// The lines of one pair whose paid and due differ.
void CompareDays(const PairKey& pair, const Days& paid, const Days& due,
                 std::vector<CorrectionLine>& out) {
  auto add = [&](const std::string& date, const Sums& p, const Sums& d) {
    if (Alike(p.quantity, d.quantity) && Alike(p.value, d.value)) return;
    CorrectionLine l;
    l.employee = pair.first;
    l.concept_code = pair.second;
    l.date = date;
    l.paid_quantity = p.quantity;
    l.paid_value = p.value;
    l.paid_records = p.records;
    l.due_quantity = d.quantity;
    l.due_value = d.value;
    l.due_records = d.records;
    out.push_back(std::move(l));
  };
  auto p = paid.begin();
  auto d = due.begin();
  while (p != paid.end() || d != due.end()) {
    if (d == due.end() || (p != paid.end() && p->first < d->first)) {
      add(p->first, p->second, Sums{});
      ++p;
    } else if (p == paid.end() || d->first < p->first) {
      add(d->first, Sums{}, d->second);
      ++d;
    } else {
      add(p->first, p->second, d->second);
      ++p;
      ++d;
    }
  }
}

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
    result_.run = RunGeneration(s_, entry_, options);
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
    // What the generation writes is taken away again by going back to
    // this savepoint, so that its pages are never written to the database
    // (a commit would write them all, then their deletion); where the
    // engine's way is to delete them instead, none is taken (CorrectionWay).
    if (WayOf(db).savepoint && !db.ExecuteScript("SAVEPOINT " + std::string(kComputed), e))
      return false;
    return true;
  }

  // Inside the transaction, the generation done: the differences.
  bool After(Session& s, ErrorState& e) {
    Connection& db = s.db();
    std::int64_t computed = 0;
    if (!CountBatch(db, scratch_, computed, e)) {
      e.text = "cannot count the records computed: " + ErrorText(e);
      return false;
    }
    const std::int64_t attempted = std::int64_t{s.GLO().NUMERO} - numero_before_;
    if (computed != attempted) {
      e.text = "the database refused " + std::to_string(attempted - computed) + " of the " +
               std::to_string(attempted) +
               " records the generation computed (the log's Error lines say why): what is "
               "due is not known; nothing was corrected";
      e.driver_text.clear();
      return false;
    }
    bool merged = false;
    const CorrectionWay way = WayOf(db);
    if (!Merge(db, merged, e) || (!merged && (!Differences(db, e) || !ReadLines(db, e))) ||
        (way.savepoint && !BackToSavepoint(s, e)) ||
        ((merged || way.savepoint) && !StoreLines(db, e))) {
      e.text = "cannot compare what was paid with what is due: " + ErrorText(e);
      return false;
    }
    result_.written = static_cast<std::int64_t>(result_.lines.size());
    for (const CorrectionLine& l : result_.lines) written_value_ += l.value();
    if (result_.written > 0 && !TargetAsItIsNow(db, e)) return false;
    if (result_.written > 0) {
      result_.first_number = last_number_ + 1;
      result_.last_number = last_number_ + static_cast<double>(result_.written);
    }
    if (!request_.dry_run && result_.written > 0 && !Write(s, e)) {
      e.text = "cannot write the corrections: " + ErrorText(e);
      return false;
    }
    std::int64_t deleted = 0;
    double value = 0;
    if (!way.savepoint && !request_.dry_run && !DeleteBatch(db, scratch_, deleted, value, e)) {
      e.text = "cannot take away the records computed: " + ErrorText(e);
      return false;
    }
    if (!way.dropped_at_commit &&
        !db.ExecuteScript("DROP TABLE temp." + std::string(kDifferences), e))
      return false;
    return true;
  }

  // The table of differences: per employee, concept and date, what was
  // paid (the batch and its corrections) and what is due (the records just
  // computed), where they differ.
  // Back to the savepoint taken before the generation (CorrectionWay), which
  // takes its records (and anything the comparison stored) away; the run's
  // log lines are kept, written again after it.
  bool BackToSavepoint(Session& s, ErrorState& e) {
    Connection& db = s.db();
    std::vector<std::string> lines, employees;
    const std::string name(kComputed);
    return ReadRunLog(db, s.run_id(), lines, employees, e) &&
           db.ExecuteScript("ROLLBACK TO " + name + "; RELEASE " + name, e) &&
           KeepRunLog(db, s.run_id(), lines, employees, e);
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

  // The comparison read side by side in the program: the batch corrected
  // and the records computed, each in its numbers' order (no sort), a run
  // of one employee and concept at a time from each in turn; a run whose
  // pair the other side has not reached yet waits. The runs come in the
  // same order from both whenever the generation meets the employees in
  // the same order, so little waits. `merged` false (nothing kept) when a
  // pair comes in two runs of one batch, or too much waits: the database
  // then compares (Differences).
  bool Merge(Connection& db, bool& merged, ErrorState& e) {
    merged = false;
    result_.lines.clear();
    // Where the engine cannot stream two queries side by side (CorrectionWay),
    // the server compares, holding nothing but the differences here.
    if (request_.most_waiting <= 0 || !WayOf(db).merge_here) return true;
    // What the corrections already written paid, per pair.
    std::map<PairKey, Days> extra;
    {
      std::vector<Value> params;
      AddKey(params, request_.corrected);
      params.emplace_back(CorrectionRemark(request_.corrected));
      std::unique_ptr<Statement> st = db.Prepare(
          "SELECT n.EMPLEADO, n.CONCEPTO, n.FECHA, n.CANTIDAD, n.VALOR FROM (SELECT DISTINCT "
          "TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO FROM CORR WHERE 1 = 1" +
              KeyAt(db, 1, {}, kCorrectedColumns) +
              ") c JOIN NVN n ON n.TIPO_NOM = c.TIPO_NOM AND n.CLASE_NOM = c.CLASE_NOM AND "
              "n.ANO = c.ANO AND n.MES = c.MES AND n.PRD = c.PRD AND n.ENVIO = c.ENVIO WHERE "
              "n.OBSERVACION = " + db.Placeholder(7),
          StatementKind::kBuiltQuery, e);
      if (!st || !st->Run(params, e)) return false;
      while (st->Step(e)) {
        AddDay(extra[{TextOf(st->Column(0)), TextOf(st->Column(1))}], TextOf(st->Column(2)),
               Sums{RealOf(st->Column(3)), RealOf(st->Column(4)), 1});
      }
      if (!e.ok()) return false;
      for (auto& [pair, days] : extra) Settle(days);
    }
    PairReader paid_side, due_side;
    if (!paid_side.Open(db, request_.corrected, e) || !due_side.Open(db, scratch_, e))
      return false;
    std::map<PairKey, Days> waiting_paid, waiting_due;
    std::int64_t waiting = 0;
    std::vector<std::uint64_t> seen_paid, seen_due;
    auto count = [](const Days& days) {
      std::int64_t n = 0;
      for (const auto& [date, sums] : days) n += sums.records;
      return n;
    };
    // Paid: the batch's and the corrections' of the pair.
    auto settle = [&](const PairKey& pair, Days paid, const Days& due) {
      if (auto it = extra.find(pair); it != extra.end()) {
        AddDays(paid, it->second);
        extra.erase(it);
      }
      CompareDays(pair, paid, due, result_.lines);
    };
    PairKey pair;
    Days days;
    while (!paid_side.done() || !due_side.done()) {
      if (!paid_side.done()) {
        if (!paid_side.Next(pair, days, e)) return false;
        seen_paid.push_back(PairHash(pair));
        if (auto it = waiting_due.find(pair); it != waiting_due.end()) {
          waiting -= count(it->second);
          settle(pair, std::move(days), it->second);
          waiting_due.erase(it);
        } else {
          waiting += count(days);
          waiting_paid.emplace(pair, std::move(days));
        }
      }
      if (!due_side.done()) {
        if (!due_side.Next(pair, days, e)) return false;
        seen_due.push_back(PairHash(pair));
        if (auto it = waiting_paid.find(pair); it != waiting_paid.end()) {
          waiting -= count(it->second);
          settle(pair, std::move(it->second), days);
          waiting_paid.erase(it);
        } else {
          waiting += count(days);
          waiting_due.emplace(pair, std::move(days));
        }
      }
      if (waiting > request_.most_waiting) {
        result_.lines.clear();
        return true;
      }
    }
    for (auto& [p, d] : waiting_paid) settle(p, std::move(d), Days{});
    for (auto& [p, d] : waiting_due) settle(p, Days{}, d);
    for (auto& [p, d] : extra) CompareDays(p, d, Days{}, result_.lines);
    // A pair in two runs of one batch was compared run by run: the
    // database compares it whole instead.
    for (std::vector<std::uint64_t>* seen : {&seen_paid, &seen_due}) {
      std::sort(seen->begin(), seen->end());
      if (std::adjacent_find(seen->begin(), seen->end()) != seen->end()) {
        result_.lines.clear();
        return true;
      }
    }
    std::sort(result_.lines.begin(), result_.lines.end(),
              [](const CorrectionLine& a, const CorrectionLine& b) {
                return std::tie(a.employee, a.concept_code, a.date) <
                       std::tie(b.employee, b.concept_code, b.date);
              });
    merged = true;
    return true;
  }

  // The lines compared in the program into the table of differences.
  bool StoreLines(Connection& db, ErrorState& e) {
    std::string values;
    for (int i = 1; i <= 9; ++i) values += std::string(i > 1 ? ", " : "") + db.Placeholder(i);
    std::unique_ptr<Statement> st = db.Prepare(
        "INSERT INTO " + std::string(kDifferences) + " VALUES (" + values + ")", e);
    if (!st) return false;
    for (const CorrectionLine& l : result_.lines) {
      const Value row[] = {Value{l.employee},
                           Value{l.concept_code},
                           Value{l.date},
                           Value{l.paid_quantity},
                           Value{l.paid_value},
                           Value{l.due_quantity},
                           Value{l.due_value},
                           Value{static_cast<double>(l.paid_records)},
                           Value{static_cast<double>(l.due_records)}};
      if (!st->Run(row, e)) return false;
      while (st->Step(e)) {
      }
      if (!e.ok()) return false;
    }
    return true;
  }

  // The database's comparison, for what the program's cannot take: per
  // employee, concept and date, grouped.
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

  bool ReadLines(Connection& db, ErrorState& e) {
    std::unique_ptr<Statement> st = db.Prepare(
        "SELECT EMPLEADO, CONCEPTO, FECHA, CANT_PAGADA, VALOR_PAGADO, CANT_DEBIDA, "
        "VALOR_DEBIDO, REG_PAGADOS, REG_DEBIDOS FROM " + std::string(kDifferences) +
            " ORDER BY EMPLEADO, CONCEPTO, FECHA",
        StatementKind::kBuiltScan, e);
    if (!st || !st->Run({}, e)) return false;
    while (st->Step(e)) {
      CorrectionLine l;
      l.employee = TextOf(st->Column(0));
      l.concept_code = TextOf(st->Column(1));
      l.date = TextOf(st->Column(2));
      l.paid_quantity = RealOf(st->Column(3));
      l.paid_value = RealOf(st->Column(4));
      l.due_quantity = RealOf(st->Column(5));
      l.due_value = RealOf(st->Column(6));
      l.paid_records = IntOf(st->Column(7));
      l.due_records = IntOf(st->Column(8));
      result_.lines.push_back(std::move(l));
    }
    return e.ok();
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
      employee += ", COALESCE(e." + std::string(c) + ", (SELECT o." + std::string(c) +
                  " FROM NVN o WHERE o.EMPLEADO = d.EMPLEADO" + KeyAt(db, 9, "o.") +
                  " ORDER BY o.CONSECUTIVO LIMIT 1), '')";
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
