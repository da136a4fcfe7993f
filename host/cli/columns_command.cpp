// zorve columns [TABLE] [--json | --markdown]: the columns a table takes,
// from the same record layouts that make the schema.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/output/text_table.h"
#include "host/io/table_columns.h"

namespace zorve::cli {

namespace {

// CLI11 fills this while parsing and Columns reads it afterwards. An empty table means that no
// TABLE was given.
struct ColumnsArgs {
  std::string table;
  bool json = false;
  bool markdown = false;
};

// Tests line_id before the key itself, so a table numbered by its ID never shows that ID as a key.
// Otherwise the key columns are joined in order: A and B give "A, B".
std::string KeyText(const host::TableInfo& t) {
  // The ID that numbers rows as they are stored is not a column a file gives.
  if (t.line_id) return "none (rows are kept in the order they are added)";
  if (t.key.empty()) return "none";
  std::string out;
  for (std::string_view k : t.key) {
    if (!out.empty()) out += ", ";
    out += k;
  }
  return out;
}

// Builds the object for one table; Columns prints it alone or as an element of the array of all
// tables.
nlohmann::json TableJson(const host::TableInfo& t) {
  // Made an array explicitly, because a default json value is null and a table without columns
  // would then print null instead of [].
  nlohmann::json columns = nlohmann::json::array();
  for (const host::ColumnInfo& c : t.columns) {
    const bool text = c.kind == FieldKind::kText || c.kind == FieldKind::kFixedText;
    // Size is a number for the two text kinds and null for real and date, so the field is present
    // for every column. Any kind other than real or date is reported as "text".
    columns.push_back({{"name", c.name},
                       {"kind", c.kind == FieldKind::kReal   ? "real"
                                : c.kind == FieldKind::kDate ? "date"
                                                             : "text"},
                       {"size", text ? nlohmann::json(c.capacity) : nlohmann::json()},
                       {"key", c.key},
                       {"may_be_null", c.nullable},
                       {"meaning", c.meaning}});
  }
  // Taken from t.key as it stands, without KeyText's special case for line_id.
  nlohmann::json key = nlohmann::json::array();
  for (std::string_view k : t.key) key.push_back(k);
  return {{"table", t.name},
          {"meaning", t.meaning},
          {"importable", t.importable},
          {"key", key},
          {"columns", columns}};
}

void PrintTable(const host::TableInfo& t) {
  // The std::string temporaries give %s null-terminated text and live until the printf call ends.
  std::printf("%s: %s\n", std::string(t.name).c_str(), std::string(t.meaning).c_str());
  std::printf("Key: %s%s\n", KeyText(t).c_str(),
              t.importable ? "" : " (written by generations; not imported)");
  // These flags, the header and the rows below list the same five columns in the same order; a
  // change to one needs the others changed too.
  TextTable table({false, false, true, false, false});
  table.Add({"Column", "Kind", "Size", "Key", "Meaning"});
  for (const host::ColumnInfo& c : t.columns) {
    const bool text = c.kind == FieldKind::kText || c.kind == FieldKind::kFixedText;
    std::string kind = c.kind == FieldKind::kReal   ? "real"
                       : c.kind == FieldKind::kDate ? "date"
                                                    : "text";
    if (c.nullable) kind += " (may be empty)";
    table.Add({std::string(c.name), kind, text ? std::to_string(c.capacity) : "",
               c.key ? "key" : "", std::string(c.meaning)});
  }
  for (std::size_t i = 0; i < table.rows(); ++i) std::printf("  %s\n", table.Line(i).c_str());
  std::printf("Size: the most characters a text holds.\n");
}

// Returns the exit code of the command. Without a table it lists all of them and returns early;
// with one, the name is looked up before a format is chosen.
int Columns(const ColumnsArgs& a) {
  const auto& all = host::SchemaTableInfos();
  if (a.table.empty()) {
    if (a.json) {
      nlohmann::json j = nlohmann::json::array();
      for (const host::TableInfo& t : all) j.push_back(TableJson(t));
      std::printf("%s\n", j.dump(2).c_str());
      return kExitOk;
    }
    TextTable table({false, false, false, false});
    table.Add({"Table", "Import", "Key", "Holds"});
    for (const host::TableInfo& t : all)
      table.Add({std::string(t.name), t.importable ? "yes" : "no", KeyText(t),
                 std::string(t.meaning)});
    for (std::size_t i = 0; i < table.rows(); ++i) std::printf("%s\n", table.Line(i).c_str());
    std::printf("zorve columns TABLE lists a table's columns.\n");
    return kExitOk;
  }
  const host::TableInfo* t = host::FindTable(a.table);
  // A null result means an unknown name, which counts as bad usage; the message lists the valid
  // names.
  if (!t) {
    return Fail(kExitUsage,
                "'" + a.table + "' is not a table (the tables: " + host::TableNames(false) + ")");
  }
  if (a.json) {
    std::printf("%s\n", TableJson(*t).dump(2).c_str());
  } else if (a.markdown) {
    std::printf("%s", host::ColumnsMarkdown(*t).c_str());
  } else {
    PrintTable(*t);
  }
  // Output is buffered, so a failed write, such as to a full disk, may show only at the flush.
  return std::fflush(stdout) == 0 ? kExitOk : Fail(kExitFailure, "cannot write the columns");
}

}  // namespace

void AddColumnsCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand("columns", "List the columns a table takes");
  // Shared ownership, because parsing happens after this function has returned: the options write
  // into the struct by reference, and the callback's copy of the pointer keeps it alive.
  auto args = std::make_shared<ColumnsArgs>();
  cmd->add_option("TABLE", args->table, "a table of the schema (any case); none: every table");
  // The option is kept so that --markdown can exclude it; giving both is a parse error.
  auto* json = cmd->add_flag("--json", args->json, "print JSON (UTF-8)");
  cmd->add_flag("--markdown", args->markdown, "print the Markdown table of docs/schema.md")
      ->excludes(json);
  cmd->footer(
      "For each column of TABLE: its kind (text of at most N characters, real\n"
      "number, or date YYYY-MM-DD), whether it is part of the key, and what it\n"
      "holds. These are the names the header row of a CSV file for zorve\n"
      "import uses. No database is needed.\n\n"
      "Exit codes: 0 listed, 2 bad usage or an unknown table.\n");
  // exit_code is captured by reference, so the caller's variable must outlive the parse.
  cmd->callback([args, &exit_code] { exit_code = Columns(*args); });
}

}  // namespace zorve::cli
