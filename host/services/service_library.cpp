/*
 * Answers lookups of settings, concept variables and amounts from the database, and quotes text as
 * SQL literals. Settings go through one kept statement, run anew for each name that has no
 * override. Concept variables and amount rows are loaded whole into maps at the first lookup, and
 * later lookups use only the maps. Failures do not reach the caller as such: they are kept in
 * `last_error_`, and the lookup gives its default, an empty text or 0.
 */
#include "host/services/service_library.h"

#include <algorithm>
#include <charconv>

#include "contracts/records.h"
#include "host/data/text_codec.h"

namespace zorve::host {

namespace {

// Single-byte text of a column value (empty for NULL and numbers, which the
// schema keeps out of these text columns).
std::string TextOf(const Value& v) {
  const auto* s = std::get_if<std::string>(&v);
  return s ? Utf8ToCp1252(*s) : std::string();
}

// Text is read up to the first character that does not fit a number, with a point as decimal sign:
// "12.5" gives 12.5, "12,5" gives 12, "abc" gives 0. NULL gives 0 too.
double RealOf(const Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* w = std::get_if<std::int64_t>(&v)) {
    return static_cast<double>(*w);
  }
  double d = 0;
  if (const auto* s = std::get_if<std::string>(&v)) {
    std::from_chars(s->data(), s->data() + s->size(), d);
  }
  return d;
}

// Runs `stmt` to its end, so that it holds nothing of the database.
void Finish(Statement& stmt) {
  ErrorState ignored;
  while (stmt.Step(ignored)) {
  }
}

}  // namespace

ServiceLibrary::ServiceLibrary(Connection& db, Table& tim,
                               const SettingOverrides* overrides)
    : db_(db), tim_(tim), overrides_(overrides) {}

ServiceLibrary::~ServiceLibrary() = default;

std::string ServiceLibrary::LEERVSV(std::string_view name, std::uint8_t,
                                    std::string_view, std::string_view,
                                    std::string_view default_value) {
  if (overrides_ != nullptr) {
    const auto it = overrides_->find(name);
    if (it != overrides_->end()) return it->second;
  }
  // A failed Prepare leaves `setting_` null, so the next call tries again.
  if (!setting_) {
    setting_ = db_.Prepare(
        "SELECT VALOR FROM VSV WHERE NOMBRE = " + db_.Placeholder(1),
        last_error_);
    if (!setting_) return std::string(default_value);
  }
  const Value param{Cp1252ToUtf8(name)};
  // A separate state, so that a good read does not wipe an earlier failure from `last_error_`.
  ErrorState err;
  if (!setting_->Run({&param, 1}, err)) {
    last_error_ = err;
    return std::string(default_value);
  }
  if (!setting_->Step(err)) {
    if (!err.ok()) last_error_ = err;
    return std::string(default_value);
  }
  std::string value = TextOf(setting_->Column(0));
  Finish(*setting_);
  return value;
}

void ServiceLibrary::LoadConceptVariables() {
  // Set before reading, so a failed load is not repeated; lookups then see just the rows that
  // arrived.
  variables_loaded_ = true;
  ErrorState err;
  std::unique_ptr<Statement> stmt =
      db_.Prepare("SELECT CONCEPTO, NOMBRE, VALOR FROM VARCPT", err);
  if (!stmt || !stmt->Run({}, err)) {
    last_error_ = err;
    return;
  }
  while (stmt->Step(err)) {
    std::string key(RTrim(TextOf(stmt->Column(0))));
    // The separator keeps pairs apart: "AB" with "C" and "A" with "BC" would otherwise share a
    // key.
    key += '\n';
    key += TextOf(stmt->Column(1));
    variables_.insert_or_assign(std::move(key), TextOf(stmt->Column(2)));
  }
  if (!err.ok()) last_error_ = err;
}

std::string ServiceLibrary::VARCPTGEN(std::string_view concept_code,
                                      std::string_view, std::string_view,
                                      std::string_view variable,
                                      std::uint8_t) {
  if (!variables_loaded_) LoadConceptVariables();
  key_.assign(RTrim(concept_code));
  key_ += '\n';
  key_ += variable;
  const auto it = variables_.find(key_);
  // A variable stored as empty text looks the same to the caller as an undefined one.
  return it == variables_.end() ? std::string() : it->second;
}

std::string ServiceLibrary::FNSQLFMT(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '\'';
  for (char c : value) {
    // A quote inside the value is doubled so it does not end the literal: O'Neil becomes
    // 'O''Neil'.
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

void ServiceLibrary::LoadAmountTables() {
  amounts_loaded_ = true;
  ErrorState err;
  std::unique_ptr<Statement> stmt =
      db_.Prepare("SELECT TABLA, FACTOR, DESDE, HASTA FROM TIM", err);
  if (!stmt || !stmt->Run({}, err)) {
    last_error_ = err;
    return;
  }
  while (stmt->Step(err)) {
    AmountRow row;
    row.tabla = TextOf(stmt->Column(0));
    row.factor = RealOf(stmt->Column(1));
    row.desde = RealOf(stmt->Column(2));
    row.hasta = RealOf(stmt->Column(3));
    // The key is a trimmed copy, while the moved row keeps the name with its trailing blanks for
    // the TIM buffer.
    amounts_[std::string(RTrim(row.tabla))].push_back(std::move(row));
  }
  if (!err.ok()) last_error_ = err;
  // Runs even after a read that broke off, as O_TABIMP relies on the order of whatever was loaded.
  // Rows with equal `desde` stay in the order read.
  for (auto& [name, rows] : amounts_) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AmountRow& a, const AmountRow& b) {
                       return a.desde < b.desde;
                     });
  }
}

std::uint8_t ServiceLibrary::O_TABIMP(std::string_view table,
                                      double quantity) {
  if (!amounts_loaded_) LoadAmountTables();
  const auto it = amounts_.find(RTrim(table));
  if (it == amounts_.end()) return 0;
  // Rows in ascending DESDE: the first one that covers the quantity has the
  // smallest lower bound of all that do.
  for (const AmountRow& row : it->second) {
    // No later row can start lower, so the search ends. With rows 0 to 10 and 5 to 20, 7 takes the
    // first, 15 the second, and 25 none.
    if (row.desde > quantity) break;
    if (quantity <= row.hasta) {
      RecordBuffer& buf = tim_.buffer();
      buf.Set(TIM::TABLA, row.tabla);
      buf.Set(TIM::FACTOR, row.factor);
      buf.Set(TIM::DESDE, row.desde);
      buf.Set(TIM::HASTA, row.hasta);
      return 1;
    }
  }
  return 0;
}

}  // namespace zorve::host
