// The `zorve` command line itself, driven as a separate program: the name
// meant for a mistyped verb or option, every missing option named at once,
// messages in one style, help that fits 80 columns, `zorve help VERB`,
// `zorve --version`; and the wrapping of help text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli/exit_codes.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace zorve::cli {
namespace {

using ::testing::HasSubstr;
using testing::CliResult;
using testing::RunZorve;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One line: "zorve: " and a sentence that begins in lower case (or with a
// name: an option, a path, a quoted value).
void ExpectUsageError(const CliResult& r) {
  EXPECT_EQ(r.code, kExitUsage) << r.err;
  ASSERT_THAT(r.err, ::testing::StartsWith("zorve: "));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  const char first = r.err[7];
  EXPECT_FALSE(std::isupper(static_cast<unsigned char>(first))) << r.err;
}

// The verbs, as `zorve --help` lists them.
std::vector<std::string> Verbs() {
  std::vector<std::string> verbs;
  bool listing = false;
  for (const std::string& line : Lines(RunZorve({"--help"}).out)) {
    if (line == "Verbs:") {
      listing = true;
    } else if (listing && line.rfind("  ", 0) == 0 && line[2] != ' ') {
      verbs.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (listing && line.empty()) {
      break;
    }
  }
  return verbs;
}

TEST(CliUsageTest, MistypedVerbsAndOptionsGetTheNameMeant) {
  testing::TempDir dir;
  const std::string db = dir.File("z.db");
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {{"rn"}, "unknown verb 'rn'; did you mean run?"},
      {{"nov", db}, "did you mean novelties?"},
      {{"help", "exprt"}, "did you mean export?"},
      {{"frobnicate"}, "unknown verb 'frobnicate' (the verbs are init, run,"},
      {{"run", db, "--dryrun"}, "run has no option --dryrun; did you mean --dry-run?"},
      {{"log", db, "--tial=3"}, "log has no option --tial; did you mean --tail?"},
      {{"--verison"}, "did you mean --version?"},
      {{"log", db, "extra"}, "log takes no further argument 'extra'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const CliResult r = RunZorve(c.args);
    ExpectUsageError(r);
    EXPECT_THAT(r.err, HasSubstr(c.said));
  }
}

TEST(CliUsageTest, EveryMissingOptionIsNamedInOneMessage) {
  testing::TempDir dir;
  const CliResult r = RunZorve({"run", dir.File("z.db")});
  ExpectUsageError(r);
  EXPECT_THAT(r.err, HasSubstr("run is missing --tipo, --clase, --ano, --mes, "
                               "--prd and --envio (see zorve run --help)"));
  const CliResult none = RunZorve({"run"});
  ExpectUsageError(none);
  EXPECT_THAT(none.err, HasSubstr("run is missing DB, --tipo,"));
}

TEST(CliUsageTest, ParserMessagesAreSaidInZorvesStyle) {
  testing::TempDir dir;
  const std::string db = dir.File("z.db");
  std::vector<std::string> run = testing::PeriodFlags();
  run.insert(run.begin(), {"run", db});
  std::vector<std::string> bad_policy = run;
  bad_policy.insert(bad_policy.end(), {"--on-query-failure", "maybe"});
  std::vector<std::string> mistyped_policy = run;
  mistyped_policy.insert(mistyped_policy.end(), {"--on-query-failure", "contnue"});
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {{}, "a verb is required"},
      {{"log", db, "--tail", "abc"}, "--tail: 'abc' is not a whole number"},
      {{"log", db, "--tail"}, "--tail needs a value"},
      {bad_policy, "--on-query-failure: 'maybe' is not one of: end, continue (see"},
      {mistyped_policy, "'contnue' is not one of: end, continue; did you mean continue?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    const CliResult r = RunZorve(c.args);
    ExpectUsageError(r);
    EXPECT_THAT(r.err, HasSubstr(c.said));
  }
}

TEST(CliUsageTest, HelpOfEveryVerbFitsEightyColumnsAndHelpVerbShowsIt) {
  const std::vector<std::string> verbs = Verbs();
  ASSERT_THAT(verbs, ::testing::IsSupersetOf({"init", "run", "help"}));
  std::vector<std::vector<std::string>> helps = {{"--help"}, {"help"}};
  for (const std::string& v : verbs) helps.push_back({v, "--help"});
  for (const std::vector<std::string>& args : helps) {
    SCOPED_TRACE(args[0]);
    const CliResult r = RunZorve(args);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    for (const std::string& line : Lines(r.out)) EXPECT_LE(line.size(), 80u) << line;
    if (args.size() == 2 && args[0] != "help") {
      EXPECT_EQ(RunZorve({"help", args[0]}).out, r.out);
      EXPECT_THAT(r.out, HasSubstr("Usage: zorve " + args[0]));
    }
  }
  EXPECT_EQ(RunZorve({"help"}).out, RunZorve({"--help"}).out);
}

TEST(CliUsageTest, VersionNamesTheLibraryItWouldLoad) {
  // The tests name the build's library in ZORVE_LIBRARY.
  const CliResult r = RunZorve({"--version"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("zorve 0."));
  EXPECT_THAT(r.out, HasSubstr(std::string("library: ") + ZORVE_LIBRARY_PATH +
                               " (version 0."));
  EXPECT_THAT(r.out, HasSubstr(", from ZORVE_LIBRARY)"));

  testing::TempDir dir;
  testing::CliOptions missing;
  missing.env = {{"ZORVE_LIBRARY", dir.File("nothing.so")}};
  const CliResult none = RunZorve({"--version"}, missing);
  EXPECT_EQ(none.code, kExitOk) << none.err;
  EXPECT_THAT(none.out, HasSubstr("library: none found (ZORVE_LIBRARY names " +
                                  dir.File("nothing.so") + ", which does not exist)"));
}

TEST(CliUsageTest, ManPageAndCompletionCoverEveryVerb) {
  const CliResult man = RunZorve({"--print-man-page"});
  const CliResult completion = RunZorve({"--print-bash-completion"});
  ASSERT_EQ(man.code, kExitOk) << man.err;
  ASSERT_EQ(completion.code, kExitOk) << completion.err;
  for (const std::string& verb : Verbs()) {
    SCOPED_TRACE(verb);
    EXPECT_THAT(man.out, HasSubstr("\n.SS " + verb + "\n.B zorve " + verb));
    EXPECT_THAT(completion.out, HasSubstr("    " + verb + ") echo \"-h --help"));
  }
  for (const char* part : {".SH EXIT STATUS\n.TP\n.B 0\n", ".B ZORVE_LIBRARY\n",
                           "\\-\\-on\\-query\\-failure"})
    EXPECT_THAT(man.out, HasSubstr(part));
  // Each exit item its own, the interruptions' three codes one heading.
  for (const char* item :
       {".TP\n.B 8\nreverse was refused: the period holds no record of the batch\n.TP\n",
        ".TP\n.B 13\nimport was refused: ", ".TP\n.B 129, 130, 143\ninterrupted by SIGHUP"})
    EXPECT_THAT(man.out, HasSubstr(item));
  EXPECT_THAT(completion.out, HasSubstr("\"run --on-query-failure\") echo choice end continue"));
  EXPECT_THAT(completion.out, HasSubstr("\"import 1\") echo input_table"));
  EXPECT_THAT(completion.out, HasSubstr("\"export 1\") echo table"));
}

TEST(CliUsageTest, CompletionOffersWhatEachWordTakes) {
  const CliResult script = RunZorve({"--print-bash-completion"});
  ASSERT_EQ(script.code, kExitOk) << script.err;
  struct Case {
    std::vector<std::string> words;  // the last one is being completed
    const char* offered;
  };
  const Case cases[] = {
      {{"ini"}, "init"},
      {{"run", "db", "--dry"}, "--dry-run"},
      {{"run", "db", "--on-query-failure", ""}, "end continue"},
      // import takes only the input tables; the others take any.
      {{"import", "db", ""}, "CPR CPT EMP MADJ OGR NVDJ TIM VSV VARCPT"},
      {{"import", "db", "N"}, "NVDJ"},
      {{"export", "db", "N"}, "NVDJ NVN"},
      {{"columns", "e"}, "EMP EJE"},
      // Table names in any case.
      {{"import", "db", "cp"}, "CPR CPT"},
      {{"export", "db", "Var"}, "VARCPT"},
      // Every option with a fixed set of values offers them; a ';' as the
      // shell reads it.
      {{"import", "db", "EMP", "f.csv", "--delimiter", ""}, ", \\; tab"},
      {{"export", "db", "EMP", "--delimiter", "t"}, "tab"},
      {{"novelties", "db", "--delimiter", ""}, ", \\; tab"},
      {{"import", "db", "EMP", "f.csv", "--mode", ""}, "insert upsert replace"},
      {{"novelties", "db", "--by", "d"}, "department day"},
      {{"import", "db", "EMP", "f.csv", "--f"}, "--force"},
      {{"export", "db", "EMP", "--sp"}, "--spreadsheet"},
      {{"help", "re"}, "reverse reopen report"},
  };
  testing::TempDir dir;
  std::ofstream(dir.File("completion.sh")) << script.out;
  std::string offer = "source '" + dir.File("completion.sh") +
                      "'\noffer() { COMP_WORDS=(zorve \"$@\"); COMP_CWORD=$#; _zorve; "
                      "echo \"${COMPREPLY[*]}\"; }\n";
  for (const Case& c : cases) {
    offer += "offer";
    for (const std::string& w : c.words) offer += " '" + w + "'";
    offer += "\n";
  }
  std::ofstream(dir.File("offer.sh")) << offer;
  FILE* bash = popen(("bash '" + dir.File("offer.sh") + "' 2>&1").c_str(), "r");
  ASSERT_NE(bash, nullptr);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, bash)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(bash), 0) << out;
  const std::vector<std::string> offered = Lines(out);
  ASSERT_EQ(offered.size(), std::size(cases)) << out;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    std::string typed;
    for (const std::string& w : cases[i].words) typed += " " + w;
    EXPECT_EQ(offered[i], cases[i].offered) << "zorve" << typed;
  }
}

// `text` occurs exactly once in `in`.
void ExpectOnce(const std::string& in, const std::string& text) {
  const std::size_t first = in.find(text);
  ASSERT_NE(first, std::string::npos) << in;
  EXPECT_EQ(in.find(text, first + 1), std::string::npos) << in;
}

TEST(CliUsageTest, AProblemSaysItsReasonOnce) {
  // A folder where a database file should be: SQLite cannot open it.
  testing::TempDir dir;
  const CliResult folder = RunZorve({"log", dir.path()});
  EXPECT_EQ(folder.code, kExitDatabase) << folder.err;
  ExpectOnce(folder.err, dir.path());

  // A library that is not there.
  const std::string db = dir.File("z.db");
  ASSERT_EQ(RunZorve({"init", db}).code, kExitOk);
  std::vector<std::string> run = testing::PeriodFlags();
  run.insert(run.begin(), {"run", db});
  testing::CliOptions no_library;
  no_library.env = {{"ZORVE_LIBRARY", dir.File("none.so")}};
  const CliResult library = RunZorve(run, no_library);
  EXPECT_EQ(library.code, kExitLibrary) << library.err;
  ExpectOnce(library.err, "none.so");
}

}  // namespace
}  // namespace zorve::cli
