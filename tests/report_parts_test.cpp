// The pieces of the batch report: text escaped for HTML, charts with one
// mark per value, the histogram's ranges, and problem lines grouped by
// message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/report/html_text.h"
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

}  // namespace
}  // namespace zorve::host
