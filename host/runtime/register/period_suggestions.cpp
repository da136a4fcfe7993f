/*
 * Ranks the stored payroll periods by how close they come to one that was typed and hands back the
 * nearest few. Each stored row is scored field by field, the five scores are added, and a stable
 * sort puts the lowest sum first. The scoring works in memory on every row of CPR, so the cost
 * grows with that table.
 */
#include "host/runtime/register/period_suggestions.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host/db/value_cast.h"

namespace zorve::host {

namespace {

// Upper case (ASCII), without blanks around it or leading zeros.
std::string Plain(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  // At least one character is kept above, so "00" becomes "0" and not an empty text.
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Counts the insertions, deletions and substitutions that turn `a` into `b`, keeping one row of
// the usual table: after pass i, row[j] is the distance from the first i characters of `a` to the
// first j of `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // `up` was saved before row[j] was overwritten; it is the diagonal neighbour of the next
      // column.
      diagonal = up;
    }
  }
  return row[b.size()];
}

// Same text scores 0, same after Plain 1, anything else 2 plus twice the edit distance. So "1"
// against "01" scores 1, while "2" against "01" scores 2 + 2 * 1 = 4, and a real difference
// outweighs one of mere spelling.
std::size_t FieldDistance(const std::string& typed, const std::string& stored) {
  if (typed == stored) return 0;
  const std::string a = Plain(typed), b = Plain(stored);
  if (a == b) return 1;
  return 2 + 2 * EditDistance(a, b);
}

}  // namespace

bool NearestPeriods(Connection& db, const BatchKey& typed, std::size_t n,
                    std::vector<BatchKey>& nearest, ErrorState& err) {
  nearest.clear();
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT TIPO_NOM, CLASE_NOM, ANO, MES, PRD FROM CPR ORDER BY TIPO_NOM, "
      "CLASE_NOM, ANO, MES, PRD",
      err);
  if (!st || !st->Run({}, err)) return false;
  std::vector<std::pair<std::size_t, BatchKey>> ranked;
  while (st->Step(err)) {
    BatchKey k{TextOf(st->Column(0)), TextOf(st->Column(1)), TextOf(st->Column(2)),
               TextOf(st->Column(3)), TextOf(st->Column(4)), {}};
    const std::size_t d = FieldDistance(typed.tipo, k.tipo) +
                          FieldDistance(typed.clase, k.clase) +
                          FieldDistance(typed.ano, k.ano) +
                          FieldDistance(typed.mes, k.mes) +
                          FieldDistance(typed.prd, k.prd);
    ranked.emplace_back(d, std::move(k));
  }
  // The loop also ends when a step fails, so a partly read list is refused here.
  if (!err.ok()) return false;
  // Stability keeps periods of equal distance in the order of the query.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < ranked.size() && i < n; ++i)
    nearest.push_back(std::move(ranked[i].second));
  return true;
}

}  // namespace zorve::host
