// zorve report on each engine, read in a real browser: the page of the
// demo batch shows the totals `zorve run` reported, every chart has one
// mark per value, nothing is loaded from outside, and a value made of
// markup shows as text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "host/cli/exit_codes.h"
#include "host/db/postgres/postgres_secrets.h"
#include "host/io/shell_word.h"
#include "host/report/number_grouping.h"
#include "support/cli_runner.h"
#include "support/demo_target.h"
#include "support/engines.h"
#include "support/headless_browser.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace zorve::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunZorve;

// The text inside the element that `open` (its start tag, exactly) begins.
std::string ElementText(const std::string& dom, const std::string& open, const std::string& close) {
  const std::size_t at = dom.find(open);
  if (at == std::string::npos) return "<missing " + open + ">";
  const std::size_t from = at + open.size();
  return dom.substr(from, dom.find(close, from) - from);
}

// The cells of each body row of the table with id `id`, as the DOM holds
// them.
std::vector<std::vector<std::string>> TableRows(const std::string& dom, const std::string& id) {
  const std::string body =
      ElementText(ElementText(dom, "<table id=\"" + id + "\">", "</table>"), "<tbody>", "</tbody>");
  std::vector<std::vector<std::string>> rows;
  static const std::regex row("<tr[^>]*>(.*?)</tr>"), cell("<td[^>]*>(.*?)</td>");
  for (auto r = std::sregex_iterator(body.begin(), body.end(), row); r != std::sregex_iterator();
       ++r) {
    const std::string cells = (*r)[1];
    rows.emplace_back();
    for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell);
         c != std::sregex_iterator(); ++c)
      rows.back().push_back((*c)[1]);
  }
  return rows;
}

// A number as the page shows it, without its thousands separators (those
// the environment names, as for the program).
std::string Plain(std::string shown) {
  const std::string& sep = host::ReaderSeparators().thousands;
  for (std::size_t at = shown.find(sep); at != std::string::npos; at = shown.find(sep))
    shown.erase(at, sep.size());
  return shown;
}

// A cell's text without its markup (and "&amp;" read as "&").
std::string TagsOff(const std::string& html) {
  static const std::regex tag("<[^>]*>"), amp("&amp;");
  return std::regex_replace(std::regex_replace(html, tag, ""), amp, "&");
}

struct Chart {
  std::string label;
  int marks_said = 0;  // data-marks
  int marks = 0;       // <rect class="mark"> drawn
  double values = 0;   // their data-value added up
};

std::vector<Chart> Charts(const std::string& dom) {
  std::vector<Chart> charts;
  static const std::regex svg(
      "<svg class=\"chart\"[^>]*aria-label=\"([^\"]*)\" data-marks=\"(\\d+)\">(.*?)</svg>");
  static const std::regex mark("<rect class=\"mark\"[^>]*data-value=\"([^\"]*)\"");
  for (auto s = std::sregex_iterator(dom.begin(), dom.end(), svg); s != std::sregex_iterator();
       ++s) {
    Chart c{(*s)[1], std::stoi((*s)[2]), 0, 0};
    const std::string inside = (*s)[3];
    for (auto m = std::sregex_iterator(inside.begin(), inside.end(), mark);
         m != std::sregex_iterator(); ++m) {
      ++c.marks;
      c.values += std::stod((*m)[1]);
    }
    charts.push_back(c);
  }
  return charts;
}

class CliReportTest : public ::testing::TestWithParam<host::Engine> {
 protected:
  void SetUp() override {
    chromium_ = testing::FindChromium();
    if (chromium_.empty()) {
      if (testing::BrowserRequired()) {
        FAIL() << "chromium is not installed: scripts/install-deps.sh installs it for the tests";
      }
      GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it); the "
                      "report is not checked in a browser";
    }
    target_ = demo_.target();
  }
  void Exec(const std::string& sql) {
    ErrorState err;
    std::unique_ptr<host::Statement> st = demo_.db().Prepare(sql, err);
    ASSERT_TRUE(st && st->Run({}, err)) << err.text << " " << err.driver_text;
  }

  std::string chromium_;
  testing::DemoTarget demo_{GetParam()};
  testing::TempDir dir_;
  std::string target_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(CliReportTest);

