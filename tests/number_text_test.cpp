// Numbers and dates in log lines; decimal conversions of settings and
// variables.
#include <gtest/gtest.h>

#include "contracts/record_date.h"
#include "run/number_text.h"

namespace zorve {
namespace {

// Checks the conversions between text, numbers and day numbers by tables of input and expected
// result. Unreadable number text gives 0 and no error, and day number 0 stands for no date in both
// directions. Doubles are compared exactly, so a result off by one bit fails.
TEST(NumberTextTest, RealsInShortestPlainForm) {
  const std::pair<double, const char*> cases[] = {
      {8, "8"},         {2.5, "2.5"},     {2.4, "2.4"},  {0.1 + 0.2, "0.30000000000000004"},
      {0.0001, "0.0001"}, {-3.25, "-3.25"}, {1e20, "100000000000000000000"},
      {0, "0"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(RealText(value), text) << value;
}

TEST(NumberTextTest, DatesAsDayMonthYear) {
  EXPECT_EQ(DateText(DateToDay({5, 3, 2026})), "05.03.2026");
  EXPECT_EQ(DateText(DateToDay({31, 12, 1999})), "31.12.1999");
  // Day 0 has no calendar date and prints as zeros.
  EXPECT_EQ(DateText(0), "00.00.0000");
}

TEST(NumberTextTest, PercentageDividedBy100InDecimal) {
  // Blanks around the number are allowed, but the rest must be a plain decimal: 12abc and 1e3 give
  // 0, not 12 or 1000 divided by 100.
  const std::pair<const char*, double> cases[] = {
      {"5000", 50},  {"100", 1},   {"33.3", 0.333}, {" 12.5 ", 0.125},
      {"0", 0},      {"", 0},      {"   ", 0},     {"abc", 0},
      {"12abc", 0},  {"-50", -0.5}, {".5", 0.005}, {"1e3", 0}};
  for (const auto& [text, value] : cases)
    EXPECT_EQ(DecimalTextDividedBy100(text), value) << "'" << text << "'";
}

TEST(NumberTextTest, WholeNumbersForTheTraceSwitch) {
  // Fractions are cut toward zero, and values beyond 32 bits stop at the nearest limit. The lowest
  // one is written as a subtraction because 2147483648 does not fit an int.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"1", 1},        {"0", 0},          {"256", 256},   {"2.9", 2},
      {"-2.9", -2},    {"x", 0},          {"", 0},        {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1}};
  for (const auto& [text, value] : cases)
    EXPECT_EQ(DecimalTextToInt32(text), value) << "'" << text << "'";
}

TEST(RecordDateTest, DayNumbersRoundTripAndOrder) {
  EXPECT_EQ(DateToDay({1, 1, 1}), 1);
  EXPECT_EQ(DateToDay({}), 0);
  EXPECT_EQ(DateToDay({30, 2, 2026}), 0);  // no such date
  for (RecordDate d : {RecordDate{1, 1, 1}, RecordDate{29, 2, 2024},
                       RecordDate{31, 12, 9999}, RecordDate{1, 3, 2026}}) {
    EXPECT_EQ(DayToDate(DateToDay(d)), d);
  }
  // 2026 is not a leap year, so 1 March directly follows 28 February.
  EXPECT_EQ(DateToDay({1, 3, 2026}) - DateToDay({28, 2, 2026}), 1);
  EXPECT_TRUE(DayToDate(0).empty());
}

}  // namespace
}  // namespace zorve
