// The pieces of the batch report: text escaped for HTML, charts with one
// mark per value, the histogram's ranges, problem lines grouped by
// message, numbers grouped by thousands, the robust spread of a group and
// the days outside a department's pattern.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/report/html_text.h"
#include "host/report/number_grouping.h"
#include "host/report/outliers.h"
#include "host/report/problem_groups.h"
#include "host/report/report_html.h"
#include "host/report/svg_chart.h"

namespace zorve::host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ReportPartsTest, TextIsEscapedForHtml) {
  struct Case {
    std::string text, html;
  };
  const Case cases[] = {
      {"Peña & Cía", "Peña &amp; Cía"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"\" onload=\"x", "&quot; onload=&quot;x"},
      {"a\x1b[31mb\x7f", "a&#xFFFD;[31mb&#xFFFD;"},
      {"tab\tand\nline", "tab\tand\nline"},
      // C1 controls (NEL, CSI, U+009F) as ESC and BEL; the characters
      // around them (U+00A0, U+00E9) as they are.
      {"a\xC2\x85" "b\xC2\x9B" "31mc\xC2\x9F", "a&#xFFFD;b&#xFFFD;31mc&#xFFFD;"},
      {"\xC2\xA0\xC3\xA9\a", "\xC2\xA0\xC3\xA9&#xFFFD;"},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlEscape(c.text), c.html) << c.text;
}

TEST(ReportPartsTest, ChartsDrawOneMarkPerValueWithEscapedLabels) {
  const std::vector<ChartBar> bars = {{"<b>A</b>", 10, "10"}, {"B", 0, "0"}, {"C", -5, "-5"}};
  for (const std::string& svg :
       {HorizontalBarChart("Per <concept>", bars), ColumnChart("Per day", bars, 2)}) {
    std::size_t marks = 0;
    for (std::size_t at = svg.find("<rect class=\"mark\""); at != std::string::npos;
         at = svg.find("<rect class=\"mark\"", at + 1))
      ++marks;
    EXPECT_EQ(marks, 3u);
    EXPECT_THAT(svg, HasSubstr("data-marks=\"3\""));
    EXPECT_THAT(svg, Not(HasSubstr("<b>")));
    EXPECT_THAT(svg, Not(HasSubstr("http")));
    // A value below 0 is drawn as 0, never as a negative length.
    EXPECT_THAT(svg, Not(HasSubstr("width=\"-")));
    EXPECT_THAT(svg, Not(HasSubstr("height=\"-")));
  }
  EXPECT_THAT(HorizontalBarChart("Per <concept>", bars),
              HasSubstr("aria-label=\"Per &lt;concept&gt;\""));
  EXPECT_THAT(ColumnChart("x", {}), HasSubstr("data-marks=\"0\""));
}

TEST(ReportPartsTest, ProblemLinesGroupByMessage) {
  ProblemGrouper g;
  for (const char* line :
       {" Concepto No Definido NOPE  ", "no encontrado empleado E9", " Concepto No Definido X1",
        " Concepto No Definido NOPE", "Error constraint failed -grabando NVN- 1811 refused by test",
        " Error Revise GRabacion de Produccion ", "something else", "something else"}) {
    g.Add(line);
  }
  ASSERT_EQ(g.groups().size(), 5u);
  EXPECT_EQ(g.groups()[0].message, " Concepto No Definido");
  EXPECT_EQ(g.groups()[0].lines, 3);
  EXPECT_EQ(g.groups()[0].subjects, (std::vector<std::string>{"NOPE", "X1"}));
  EXPECT_FALSE(g.groups()[0].meaning.empty());
  EXPECT_EQ(g.groups()[1].subjects, (std::vector<std::string>{"E9"}));
  EXPECT_EQ(g.groups()[2].message, "Error constraint failed -grabando NVN-");
  EXPECT_EQ(g.groups()[2].subjects, (std::vector<std::string>{"1811 refused by test"}));
  EXPECT_EQ(g.groups()[3].lines, 1);
  EXPECT_EQ(g.groups()[4].message, "something else");
  EXPECT_EQ(g.groups()[4].lines, 2);
  EXPECT_TRUE(g.groups()[4].meaning.empty());

  // Past the groups and codes kept, lines are only counted.
  ProblemGrouper many;
  for (std::size_t i = 0; i < ProblemGrouper::kMaxGroups + 3; ++i)
    many.Add("line " + std::to_string(i));
  for (std::size_t i = 0; i < ProblemGrouper::kMaxSubjects + 2; ++i)
    g.Add("no encontrado empleado F" + std::to_string(i));
  EXPECT_EQ(many.groups().size(), ProblemGrouper::kMaxGroups);
  EXPECT_EQ(many.others(), 3);
  EXPECT_EQ(g.groups()[1].subjects.size(), ProblemGrouper::kMaxSubjects);
  EXPECT_EQ(g.groups()[1].more_subjects, 3);
}

