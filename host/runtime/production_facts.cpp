/*
 * Gathers from the database and the service library what a batch's period offers its concepts, for
 * a report to explain the result. The steps feed one another: the period gives the date window,
 * the master rows give concept codes, CPT filters them, their variables give novelty codes, and
 * those codes with the index and window select the rows counted. Lookups in the service library
 * use single-byte text, while the facts and the query parameters are UTF-8.
 */
#include "host/runtime/production_facts.h"

#include <algorithm>
#include <memory>
#include <set>

#include "contracts/text.h"
#include "host/data/text_codec.h"
#include "host/db/value_cast.h"

namespace zorve::host {

namespace {

// Novelty codes and the index are cut to the run's 20-character fields.
constexpr std::size_t kCodeChars = 20;

// The cut is made before the conversion, so the limit counts characters: 20 accented letters stay
// whole although they take 40 bytes in UTF-8.
std::string Cut(std::string_view single_byte) {
  return Cp1252ToUtf8(single_byte.substr(0, std::min(single_byte.size(), kCodeChars)));
}

// The texts of the first column of `sql`.
bool QueryTexts(Connection& db, const std::string& sql,
                const std::vector<Value>& params, std::vector<std::string>& out,
                ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(sql, err);
  if (!st || !st->Run(params, err)) return false;
  out.clear();
  while (st->Step(err)) out.push_back(TextOf(st->Column(0)));
  return err.ok();
}

}  // namespace

// A digit must appear on at least one side of the point, and nothing may be left over. " -12.5 "
// passes with three digits, as do ".5" and "5."; "+", "." and a blank text have no digits, and
// "1,5" stops at the comma.
bool IsDecimalText(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::size_t i = 0, digits = 0;
  auto is_digit = [&] { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (is_digit()) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (is_digit()) ++i, ++digits;
  }
  return i == text.size() && digits > 0;
}

bool ReadProductionFacts(Connection& db, Services& services,
                         const BatchKey& batch, ProductionFacts& facts,
                         ErrorState& err) {
  facts = ProductionFacts{};
  const std::string p1 = db.Placeholder(1), p2 = db.Placeholder(2),
                    p3 = db.Placeholder(3), p4 = db.Placeholder(4),
                    p5 = db.Placeholder(5);
  // The period's window, found as the run finds its period.
  std::unique_ptr<Statement> period = db.Prepare(
      "SELECT FECHA_INICIO, FECHA_FIN FROM CPR WHERE TIPO_NOM = " + p1 +
          " AND CLASE_NOM = " + p2 + " AND ANO = " + p3 + " AND MES = " + p4 +
          " AND PRD = " + p5,
      err);
  const std::vector<Value> key = {
      Value{std::string(RTrim(batch.tipo))}, Value{std::string(RTrim(batch.clase))},
      Value{std::string(RTrim(batch.ano))},  Value{std::string(RTrim(batch.mes))},
      Value{std::string(RTrim(batch.prd))}};
  if (!period || !period->Run(key, err)) return false;
  // No row without an error is a success: the caller gets true and must look at `facts.read`.
  if (!period->Step(err)) return err.ok();
  // Ten characters keep the date and drop a time part: "2024-03-01 00:00:00" becomes "2024-03-01".
  facts.start = TextOf(period->Column(0)).substr(0, 10);
  facts.end = TextOf(period->Column(1)).substr(0, 10);
  while (period->Step(err)) {
  }
  if (!err.ok()) return false;

  // The concepts of the master rows that CPT holds (a code is its first
  // four characters, looked up without trailing blanks).
  std::vector<std::string> named;
  if (!QueryTexts(db, "SELECT DISTINCT CONCEPTO FROM MADJ", {}, named, err))
    return false;
  std::set<std::string> codes;
  for (const std::string& c : named) {
    // Converted first so that the four-character cut cannot split a UTF-8 sequence. "A1" and "A1
    // " end up as one code in the set.
    const std::string single = Utf8ToCp1252(c);
    codes.insert(std::string(RTrim(single.substr(0, std::min<std::size_t>(4, single.size())))));
  }
  std::unique_ptr<Statement> in_cpt =
      db.Prepare("SELECT 1 FROM CPT WHERE CODIGO = " + p1, err);
  if (!in_cpt) return false;
  std::set<std::string> novelty_codes;
  for (const std::string& code : codes) {
    const Value param{Cp1252ToUtf8(code)};
    if (!in_cpt->Run({&param, 1}, err)) return false;
    const bool exists = in_cpt->Step(err);
    // Reads to the end before the statement is run again for the next code, and lets a late error
    // show in `err`.
    while (in_cpt->Step(err)) {
    }
    if (!err.ok()) return false;
    if (!exists) continue;
    auto variable = [&](std::string_view name) {
      return services.VARCPTGEN(code, "No", "No", name, 0);
    };
    ConceptInput concept_input;
    concept_input.code = Cp1252ToUtf8(code);
    const std::string percentage = variable("Dtj:Porc");
    concept_input.percentage = Cp1252ToUtf8(percentage);
    concept_input.percentage_usable = IsDecimalText(percentage);
    facts.concepts.push_back(std::move(concept_input));
    // Case and trailing blanks do not matter here: "c " also selects the two-code form.
    if (AsciiUpper(RTrim(variable("Dtj:TipoTabla"))) == "C") {
      novelty_codes.insert(Cut(variable("Dtj:CodigoNVDJ1")));
      novelty_codes.insert(Cut(variable("Dtj:CodigoNVDJ2")));
    } else {
      novelty_codes.insert(Cut(variable("Dtj:CodigoNVDJ")));
    }
  }
  // The set has sorted the codes and dropped duplicates, so a novelty code shared by two concepts
  // is queried once and its rows are not added twice.
  facts.codes.assign(novelty_codes.begin(), novelty_codes.end());
  facts.index = Cut(services.LEERVSV("NVDJ:INDICESTRUC", 0,
                                     "Indice de Estructura Administrativa",
                                     "Alfanumerica", ""));

  std::unique_ptr<Statement> rows = db.Prepare(
      "SELECT COUNT(*) FROM NVDJ WHERE INDICE = " + p1 + " AND CODIGO = " + p2 +
          " AND FECHA >= " + p3 + " AND FECHA <= " + p4,
      err);
  if (!rows) return false;
  for (const std::string& code : facts.codes) {
    const Value params[] = {Value{facts.index}, Value{code}, Value{facts.start},
                            Value{facts.end}};
    if (!rows->Run(params, err)) return false;
    if (rows->Step(err)) {
      facts.rows += IntOf(rows->Column(0));
    }
    while (rows->Step(err)) {
    }
    if (!err.ok()) return false;
  }
  // Set last, so a failure in any step above leaves it false even when other facts are already
  // filled in.
  facts.read = true;
  return true;
}

}  // namespace zorve::host
