/*
 * Builds one employee's paid and due figures for each batch that a batch of corrections corrects.
 * ExplainCorrection takes those batches in turn: it points the session's globals at one, has
 * ExplainEmployee compute it, and reads the paid records through the inside_run hook given to that
 * call. Both sides meet in one map keyed by concept and date, filled first by ReadPaid and then
 * from the computed records. The map is then moved into the period's lines and totals, so nothing
 * carries over from one period to the next.
 */
#include "host/runtime/explain/correction_explanation.h"

#include <map>
#include <memory>
#include <utility>

#include "contracts/text.h"
#include "host/data/text_codec.h"
#include "host/db/value_cast.h"
#include "host/runtime/correction/correction.h"

namespace zorve::host {

namespace {

// The key's values fill placeholders 1 to 6, so it is called on an empty list and whatever is
// appended next is placeholder 7.
void AddKey(std::vector<Value>& params, const BatchKey& k) {
  for (Value& v : BatchValues(k)) params.push_back(std::move(v));
}

void AddTo(CorrectedFigures& f, double quantity, double value) {
  ++f.records;
  f.quantity += quantity;
  f.value += value;
}

void AddTo(CorrectedFigures& f, const CorrectedFigures& more) {
  f.records += more.records;
  f.quantity += more.quantity;
  f.value += more.value;
}

using Lines = std::map<std::pair<std::string, std::string>, CorrectedLine>;

// Finds the line or makes one with zero figures, so a pair seen on one side only still gets a
// line. The reference stays good while other lines are added, as a map does not move its elements.
CorrectedLine& LineOf(Lines& lines, const std::string& concept_code, const std::string& date) {
  CorrectedLine& l = lines[{concept_code, date}];
  l.concept_code = concept_code;
  l.date = date;
  return l;
}

// The employee's records of `key` (those whose remark is `remark`, when
// given), each added to its line's figures that `pick` chooses.
template <typename Pick>
bool ReadInto(Connection& db, const BatchKey& key, const std::string& code,
              const std::string* remark, Lines& lines, Pick pick, ErrorState& err) {
  std::vector<Value> params;
  AddKey(params, key);
  params.emplace_back(std::string(RTrim(code)));
  std::string sql = "SELECT CONCEPTO, FECHA, CANTIDAD, VALOR FROM NVN" + BatchCondition(db) +
                    " AND EMPLEADO = " + db.Placeholder(7);
  // The remark is placeholder 8, so it must be appended after the employee's code.
  if (remark) {
    sql += " AND OBSERVACION = " + db.Placeholder(8);
    params.emplace_back(*remark);
  }
  std::unique_ptr<Statement> st = db.Prepare(sql, err);
  if (!st || !st->Run(params, err)) return false;
  while (st->Step(err)) {
    // Blanks after the concept and anything after the date's tenth character are dropped, so
    // 2026-11-15 00:00:00 and 2026-11-15 add to the same line.
    CorrectedLine& l = LineOf(lines, std::string(RTrim(TextOf(st->Column(0)))),
                              TextOf(st->Column(1)).substr(0, 10));
    AddTo(pick(l), RealOf(st->Column(2)), RealOf(st->Column(3)));
  }
  // Step gives false both at the last row and on a failure; only err tells them apart.
  return err.ok();
}

// What was paid to the employee for `corrected`: the closed batch, and
// each correction of it (the batches CORR lists, records whose remark
// names it), this batch's apart.
bool ReadPaid(Connection& db, const BatchKey& corrected, const BatchKey& self,
              const std::string& code, Lines& lines, ErrorState& err) {
  if (!ReadInto(db, corrected, code, nullptr, lines,
                [](CorrectedLine& l) -> CorrectedFigures& { return l.closed; }, err))
    return false;
  std::vector<BatchKey> targets;
  {
    std::vector<Value> params;
    // The corrected batch is the condition here and the batches written to are the answer, the
    // reverse of BatchesCorrected. Without DISTINCT, a batch that CORR lists in several rows would
    // be read, and its records added, once for each.
    AddKey(params, corrected);
    std::unique_ptr<Statement> st = db.Prepare(
        "SELECT DISTINCT ANO, MES, PRD, ENVIO FROM CORR WHERE 1 = 1" +
            KeyConditionAt(db, 1, {}, kCorrectedColumns) + " ORDER BY ANO, MES, PRD, ENVIO",
        err);
    if (!st || !st->Run(params, err)) return false;
    while (st->Step(err))
      targets.push_back(BatchKey{corrected.tipo, corrected.clase, TextOf(st->Column(0)),
                                 TextOf(st->Column(1)), TextOf(st->Column(2)),
                                 TextOf(st->Column(3))});
    if (!err.ok()) return false;
  }
  const std::string remark = CorrectionRemark(corrected);
  for (const BatchKey& t : targets) {
    // Corrections held by the batch being explained go to `here`, those of other batches to
    // `elsewhere`; each target is one or the other, so no record counts in both.
    const bool here = SameBatch(t, self);
    if (!ReadInto(db, t, code, &remark, lines,
                  [here](CorrectedLine& l) -> CorrectedFigures& {
                    return here ? l.here : l.elsewhere;
                  },
                  err))
      return false;
  }
  return true;
}

void SetBatch(Globals& g, const BatchKey& k) {
  g.TIPO_NOM = std::string_view(Utf8ToCp1252(k.tipo));
  g.CLASE_NOM = std::string_view(Utf8ToCp1252(k.clase));
  g.ANO = std::string_view(Utf8ToCp1252(k.ano));
  g.MES = std::string_view(Utf8ToCp1252(k.mes));
  g.PRD = std::string_view(Utf8ToCp1252(k.prd));
  g.ENVIO = std::string_view(Utf8ToCp1252(k.envio));
}

}  // namespace

std::string BatchTitle(const BatchKey& k) {
  return std::string(RTrim(k.tipo)) + "/" + std::string(RTrim(k.clase)) + " " +
         std::string(RTrim(k.ano)) + "-" + std::string(RTrim(k.mes)) + " period " +
         std::string(RTrim(k.prd)) + ", batch " + std::string(RTrim(k.envio));
}

bool BatchesCorrected(Connection& db, const BatchKey& batch, std::vector<BatchKey>& corrected,
                      ErrorState& err) {
  corrected.clear();
  std::vector<Value> params;
  AddKey(params, batch);
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT DISTINCT CORR_ANO, CORR_MES, CORR_PRD, CORR_ENVIO FROM CORR WHERE 1 = 1" +
          KeyConditionAt(db, 1) + " ORDER BY CORR_ANO, CORR_MES, CORR_PRD, CORR_ENVIO",
      err);
  if (!st || !st->Run(params, err)) return false;
  while (st->Step(err))
    corrected.push_back(BatchKey{batch.tipo, batch.clase, TextOf(st->Column(0)),
                                 TextOf(st->Column(1)), TextOf(st->Column(2)),
                                 TextOf(st->Column(3))});
  return err.ok();
}