TEST_P(CliReportTest, DemoBatchInTheBrowserShowsTheRunsTotals) {
  ASSERT_EQ(RunZorve({"demo", target_}).code, kExitOk);
  // A description made of markup must reach the reader as text.
  const std::string markup = "<script>alert(\"x\")</script> & <b>";
  Exec("UPDATE CPT SET DESCRIPCION = '" + markup + "' WHERE CODIGO = 'PRC'");
  // Three employees hired after the period find no production: a problem
  // line each.
  Exec("UPDATE EMP SET FECHA_INGRESO = '2026-12-15' WHERE CODIGO IN ('E000001', 'E000002', "
       "'E000003')");
  std::vector<std::string> args = {"run", target_};
  for (const std::string& f : testing::PeriodFlags()) args.push_back(f);
  ASSERT_EQ(RunZorve(args).code, kExitLoggedErrors);
  // December's batch, with lines of its own (no production there), then
  // November's again: the run whose records are in place, and a refused
  // one that keeps none.
  std::vector<std::string> december = args;
  *(std::find(december.begin(), december.end(), "--mes") + 1) = "12";
  ASSERT_EQ(RunZorve(december).code, kExitLoggedErrors);
  args.push_back("--replace");
  args.push_back("--json");
  const testing::CliResult run = RunZorve(args);
  ASSERT_EQ(run.code, kExitLoggedErrors) << run.err;
  const nlohmann::json ran = nlohmann::json::parse(run.out);
  args.erase(args.end() - 2);
  ASSERT_EQ(RunZorve(args).code, kExitBatchExists);
  const nlohmann::json runs = nlohmann::json::parse(RunZorve({"runs", target_, "--json"}).out);
  ASSERT_EQ(runs.size(), 4u);
  const std::int64_t writer = runs[2]["id"].get<std::int64_t>();
  EXPECT_EQ(runs[2]["options"], "--replace");
  EXPECT_EQ(runs[3]["outcome"], "refused");
  // That run's problem lines, and the employees they name.
  const nlohmann::json log = nlohmann::json::parse(
      RunZorve({"log", target_, "--run", std::to_string(writer), "--json"}).out);
  std::vector<std::string> named;
  for (const nlohmann::json& l : log) {
    ASSERT_EQ(l["line"], " Error Revise GRabacion de Produccion") << log;
    if (named.size() < 3 && std::find(named.begin(), named.end(), l["employee"]) == named.end())
      named.push_back(l["employee"]);
  }
  ASSERT_EQ(named.size(), 3u) << log;

  const std::string page = dir_.File("report.html");
  args = {"report", target_, "--html", page};
  for (const std::string& f : testing::PeriodFlags()) args.push_back(f);
  const testing::CliResult report = RunZorve(args);
  ASSERT_EQ(report.code, kExitOk) << report.err;
  EXPECT_THAT(report.out, HasSubstr("written to " + page));

  std::string why;
  const std::string dom = testing::DumpDom(chromium_, page, why);
  ASSERT_FALSE(dom.empty()) << why;

  // The totals the run reported.
  EXPECT_EQ(std::stod(Plain(ElementText(dom, "<dd id=\"total-value\">", "</dd>"))),
            ran["total_value"].get<double>());
  EXPECT_EQ(Plain(ElementText(dom, "<dd id=\"total-records\">", "</dd>")),
            std::to_string(ran["records_written"].get<int>()));
  const auto concepts = TableRows(dom, "concept-totals");
  ASSERT_EQ(concepts.size(), ran["concepts"].size() + 1);  // and the total
  std::int64_t employees = 0;
  for (std::size_t i = 0; i < ran["concepts"].size(); ++i) {
    const nlohmann::json& c = ran["concepts"][i];
    SCOPED_TRACE(c["concept"].get<std::string>());
    ASSERT_EQ(concepts[i].size(), 5u);
    EXPECT_EQ(concepts[i][0], c["concept"].get<std::string>());
    EXPECT_EQ(std::stoll(Plain(concepts[i][2])), c["employees"].get<std::int64_t>());
    EXPECT_EQ(std::stoll(Plain(concepts[i][3])), c["records"].get<std::int64_t>());
    EXPECT_EQ(std::stod(Plain(concepts[i][4])), c["total_value"].get<double>());
    employees += c["employees"].get<std::int64_t>();
  }
  EXPECT_EQ(std::stod(Plain(concepts.back()[4])), ran["total_value"].get<double>());
  EXPECT_EQ(concepts[0][1], "&lt;script&gt;alert(\"x\")&lt;/script&gt; &amp; &lt;b&gt;");
  EXPECT_EQ(Plain(ElementText(dom, "<dd id=\"total-employees\">", "</dd>")),
            std::to_string(employees));

  // Every chart has its marks: one per concept, department, day of
  // November, and histogram ranges that hold every employee paid.
  const std::vector<Chart> charts = Charts(dom);
  ASSERT_EQ(charts.size(), 4u);
  for (const Chart& c : charts) {
    SCOPED_TRACE(c.label);
    EXPECT_GT(c.marks, 0);
    EXPECT_EQ(c.marks, c.marks_said);
  }
  EXPECT_EQ(charts[0].marks, static_cast<int>(ran["concepts"].size()));
  EXPECT_EQ(charts[0].values, ran["total_value"].get<double>());
  EXPECT_EQ(charts[1].values, ran["total_value"].get<double>());  // one department
  EXPECT_EQ(charts[2].values, static_cast<double>(employees));
  EXPECT_EQ(charts[3].marks, 30);
  EXPECT_EQ(charts[3].values, ran["total_value"].get<double>());
  // The employees that stand out all started on 2026-11-16 and are paid
  // for half the month: one line for the cause, with their count, its
  // effect and examples, and the command that lists every one; no one is
  // left to list by score.
  const auto causes = TableRows(dom, "outlier-causes");
  ASSERT_EQ(causes.size(), 1u) << dom;
  ASSERT_EQ(causes[0].size(), 3u);
  EXPECT_EQ(TagsOff(causes[0][0]),
            "5 employees started during the period (on 2026-11-16) and are paid for part of it");
  EXPECT_THAT(TagsOff(causes[0][1]), ::testing::StartsWith("-"));
  EXPECT_EQ(TagsOff(causes[0][2]), "E000007, E000014, E000021, \u2026");
  EXPECT_TRUE(TableRows(dom, "outlier-employees").empty());
  EXPECT_THAT(TagsOff(ElementText(dom, "<p class=\"note\" id=\"causes-listed\">", "</p>")),
              HasSubstr("zorve report " + host::ShellWord(host::TargetWithoutPassword(target_)) +
                        " --tipo 01 --clase OBR --ano 2026 --mes 11 --prd 01 --envio 01 --json"));
  EXPECT_EQ(ElementText(dom, "<dd id=\"total-unexplained\">", "</dd>"), "0");
  // The totals per concept come before the detail.
  EXPECT_LT(dom.find("id=\"concepts\""), dom.find("id=\"outliers\""));
  // The problems come first: the summary counts the lines and says no
  // record was refused.
  EXPECT_THAT(ElementText(dom, "<p class=\"alert\" id=\"problems-summary\">", "</p>"),
              HasSubstr(std::to_string(log.size()) + " problem lines</strong> in 1 group"));
  EXPECT_LT(dom.find("id=\"problems-summary\""), dom.find("id=\"outliers\""));
  EXPECT_THAT(dom, HasSubstr("<p class=\"ok\" id=\"refused-summary\">No records were refused."));
  // November, the first period with records, is compared with none.
  EXPECT_THAT(dom, HasSubstr("No earlier period of this payroll type and class has records"));
  // It fits a phone and a desktop window.
  for (int width : {390, 1280}) {
    SCOPED_TRACE(width);
    testing::PageLayout layout;
    ASSERT_TRUE(testing::MeasureLayout(chromium_, page, width, layout, why)) << why;
    EXPECT_EQ(layout.viewport, width);
    EXPECT_LE(layout.scroll, width);
    EXPECT_THAT(layout.wide, ::testing::IsEmpty());
    EXPECT_THAT(layout.clipped, ::testing::IsEmpty());
  }

  // The run that wrote the batch, and its problems only: December's 35
  // lines are not among them.
  EXPECT_THAT(dom, HasSubstr("<dt>Run</dt><dd>" + std::to_string(writer) + "</dd>"));
  EXPECT_THAT(dom, HasSubstr("<dt>Options</dt><dd>--replace</dd>"));
  EXPECT_THAT(dom, HasSubstr("<dt>Outcome</dt><dd>completed</dd>"));
  EXPECT_THAT(dom, HasSubstr("<dt>Records written</dt><dd>" +
                             std::to_string(ran["records_written"].get<int>()) + "</dd>"));
  EXPECT_THAT(dom, HasSubstr("Problems (" + std::to_string(log.size()) + " lines)"));
  const auto problems = TableRows(dom, "problems");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(Plain(problems[0][1]), std::to_string(log.size()));
  EXPECT_THAT(problems[0][0], HasSubstr("Employees: " + named[0] + ", " + named[1] + ", " +
                                        named[2]));

  // Nothing is loaded from outside, and no script is there to run.
  EXPECT_THAT(dom, HasSubstr("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                             "'none';"));
  for (const char* outside : {"<script", "src=", "href=", "url(", "@import",
                              "http:", "https:", "<link", "<iframe", "<object", "<img"}) {
    EXPECT_THAT(dom, Not(HasSubstr(outside))) << outside;
  }
}

// A batch without records still gets its page; what cannot be written or
// named leaves no file.
TEST(CliReportUsageTest, EmptyBatchesAndFilesThatCannotBeWritten) {
  testing::TempDir dir;
  const std::string db = dir.File("plant.db");
  ASSERT_EQ(RunZorve({"demo", db}).code, kExitOk);
  auto report = [&](const std::string& html, const std::string& envio) {
    std::vector<std::string> args = {"report", db, "--html", html};
    for (const std::string& f : testing::PeriodFlags(envio)) args.push_back(f);
    return RunZorve(args);
  };
  const testing::CliResult empty = report(dir.File("empty.html"), "09");
  EXPECT_EQ(empty.code, kExitOk) << empty.err;
  EXPECT_THAT(empty.out, HasSubstr("(0 records, total value 0)"));
  const std::string page = testing::FileText(dir.File("empty.html"));
  EXPECT_THAT(page, HasSubstr("The batch holds no records."));
  EXPECT_THAT(page, HasSubstr("<dd id=\"total-value\">0</dd>"));

  struct Case {
    std::string html, envio;
    int code;
    const char* error;
  };
  const Case cases[] = {
      {dir.File("none/x.html"), "01", kExitFailure, "cannot write"},
      {dir.File("long.html"), "123", kExitUsage, "--envio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const testing::CliResult r = report(c.html, c.envio);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_EQ(testing::FileText(c.html), "");
  }
  std::vector<std::string> no_file = {"report", db};
  for (const std::string& f : testing::PeriodFlags()) no_file.push_back(f);
  EXPECT_EQ(RunZorve(no_file).code, kExitUsage);
}

}  // namespace
}  // namespace zorve::cli
