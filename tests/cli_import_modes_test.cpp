// zorve import --mode and the spreadsheet forms of CSV, on each engine: an
// upsert of an edited export changes exactly the edited rows; a replace
// with a bad row keeps the old rows; a semicolon file with decimal commas
// imports; what export writes in any form comes back unchanged in any mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/cli/exit_codes.h"
#include "support/cli_runner.h"
#include "support/engines.h"
#include "support/test_database.h"

namespace zorve::cli {
namespace {

using ::testing::HasSubstr;
using testing::RunZorve;

// Drives import and export through RunZorve against the database in t_, and judges each step by
// exit code, message text and a fresh export of the table. Exported text plays two parts: it is
// the expected value in comparisons and the input of later imports, so column order, row order and
// number format all matter. Within a test the steps share one database, and the counts expected
// later depend on the rows that earlier steps left behind.
class CliImportModesTest : public ::testing::TestWithParam<host::Engine> {
 protected:
  void SetUp() override {
    t_ = testing::TestDatabase::Create(GetParam());
    // A fatal failure in SetUp makes gtest skip the test body, so the helpers never dereference a
    // null t_.
    ASSERT_TRUE(t_);
  }
  // The CSV text travels as the command's input, with "-" standing where a file name would go. The
  // exit code is left to the caller because many tests expect a refusal. With no --mode among the
  // flags the import is an insert.
  testing::CliResult Import(const std::string& table, const std::string& csv,
                            std::vector<std::string> flags = {}) {
    testing::CliOptions options;
    options.input = csv;
    std::vector<std::string> args = {"import", t_->target(), table, "-"};
    args.insert(args.end(), flags.begin(), flags.end());
    return RunZorve(args, options);
  }
  std::string Export(const std::string& table, std::vector<std::string> flags = {}) {
    std::vector<std::string> args = {"export", t_->target(), table};
    args.insert(args.end(), flags.begin(), flags.end());
    const testing::CliResult r = RunZorve(args);
    // EXPECT, not ASSERT: gtest's fatal assertions need a void function, and this one returns the
    // text. After a failure the test goes on with whatever was written to stdout.
    EXPECT_EQ(r.code, kExitOk) << r.err;
    return r.out;
  }
  std::unique_ptr<testing::TestDatabase> t_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(CliImportModesTest);

// Fourteen columns in the order export writes them, so a row needs thirteen commas. EXCLUIDO is
// the twelfth: in "OBR,,,,,X,," the X lands there.
constexpr char kEmpHeader[] =
    "CODIGO,NOMBRE,FECHA_INGRESO,CENTRO_COSTO,DEPARTAMENTO,TIPO_NOM,CLASE_NOM,"
    "CARGO,SECCION,SUCURSAL,UNIDAD,EXCLUIDO,PROYECTO,GRUPO\n";

TEST_P(CliImportModesTest, UpsertOfAnEditedExportChangesExactlyTheEditedRows) {
  const std::string before = std::string(kEmpHeader) +
                             "E1,Ana,2026-01-05,CC1,Envasado,01,OBR,,,,,,,\n"
                             "E2,Luis,,CC1,Envasado,01,OBR,,,,,,,\n"
                             "E3,Marta,,CC2,Calidad,01,OBR,,,,,,,\n"
                             "E4,Pedro,,CC2,Calidad,01,OBR,,,,,,,\n";
  ASSERT_EQ(Import("EMP", before).code, kExitOk);
  // E2 changes department, E4 is excluded, E5 is new; E1 and E3 as they were.
  const std::string edited = std::string(kEmpHeader) +
                             "E1,Ana,2026-01-05,CC1,Envasado,01,OBR,,,,,,,\n"
                             "E2,Luis,,CC1,Calidad,01,OBR,,,,,,,\n"
                             "E3,Marta,,CC2,Calidad,01,OBR,,,,,,,\n"
                             "E4,Pedro,,CC2,Calidad,01,OBR,,,,,X,,\n"
                             "E5,Eva,2026-11-16,CC1,Envasado,01,OBR,,,,,,,\n";
  // Proves that the starting text survives a round trip byte for byte, so a difference found after
  // the upsert comes from the upsert.
  ASSERT_EQ(Export("EMP"), before);
  const testing::CliResult r = Import("EMP", edited, {"--mode", "upsert"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  // E5 is the insert, E2 and E4 are the updates, E1 and E3 are unchanged.
  EXPECT_THAT(r.out, HasSubstr("(--mode upsert): 1 inserted, 2 updated, 0 deleted, 2 unchanged"));
  EXPECT_EQ(Export("EMP"), edited);

  // Columns the file leaves out keep their values; a row given as it is
  // stored is left unchanged.
  const testing::CliResult partial =
      Import("EMP", "codigo,excluido\nE4,\nE1,\n", {"--mode", "upsert"});
  EXPECT_EQ(partial.code, kExitOk) << partial.err;
  // E4 loses its X and counts as updated; E1 already had an empty EXCLUIDO. The header is in lower
  // case, so column names match regardless of case.
  EXPECT_THAT(partial.out, HasSubstr("0 inserted, 1 updated, 0 deleted, 1 unchanged"));
  // In SQL a NULL operand makes the whole concatenation NULL, so this also shows that the cleared
  // column holds an empty string. Pedro shows that a column absent from the file was not blanked.
  EXPECT_EQ(t_->QueryText("SELECT NOMBRE || '/' || EXCLUIDO FROM EMP WHERE CODIGO = 'E4'"),
            "Pedro/");

  // An insert of rows the table holds is refused whole, with the hint.
  const testing::CliResult insert = Import("EMP", edited);
  EXPECT_EQ(insert.code, kExitUsage);
  EXPECT_THAT(insert.err, HasSubstr("--mode upsert updates them"));
}

TEST_P(CliImportModesTest, ReplaceWithABadRowKeepsTheOldRows) {
  const std::string cpt = "CODIGO,DESCRIPCION\nPRA,Prima A\nPRB,Prima B\n";
  ASSERT_EQ(Import("CPT", cpt).code, kExitOk);
  const testing::CliResult bad =
      Import("CPT", "CODIGO,DESCRIPCION\nPRC,Prima C\nTOOLONG,x\n", {"--mode", "replace"});
  EXPECT_EQ(bad.code, kExitUsage);
  EXPECT_THAT(bad.err, HasSubstr("line 3, column CODIGO"));
  EXPECT_EQ(Export("CPT"), cpt);

  const testing::CliResult good =
      Import("CPT", "CODIGO,DESCRIPCION\nPRC,Prima C\n", {"--mode", "replace"});
  EXPECT_EQ(good.code, kExitOk) << good.err;
  EXPECT_THAT(good.out, HasSubstr("(--mode replace): 1 inserted, 0 updated, 2 deleted"));
  EXPECT_EQ(Export("CPT"), "CODIGO,DESCRIPCION\nPRC,Prima C\n");

  // Rows the database itself refuses (its CHECK DESDE <= HASTA), after the
  // table was emptied or other rows were updated: nothing of it stays.
  const std::string tim = "TABLA,DESDE,HASTA,FACTOR\nT,1,5,10\nT,6,9,20\n";
  ASSERT_EQ(Import("TIM", tim).code, kExitOk);
  // Both modes start from the same two rows only because the refused replace leaves them in place
  // for the upsert.
  for (const char* mode : {"replace", "upsert"}) {
    SCOPED_TRACE(mode);
    const testing::CliResult refused =
        Import("TIM", "TABLA,DESDE,HASTA,FACTOR\nT,1,5,99\nT,6,2,20\n", {"--mode", mode});
    EXPECT_EQ(refused.code, kExitUsage);
    EXPECT_THAT(refused.err, HasSubstr("line 3: refused by the database"));
    EXPECT_EQ(Export("TIM"), "TABLA,FACTOR,DESDE,HASTA\nT,10,1,5\nT,20,6,9\n");
  }

  // A table without a key takes insert and replace, not upsert.
  const testing::CliResult upsert =
      Import("NVDJ", "INDICE,CODIGO,FECHA\nL1,U,2026-11-02\n", {"--mode", "upsert"});
  EXPECT_EQ(upsert.code, kExitUsage);
  EXPECT_THAT(upsert.err, HasSubstr("NVDJ has no key"));
  EXPECT_EQ(Import("CPT", cpt, {"--mode", "merge"}).code, kExitUsage);
}

TEST_P(CliImportModesTest, SemicolonFileWithDecimalCommasImports) {
  // No --delimiter is given, so the separator must be found from the header. The rows mix a quoted
  // semicolon, a plain comma inside unquoted text, an empty field, a negative decimal and CRLF
  // line ends.
  const testing::CliResult r = Import("NVDJ",
                                      "INDICE;CODIGO;FECHA;DESCRIPCION;CANTIDAD\r\n"
                                      "L1;UNI;2026-11-02;\"Unidades; turno A\";1250\r\n"
                                      "L1;CAL;2026-11-02;Calidad, %;97,5\r\n"
                                      "L1;CAL;2026-11-03;;-0,25\r\n",
                                      {"--decimal-comma"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_THAT(r.out, HasSubstr("3 inserted"));
  EXPECT_THAT(r.out,
              HasSubstr("Fields separated by ';' (detected from the header line), decimal comma"));
  // Descending CODIGO puts UNI before CAL. Stored numbers come back with a point: 97,5 was read as
  // 97.5.
  EXPECT_EQ(testing::QueryRows(t_->db(),
                               "SELECT CODIGO, FECHA, DESCRIPCION, CANTIDAD FROM NVDJ "
                               "ORDER BY CODIGO DESC, FECHA"),
            (std::vector<std::string>{"UNI|2026-11-02|Unidades; turno A|1250",
                                      "CAL|2026-11-02|Calidad, %|97.5", "CAL|2026-11-03||-0.25"}));

  struct Case {
    std::string csv;
    std::vector<std::string> flags;
    const char* error;
  };
  // The third and fourth cases both force a comma on a semicolon header. When the names are real
  // columns the message names the right separator; with the unknown INDICES the whole header is
  // reported as one bad column name.
  const Case refused[] = {
      // A point may be a thousands separator: refused, never guessed.
      {"INDICE;CODIGO;FECHA;CANTIDAD\nL1;U;2026-11-02;1.250\n",
       {"--decimal-comma"},
       "line 2, column CANTIDAD: '1.250' is not a number with a decimal comma"},
      {"INDICE;CODIGO;FECHA;CANTIDAD\nL1;U;2026-11-02;12,5\n",
       {},
       "line 2, column CANTIDAD: '12,5' is not a number"},
      {"INDICE;CODIGO;FECHA\n",
       {"--delimiter", ","},
       "line 1 (the header): its names are separated by ';', not by ','"},
      {"INDICES;CODIGO\n", {"--delimiter", ","}, "'INDICES;CODIGO' is not a column of NVDJ"},
      {"INDICE,CODIGO\n", {"--delimiter", "|"}, "--delimiter '|' is not one of"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.error);
    const testing::CliResult bad = Import("NVDJ", c.csv, c.flags);
    EXPECT_EQ(bad.code, kExitUsage);
    EXPECT_THAT(bad.err, HasSubstr(c.error));
  }
  const testing::CliResult tab =
      Import("NVDJ", "INDICE\tCODIGO\tFECHA\nL2\tU\t2026-11-04\n", {"--delimiter", "tab"});
  EXPECT_EQ(tab.code, kExitOk) << tab.err;
  // The line break straight after "tab" pins that no "detected" note follows when the separator
  // was given by flag.
  EXPECT_THAT(tab.out, HasSubstr("Fields separated by tab\n"));
  // Three rows from the semicolon file plus this one: a refused case that had stored a row would
  // raise the count.
  EXPECT_EQ(t_->QueryText("SELECT COUNT(*) FROM NVDJ"), "4");
}

TEST_P(CliImportModesTest, ExportThenImportInAnyModeGivesTheSameRows) {
  // Numbers are spelled as export writes them, such as 1e+06, because these texts are compared
  // with its output unchanged. The description "a;b, c" below holds both separators.
  const std::string tim = "TABLA,FACTOR,DESDE,HASTA\nT1,2500.5,800,999.75\nT1,4000,1000,1e+06\n";
  const std::string nvdj =
      "INDICE,CODIGO,FECHA,DESCRIPCION,CANTIDAD\n"
      "L1,UNI,2026-11-02,\"a;b, c\",0.1\n"
      "L1,UNI,2026-11-02,x,0.1\n"
      "L1,UNI,2026-11-03,x,-12.5\n";
  ASSERT_EQ(Import("TIM", tim).code, kExitOk);
  ASSERT_EQ(Import("NVDJ", nvdj).code, kExitOk);
  const std::vector<std::vector<std::string>> forms = {
      {},
      {"--delimiter", ";", "--decimal-comma"},
      {"--decimal-comma"},
      {"--delimiter", "tab"},
      {"--delimiter", ",", "--decimal-comma"}};  // reals quoted: "0,1"
  for (const auto& form : forms) {
    for (const char* table : {"TIM", "NVDJ"}) {
      const bool keyed = std::string(table) == "TIM";
      const std::string expected = keyed ? tim : nvdj;
      const std::string file = Export(table, form);
      std::vector<std::string> flags;
      // Only --decimal-comma is passed on. The separator is left out on purpose, so import has to
      // detect the semicolon, tab or comma by itself.
      if (std::find(form.begin(), form.end(), "--decimal-comma") != form.end())
        flags.push_back("--decimal-comma");
      for (const char* mode : {"upsert", "replace"}) {
        // NVDJ has no key, so an upsert into it would be refused.
        if (!keyed && std::string(mode) == "upsert") continue;
        SCOPED_TRACE(std::string(table) + " " + mode + " " + file.substr(0, 30));
        std::vector<std::string> with_mode = flags;
        with_mode.insert(with_mode.end(), {"--mode", mode});
        const testing::CliResult r = Import(table, file, with_mode);
        EXPECT_EQ(r.code, kExitOk) << r.err;
        // TIM holds two rows and NVDJ three. For the upsert, "2 unchanged" means that values read
        // back, such as 2500,5, compare equal to the stored ones.
        EXPECT_THAT(r.out, HasSubstr(std::string(mode) == "upsert"
                                         ? "0 inserted, 0 updated, 0 deleted, 2 unchanged"
                                     : keyed ? "2 inserted, 0 updated, 2 deleted"
                                             : "3 inserted, 0 updated, 3 deleted"));
        // Checked after each import, since the next mode and the next form rely on the table being
        // as it was.
        EXPECT_EQ(Export(table), expected);
      }
    }
  }
  // Insert into an empty table, from a semicolon export.
  const std::string file = Export("NVDJ", {"--decimal-comma"});
  // Emptied so that the final export can equal nvdj only if the insert wrote all three rows
  // itself.
  t_->Exec("DELETE FROM NVDJ");
  EXPECT_EQ(Import("NVDJ", file, {"--decimal-comma"}).code, kExitOk);
  EXPECT_EQ(Export("NVDJ"), nvdj);
}

}  // namespace
}  // namespace zorve::cli
