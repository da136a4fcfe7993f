/*
 * Reads how a batch takes part in corrections, in both directions, and renders the result as HTML.
 * ReadCorrectionSection first finds the batches this one corrects, then reads each one's totals
 * and its figures per concept and employee through ReadFigures, and last the corrections written
 * against this batch. The records of a correction are recognised by the remark that
 * CorrectionRemark makes from the corrected batch. CorrectionHtml works from the filled section
 * alone and needs no connection.
 */
#include "host/report/correction_section.h"

#include <map>
#include <memory>

#include <fmt/core.h>

#include "host/db/value_cast.h"
#include "host/report/html_text.h"
#include "host/report/number_grouping.h"
#include "host/runtime/correction/correction.h"

namespace zorve::host {

namespace {

// Gives the conditions that pin a whole batch key, numbered from `first`. They are appended
// straight after a finished condition, which is why queries without one of their own start with 1
// = 1. A key takes six placeholders, so the next free one is `first` + 6.
std::string Params(const Connection& db, int first, const char* const* columns,
                   std::string_view prefix = {}) {
  return KeyConditionAt(db, first, prefix, columns);
}

constexpr const auto& kCorrected = kCorrectedColumns;

// Values pair with placeholders by position, so BatchValues must keep the order of the columns
// passed to Params.
void Add(std::vector<Value>& v, const BatchKey& k) {
  for (Value& x : BatchValues(k)) v.push_back(std::move(x));
}

std::string KeyText(const BatchKey& k) { return BatchText(k); }

// Per employee and concept of this batch's corrections of `c`: paid
// (the batch corrected and its corrections in other batches) and this
// batch's difference.
bool ReadFigures(Connection& db, const BatchKey& self, CorrectedBatch& c, ErrorState& err) {
  // P is what was paid, D this batch's difference, and R marks this batch's own rows. The first
  // arm reads this batch, the second the closed batch, the third corrections of it in other
  // batches; HAVING then keeps the pairs of employee and concept that this batch touches. DISTINCT
  // matters: CORR has a row per entry, so a batch written by two entries would otherwise be joined
  // twice and its paid values doubled. The NOT leaves out this batch, whose records are already in
  // the first arm.
  const std::string sql =
      "SELECT EMPLEADO, CONCEPTO, SUM(P), SUM(D), SUM(R) FROM ("
      "SELECT EMPLEADO, CONCEPTO, 0 * VALOR AS P, VALOR AS D, 1 AS R FROM NVN WHERE "
      "OBSERVACION = " + db.Placeholder(13) + Params(db, 1, kBatchColumns) +
      " UNION ALL SELECT EMPLEADO, CONCEPTO, VALOR, 0 * VALOR, 0 FROM NVN WHERE 1 = 1" +
      Params(db, 7, kBatchColumns) +
      " UNION ALL SELECT n.EMPLEADO, n.CONCEPTO, n.VALOR, 0 * n.VALOR, 0 FROM (SELECT DISTINCT "
      "TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO FROM CORR WHERE 1 = 1" +
      Params(db, 7, kCorrected) +
      ") t JOIN NVN n ON n.TIPO_NOM = t.TIPO_NOM AND n.CLASE_NOM = t.CLASE_NOM AND n.ANO = "
      "t.ANO AND n.MES = t.MES AND n.PRD = t.PRD AND n.ENVIO = t.ENVIO WHERE n.OBSERVACION = " +
      db.Placeholder(13) + " AND NOT (t.ANO = " + db.Placeholder(3) + " AND t.MES = " +
      db.Placeholder(4) + " AND t.PRD = " + db.Placeholder(5) + " AND t.ENVIO = " +
      db.Placeholder(6) + ")) d GROUP BY EMPLEADO, CONCEPTO HAVING SUM(R) > 0 "
      "ORDER BY EMPLEADO, CONCEPTO";
  // The order is fixed by the numbers in the query: this batch is 1 to 6, the corrected batch 7 to
  // 12, the remark 13. Numbers used in more than one arm are bound once.
  std::vector<Value> params;
  Add(params, self);
  Add(params, c.batch);
  params.emplace_back(CorrectionRemark(c.batch));
  std::unique_ptr<Statement> st = db.Prepare(sql, StatementKind::kBuiltScan, err);
  if (!st || !st->Run(params, err)) return false;
  // Rows arrive sorted by employee, so comparing with the last one added is enough to group them.
  // A concept recurs under many employees, so it is summed in a map, which also yields code order.
  std::map<std::string, CorrectionFigures> concepts;
  while (st->Step(err)) {
    const std::string employee = TextOf(st->Column(0));
    const std::string concept_code = TextOf(st->Column(1));
    const double paid = RealOf(st->Column(2)), difference = RealOf(st->Column(3));
    if (c.employees.empty() || c.employees.back().key != employee)
      c.employees.push_back({employee, 0, 0});
    c.employees.back().paid += paid;
    // With 100 paid by the closed batch, 20 by another correction and -30 here, paid is 120 and
    // due is 90.
    c.employees.back().due += paid + difference;
    CorrectionFigures& k = concepts[concept_code];
    k.key = concept_code;
    k.paid += paid;
    k.due += paid + difference;
  }
  for (auto& [code, f] : concepts) c.concepts.push_back(f);
  // The loop ends both after the last row and on an error; only `err` tells them apart.
  return err.ok();
}

}  // namespace

// The section is emptied first and filled as rows are read, so after a false return it may hold
// part of the data and must not be shown.
bool ReadCorrectionSection(Connection& db, const BatchKey& key, CorrectionSection& section,
                           ErrorState& err) {
  section = CorrectionSection{};
  std::vector<Value> params;
  Add(params, key);
  {
    std::unique_ptr<Statement> st = db.Prepare(
        "SELECT CORR_ANO, CORR_MES, CORR_PRD, CORR_ENVIO, EJECUCION FROM CORR WHERE 1 = 1" +
            Params(db, 1, kBatchColumns) +
            " ORDER BY CORR_ANO, CORR_MES, CORR_PRD, CORR_ENVIO, EJECUCION",
        err);
    if (!st || !st->Run(params, err)) return false;
    while (st->Step(err)) {
      // Type and class come from this batch's key: a correction is taken to share them with the
      // batch it corrects, and only the other four parts are read.
      BatchKey k{key.tipo, key.clase, TextOf(st->Column(0)), TextOf(st->Column(1)),
                 TextOf(st->Column(2)), TextOf(st->Column(3))};
      // The sort puts a batch's entries next to each other, so entries 4 and 7 for one batch make
      // one element holding both.
      if (section.corrects.empty() || !SameBatch(section.corrects.back().batch, k))
        section.corrects.push_back({k, {}, 0, 0, 0, {}, {}});
      section.corrects.back().entries.push_back(IntOf(st->Column(4)));
    }
    if (!err.ok()) return false;
  }
  for (CorrectedBatch& c : section.corrects) {
    std::vector<Value> p;
    Add(p, key);
    p.emplace_back(CorrectionRemark(c.batch));
    // Recovered values keep their minus sign: records of 50 and -20 give up 50 and down -20, and
    // the page gets the difference 30 by adding them.
    std::unique_ptr<Statement> st = db.Prepare(
        "SELECT COUNT(*), SUM(CASE WHEN VALOR > 0 THEN VALOR ELSE 0 END), SUM(CASE WHEN VALOR "
        "< 0 THEN VALOR ELSE 0 END) FROM NVN WHERE OBSERVACION = " + db.Placeholder(7) +
            Params(db, 1, kBatchColumns),
        err);
    if (!st || !st->Run(p, err)) return false;
    if (st->Step(err)) {
      c.records = IntOf(st->Column(0));
      c.up = RealOf(st->Column(1));
      c.down = RealOf(st->Column(2));
    }
    // Runs the statement to its end, so that an error after the first row still reaches the check
    // below.
    while (st->Step(err)) {
    }
    if (!err.ok() || !ReadFigures(db, key, c, err)) return false;
  }
  // The same key is now matched against the corrected columns, which turns the question round: who
  // corrects this batch. `params` still holds just that key.
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT ANO, MES, PRD, ENVIO, EJECUCION, REGISTROS, VALOR, DESDE, HASTA FROM CORR WHERE "
      "1 = 1" + Params(db, 1, kCorrected) + " ORDER BY EJECUCION",
      err);
  if (!st || !st->Run(params, err)) return false;
  while (st->Step(err)) {
    CorrectionWritten w;
    w.into = BatchKey{key.tipo, key.clase, TextOf(st->Column(0)), TextOf(st->Column(1)),
                      TextOf(st->Column(2)), TextOf(st->Column(3))};
    w.entry = IntOf(st->Column(4));
    w.records = IntOf(st->Column(5));
    w.value = RealOf(st->Column(6));
    w.first = RealOf(st->Column(7));
    w.last = RealOf(st->Column(8));
    section.corrected_by.push_back(std::move(w));
  }
  return err.ok();
}

