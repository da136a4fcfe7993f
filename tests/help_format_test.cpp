// Help text wrapped to a width: a long line goes on at its description
// column, or at its own indentation.
#include <gtest/gtest.h>

#include "host/cli/help_format.h"

namespace zorve::cli {
namespace {

TEST(HelpFormatTest, LongLinesGoOnAtTheirDescriptionColumn) {
  struct Case {
    const char* text;
    std::size_t width;
    const char* wrapped;
  };
  const Case cases[] = {
      {"  --quiet     no progress line on standard error", 30,
       "  --quiet     no progress line\n              on standard\n              error"},
      {"A plain sentence that is too long.", 16, "A plain sentence\nthat is too\nlong."},
      {"  indented text runs on here", 16, "  indented text\n  runs on here"},
      {"short\n\nlines stay", 16, "short\n\nlines stay"},
      {"unbreakable-long-word", 8, "unbreakable-long-word"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WrapText(c.text, c.width), c.wrapped);
  }
}

}  // namespace
}  // namespace zorve::cli
