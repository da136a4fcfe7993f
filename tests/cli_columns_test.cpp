// zorve columns: every column of a table with its kind, size, key and
// meaning, from the record layouts; docs/schema.md shows the same tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "host/cli/exit_codes.h"
#include "host/io/table_columns.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace zorve::cli {
namespace {

using ::testing::HasSubstr;
using testing::RunZorve;

// Runs the command as text and as JSON for single tables, then without a table for the summary of
// tables, and last with an unknown name, which must end as a usage error.
TEST(CliColumnsTest, ListsTheColumnsOfNvdj) {
  const testing::CliResult r = RunZorve({"columns", "nvdj"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_THAT(r.out, HasSubstr("NVDJ: production novelties"));
  EXPECT_THAT(r.out, HasSubstr("Key: none (rows are kept in the order they are added)\n"));
  EXPECT_THAT(r.out, HasSubstr("  Column       Kind  Size  Key  Meaning\n"));
  EXPECT_THAT(r.out, HasSubstr("  INDICE       text    20       structure index"));
  EXPECT_THAT(r.out, HasSubstr("  FECHA        date             date of the production\n"));
  EXPECT_THAT(r.out, HasSubstr("  CANTIDAD     real             quantity produced\n"));

  // The table was named in lower case above and is in upper case here: both spellings must find
  // it.
  const testing::CliResult j = RunZorve({"columns", "NVDJ", "--json"});
  EXPECT_EQ(j.code, kExitOk) << j.err;
  const nlohmann::json doc = nlohmann::json::parse(j.out);
  // Joining the names in order lets one comparison catch a missing, extra or moved column.
  std::string names;
  for (const auto& c : doc["columns"]) names += c["name"].get<std::string>() + " ";
  EXPECT_EQ(names, "INDICE CODIGO FECHA DESCRIPCION CANTIDAD ");
  EXPECT_EQ(doc["columns"][0]["size"], 20);
  EXPECT_EQ(doc["columns"][4]["kind"], "real");
  EXPECT_TRUE(doc["key"].empty());
  EXPECT_TRUE(doc["importable"].get<bool>());

  const testing::CliResult tim = RunZorve({"columns", "TIM", "--json"});
  // Two plain strings make a JSON array, and arrays compare in order, so TABLA must come before
  // DESDE.
  EXPECT_EQ(nlohmann::json::parse(tim.out)["key"], nlohmann::json({"TABLA", "DESDE"}));
  const testing::CliResult all = RunZorve({"columns"});
  EXPECT_THAT(all.out, HasSubstr("VARCPT  yes     CONCEPTO, NOMBRE"));
  EXPECT_THAT(all.out, HasSubstr("NVN     no      TIPO_NOM,"));
  const testing::CliResult bad = RunZorve({"columns", "NOPE"});
  EXPECT_EQ(bad.code, kExitUsage);
  EXPECT_THAT(bad.err, HasSubstr("'NOPE' is not a table"));
}

// Every column has a meaning, and docs/schema.md shows each table's columns
// as zorve columns --markdown prints them.
TEST(CliColumnsTest, EveryColumnHasAMeaningAndTheSchemaDocsAgree) {
  const std::string docs = testing::FileText(ZORVE_SOURCE_DIR "/docs/schema.md");
  ASSERT_FALSE(docs.empty());
  for (const host::TableInfo& t : host::SchemaTableInfos()) {
    SCOPED_TRACE(std::string(t.name));
    EXPECT_FALSE(t.meaning.empty());
    for (const host::ColumnInfo& c : t.columns) EXPECT_FALSE(c.meaning.empty()) << c.name;
    // The colon ends the name, so a table whose name merely begins with this one is not taken for
    // it.
    const std::size_t section = docs.find("### " + std::string(t.name) + ":");
    ASSERT_NE(section, std::string::npos);
    // With the heading at 100 and the next section's newline at 350, this takes 250 characters,
    // leaving that newline out. For the last section find gives npos, and substr stops at the end
    // of the text.
    const std::string text = docs.substr(section, docs.find("\n### ", section + 1) - section);
    std::istringstream lines(host::ColumnsMarkdown(t));
    // getline drops the newline; putting it back makes the match reach the end of the line in the
    // docs, so text added after a row fails.
    for (std::string line; std::getline(lines, line);) EXPECT_THAT(text, HasSubstr(line + "\n"));
  }
}

}  // namespace
}  // namespace zorve::cli