// Each group names the employees its lines were written at, each once, in
// log order; past the first few they are counted.
TEST(ReportPartsTest, ProblemGroupsNameTheirEmployeesOnce) {
  ProblemGrouper g;
  const std::string line = " Error Revise GRabacion de Produccion";
  g.Add(line, "E2  ");
  g.Add(line, "E1");
  g.Add(line, "E2");
  g.Add(line, "");
  g.Add(" Concepto No Definido NOPE");
  for (std::size_t i = 0; i < ProblemGrouper::kMaxEmployees + 1; ++i)
    g.Add(line, "F" + std::to_string(i));
  ASSERT_EQ(g.groups().size(), 2u);
  const ProblemGroup& revise = g.groups()[0];
  EXPECT_EQ(revise.lines, 4 + static_cast<std::int64_t>(ProblemGrouper::kMaxEmployees) + 1);
  ASSERT_EQ(revise.employees.size(), ProblemGrouper::kMaxEmployees);
  EXPECT_EQ(revise.employees[0], "E2");
  EXPECT_EQ(revise.employees[1], "E1");
  EXPECT_EQ(revise.employees[2], "F0");
  EXPECT_EQ(revise.more_employees, 3);
  EXPECT_TRUE(g.groups()[1].employees.empty());

  BatchReport r;
  r.run.problem_lines = revise.lines;
  r.run.problems = g.groups();
  const std::string html = ReportHtml(r, "t");
  EXPECT_THAT(html, HasSubstr("Employees: E2, E1, F0, "));
  EXPECT_THAT(html, HasSubstr("\u2026 and 3 more</p>"));
}

// The histogram's ranges are of one round width, and together hold every
// value once.
TEST(ReportHistogramTest, RoundRangesThatHoldEveryValue) {
  struct Case {
    std::vector<double> values;
    std::vector<std::int64_t> counts;
    double first, width;
  };
  const Case cases[] = {
      {{30250, 45000, 52000, 75000}, {2, 2}, 25000, 25000},
      {{5, 5, 5}, {3}, 5, 0},
      {{1}, {1}, 1, 0},
      {{0.5, 1.5, 2.5, 3.5, 4.5, 4.9, 5, 1, 2}, {3, 3, 3}, 0, 2},
  };
  for (const Case& c : cases) {
    const std::vector<HistogramBin> bins = Histogram(c.values);
    std::vector<std::int64_t> counts;
    for (const HistogramBin& b : bins) counts.push_back(b.employees);
    EXPECT_EQ(counts, c.counts);
    ASSERT_FALSE(bins.empty());
    EXPECT_EQ(bins[0].from, c.first);
    EXPECT_EQ(bins[0].to - bins[0].from, c.width);
  }
  EXPECT_TRUE(Histogram({}).empty());
}


