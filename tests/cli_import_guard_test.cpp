// zorve import against the whole database, on each engine, on the demo's
// plant: a spreadsheet round trip that drops the leading zeros of the
// employees' payroll type is refused (exit 13) naming the column and its
// rows, and imported with --force; imports that would leave rows pointing
// at nothing are refused; --dry-run changes nothing; an insert's key
// conflicts and reals of the other decimal mark are one line each; the
// spreadsheet form of export (byte-order mark, ';', decimal comma, CRLF)
// reads back unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli/exit_codes.h"
#include "support/cli_runner.h"
#include "support/demo_target.h"
#include "support/engines.h"
#include "support/test_database.h"

namespace zorve::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::RunZorve;

// Each test runs once per engine on its own fixture object, so the demo is loaded again every time
// and an import in one test is not seen by the next. Tests change data through Import, take
// byte-exact snapshots of a table through Export, and use Query where they need the stored values.
class CliImportGuardTest : public ::testing::TestWithParam<host::Engine> {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs against a demo that
  // did not load.
  void SetUp() override {
    const testing::CliResult demo = RunZorve({"demo", demo_.target()});
    ASSERT_EQ(demo.code, kExitOk) << demo.err;
  }
  // The CSV text goes in through options.input, with "-" in the file's place. The exit code is
  // left unchecked because many callers expect a refusal.
  testing::CliResult Import(const std::string& table, const std::string& csv,
                            std::vector<std::string> flags = {}) {
    testing::CliOptions options;
    options.input = csv;
    std::vector<std::string> args = {"import", demo_.target(), table, "-"};
    args.insert(args.end(), flags.begin(), flags.end());
    return RunZorve(args, options);
  }
  // EXPECT rather than ASSERT, since ASSERT needs a function returning void. A failed export is
  // recorded and its output still returned.
  std::string Export(const std::string& table, std::vector<std::string> flags = {}) {
    std::vector<std::string> args = {"export", demo_.target(), table};
    args.insert(args.end(), flags.begin(), flags.end());
    const testing::CliResult r = RunZorve(args);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    return r.out;
  }
  // Goes to the database directly, so a check made with it does not depend on the export command.
  std::string Query(const std::string& sql) { return testing::QueryText(demo_.db(), sql); }

  testing::DemoTarget demo_{GetParam()};
};
ZORVE_INSTANTIATE_FOR_ENGINES(CliImportGuardTest);

// `csv` (fields separated by `delimiter`, none quoted) with column
// `column` of every row after the header set to `value`.
std::string WithColumn(const std::string& csv, char delimiter, std::size_t column,
                       const std::string& value) {
  // For example, the row "A;B;C" with column 1 set to "X" becomes "A;X;C"; the header line passes
  // unchanged.
  std::istringstream in(csv);
  std::string out, line;
  for (bool header = true; std::getline(in, line); header = false) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, delimiter);) fields.push_back(cell);
    // at() throws on a row with too few fields, which fails the test instead of writing out of
    // bounds.
    if (!header) fields.at(column) = value;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? std::string(1, delimiter) : "") + fields[i];
    out += "\n";
  }
  return out;
}

