// Files a spreadsheet damaged, imported on each engine: each kind of
// damage is told once per column, with its probable cause and what to do
// (dates written day first, a file saved in a Windows code page, a header
// split by another delimiter than the one given, a byte-order mark twice,
// reals with the other decimal mark), and nothing is imported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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
using testing::RunZorve;

// `rows` lines made by `row(i)` for i = 1 ... rows, under `header`.
template <typename Row>
std::string Lines(const std::string& header, int rows, Row row) {
  std::string out = header + "\n";
  for (int i = 1; i <= rows; ++i) out += row(i) + "\n";
  return out;
}

class ImportDamageTest : public ::testing::TestWithParam<host::Engine> {};
ZORVE_INSTANTIATE_FOR_ENGINES(ImportDamageTest);

TEST_P(ImportDamageTest, EachDamageIsToldOncePerColumnWithItsCause) {
  std::unique_ptr<testing::TestDatabase> db = testing::TestDatabase::Create(GetParam());
  ASSERT_TRUE(db);
  testing::TempDir dir;
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* what;
    const char* table;
    std::string csv;
    std::vector<std::string> options;
    std::string told;  // the one problem line, in part
  } const cases[] = {
      {"dates day first", "EMP",
       Lines("CODIGO,NOMBRE,FECHA_INGRESO", 40,
             [](int i) { return "E" + std::to_string(i) + ",Ana,16/11/2026"; }),
       {},
       "line 2, column FECHA_INGRESO: '16/11/2026' is not a date YYYY-MM-DD; 40 values of the "
       "column are written day first (DD/MM/YYYY), as a spreadsheet shows dates: save the "
       "column as YYYY-MM-DD"},
      {"a file in Windows-1252", "EMP",
       Lines("CODIGO,NOMBRE", 100, [](int i) { return "E" + std::to_string(i) + ",Pe\xF1" "a"; }),
       {},
       "line 2, column NOMBRE: is not valid UTF-8 text; 100 values of the column are not "
       "UTF-8: the file was probably saved in a Windows code page (plain \"CSV\"); save it as "
       "\"CSV UTF-8\""},
      {"commas given --spreadsheet", "CPT", "CODIGO,DESCRIPCION\nPRX,Prima X\n",
       {"--spreadsheet"},
       "line 1 (the header): its names are separated by ',', not by ';' (as --delimiter or "
       "--spreadsheet says): give --delimiter ,"},
      {"semicolons given --delimiter ,", "CPT", "CODIGO;DESCRIPCION\nPRX;Prima X\n",
       {"--delimiter", ","},
       "its names are separated by ';', not by ','"},
      {"a byte-order mark twice", "CPT", bom + bom + "CODIGO,DESCRIPCION\nPRX,Prima X\n", {},
       "line 1 (the header): the file begins with a second byte-order mark (U+FEFF) before "
       "'CODIGO'"},
      {"decimal commas", "TIM",
       Lines("TABLA;DESDE;HASTA;FACTOR", 3,
             [](int i) { return "T" + std::to_string(i) + ";1,5;2;3"; }),
       {"--delimiter", ";"},
       "line 2, column DESDE: '1,5' is not a number; 3 values of the column are written with "
       "a decimal comma: give --decimal-comma"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.File("damaged.csv");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.csv;
    std::vector<std::string> args = {"import", db->target(), c.table, file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const testing::CliResult r = RunZorve(args);
    EXPECT_EQ(r.code, kExitUsage);
    EXPECT_THAT(r.err, HasSubstr(c.told));
    // That line, and the count: "1 problem in FILE; nothing was imported".
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr("1 problem in " + file + "; nothing was imported"));
    EXPECT_EQ(db->QueryText(std::string("SELECT COUNT(*) FROM ") + c.table), "0");
  }
}

}  // namespace
}  // namespace zorve::cli
