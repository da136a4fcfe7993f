// Help text wrapped to a width: a long line goes on at its description
// column, or at its own indentation.
#include <gtest/gtest.h>

#include "host/cli/model/help_format.h"

namespace zorve::cli {
namespace {

TEST(HelpFormatTest, LongLinesGoOnAtTheirDescriptionColumn) {
  struct Case {
    const char* text;
    std::size_t width;
    const char* wrapped;
  };
  const Case cases[] = {
      {"  --quiet     no progress line on standard error", 40,
       "  --quiet     no progress line on\n              standard error"},
      {"A plain sentence that is too long.", 16, "A plain sentence\nthat is too\nlong."},
      {"  indented text runs on past the end", 24, "  indented text runs on\n  past the end"},
      {"short\n\nlines stay", 16, "short\n\nlines stay"},
      {"unbreakable-long-word", 8, "unbreakable-long-word"},
      // No room beside the name: the description goes under it.
      {"  --on-query-failure TEXT  what a stop does when no operator can be asked", 40,
       "  --on-query-failure TEXT\n      what a stop does when no operator\n      can be asked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WrapText(c.text, c.width), c.wrapped);
  }
}

}  // namespace
}  // namespace zorve::cli
