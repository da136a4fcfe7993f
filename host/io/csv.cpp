/*
 * Reads and writes delimited records. DetectDelimiter inspects the first line to choose a
 * delimiter that a Reader can be built with; each call of Next then consumes one record with its
 * line break, moving pos_ and line_ forward together. Once error_ is set, later calls return false
 * at once. For writing, AppendRecord joins fields through AppendField, which quotes those that
 * NeedsQuotes picks out.
 */
#include "host/io/csv.h"

#include <iterator>

namespace zorve::host::csv {

std::string DelimiterName(char c) {
  if (c == '\t') return "tab";
  return std::string("'") + c + "'";
}

char DetectDelimiter(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  int counts[std::size(kDelimiters)] = {};
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;  // a doubled quote toggles twice
    if (quoted) continue;
    if (c == '\n' || c == '\r') break;
    for (std::size_t i = 0; i < std::size(kDelimiters); ++i)
      if (c == kDelimiters[i]) ++counts[i];
  }
  std::size_t best = 0;
  // The strict comparison keeps the earlier delimiter on a tie: "a,b;c" counts one comma and one
  // semicolon, and the comma wins.
  for (std::size_t i = 1; i < std::size(kDelimiters); ++i)
    if (counts[i] > counts[best]) best = i;
  return kDelimiters[best];
}

Reader::Reader(std::string_view text, char delimiter)
    : text_(text), delimiter_(delimiter) {
  if (text_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
}

bool Reader::LineBreak() {
  if (pos_ >= text_.size()) return false;
  if (text_[pos_] == '\n') {
    ++pos_;
  } else if (text_[pos_] == '\r') {
    ++pos_;
    // CRLF is taken as a single break, so it adds one to line_, not two.
    if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  } else {
    return false;
  }
  ++line_;
  return true;
}

bool Reader::Next(std::vector<std::string>& fields) {
  fields.clear();
  // A line break at the very end of the text starts no further record: "a\n" gives one record,
  // then false.
  if (!error_.empty() || pos_ >= text_.size()) return false;
  record_line_ = line_;
  std::string field;
  for (;;) {
    field.clear();
    if (pos_ < text_.size() && text_[pos_] == '"') {
      // line_ moves on inside the quotes, so the opening line is kept to report where an unclosed
      // field began.
      const int opened = line_;
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) {
          error_ = "line " + std::to_string(opened) +
                   ": a quoted field is never closed";
          return false;
        }
        const char c = text_[pos_];
        if (c == '"') {
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
            field.push_back('"');
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        // Line breaks inside quotes are kept as written, and counted.
        if (c == '\n' || (c == '\r' && (pos_ + 1 >= text_.size() ||
                                        text_[pos_ + 1] != '\n'))) {
          // In a CRLF pair the CR is passed over and the LF does the counting, so the pair adds
          // one line.
          ++line_;
        }
        field.push_back(c);
        ++pos_;
      }
      // The end of the text is also accepted after a closing quote.
      if (pos_ < text_.size() && text_[pos_] != delimiter_ &&
          text_[pos_] != '\n' && text_[pos_] != '\r') {
        error_ = "line " + std::to_string(line_) +
                 ": text after the closing quote of a field (a quote inside "
                 "a quoted field is written twice)";
        return false;
      }
    } else {
      while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == delimiter_ || c == '\n' || c == '\r') break;
        if (c == '"') {
          error_ = "line " + std::to_string(line_) +
                   ": a quote inside an unquoted field (enclose the field in "
                   "quotes and write the quote twice)";
          return false;
        }
        field.push_back(c);
        ++pos_;
      }
    }
    fields.push_back(field);
    // Going round again after a delimiter yields a field even when nothing follows, so "a," reads
    // as "a" and an empty field.
    if (pos_ < text_.size() && text_[pos_] == delimiter_) {
      ++pos_;
      continue;
    }
    LineBreak();  // or the end of the text
    return true;
  }
}

bool NeedsQuotes(std::string_view field, char delimiter) {
  if (field.find_first_of("\"\r\n") != std::string_view::npos ||
      field.find(delimiter) != std::string_view::npos)
    return true;
  // front() and back() below need at least one character.
  if (field.empty()) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return blank(field.front()) || blank(field.back());
}

void AppendField(std::string& out, std::string_view field, char delimiter) {
  if (!NeedsQuotes(field, delimiter)) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (char c : field) {
    // Doubling each quote is what Next undoes: a"b is written "a""b" and reads back as a"b.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void AppendRecord(std::string& out, std::span<const std::string> fields,
                  char delimiter, std::string_view line_end) {
  // A lone empty field is quoted, or the record would read as a blank line.
  if (fields.size() == 1 && fields[0].empty()) {
    out.append("\"\"");
    out.append(line_end);
    return;
  }
  // With no fields at all only line_end is written, which Reader takes for a record of one empty
  // field.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(delimiter);
    AppendField(out, fields[i], delimiter);
  }
  out.append(line_end);
}

}  // namespace zorve::host::csv