// Counts newline characters, so a last line without one is not counted. The cast makes the result
// comparable with unsigned literals without a sign warning.
std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The order matters: the refused and dry runs come first and are compared with the first export,
// and only the last import really changes EMP.
TEST_P(CliImportGuardTest, ASpreadsheetThatDropsLeadingZerosIsRefusedUnlessForced) {
  const std::string exported = Export("EMP", {"--decimal-comma"});
  // Column index 5 below relies on TIPO_NOM being the sixth column and on ';' as the separator, so
  // a changed layout stops the test here.
  ASSERT_THAT(exported, StartsWith("CODIGO;NOMBRE;FECHA_INGRESO;CENTRO_COSTO;DEPARTAMENTO;TIPO_NOM;"));
  // The baseline for the "40 rows" and "40 updated" expected below.
  ASSERT_EQ(Query("SELECT COUNT(*) FROM EMP WHERE TIPO_NOM = '01'"), "40");
  // What the spreadsheet saves: TIPO_NOM 01 as the number 1.
  const std::string sheet = WithColumn(exported, ';', 5, "1");
  const std::vector<std::string> upsert = {"--mode", "upsert", "--decimal-comma"};
  // Puts the shared flags before the extra ones: with({"--dry-run"}) gives --mode upsert
  // --decimal-comma --dry-run.
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), upsert.begin(), upsert.end());
    return more;
  };

  // The real import and the dry run must refuse alike, with the same exit code and messages.
  for (const auto& flags : {with({}), with({"--dry-run"})}) {
    SCOPED_TRACE(flags.back());
    const testing::CliResult r = Import("EMP", sheet, flags);
    EXPECT_EQ(r.code, kExitImportRefused) << r.err;
    EXPECT_THAT(r.err, HasSubstr("refused: TIPO_NOM: 40 rows, '01' → '1': codes that lost "
                                 "their leading zeros"));
    // 38 here against 40 above: the value check counts every changed row, while this one leaves
    // out employees that no period held even before the import.
    EXPECT_THAT(r.err, HasSubstr("refused: EMP: 38 employees with a payroll type and class "
                                 "that no period (CPR) holds: TIPO_NOM '1' CLASE_NOM 'OBR'"));
    EXPECT_THAT(r.err, HasSubstr("a spreadsheet probably took these codes for numbers"));
    EXPECT_THAT(r.err, HasSubstr("nothing was imported into EMP of"));
    EXPECT_THAT(r.out, HasSubstr("would give: 0 inserted, 40 updated"));
    // Checked inside the loop, so the second run is known to start from unchanged data.
    EXPECT_EQ(Export("EMP", {"--decimal-comma"}), exported);
  }

  // With both flags the exit code is that of success and the objections move to standard output,
  // but --dry-run still keeps the table as it was.
  const testing::CliResult dry = Import("EMP", sheet, with({"--dry-run", "--force"}));
  EXPECT_EQ(dry.code, kExitOk) << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("  TIPO_NOM: 40 rows, '01' → '1'\n"));
  EXPECT_THAT(dry.out, HasSubstr("Would be imported with --force, although:\n"));
  EXPECT_THAT(dry.out, HasSubstr("Nothing was imported (--dry-run)"));
  EXPECT_EQ(Export("EMP", {"--decimal-comma"}), exported);

  const testing::CliResult forced = Import("EMP", sheet, with({"--force"}));
  EXPECT_EQ(forced.code, kExitOk) << forced.err;
  EXPECT_THAT(forced.out, HasSubstr("(--mode upsert): 0 inserted, 40 updated, 0 deleted"));
  EXPECT_THAT(forced.out, HasSubstr("Values changed in rows EMP held, per column:\n"
                                    "  TIPO_NOM: 40 rows, '01' → '1'\n"));
  // --force does not silence the objections; they are still listed after the import.
  EXPECT_THAT(forced.out, HasSubstr("Imported with --force, although:\n  EMP: 38 employees"));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM EMP WHERE TIPO_NOM = '1'"), "40");
}