TEST(ReportPartsTest, NumbersGroupByThousands) {
  const NumberSeparators thin;
  const NumberSeparators german{".", ","};
  struct Case {
    const char* plain;
    const char* thin;
    const char* german;
  };
  const Case cases[] = {
      {"54695845000", "54\u202F695\u202F845\u202F000", "54.695.845.000"},
      {"-1234.5", "-1\u202F234.5", "-1.234,5"},
      {"999", "999", "999"},
      {"0.125", "0.125", "0,125"},
      {"1e+300", "1e+300", "1e+300"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GroupDigits(c.plain, thin), c.thin);
    EXPECT_EQ(GroupDigits(c.plain, german), c.german);
  }
}

// Texts kept plain for JSON, shown to a person: only whole words that are
// numbers are grouped.
TEST(ReportPartsTest, NumbersInATextGroupAsWords) {
  const NumberSeparators thin;
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"2734780000", "2\u202F734\u202F780\u202F000"},
      {"12 (value 45000.5)", "12 (value 45\u202F000.5)"},
      {"1 to 810474", "1 to 810\u202F474"},
      {"The batch now holds 12000 records where the run wrote 11000.",
       "The batch now holds 12\u202F000 records where the run wrote 11\u202F000."},
      {"2026-11-05T10:00:00Z", "2026-11-05T10:00:00Z"},
      {"/usr/lib/libzorve.so.0.1.0", "/usr/lib/libzorve.so.0.1.0"},
      {"E000007 on host12345", "E000007 on host12345"},
      {"-400", "-400"},
      {"-40000", "-40\u202F000"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GroupNumbersIn(c.text, thin), c.shown) << c.text;
}

TEST(ReportPartsTest, SpreadIsRobustAndFallsBackWhenMostValuesAreAlike) {
  // Median 100, deviations 0 0 10 10 90: their median 10, times 1.4826,
  // is below their mean (22) times 1.2533.
  GroupSpread s = Spread({90, 100, 100, 110, 190});
  EXPECT_EQ(s.median, 100);
  EXPECT_DOUBLE_EQ(s.spread, 1.2533 * 22);
  // Deviations 0 1 1 2 2 3 3: median 2, times 1.4826, above their mean
  // (12/7) times 1.2533.
  s = Spread({7, 1, 6, 2, 5, 3, 4});
  EXPECT_EQ(s.median, 4);
  EXPECT_DOUBLE_EQ(s.spread, 1.4826 * 2);
  // Most alike: the mean deviation (200 / 10), times 1.2533.
  s = Spread({100, 100, 100, 100, 100, 100, 100, 100, 100, 300});
  EXPECT_EQ(s.median, 100);
  EXPECT_DOUBLE_EQ(s.spread, 1.2533 * 20);
  EXPECT_EQ(Spread({7, 7, 7, 7, 7}).spread, 0);
}

TEST(ReportPartsTest, DaysOutsideADepartmentsPatternOrThePeriod) {
  BatchProfile p;
  p.departments = {{"A", 0, 0, 0}, {"B", 0, 0, 0}};
  // A: 60 records Monday to Friday and one on a Sunday; B: too few to have
  // a pattern; and a record of B dated after the period.
  for (const char* day : {"2026-11-02", "2026-11-03", "2026-11-04", "2026-11-05", "2026-11-06"})
    p.days.push_back({day, 0, 12, 120});
  p.days.push_back({"2026-11-08", 0, 1, 10});
  p.days.push_back({"2026-11-08", 1, 1, 10});
  p.days.push_back({"2026-12-01", 1, 1, 10});
  const std::vector<RareDay> rare = RareDays(p, "2026-11-01", "2026-11-30");
  ASSERT_EQ(rare.size(), 2u);
  EXPECT_EQ(rare[0].department, 0u);
  EXPECT_EQ(rare[0].date, "2026-11-08");
  EXPECT_EQ(rare[1].department, 1u);
  EXPECT_EQ(rare[1].date, "2026-12-01");
}

}  // namespace
}  // namespace zorve::host
