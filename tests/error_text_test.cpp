// ErrorText: one message from an error state, the driver's words said once.
#include <gtest/gtest.h>

#include "host/db/error_text.h"

namespace zorve::host {
namespace {

TEST(ErrorTextTest, SaysTheDriversMessageOnce) {
  struct Case {
    const char* text;
    const char* driver;
    const char* want;
  } const cases[] = {
      {"unique violation", "duplicate key value violates unique constraint",
       "unique violation: duplicate key value violates unique constraint"},
      // The driver's message begins with the text: it alone says both.
      {"permission denied", "permission denied for table nvn",
       "permission denied for table nvn"},
      // A caller's text made of an ErrorText already holds the driver's.
      {"cannot delete the batch's records: permission denied for table nvn",
       "permission denied for table nvn",
       "cannot delete the batch's records: permission denied for table nvn"},
      {"disk I/O error", "", "disk I/O error"},
      {"", "", "unknown error"},
  };
  for (const Case& c : cases) {
    ErrorState err;
    err.text = c.text;
    err.driver_text = c.driver;
    EXPECT_EQ(ErrorText(err), c.want) << c.text;
  }
}

}  // namespace
}  // namespace zorve::host