bool ExplainCorrection(Session& session, void (*entry)(), const std::string& code,
                       const std::string& library, const BatchKey& batch,
                       const std::vector<BatchKey>& corrected, CorrectionExplanation& out,
                       ErrorState& err, const ExplainOptions& options) {
  out = CorrectionExplanation{};
  out.batch = batch;
  out.employee = std::string(RTrim(code));
  for (const BatchKey& k : corrected) {
    CorrectedPeriodExplanation p;
    p.corrected = k;
    p.remark = CorrectionRemark(k);
    Lines lines;
    bool read = false;
    ExplainOptions o = options;
    // The caller's own hook still runs, and first; when it refuses, nothing paid is read. `read`
    // is set before the reading, so the fallback below is only for a run that never got this far.
    o.inside_run = [&](Session& s, ErrorState& e) {
      if (options.inside_run && !options.inside_run(s, e)) return false;
      read = true;
      return ReadPaid(s.db(), k, batch, code, lines, e);
    };
    SetBatch(session.GLO(), k);
    if (!ExplainEmployee(session, entry, code, library, p.explained, err, o)) return false;
    // A failed run keeps its period, without lines or totals, as the last one; the result is true
    // because the failure is told in p.explained.run.
    if (p.explained.ran && p.explained.run.outcome == RunOutcome::kFailed) {
      out.periods.push_back(std::move(p));
      return true;
    }
    // Not in EMP: nothing ran, nothing is due; what was paid is read alone.
    if (!read && !ReadPaid(session.db(), k, batch, code, lines, err)) return false;
    // Records with an error count as nothing due. The others join a paid line only where concept
    // and date are the same text. With closed 100, elsewhere 20, here 5 and due 130, left_value
    // gives 5.
    for (const WatchedRecord& r : p.explained.explanation.records)
      if (r.error.empty()) AddTo(LineOf(lines, r.concept_code, r.date).due, r.quantity, r.value);
    // The map's order gives the lines by concept, then date. Each line is added to the totals
    // before it is moved out.
    for (auto& [key, l] : lines) {
      AddTo(p.closed, l.closed);
      AddTo(p.elsewhere, l.elsewhere);
      AddTo(p.here, l.here);
      AddTo(p.due, l.due);
      p.lines.push_back(std::move(l));
    }
    out.periods.push_back(std::move(p));
  }
  SetBatch(session.GLO(), batch);
  return true;
}

}  // namespace zorve::host
