// The CSV reader and writer: quoting, doubled quotes, line breaks inside
// quotes, CRLF, a byte-order mark, blank lines, malformed records, and
// records that go through the writer and back unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/io/csv.h"

namespace zorve::host::csv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Records = std::vector<std::vector<std::string>>;

// Every record of `text`, and the line each began on; `error` the reader's.
Records ReadAll(std::string_view text, std::vector<int>* lines = nullptr,
                std::string* error = nullptr) {
  Reader reader(text);
  Records records;
  std::vector<std::string> fields;
  while (reader.Next(fields)) {
    // The vector is reused for the next record, so a copy is stored.
    records.push_back(fields);
    if (lines) lines->push_back(reader.line());
  }
  // Next returns false both at the end of the text and on a malformed record. Only the error, read
  // after the loop, tells the two apart.
  if (error) *error = reader.error();
  return records;
}

TEST(CsvTest, ReadsWhatTheRfcAllows) {
  struct Case {
    const char* name;
    std::string text;
    Records records;
  };
  // A blank line is expected as a record with one empty field, neither skipped nor without fields.
  // The byte-order mark must not end up in the first field, or a header name would fail to match.
  const Case cases[] = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"no final line break", "a,b", {{"a", "b"}}},
      {"CRLF and a lone CR", "a,b\r\n1,2\r3,4", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
      {"empty fields", ",x,\n", {{"", "x", ""}}},
      {"quoted comma and quote", "\"a,b\",\"say \"\"hi\"\"\"\n", {{"a,b", "say \"hi\""}}},
      {"line breaks inside quotes", "\"one\ntwo\",\"x\r\ny\"\n", {{"one\ntwo", "x\r\ny"}}},
      {"blanks are kept", " a , b \n", {{" a ", " b "}}},
      {"blank line", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
      {"byte-order mark", "\xEF\xBB\xBFNOMBRE\nÑandú\n", {{"NOMBRE"}, {"Ñandú"}}},
      {"empty quoted field", "\"\",x\n", {{"", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(ReadAll(c.text, nullptr, &error), c.records);
    EXPECT_EQ(error, "");
  }
}

TEST(CsvTest, CountsLinesAcrossQuotedLineBreaks) {
  std::vector<int> lines;
  ReadAll("h\n\"a\nb\nc\"\nx\r\n\"\r\n\"\ny\n", &lines);
  EXPECT_THAT(lines, ElementsAre(1, 2, 5, 6, 8));
}

TEST(CsvTest, RefusesMalformedRecords) {
  struct Case {
    std::string text;
    const char* error;
  };
  // The line reported is the one the bad record began on, even where an open quote swallows the
  // rest of the text.
  const Case cases[] = {
      {"a,b\n1,\"open\n", "line 2: a quoted field is never closed"},
      {"a,b\n1,\"x\"y\n", "line 2: text after the closing quote"},
      {"a\nsay \"hi\"\n", "line 2: a quote inside an unquoted field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const Records records = ReadAll(c.text, nullptr, &error);
    EXPECT_EQ(records.size(), 1u);  // the header; the reader stops there
    EXPECT_THAT(error, HasSubstr(c.error));
  }
}

TEST(CsvTest, WriterQuotesOnlyWhereNeededAndReadsBack) {
  // Blanks at either end force quotes, and a final tab counts as one. An empty field stays bare
  // among others, but alone in its record it is written as a pair of quotes, so the line isn't
  // blank.
  const Records records = {
      {"plain", "with,comma", "with \"quote\"", "two\nlines", "cr\rlf"},
      {" lead", "trail ", "", "Ñandú €", "tab\t"},
      {""},
  };
  std::string text;
  for (const auto& r : records) AppendRecord(text, r);
  EXPECT_EQ(text,
            "plain,\"with,comma\",\"with \"\"quote\"\"\",\"two\nlines\",\"cr\rlf\"\n"
            "\" lead\",\"trail \",,Ñandú €,\"tab\t\"\n"
            "\"\"\n");
  EXPECT_EQ(ReadAll(text), records);
}

}  // namespace
}  // namespace zorve::host::csv

namespace zorve::host::csv {
namespace {

TEST(CsvDelimiterTest, DetectedFromTheHeaderLineAndUsedBothWays) {
  struct Case {
    const char* text;
    char delimiter;
  };
  // Only the header line decides: the four semicolons in the second row of the first case don't
  // outweigh its two commas. Without a delimiter the answer is a comma. The literal with the
  // byte-order mark is split because the "A" after it would be read as another hex digit of the
  // escape.
  const Case cases[] = {
      {"A,B,C\n1;2;3;4;5\n", ','},
      {"\xEF\xBB\xBF" "A;B;C\n", ';'},
      {"A\tB\n", '\t'},
      {"\"A;B\",C\n", ','},  // inside quotes a delimiter does not count
      {"CODIGO\n", ','},
      {"", ','},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DetectDelimiter(c.text), c.delimiter);
  }
  // The fields hold a semicolon, a comma and a tab, so whichever of these separates them, one
  // field needs quotes to survive.
  const std::vector<std::string> fields = {"a;b", "c,d", "e\tf", ""};
  for (char d : kDelimiters) {
    SCOPED_TRACE(DelimiterName(d));
    std::string out;
    AppendRecord(out, fields, d);
    // The reader must be given the delimiter the record was written with, since it is not detected
    // here.
    Reader reader(out, d);
    std::vector<std::string> back;
    ASSERT_TRUE(reader.Next(back));
    EXPECT_EQ(back, fields);
  }
  std::string semicolons;
  AppendRecord(semicolons, fields, ';');
  // Only the field holding the delimiter in use is quoted; the comma and the inner tab stay plain.
  // The closing semicolon stands for the empty last field.
  EXPECT_EQ(semicolons, "\"a;b\";c,d;e\tf;\n");
}

}  // namespace
}  // namespace zorve::host::csv
