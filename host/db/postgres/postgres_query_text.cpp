/*
 * Answers small questions about a statement's text by scanning its characters, without parsing the
 * SQL. SkipFiller steps over blanks and comments for FirstKeyword and IsBlankSql, and
 * LooksLikeQuery compares the keyword found. NamesTable scans the raw text on its own and so also
 * sees words inside comments and strings.
 */
#include "host/db/postgres/postgres_query_text.h"

namespace zorve::host::pg {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
         c == '\v';
}

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// Position of the first character that is not a blank, a comment or, when
// `parens` is set, an opening parenthesis.
std::size_t SkipFiller(std::string_view sql, bool parens) {
  std::size_t i = 0;
  while (i < sql.size()) {
    if (IsSpace(sql[i]) || (parens && sql[i] == '(')) {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      while (i < sql.size() && sql[i] != '\n') ++i;
    } else if (sql.substr(i, 2) == "/*") {
      // The first pass always meets the opening mark, so depth is 1 before it is tested. An
      // unclosed comment runs to the end of the text.
      int depth = 0;
      do {
        if (sql.substr(i, 2) == "/*") {
          ++depth;
          i += 2;
        } else if (sql.substr(i, 2) == "*/") {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      } while (depth > 0 && i < sql.size());
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

// The result points into the caller's `buffer`, so it lasts only as long as that does and is
// overwritten by the next call using it.
std::string_view FirstKeyword(std::string_view sql, char (&buffer)[16]) {
  std::size_t i = SkipFiller(sql, true);
  std::size_t n = 0;
  while (i < sql.size() && IsWordChar(sql[i])) {
    if (n == sizeof buffer) return {};  // longer than any keyword looked for
    char c = sql[i++];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    buffer[n++] = c;
  }
  return std::string_view(buffer, n);
}

bool LooksLikeQuery(std::string_view sql) {
  char buffer[16];
  const std::string_view word = FirstKeyword(sql, buffer);
  return word == "SELECT" || word == "WITH" || word == "VALUES" ||
         word == "TABLE";
}

bool IsBlankSql(std::string_view sql) {
  while (!sql.empty()) {
    // Parentheses are not skipped here: "()" is content, while "; -- x" is blank.
    const std::size_t i = SkipFiller(sql, false);
    if (i >= sql.size()) return true;
    if (sql[i] != ';') return false;
    sql.remove_prefix(i + 1);
  }
  return true;
}

// `table` must already be upper case, because only the statement's letters are converted. T1 is
// found in "from t1," but not in "t10", whose next character continues the word. Bytes from 0x80
// count as word characters, so a name running on into a non-ASCII letter is no match. A mention in
// a string gives true as well; for Session::SendBefore that merely sends queued rows earlier.
bool NamesTable(std::string_view sql, std::string_view table) {
  auto word = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
  };
  for (std::size_t at = 0; at + table.size() <= sql.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < table.size() && same; ++i) {
      char c = sql[at + i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == table[i];
    }
    if (same && (at == 0 || !word(sql[at - 1])) &&
        (at + table.size() == sql.size() || !word(sql[at + table.size()])))
      return true;
  }
  return false;
}

}  // namespace zorve::host::pg
