// zorve import, export and log on each engine: a file with one bad row
// imports nothing and names the row and column; text with quotes, commas,
// line breaks and accents, and reals, go out and back in unchanged; the log
// prints whole or its tail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/cli/exit_codes.h"
#include "support/cli_runner.h"
#include "support/engines.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace zorve::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunZorve;

// Runs the import, export and log commands as a user would and checks the exit code, what goes to
// each output stream and what the table holds afterwards. Import sends CSV through standard input
// and Export returns the printed CSV, both on the database that SetUp creates for each test. Where
// a test needs rows or bytes that import would not store, it writes them by SQL through t_ first.
// The last test stands outside the fixture, with a SQLite database of its own.
class CliIoTest : public ::testing::TestWithParam<host::Engine> {
 protected:
  void SetUp() override {
    t_ = testing::TestDatabase::Create(GetParam());
    ASSERT_TRUE(t_);
  }
  testing::CliResult Import(const std::string& table, const std::string& csv) {
    testing::CliOptions options;
    options.input = csv;
    // No --mode is given, so this is a plain insert, which adds to the rows already there.
    return RunZorve({"import", t_->target(), table, "-"}, options);
  }
  std::string Export(const std::string& table) {
    const testing::CliResult r = RunZorve({"export", t_->target(), table});
    EXPECT_EQ(r.code, kExitOk) << r.err;
    return r.out;
  }
  std::unique_ptr<testing::TestDatabase> t_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(CliIoTest);

TEST_P(CliIoTest, OneBadRowImportsNothingAndIsNamed) {
  const std::string nvdj = "INDICE,CODIGO,FECHA,CANTIDAD\nL1,UNI,2026-11-02,10\n";
  struct Case {
    const char* table;
    std::string csv;
    const char* error;
  };
  const Case cases[] = {
      {"NVDJ", nvdj + "L1,UNI,2026-13-01,5\n",
       "line 3, column FECHA: '2026-13-01' is not a date YYYY-MM-DD"},
      {"nvdj", nvdj + "L1,UNI,2026-11-03,abc\n",
       "line 3, column CANTIDAD: 'abc' is not a number"},
      {"NVDJ", nvdj + "\"L1\nL2\",UNI,2026-11-03,1\nL1,UNI,2026-11-04\n",
       "line 5: 3 fields, but the header names 4 columns"},
      {"NVDJ", nvdj + "L1,UNI,2026-11-03,\"1\n", "line 3: a quoted field is never closed"},
      {"NVDJ", "INDICE,CODIGO,FECHA,CANTIDAD,TURNO\n",
       "line 1 (the header): 'TURNO' is not a column of NVDJ"},
      {"NVDJ", "INDICE,CODIGO,CANTIDAD\n", "line 1 (the header): column FECHA is missing"},
      {"CPT", "codigo,Descripcion\nPRO,Prima\nPRODX,Otra\n",
       "line 3, column CODIGO: 'PRODX' is longer than 4 characters"},
      {"CPT", "CODIGO\nPRO\nPRC\nPRO\n", "line 4: duplicate key (CODIGO 'PRO'), first on line 2"},
      {"CPT", "CODIGO\nPRO\nPR \n",
       "line 3, column CODIGO: 'PR ' ends in blanks, which a key text cannot hold"},
      {"EMP", "CODIGO,NOMBRE\nE1,Zoë ✓\n",
       "line 2, column NOMBRE: 'Zoë ✓' has a character with no single-byte"},
      // The database's own rule: a range that ends before it begins.
      {"TIM", "TABLA,DESDE,HASTA,FACTOR\nT,1,5,10\nT,9,6,20\n", "line 3: refused by the database"},
  };
  // The cases share one database without a reset, which works because each must leave its table
  // empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const testing::CliResult r = Import(c.table, c.csv);
    EXPECT_EQ(r.code, kExitUsage) << r.out;
    // Joined with the prefix, so the message has to start with the line or column at fault.
    EXPECT_THAT(r.err, HasSubstr("zorve: " + std::string(c.error)));
    EXPECT_THAT(r.err, HasSubstr("nothing was imported"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(t_->QueryText("SELECT COUNT(*) FROM " + std::string(c.table)), "0");
  }
}

TEST_P(CliIoTest, ManyBadRowsAreListedUpToFifty) {
  std::string csv = "CODIGO,DESCRIPCION\n";
  // Row i stands on line i + 2, after the header. The texts differ, so no duplicate keys add to
  // the count: each row is one problem, too long for CODIGO's 4 characters.
  for (int i = 0; i < 60; ++i) csv += "TOOLONG" + std::to_string(i) + ",x\n";
  const testing::CliResult r = Import("CPT", csv);
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_THAT(r.err, HasSubstr("zorve: line 51, column CODIGO"));
  EXPECT_THAT(r.err, Not(HasSubstr("line 52,")));
  EXPECT_THAT(r.err, HasSubstr("zorve: ... and 10 more problems\n"));
  EXPECT_THAT(r.err, HasSubstr("zorve: 60 problems in standard input"));
}

// Each text is compared with its own export byte for byte, so it must be spelled as export spells
// it. E1's name needs quotes for its comma and doubled quotes inside, E2's for its line break, and
// " trailing " for its outer blanks. Unlike the check mark refused in the first test, € and Œ have
// a place in Windows-1252.
TEST_P(CliIoTest, ExportThenImportRoundTrips) {
  // Written as export writes: quoted only where needed, reals in their
  // shortest form, an empty start date.
  const std::string emp =
      "CODIGO,NOMBRE,FECHA_INGRESO,CENTRO_COSTO,DEPARTAMENTO,TIPO_NOM,CLASE_NOM,"
      "CARGO,SECCION,SUCURSAL,UNIDAD,EXCLUIDO,PROYECTO,GRUPO\n"
      "E1,\"Peña, José \"\"Pepe\"\"\",2026-11-16,CC,Producción,01,OBR,,,,,,,\n"
      "E2,\"Ibáñez\nSáenz\",,,,01,OBR,,,,\" trailing \",X,€uro,Œ\n";
  // The quantities probe the reals: 0.1 has no exact binary form, and 1.7976931348623157e+308 is
  // the largest finite double. The "ABC  " row has the earliest date but stands last, so an export
  // that sorted by code or date would fail.
  const std::string nvdj =
      "INDICE,CODIGO,FECHA,DESCRIPCION,CANTIDAD\n"
      "L1,UNI,2026-11-02,,-1234567.125\n"
      "L1,UNI,2026-11-02,\"a,b\",0.1\n"
      "L1,UNI,2026-11-03,x,1e-07\n"
      "L1,UNI,2026-11-04,x,1.7976931348623157e+308\n"
      "L1,\"ABC  \",2026-11-01,\"y  \",2\n";  // blanks kept, and the order stored
  const std::string vsv = "NOMBRE,VALOR,DESCRIPCION,TIPO\nDtj:Debug,0,\"Ver \"\"todo\"\"\",Numerica\n";
  // The first entry spells out std::pair so that the list's element type can be deduced; the other
  // entries convert to it.
  for (const auto& [table, csv] : {std::pair{"EMP", emp}, {"NVDJ", nvdj}, {"VSV", vsv}}) {
    SCOPED_TRACE(table);
    const testing::CliResult r = Import(table, csv);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Imported "));
    EXPECT_EQ(Export(table), csv);
  }
  // These three look at the stored values directly. Import and export could err in opposite ways
  // and still give back the same text.
  EXPECT_EQ(t_->QueryText("SELECT NOMBRE FROM EMP WHERE CODIGO = 'E1'"), "Peña, José \"Pepe\"");
  // An empty date field is stored as NULL, not as an empty text.
  EXPECT_EQ(t_->QueryText("SELECT FECHA_INGRESO FROM EMP WHERE CODIGO = 'E2'"), "NULL");
  EXPECT_EQ(t_->QueryText("SELECT UNIDAD FROM EMP WHERE CODIGO = 'E2'"), " trailing ");

  // What a spreadsheet may write reads the same: a byte-order mark, CRLF,
  // header names in any case and order, columns left out, blank lines.
  const testing::CliResult more = Import(
      "vsv", "\xEF\xBB\xBFvalor,Nombre\r\nL1,NVDJ:INDICESTRUC\r\n\r\n");
  EXPECT_EQ(more.code, kExitOk) << more.err;
  // The file gave VALOR before NOMBRE, yet L1 lands under VALOR. The two columns it left out
  // export as empty, and the blank line made no row.
  EXPECT_EQ(Export("VSV"), vsv + "NVDJ:INDICESTRUC,L1,,\n");
}

TEST_P(CliIoTest, ExportToAFileAndLogTail) {
  // No ID is given: the database numbers the rows 1 to 3 in this order, which the exported file
  // below relies on.
  t_->Exec("INSERT INTO RRU (LINEA) VALUES (' uno'); INSERT INTO RRU (LINEA) VALUES ('dos, \"tres\"');"
           "INSERT INTO RRU (LINEA) VALUES ('cuatro')");
  struct Case {
    std::vector<std::string> flags;
    const char* out;
  };
  // A tail keeps the log's order: 2 gives the last two lines, oldest first. A count beyond the
  // three lines prints them all, and 0 prints nothing but still succeeds.
  const Case cases[] = {
      {{}, " uno\ndos, \"tres\"\ncuatro\n"},
      {{"--tail", "2"}, "dos, \"tres\"\ncuatro\n"},
      {{"--tail", "9"}, " uno\ndos, \"tres\"\ncuatro\n"},
      {{"--tail", "0"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"log", t_->target()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const testing::CliResult r = RunZorve(args);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // Zero is a valid tail, a negative number is a usage error.
  EXPECT_EQ(RunZorve({"log", t_->target(), "--tail", "-1"}).code, kExitUsage);

  testing::TempDir dir;
  const std::string file = dir.File("log.csv");
  const testing::CliResult r = RunZorve({"export", t_->target(), "rru", "--output", file});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  // With --output, standard output carries only this summary and the rows go to the file. The
  // table was asked for as "rru" but is named as stored.
  EXPECT_EQ(r.out, "Exported 3 rows of RRU to " + file + "\n");
  // Lines written outside a run belong to none (0) and to no employee.
  EXPECT_EQ(testing::FileText(file),
            "ID,LINEA,EJECUCION,EMPLEADO\n1,\" uno\",0,\n2,\"dos, \"\"tres\"\"\",0,\n"
            "3,cuatro,0,\n");
}

TEST_P(CliIoTest, StoredControlCharactersAreShownEscapedAndExportedExact) {
  // SQLite calls the function char, the other engine chr. Building the escape byte in SQL puts it
  // in the table without passing through import.
  const std::string esc = GetParam() == host::Engine::kSqlite ? "char(27)" : "chr(27)";
  // On a terminal, ESC [2J clears the screen and ESC ]0; sets the window title, so printing these
  // rows raw would act on the reader's terminal.
  t_->Exec("INSERT INTO RRU (LINEA) VALUES ('A' || " + esc + " || '[2JB');"
           "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, CONSECUTIVO, "
           "EMPLEADO, FECHA, FECHA_FIN) VALUES ('01', 'OBR', '2026', '11', '01', "
           "'01', 1, 'E' || " + esc + " || ']0;x', '2026-11-02', '2026-11-30')");
  const testing::CliResult log = RunZorve({"log", t_->target()});
  EXPECT_EQ(log.code, kExitOk) << log.err;
  // The one escape byte becomes the four characters \x1B; the rest of the line is printed as it
  // is.
  EXPECT_EQ(log.out, "A\\x1B[2JB\n");
  std::vector<std::string> novelties = {"novelties", t_->target()};
  // These flags must name the batch of the NVN row inserted above, or the listing would not
  // contain it.
  const std::vector<std::string> period = testing::PeriodFlags();
  novelties.insert(novelties.end(), period.begin(), period.end());
  const testing::CliResult shown = RunZorve(novelties);
  EXPECT_EQ(shown.code, kExitOk) << shown.err;
  EXPECT_THAT(shown.out, HasSubstr("E\\x1B]0;x"));
  // Looks for the raw byte in the whole output, not just in the employee's column.
  EXPECT_THAT(shown.out, Not(HasSubstr("\x1b")));
  // CSV keeps the data exact.
  novelties.push_back("--csv");
  // In these literals \x1b ends at ']' or '['. A hex digit right after it would be read as part of
  // the escape.
  EXPECT_THAT(RunZorve(novelties).out, HasSubstr("E\x1b]0;x"));
  EXPECT_EQ(Export("RRU"), "ID,LINEA,EJECUCION,EMPLEADO\n1,A\x1b[2JB,0,\n");
}

TEST(CliIoUsageTest, TablesAndFilesThatCannotBeUsed) {
  // SQLite alone, because the x'..' blob cast below is its way to store such bytes. In x'41FF', 41
  // is the letter A and FF is a byte that never occurs in UTF-8.
  std::unique_ptr<testing::TestDatabase> t = testing::TestDatabase::Create(host::Engine::kSqlite);
  ASSERT_TRUE(t);
  // Text that is not UTF-8, as only direct SQL can store it.
  t->Exec("INSERT INTO CPT (CODIGO, DESCRIPCION) VALUES ('A', 'ok');"
          "INSERT INTO CPT (CODIGO, DESCRIPCION) VALUES ('B', CAST(x'41FF' AS TEXT))");
  testing::TempDir dir;
  const std::string long_line = dir.File("long.csv");
  // The unnamed stream is destroyed at the end of the statement, so the file is complete before a
  // command reads it. 2 << 20 is 2097152 bytes, twice the limit of 1048576.
  std::ofstream(long_line) << "CODIGO\n" << std::string(2 << 20, 'x') << "\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string error;
  };
  const Case cases[] = {
      {{"import", t->target(), "NOPE", "-"}, kExitUsage, "'NOPE' is not a table"},
      {{"import", t->target(), "NVN", "-"}, kExitUsage, "NVN is written by generations"},
      {{"import", t->target(), "CPT", "/nonexistent/x.csv"}, kExitUsage, "cannot read /nonexistent/x.csv"},
      {{"import", t->target(), "CPT", "-"}, kExitUsage, "the file is empty"},
      {{"export", t->target(), "NOPE"}, kExitUsage, "'NOPE' is not a table"},
      {{"export", t->target(), "CPT", "--output", "/nonexistent/x.csv"}, kExitFailure,
       "cannot write /nonexistent/x.csv"},
      {{"log", "/nonexistent/z.db"}, kExitDatabase, "does not exist"},
      {{"export", t->target(), "CPT"}, kExitFailure,
       "row 2 (line 3 of the CSV), column DESCRIPCION: the text is not valid UTF-8"},
      {{"import", t->target(), "CPT", "/dev/zero"}, kExitUsage,
       "line 1 of /dev/zero holds a NUL byte"},
      {{"import", t->target(), "CPT", long_line}, kExitUsage, "line 2 of " + long_line +
       " is longer than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const testing::CliResult r = RunZorve(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.error));
  }
  // Help needs no database argument: --help alone must succeed for each of these verbs.
  for (const char* verb : {"demo", "log", "novelties", "import", "export", "report", "columns"}) {
    SCOPED_TRACE(verb);
    const testing::CliResult help = RunZorve({verb, "--help"});
    EXPECT_EQ(help.code, kExitOk);
    EXPECT_THAT(help.out, HasSubstr("Exit codes"));
  }
}

}  // namespace
}  // namespace zorve::cli