TEST_P(CliImportGuardTest, RowsLeftPointingAtNothingAreRefused) {
  // An employee of 01/EMP, which has no period in the demo; MIN makes the choice the same on every
  // run.
  const std::string office =
      Query("SELECT MIN(CODIGO) FROM EMP WHERE TIPO_NOM = '01' AND CLASE_NOM = 'EMP'");
  const std::string emp = Export("EMP");
  // The header and the first data row. The inner find ends the header, the outer one ends the row,
  // and the last + 1 keeps its newline: "H\nE1\nE2\n" gives "H\nE1\n".
  const std::string first_employee = emp.substr(0, emp.find('\n', emp.find('\n') + 1) + 1);
  struct Case {
    std::string table, csv;
    std::vector<std::string> flags;
    const char* refused;  // empty: imported
  };
  // References break from both sides: OGR and NVDJ bring in rows that name something absent, while
  // CPR, EMP and VARCPT take away what existing rows name. The accepted cases stand last because
  // all cases share one database and those two change it.
  const Case cases[] = {
      {"OGR", "EMPLEADO,AGRUPACION,DATO,OFICIO\nE999999,G,D,O\n", {},
       "refused: OGR: 1 grouping row naming an employee that EMP does not hold: 'E999999' "
       "(1 grouping row)"},
      {"NVDJ", "INDICE,CODIGO,FECHA,CANTIDAD\nL1,HORAS,2026-11-02,3\nL1,HORAS,2026-11-03,4\n",
       {},
       "refused: NVDJ: 2 production rows with a code (CODIGO) that no concept's variable "
       "Dtj:CodigoNVDJ names (VARCPT): 'HORAS'"},
      // The period of the plant's workers replaced by another.
      {"CPR",
       "TIPO_NOM,CLASE_NOM,ANO,MES,PRD,FECHA_INICIO,FECHA_FIN\n"
       "02,OBR,2026,11,01,2026-11-01,2026-11-30\n",
       {"--mode", "replace"},
       "refused: EMP: 38 employees with a payroll type and class that no period (CPR) holds: "
       "TIPO_NOM '01' CLASE_NOM 'OBR' (38 employees: "},
      // The employees the groupings name, but one.
      {"EMP", first_employee, {"--mode", "replace"},
       "grouping rows naming an employee that EMP does not hold"},
      {"VARCPT", "CONCEPTO,NOMBRE,VALOR\nPRO,Dtj:CodigoNVDJ,OTRO\n", {"--mode", "replace"},
       "production rows with a code (CODIGO) that no concept's variable"},
      // Rows pointing at what the database holds, and an employee that
      // pointed at nothing before (no period of 01/EMP), are the import's
      // own business.
      {"OGR", "EMPLEADO,AGRUPACION,DATO,OFICIO\nE000001,G,D,O\n", {}, ""},
      {"EMP", "CODIGO,NOMBRE\n" + office + ",Otro nombre\n", {"--mode", "upsert"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + ": " + c.csv);
    const std::string before = Export(c.table);
    const testing::CliResult r = Import(c.table, c.csv, c.flags);
    // An empty string's first character is the terminating zero, so this is false for the cases
    // that must be imported.
    if (*c.refused) {
      EXPECT_EQ(r.code, kExitImportRefused) << r.err;
      EXPECT_THAT(r.err, HasSubstr(c.refused));
      EXPECT_THAT(r.err, HasSubstr("the file probably names codes the database does not hold"));
      EXPECT_EQ(Export(c.table), before);
    } else {
      EXPECT_EQ(r.code, kExitOk) << r.err;
      // Shows that the accepted import really wrote something, not just that it exited well.
      EXPECT_NE(Export(c.table), before);
    }
  }
}

TEST_P(CliImportGuardTest, ADryRunChangesNothing) {
  const std::string cpt = Export("CPT");
  const testing::CliResult r =
      Import("CPT", "CODIGO,DESCRIPCION\nNEW,Nuevo\n", {"--dry-run"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_THAT(r.out, HasSubstr("(--mode insert) would give: 1 inserted, 0 updated, 0 deleted"));
  EXPECT_THAT(r.out, HasSubstr("Nothing was imported (--dry-run)"));
  EXPECT_EQ(Export("CPT"), cpt);

  // A dry run reports the file's problems as the import does.
  const testing::CliResult bad = Import("CPT", "CODIGO,DESCRIPCION\nTOOLONG,x\n", {"--dry-run"});
  EXPECT_EQ(bad.code, kExitUsage);
  EXPECT_THAT(bad.err, HasSubstr("line 2, column CODIGO"));
}

TEST_P(CliImportGuardTest, KeyConflictsAndTheOtherDecimalMarkAreOneLineEach) {
  // The default mode is insert, so sending EMP its own export makes every row a key conflict.
  const testing::CliResult again = Import("EMP", Export("EMP"));
  EXPECT_EQ(again.code, kExitUsage);
  // Three keys are named and the rest become "...", so the message stays short however many rows
  // conflict.
  EXPECT_THAT(again.err, HasSubstr("zorve: 40 rows have a key EMP already holds (CODIGO "
                                   "'E000001', 'E000002', 'E000003', ...)\n"
                                   "zorve: rows whose key EMP already holds are refused in "
                                   "--mode insert; --mode upsert updates them\n"));
  EXPECT_EQ(Lines(again.err), 3u) << again.err;

  const std::string nvdj = Export("NVDJ", {"--decimal-comma"});
  // Replace mode, so that the rows NVDJ already holds cause no key conflicts and only the decimal
  // mark is at fault.
  const testing::CliResult comma = Import("NVDJ", nvdj, {"--mode", "replace"});
  EXPECT_EQ(comma.code, kExitUsage);
  EXPECT_THAT(comma.err, HasSubstr("values of the column are written with a decimal comma: "
                                   "give --decimal-comma\n"));
  // The table has 100 rows, yet the problem is reported once for the column and not once per
  // value.
  EXPECT_EQ(Lines(comma.err), 2u) << comma.err;

  const testing::CliResult point =
      Import("NVDJ", Export("NVDJ"), {"--mode", "replace", "--decimal-comma"});
  EXPECT_EQ(point.code, kExitUsage);
  EXPECT_THAT(point.err, HasSubstr("written with a decimal point: leave out --decimal-comma"));
  EXPECT_EQ(Lines(point.err), 2u) << point.err;
}

TEST_P(CliImportGuardTest, TheSpreadsheetFormReadsBackUnchanged) {
  const std::string plain = Export("EMP");
  const std::string bom = Export("EMP", {"--bom"});
  // --bom adds the three bytes of the UTF-8 mark and alters nothing else.
  EXPECT_EQ(bom, "\xEF\xBB\xBF" + plain);

  const std::string sheet = Export("NVDJ", {"--spreadsheet"});
  EXPECT_THAT(sheet, StartsWith("\xEF\xBB\xBFINDICE;CODIGO;FECHA;DESCRIPCION;CANTIDAD\r\n"));
  // The header and 100 rows; the equal count of carriage returns below goes with CRLF line ends
  // throughout.
  EXPECT_EQ(Lines(sheet), 101u);
  EXPECT_EQ(static_cast<std::size_t>(std::count(sheet.begin(), sheet.end(), '\r')), 101u);
  // CANTIDAD is the last column, so a fraction stands right before the line end.
  EXPECT_THAT(sheet, HasSubstr(",5\r\n"));  // a decimal comma

  // Taken before the import, which deletes and inserts all 100 rows: only an equal export
  // afterwards shows that the values survived the round trip.
  const std::string nvdj = Export("NVDJ");
  const testing::CliResult back = Import("NVDJ", sheet, {"--mode", "replace", "--spreadsheet"});
  EXPECT_EQ(back.code, kExitOk) << back.err;
  EXPECT_THAT(back.out, HasSubstr("100 inserted, 0 updated, 100 deleted"));
  EXPECT_EQ(Export("NVDJ"), nvdj);

  // A byte-order mark is read past whatever the form.
  const testing::CliResult marked = Import("EMP", bom, {"--mode", "upsert"});
  // The import was given no flag for the mark. Had the mark stayed in the text, it would have
  // become part of the first column's name, CODIGO.
  EXPECT_EQ(marked.code, kExitOk) << marked.err;
  EXPECT_THAT(marked.out, HasSubstr("0 inserted, 0 updated, 0 deleted, 40 unchanged"));
}

// A role that may read every table and add grouping rows, but not take
// the locks that keep other writers out meanwhile: its imports are checked
// all the same.
TEST(CliImportGuardRoleTest, ARoleThatMayOnlyAddRowsIsCheckedToo) {
  // Runs on PostgreSQL alone, since the roles and schema grants below are written in its SQL.
  testing::DemoTarget demo(host::Engine::kPostgres);
  ASSERT_EQ(RunZorve({"demo", demo.target()}).code, kExitOk);
  std::random_device random;
  // PostgreSQL roles belong to the whole server, not to one database, so the process id and a
  // random number keep parallel runs apart.
  const std::string role = "zorve_importer_" + std::to_string(::getpid()) + "_" +
                           std::to_string(random() % 100000);
  ErrorState err;
  // SELECT on all tables lets the checks look up employees; INSERT is granted on OGR alone, with
  // no UPDATE or DELETE anywhere.
  ASSERT_TRUE(demo.db().ExecuteScript(
      "CREATE ROLE " + role + " LOGIN; GRANT USAGE ON SCHEMA public TO " + role +
          "; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role +
          "; GRANT INSERT ON OGR TO " + role +
          "; GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO " + role,
      err))
      << err.driver_text;
  std::string target = demo.target();
  const std::size_t user = target.find("user=");
  ASSERT_NE(user, std::string::npos) << target;
  // Replaces only the value after "user=". In "user=abc&x=1" that is 3 characters; with no '&' the
  // count is huge and replace stops at the end of the string.
  target.replace(user + 5, target.find('&', user) - (user + 5), role);
  // Connects as the new role through the changed target, while demo.db() keeps the demo's own user
  // for the counts.
  auto import = [&](const std::string& csv) {
    testing::CliOptions options;
    options.input = csv;
    return RunZorve({"import", target, "OGR", "-"}, options);
  };
  const std::string rows = testing::QueryText(demo.db(), "SELECT COUNT(*) FROM OGR");
  const testing::CliResult refused = import("EMPLEADO,AGRUPACION,DATO,OFICIO\nE999999,G,D,O\n");
  EXPECT_EQ(refused.code, kExitImportRefused) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("naming an employee that EMP does not hold: 'E999999'"));
  const testing::CliResult imported = import("EMPLEADO,AGRUPACION,DATO,OFICIO\nE000001,G,D,O\n");
  EXPECT_EQ(imported.code, kExitOk) << imported.err;
  // One row more than at the start covers both imports: the refused one added nothing and the
  // accepted one added its single row.
  EXPECT_EQ(testing::QueryText(demo.db(), "SELECT COUNT(*) FROM OGR"),
            std::to_string(std::stoi(rows) + 1));
  // PostgreSQL will not drop a role that still holds privileges, so DROP OWNED BY revokes them
  // first. The checks on the imports above are EXPECTs, so a failure there still reaches this
  // cleanup.
  ASSERT_TRUE(demo.db().ExecuteScript("DROP OWNED BY " + role + "; DROP ROLE " + role, err))
      << err.driver_text;
}

}  // namespace
}  // namespace zorve::cli
