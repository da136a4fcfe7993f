#include "host/io/import_guard.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <unordered_map>

#include "host/io/cell_value.h"

namespace zorve::host {

namespace {

// The names of the variables through which a concept names the production
// rows (NVDJ.CODIGO) it is paid on.
constexpr std::string_view kCodeVariables[] = {"Dtj:CodigoNVDJ", "Dtj:CodigoNVDJ1",
                                               "Dtj:CodigoNVDJ2"};

// At most this many values go into one IN list.
constexpr std::size_t kChunk = 400;
// At most this many examples are named in one finding.
constexpr std::size_t kExamples = 3;

std::int64_t AsCount(const Value& v) {
  if (const auto* w = std::get_if<std::int64_t>(&v)) return *w;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  return 0;
}

std::string Text(const Value& v) { return FormatCell(v); }

std::string WithoutTrailingBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

using Rows = std::vector<std::vector<Value>>;

// Every row of `sql` run with `params`.
bool Query(Connection& db, const std::string& sql, std::span<const Value> params, Rows& rows,
           ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(sql, StatementKind::kBuiltQuery, err);
  if (!st || !st->Run(params, err)) return false;
  while (st->Step(err)) {
    std::vector<Value> row;
    for (int i = 0; i < st->ColumnCount(); ++i) row.push_back(st->Column(i));
    rows.push_back(std::move(row));
  }
  return err.ok();
}

// "n rows" / "1 row" with the noun given.
std::string Count(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// A pair of tables in which rows of `from` point at rows of `to`.
struct Reference {
  std::string_view from;
  std::string_view to;
  std::string_view one, many;  // what a row of `from` is called
  std::string_view what;       // what is wrong with it
  // The rows of `from` that point at nothing, grouped by what identifies
  // them: columns 0 .. ids-1 identify, the next `shown` columns are what
  // they point with, the last is how many rows.
  std::string dangling;
  std::size_t ids;
  std::vector<std::string_view> shown;
  // One row, one column: how many rows `to` holds that could be pointed at.
  std::string target_rows;
  bool params;  // both statements take kCodeVariables as parameters
};

std::vector<Reference> References(const Connection& db) {
  std::string in;
  for (std::size_t i = 0; i < std::size(kCodeVariables); ++i)
    in += (i ? ", " : "") + db.Placeholder(static_cast<int>(i) + 1);
  return {
      {"EMP", "CPR", "employee", "employees",
       "with a payroll type and class that no period (CPR) holds",
       "SELECT CODIGO, TIPO_NOM, CLASE_NOM, 1 FROM EMP WHERE NOT EXISTS (SELECT 1 FROM CPR "
       "WHERE CPR.TIPO_NOM = EMP.TIPO_NOM AND CPR.CLASE_NOM = EMP.CLASE_NOM)",
       1, {"TIPO_NOM", "CLASE_NOM"}, "SELECT COUNT(*) FROM CPR", false},
      {"OGR", "EMP", "grouping row", "grouping rows",
       "naming an employee that EMP does not hold",
       "SELECT EMPLEADO, COUNT(*) FROM OGR WHERE NOT EXISTS (SELECT 1 FROM EMP "
       "WHERE EMP.CODIGO = OGR.EMPLEADO) GROUP BY EMPLEADO",
       1, {}, "SELECT COUNT(*) FROM EMP", false},
      {"NVDJ", "VARCPT", "production row", "production rows",
       "with a code (CODIGO) that no concept's variable Dtj:CodigoNVDJ names (VARCPT)",
       "SELECT CODIGO, COUNT(*) FROM NVDJ WHERE NOT EXISTS (SELECT 1 FROM VARCPT "
       "WHERE VARCPT.NOMBRE IN (" + in + ") AND VARCPT.VALOR = NVDJ.CODIGO) GROUP BY CODIGO",
       1, {}, "SELECT COUNT(*) FROM VARCPT WHERE NOMBRE IN (" + in + ")", true},
  };
}

// True for a code of digits that begins with a zero and has another digit
// after it ("01", "007", "00").
bool ZeroLed(const std::string& s) {
  return s.size() > 1 && s[0] == '0' &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "007" -> "7", "00" -> "0".
std::string WithoutLeadingZeros(const std::string& s) {
  const std::size_t first = s.find_first_not_of('0');
  return first == std::string::npos ? "0" : s.substr(first);
}

}  // namespace

struct ImportGuard::State {
  Connection& db;
  const TableInfo& table;
  std::vector<Value> variables;  // kCodeVariables as parameters

  struct Checked {
    Reference ref;
    std::unordered_map<std::string, std::int64_t> before;  // identity -> rows
  };
  std::vector<Checked> references;

  struct Column {
    std::string_view name;
    // Codes stripped of their leading zeros -> the codes the column held
    // that they come from, and how many rows held the stripped code.
    std::map<std::string, std::vector<std::string>> stripped;
    std::map<std::string, std::int64_t> before;
  };
  std::vector<Column> columns;

  State(Connection& d, const TableInfo& t) : db(d), table(t) {
    for (std::string_view v : kCodeVariables) variables.emplace_back(std::string(v));
  }

  std::span<const Value> ParamsOf(const Reference& r) const {
    return r.params ? std::span<const Value>(variables) : std::span<const Value>();
  }

  static std::string Identity(const std::vector<Value>& row, std::size_t ids) {
    std::string id;
    for (std::size_t i = 0; i < ids; ++i) id += Text(row[i]) + '\x1f';
    return id;
  }

  // How many rows hold each of `codes` in `column`.
  bool CountCodes(std::string_view column, const std::vector<std::string>& codes,
                  std::map<std::string, std::int64_t>& counts, ErrorState& err) {
    const std::string name(column);
    for (std::size_t start = 0; start < codes.size(); start += kChunk) {
      const std::size_t n = std::min(kChunk, codes.size() - start);
      std::string sql = "SELECT " + name + ", COUNT(*) FROM " + std::string(table.name) +
                        " WHERE " + name + " IN (";
      std::vector<Value> params;
      for (std::size_t i = 0; i < n; ++i) {
        sql += (i ? ", " : "") + db.Placeholder(static_cast<int>(i) + 1);
        params.emplace_back(codes[start + i]);
      }
      sql += ") GROUP BY " + name;
      Rows rows;
      if (!Query(db, sql, params, rows, err)) return false;
      for (const auto& row : rows)
        counts[WithoutTrailingBlanks(Text(row[0]))] += AsCount(row[1]);
    }
    return true;
  }
};

ImportGuard::ImportGuard(Connection& db, const TableInfo& table)
    : state_(std::make_unique<State>(db, table)) {}

ImportGuard::~ImportGuard() = default;

bool ImportGuard::Before(ErrorState& err) {
  State& s = *state_;
  std::vector<Reference> references;
  for (Reference& r : References(s.db))
    if (r.from == s.table.name || r.to == s.table.name) references.push_back(std::move(r));
  switch (s.db.engine()) {
    case Engine::kSqlite:
      // The import's transaction already keeps every other writer out.
      break;
    case Engine::kPostgres: {
      // Other sessions may write between two statements there: the imported
      // table is kept from every other writer (and importer), the tables
      // the checks read from other writers, until the import ends, so that
      // what the checks count is the import's alone and still holds at
      // commit. Taken in name order, so that two imports never wait for
      // each other both ways.
      std::vector<std::string> tables = {std::string(s.table.name)};
      for (const Reference& r : references)
        for (std::string_view t : {r.from, r.to})
          if (std::find(tables.begin(), tables.end(), t) == tables.end()) tables.emplace_back(t);
      std::sort(tables.begin(), tables.end());
      std::string sql;
      for (const std::string& t : tables)
        sql += "LOCK TABLE " + t +
               (t == s.table.name ? " IN SHARE ROW EXCLUSIVE MODE; " : " IN SHARE MODE; ");
      // A role may lack the rights these locks take (UPDATE, DELETE or
      // TRUNCATE on a table it only reads or adds to): the checks then run
      // without them, as exact as the engine's reads (the refused lock is
      // rolled back to its savepoint; a lost transaction is the import's
      // failure).
      if (!s.db.ExecuteScript(sql, err)) {
        if (s.db.transaction_loss()) return false;
        err = ErrorState{};
      }
      break;
    }
  }
  for (Reference& r : references) {
    State::Checked c{std::move(r), {}};
    Rows rows;
    if (!Query(s.db, c.ref.dangling, s.ParamsOf(c.ref), rows, err)) return false;
    for (const auto& row : rows)
      c.before[State::Identity(row, c.ref.ids)] += AsCount(row.back());
    s.references.push_back(std::move(c));
  }
  for (const ColumnInfo& info : s.table.columns) {
    if (info.kind != FieldKind::kText && info.kind != FieldKind::kFixedText) continue;
    const std::string name(info.name);
    Rows rows;
    if (!Query(s.db,
               "SELECT DISTINCT " + name + " FROM " + std::string(s.table.name) + " WHERE " +
                   name + " LIKE '0%'",
               {}, rows, err))
      return false;
    State::Column column{info.name, {}, {}};
    for (const auto& row : rows) {
      const std::string code = WithoutTrailingBlanks(Text(row[0]));
      if (ZeroLed(code)) column.stripped[WithoutLeadingZeros(code)].push_back(code);
    }
    if (column.stripped.empty()) continue;
    std::vector<std::string> codes;
    for (const auto& [code, from] : column.stripped) codes.push_back(code);
    if (!s.CountCodes(column.name, codes, column.before, err)) return false;
    s.columns.push_back(std::move(column));
  }
  return true;
}

bool ImportGuard::After(std::vector<ImportFinding>& findings, ErrorState& err) {
  State& s = *state_;
  for (const State::Checked& c : s.references) {
    Rows target;
    if (!Query(s.db, c.ref.target_rows, s.ParamsOf(c.ref), target, err)) return false;
    if (target.empty() || AsCount(target[0][0]) == 0) continue;  // nothing to point at yet
    Rows rows;
    if (!Query(s.db, c.ref.dangling, s.ParamsOf(c.ref), rows, err)) return false;
    // What the new rows point with -> how many, and the first identities.
    struct Group {
      std::int64_t rows = 0;
      std::vector<std::string> ids;
    };
    std::map<std::string, Group> groups;
    std::int64_t total = 0;
    for (const auto& row : rows) {
      const std::string id = State::Identity(row, c.ref.ids);
      const auto it = c.before.find(id);
      const std::int64_t added = AsCount(row.back()) - (it == c.before.end() ? 0 : it->second);
      if (added <= 0) continue;
      std::string shown;
      for (std::size_t i = 0; i < c.ref.shown.size(); ++i)
        shown += (i ? " " : "") + std::string(c.ref.shown[i]) + " " +
                 QuoteCell(Text(row[c.ref.ids + i]));
      if (c.ref.shown.empty()) shown = QuoteCell(Text(row[0]));
      Group& g = groups[shown];
      g.rows += added;
      if (!c.ref.shown.empty() && g.ids.size() < kExamples) g.ids.push_back(Text(row[0]));
      total += added;
    }
    if (total == 0) continue;
    std::string text = std::string(c.ref.from) + ": " + Count(total, c.ref.one, c.ref.many) +
                       " " + std::string(c.ref.what) + ": ";
    std::size_t n = 0;
    for (const auto& [shown, g] : groups) {
      if (n == kExamples) {
        text += "; ...";
        break;
      }
      text += (n++ ? "; " : "") + shown + " (" + Count(g.rows, c.ref.one, c.ref.many);
      for (std::size_t i = 0; i < g.ids.size(); ++i)
        text += (i ? ", " : ": ") + QuoteCell(g.ids[i]);
      if (!g.ids.empty() && static_cast<std::int64_t>(g.ids.size()) < g.rows) text += ", ...";
      text += ")";
    }
    findings.push_back({std::move(text), false});
  }
  for (const State::Column& column : s.columns) {
    std::vector<std::string> codes;
    for (const auto& [code, from] : column.stripped) codes.push_back(code);
    std::map<std::string, std::int64_t> after;
    if (!s.CountCodes(column.name, codes, after, err)) return false;
    std::int64_t total = 0;
    std::string examples;
    std::size_t n = 0;
    for (const auto& [code, rows] : after) {
      const auto it = column.before.find(code);
      const std::int64_t added = rows - (it == column.before.end() ? 0 : it->second);
      if (added <= 0) continue;
      total += added;
      if (n < kExamples) {
        examples += (n ? ", " : "") + QuoteCell(column.stripped.at(code).front()) + " → " +
                    QuoteCell(code);
      } else if (n == kExamples) {
        examples += ", ...";
      }
      ++n;
    }
    if (total == 0) continue;
    findings.push_back({std::string(column.name) + ": " + Count(total, "row", "rows") + ", " +
                            examples + ": codes that lost their leading zeros",
                        true});
  }
  return true;
}

}  // namespace zorve::host