std::string CorrectionHtml(const CorrectionSection& s) {
  if (s.empty()) return {};
  std::string out = "<section id=\"corrections\"><h2>Corrections</h2>";
  // Only the key is escaped; `id` and `head` go in as they are, so pass literals. The head is
  // repeated as each cell's label.
  auto table = [](const char* id, const char* head, const std::vector<CorrectionFigures>& rows) {
    std::string t = std::string("<div class=\"scroll\"><table id=\"") + id +
                    "\"><thead><tr><th class=\"c\">" + head +
                    "</th><th class=\"n\">Paid</th><th class=\"n\">Due now</th><th "
                    "class=\"n\">Difference</th></tr></thead><tbody>";
    for (const CorrectionFigures& f : rows) {
      t += "<tr><td class=\"c\" data-label=\"" + std::string(head) + "\">" + HtmlEscape(f.key) +
           "</td><td class=\"n\" data-label=\"Paid\">" + GroupedNumber(f.paid) +
           "</td><td class=\"n\" data-label=\"Due now\">" + GroupedNumber(f.due) +
           "</td><td class=\"n\" data-label=\"Difference\">" + GroupedNumber(f.difference()) +
           "</td></tr>";
    }
    return t + "</tbody></table></div>";
  };
  for (const CorrectedBatch& c : s.corrects) {
    std::string entries;
    for (std::int64_t e : c.entries) entries += (entries.empty() ? "" : ", ") + std::to_string(e);
    // Adding is right here, since the recovered sum is zero or negative.
    out += "<p class=\"answer\">This batch corrects batch " + HtmlEscape(KeyText(c.batch)) +
           ", closed (correct entr" + (c.entries.size() == 1 ? "y " : "ies ") + entries +
           "): " + GroupedCount(c.records) + " records, paid up " + GroupedNumber(c.up) +
           ", recovered " + GroupedNumber(c.down) + ", difference " +
           GroupedNumber(c.up + c.down) + ".</p>";
    out += "<h3>Per concept</h3>" + table("correction-concepts", "Concept", c.concepts);
    out += "<h3>Per employee</h3>" + table("correction-employees", "Employee", c.employees);
  }
  // Independent of the block above: a batch can both correct others and be corrected itself.
  if (!s.corrected_by.empty()) {
    out += "<p>This batch has corrections written since it was closed:</p><div "
           "class=\"scroll\"><table id=\"corrected-by\"><thead><tr><th class=\"c\">Written "
           "to</th><th class=\"n\">Entry</th><th class=\"n\">Records</th><th "
           "class=\"n\">Numbers</th><th class=\"n\">Value</th></tr></thead><tbody>";
    for (const CorrectionWritten& w : s.corrected_by) {
      out += "<tr><td class=\"c\" data-label=\"Written to\">" + HtmlEscape(KeyText(w.into)) +
             "</td><td class=\"n\" data-label=\"Entry\">" + std::to_string(w.entry) +
             "</td><td class=\"n\" data-label=\"Records\">" + GroupedCount(w.records) +
             "</td><td class=\"n\" data-label=\"Numbers\">" + GroupedNumber(w.first) + " to " +
             GroupedNumber(w.last) + "</td><td class=\"n\" data-label=\"Value\">" +
             GroupedNumber(w.value) + "</td></tr>";
    }
    out += "</tbody></table></div>";
  }
  return out + "</section>\n";
}

}  // namespace zorve::host
