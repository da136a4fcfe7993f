#include "host/data/stored_order.h"

#include <vector>

#include "host/schema/schema_builder.h"

namespace zorve::host {

namespace {

struct Word {
  std::string upper;  // the word in upper case
  std::size_t begin, end;
};

bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// What a query shows outside its literals and parentheses: its words and
// the places of its ',' and '.'.
struct TopLevel {
  std::vector<Word> words;
  std::vector<std::size_t> commas;
  std::vector<std::size_t> dots;
};

// False when the text holds what this reading does not follow: a comment
// (text added after it could fall inside it), a quoted name outside
// parentheses, a ';', or an unclosed literal or parenthesis.
bool Scan(std::string_view sql, TopLevel& top) {
  int depth = 0;
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      if (c == '"' && depth == 0) return false;  // a quoted name: not followed
      std::size_t j = i + 1;
      for (;; ++j) {
        if (j >= sql.size()) return false;
        if (sql[j] == c) {
          if (j + 1 < sql.size() && sql[j + 1] == c) {
            ++j;
            continue;
          }
          break;
        }
      }
      i = j + 1;
    } else if ((c == '-' || c == '/') && i + 1 < sql.size() &&
               sql[i + 1] == (c == '-' ? '-' : '*')) {
      return false;
    } else if (c == '(') {
      ++depth;
      ++i;
    } else if (c == ')') {
      if (--depth < 0) return false;
      ++i;
    } else if (c == ';') {
      return false;
    } else if (IsWordChar(c)) {
      std::size_t j = i;
      while (j < sql.size() && IsWordChar(sql[j])) ++j;
      if (depth == 0) {
        Word w{std::string(sql.substr(i, j - i)), i, j};
        for (char& ch : w.upper) {
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        }
        top.words.push_back(std::move(w));
      }
      i = j;
    } else {
      if (depth == 0 && c == ',') top.commas.push_back(i);
      if (depth == 0 && c == '.') top.dots.push_back(i);
      ++i;
    }
  }
  return depth == 0;
}

bool HasStoredOrder(std::string_view upper_name) {
  for (const TableDef& t : SchemaTables()) {
    if (t.line_id && t.layout->table == upper_name) return true;
  }
  return false;
}

}  // namespace

std::string WithStoredOrder(std::string_view sql) {
  TopLevel top;
  if (!Scan(sql, top)) return {};
  const std::vector<Word>& w = top.words;
  if (w.size() < 5 || w[0].upper != "SELECT") return {};
  if (w[1].upper == "DISTINCT") return {};
  static constexpr std::string_view kOther[] = {
      "GROUP", "HAVING", "UNION",  "INTERSECT", "EXCEPT", "LIMIT",  "OFFSET",
      "FETCH", "FOR",    "WINDOW", "JOIN",      "INTO",   "SELECT", "FROM"};
  std::size_t from = 0, order = 0;
  for (std::size_t k = 1; k < w.size(); ++k) {
    if (w[k].upper == "FROM") {
      if (from != 0) return {};
      from = k;
      continue;
    }
    if (w[k].upper == "ORDER" && k + 1 < w.size() && w[k + 1].upper == "BY") {
      if (order != 0) return {};
      order = k;
      continue;
    }
    for (std::string_view other : kOther) {
      if (w[k].upper == other) return {};
    }
  }
  // FROM <table>, then WHERE or ORDER BY: one table, no alias.
  if (from == 0 || order <= from + 1 || from + 2 >= w.size()) return {};
  const Word& table = w[from + 1];
  const std::string& after = w[from + 2].upper;
  if (after != "WHERE" && from + 2 != order) return {};
  if (!HasStoredOrder(table.upper)) return {};
  // No ',' or '.' between the table's name and the word after it (a list
  // of tables, or a name qualified by its schema).
  for (std::size_t p : top.commas) {
    if (p > w[from].end && p < w[from + 2].begin) return {};
  }
  for (std::size_t p : top.dots) {
    if (p > w[from].end && p < w[from + 2].begin) return {};
  }
  std::size_t end = sql.size();
  while (end > 0 && (sql[end - 1] == ' ' || sql[end - 1] == '\t' ||
                     sql[end - 1] == '\n' || sql[end - 1] == '\r')) {
    --end;
  }
  if (end <= w[order + 1].end) return {};  // ORDER BY without keys
  std::string out(sql.substr(0, end));
  out += ", ";
  out += sql.substr(table.begin, table.end - table.begin);
  out += ".ID";
  return out;
}

}  // namespace zorve::host
