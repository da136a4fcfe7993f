/*
 * Each input goes through TerminalSafe and must come back with its control characters and
 * undecodable bytes spelled out as visible escapes, while printable UTF-8 passes unchanged.
 */
#include "host/cli/output/terminal_text.h"

#include <string>

#include <gtest/gtest.h>

namespace zorve::cli {
namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(TerminalSafeTest, EscapesWhatCouldDriveATerminal) {
  // Adjacent literals end a hex escape before characters that could extend it; the explicit length
  // keeps the embedded NUL.
  const Case cases[] = {
      {"Prima A", "Prima A"},
      {"A\x1b[2J", "A\\x1B[2J"},
      {"tab\there", "tab\\x09here"},
      {"line\nbreak\r", "line\\x0Abreak\\x0D"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7F"},
      {"c1 \xc2\x9b" "31m", "c1 \\u009B31m"},
      {"a\xf1" "o", "a\\xF1o"},              // a Windows-1252 byte
      {"\xc0\xaf", "\\xC0\\xAF"},            // an overlong form
      {"A\xc3", "A\\xC3"},                   // cut short
      {"a\xc3\xb1o \xe2\x82\xac", "a\xc3\xb1o \xe2\x82\xac"},  // kept
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalSafe(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zorve::cli
