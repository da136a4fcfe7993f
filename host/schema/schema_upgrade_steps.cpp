// The schema's version steps, one per version after the first, in order.
// A step's code runs inside the upgrade's transaction; on SQLite the tables
// are then rebuilt into the current definitions (schema_upgrade.h), so a
// step that only changes definitions needs no SQLite code.
//
// A step writes down the definitions of its own version rather than asking
// the schema builder, which makes the current ones: later steps change
// them again from there.
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/schema/register_chain.h"
#include "host/schema/schema_builder.h"
#include "host/schema/schema_upgrade.h"
#include "host/schema/schema_version.h"

namespace zorve::host {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Version 2, PostgreSQL: the text columns take the domains over bpchar
// COLLATE "C" (values kept as they are, blanks included) named by their
// capacity, ZORVE_KEY_n for key columns, which also refuse trailing blanks,
// in place of version 1's CHECKs; MADJ, OGR and NVDJ number their rows in
// the order they are stored (ID), and their indexes end in it.
bool TextsIgnoreTrailingBlanksPostgres(Connection& db, ErrorState& err) {
  // The text columns as version 1 made them, and its key CHECKs (the only
  // CHECKs on text columns), by the names the server gave them.
  std::unique_ptr<Statement> columns = db.Prepare(
      "SELECT character_maximum_length FROM information_schema.columns "
      "WHERE table_schema = current_schema() AND table_name = $1 AND "
      "column_name = $2 AND data_type = 'character varying'",
      err);
  std::unique_ptr<Statement> checks =
      columns ? db.Prepare("SELECT conname FROM pg_constraint WHERE contype = "
                           "'c' AND connamespace = "
                           "current_schema()::regnamespace",
                           err)
              : nullptr;
  if (!checks || !checks->Run({}, err)) return false;
  std::set<std::string> check_names;
  while (checks->Step(err)) {
    const Value v = checks->Column(0);
    if (const auto* s = std::get_if<std::string>(&v)) check_names.insert(*s);
  }
  if (!err.ok()) return false;

  std::set<std::string> domains;
  std::string domain_sql, sql;
  for (std::string_view numbered : {"MADJ", "OGR", "NVDJ"}) {
    sql += "ALTER TABLE " + std::string(numbered) +
           " ADD COLUMN ID bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY;\n";
  }
  for (const TableDef& table : SchemaTables()) {
    const std::string t = Lower(table.layout->table);
    std::string changes;
    for (const FieldDef& f : table.layout->fields) {
      if (f.kind != FieldKind::kText && f.kind != FieldKind::kFixedText) continue;
      const std::string c = Lower(f.column);
      const Value params[] = {Value{t}, Value{c}};
      if (!columns->Run(params, err)) return false;
      if (!columns->Step(err)) {
        if (!err.ok()) return false;
        continue;  // not a text column of version 1
      }
      const Value length = columns->Column(0);
      while (columns->Step(err)) {
      }
      const auto* cap = std::get_if<std::int64_t>(&length);
      if (!err.ok() || cap == nullptr) return false;
      const std::string check = t + "_" + c + "_check";
      const bool key = check_names.count(check) != 0;
      const std::string n = std::to_string(*cap);
      const std::string domain = (key ? "ZORVE_KEY_" : "ZORVE_TEXT_") + n;
      if (domains.insert(domain).second) {
        domain_sql += "CREATE DOMAIN " + domain + " AS bpchar COLLATE \"C\" CHECK (" +
                      (key ? "octet_length(VALUE) = octet_length(rtrim(VALUE)) "
                             "AND char_length(VALUE) <= " + n
                           : "char_length(VALUE) + octet_length(VALUE) - "
                             "octet_length(rtrim(VALUE)) <= " + n) +
                      ");\n";
      }
      if (key) changes += " DROP CONSTRAINT " + check + ",";
      changes += " ALTER COLUMN " + c + " TYPE " + domain + ", ALTER COLUMN " +
                 c + " SET DEFAULT '',";
    }
    if (changes.empty()) continue;
    changes.pop_back();
    sql += "ALTER TABLE " + t + changes + ";\n";
  }
  sql +=
      "DROP INDEX MADJ_CODIGO, OGR_AGRUPACION_DATO, NVDJ_INDICE_CODIGO;\n"
      "CREATE INDEX MADJ_CODIGO ON MADJ (CODIGO, ID);\n"
      "CREATE INDEX OGR_AGRUPACION_DATO ON OGR (AGRUPACION, DATO, OFICIO, ID);\n"
      "CREATE INDEX NVDJ_INDICE_CODIGO ON NVDJ (INDICE, CODIGO, FECHA, ID);\n";
  return db.ExecuteScript(domain_sql + sql, err);
}

// Version 3, SQLite: before the tables are rebuilt STRICT, with a CHECK
// that no text holds a NUL, a text that holds one is named: the rebuild
// would refuse it, and which rows to mend is the operator's choice. (The
// library read such a text up to its NUL.) PostgreSQL texts cannot hold a
// NUL, so there the step has nothing to do.
bool NoTextHoldsNulSqlite(Connection& db, ErrorState& err) {
  // The text columns the database holds (a later version may add more).
  std::unique_ptr<Statement> columns = db.Prepare(
      "SELECT name FROM pragma_table_info(?1) WHERE upper(type) = 'TEXT'", err);
  if (!columns) return false;
  std::string found;
  for (const TableDef& table : SchemaTables()) {
    const std::string t(table.layout->table);
    const Value name{t};
    if (!columns->Run({&name, 1}, err)) return false;
    std::vector<std::string> texts;
    while (columns->Step(err)) {
      const Value v = columns->Column(0);
      if (const auto* s = std::get_if<std::string>(&v)) texts.push_back(*s);
    }
    if (!err.ok()) return false;
    for (const std::string& c : texts) {
      // A name read from the database, quoted as a name.
      std::string quoted = c;
      for (std::size_t at = 0; (at = quoted.find('"', at)) != std::string::npos;
           at += 2) {
        quoted.insert(at, 1, '"');
      }
      std::unique_ptr<Statement> count =
          db.Prepare("SELECT count(*) FROM " + t + " WHERE instr(\"" + quoted +
                         "\", char(0)) > 0",
                     err);
      if (!count || !count->Run({}, err) || !count->Step(err)) return false;
      const Value n = count->Column(0);
      const auto* rows = std::get_if<std::int64_t>(&n);
      if (rows != nullptr && *rows > 0) {
        found += (found.empty() ? "" : ", ") + t + "." + c + " in " +
                 std::to_string(*rows) + (*rows == 1 ? " row" : " rows");
      }
    }
  }
  if (found.empty()) return true;
  err.text = "texts hold a NUL character";
  err.code = 1;
  err.driver_text = found + " (instr(column, char(0)) > 0 finds them); a text "
                    "can no longer hold one: mend those rows, then upgrade again";
  return false;
}

// PostgreSQL: the statements that create those of `domains` (text
// domains, ZORVE_KEY_n or ZORVE_TEXT_n) that the schema does not hold yet.
bool MissingDomainsSql(Connection& db, const std::set<std::string>& domains,
                       std::string& sql, ErrorState& err) {
  std::unique_ptr<Statement> exists = db.Prepare(
      "SELECT 1 FROM pg_type WHERE typtype = 'd' AND typname = lower($1) "
      "AND typnamespace = current_schema()::regnamespace",
      err);
  if (!exists) return false;
  for (const std::string& domain : domains) {
    const Value name{domain};
    if (!exists->Run({&name, 1}, err)) return false;
    if (exists->Step(err)) {
      while (exists->Step(err)) {
      }
      continue;
    }
    if (!err.ok()) return false;
    const std::uint32_t capacity = static_cast<std::uint32_t>(
        std::stoul(domain.substr(domain.rfind('_') + 1)));
    const bool key = domain.rfind("ZORVE_KEY_", 0) == 0;
    sql += CreateTextDomainSql(capacity, key) + ";\n";
  }
  return true;
}

// Version 4, PostgreSQL: the register of runs (EJE) and the run log's run
// and employee columns (existing lines belong to no run: 0, and to no
// employee). SQLite needs no code: the rebuild adds both.
bool RegisterOfRunsPostgres(Connection& db, ErrorState& err) {
  // The text domains of the new columns that version 3 did not use yet.
  std::set<std::string> domains;
  auto text = [&](const char* c, int capacity) {
    const std::string domain = TextDomain(static_cast<std::uint32_t>(capacity), false);
    domains.insert(domain);
    return std::string(c) + " " + domain + " NOT NULL DEFAULT ''";
  };
  auto real = [](const char* c) {
    return std::string(c) + " double precision NOT NULL DEFAULT 0";
  };
  std::string sql = "ALTER TABLE RRU ADD COLUMN " + real("EJECUCION") +
                    ", ADD COLUMN " + text("EMPLEADO", 20) + ";\n"
                    "CREATE INDEX RRU_EJECUCION ON RRU (EJECUCION);\n"
                    "CREATE TABLE EJE (\n"
                    "  ID bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
  const std::pair<const char*, int> texts_before[] = {
      {"ACCION", 10}, {"INICIO", 20}, {"FIN", 20},   {"TIPO_NOM", 4},
      {"CLASE_NOM", 4}, {"ANO", 4},   {"MES", 2},    {"PRD", 2},
      {"ENVIO", 2},   {"RESULTADO", 20}};
  const char* reals[] = {"INTENTADOS", "ESCRITOS", "RECHAZADOS",
                         "VALOR",      "RETIRADOS", "VALOR_RETIRADO"};
  const std::pair<const char*, int> texts_after[] = {
      {"OPCIONES", 60}, {"BIBLIOTECA", 1024}, {"USUARIO", 64}, {"EQUIPO", 255},
      {"MENSAJE", 1000}};
  for (const auto& [c, n] : texts_before) sql += ",\n  " + text(c, n);
  for (const char* c : reals) sql += ",\n  " + real(c);
  for (const auto& [c, n] : texts_after) sql += ",\n  " + text(c, n);
  sql += "\n);\n"
         "CREATE INDEX EJE_PERIODO ON EJE (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO);\n";

  std::string domain_sql;
  return MissingDomainsSql(db, domains, domain_sql, err) &&
         db.ExecuteScript(domain_sql + sql, err);
}

// Version 5, both engines, once the columns are there: the register's
// rows of version 4 get their problem lines, counted in their log (a line
// that does not begin with one of the trace texts of log_lines.h, as they
// were then); on SQLite their identity is the operating-system user, which
// is what SQLite's identity is.
bool RegisterFiguresOfVersion4(Connection& db, ErrorState& err) {
  static constexpr std::string_view kTracePrefixes[] = {
      " empleado A procesar ", "Empleado ", " PARA LA TABLA ",
      " Dtj:CodigoNVDJ1 ", " SELECT * FROM NVDJ "};
  std::string trace;
  for (std::string_view prefix : kTracePrefixes) {
    std::string_view trimmed = prefix;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    trace += std::string(trace.empty() ? "" : " OR ") + "substr(LINEA, 1, " +
             std::to_string(prefix.size()) + ") = '" + std::string(prefix) +
             "' OR rtrim(LINEA) = '" + std::string(trimmed) + "'";
  }
  std::string sql =
      "UPDATE EJE SET PROBLEMAS = (SELECT COUNT(*) FROM RRU WHERE "
      "RRU.EJECUCION = EJE.ID AND NOT (" + trace + ")) WHERE ACCION = 'run'";
  switch (db.engine()) {
    case Engine::kSqlite:
      sql += ";\nUPDATE EJE SET IDENTIDAD = USUARIO";
      break;
    case Engine::kPostgres:
      break;
  }
  return db.ExecuteScript(sql, err);
}

// Version 5, PostgreSQL: the register numbers its rows itself (ID no
// longer an identity, whose numbers a rolled-back transaction loses) and
// gets its problem lines, identity and process columns; the batches'
// states (LOTE) and the lifecycle's settings (AJUSTE).
bool BatchLifecyclePostgres(Connection& db, ErrorState& err) {
  std::set<std::string> domains;
  auto text = [&](const char* c, int capacity, bool key) {
    const std::string domain =
        TextDomain(static_cast<std::uint32_t>(capacity), key);
    domains.insert(domain);
    return std::string(c) + " " + domain + " NOT NULL DEFAULT ''";
  };
  auto real = [](const char* c) {
    return std::string(c) + " double precision NOT NULL DEFAULT 0";
  };
  const std::string sql =
      "ALTER TABLE EJE ALTER COLUMN ID DROP IDENTITY, ADD COLUMN " +
      real("PROBLEMAS") + ", ADD COLUMN " + text("IDENTIDAD", 64, false) +
      ", ADD COLUMN " + real("PROCESO") + ";\n"
      "CREATE TABLE LOTE (\n  " + text("TIPO_NOM", 4, true) + ",\n  " +
      text("CLASE_NOM", 4, true) + ",\n  " + text("ANO", 4, true) + ",\n  " +
      text("MES", 2, true) + ",\n  " + text("PRD", 2, true) + ",\n  " +
      text("ENVIO", 2, true) + ",\n  " + text("ESTADO", 10, false) + ",\n  " +
      real("REGISTROS") + ",\n  " + real("VALOR") + ",\n  " +
      real("EJECUCION") +
      ",\n  PRIMARY KEY (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO)\n);\n"
      "CREATE TABLE AJUSTE (\n  " + text("NOMBRE", 60, true) + ",\n  " +
      text("VALOR", 255, false) + ",\n  PRIMARY KEY (NOMBRE)\n);\n";
  std::string domain_sql;
  return MissingDomainsSql(db, domains, domain_sql, err) &&
         db.ExecuteScript(domain_sql + sql, err) &&
         RegisterFiguresOfVersion4(db, err);
}

// Version 6, PostgreSQL: LOTE keeps the digest of an approved batch's
// records (empty for the batches approved before: their figures alone are
// compared at close).
bool ApprovedDigestPostgres(Connection& db, ErrorState& err) {
  const std::string domain = TextDomain(16, false);
  std::string domain_sql;
  return MissingDomainsSql(db, {domain}, domain_sql, err) &&
         db.ExecuteScript(domain_sql + "ALTER TABLE LOTE ADD COLUMN HUELLA " + domain +
                              " NOT NULL DEFAULT '';\n",
                          err);
}

// Version 7, PostgreSQL: the table of corrections (CORR) and the
// register's digest of the inputs a run read (EJE.ENTRADAS, empty for the
// entries already there).
bool CorrectionsPostgres(Connection& db, ErrorState& err) {
  std::set<std::string> domains;
  auto text = [&](const char* c, int capacity, bool key) {
    const std::string domain =
        TextDomain(static_cast<std::uint32_t>(capacity), key);
    domains.insert(domain);
    return std::string(c) + " " + domain + " NOT NULL DEFAULT ''";
  };
  auto real = [](const char* c) {
    return std::string(c) + " double precision NOT NULL DEFAULT 0";
  };
  const std::string sql =
      "ALTER TABLE EJE ADD COLUMN " + text("ENTRADAS", 16, false) + ";\n"
      "CREATE TABLE CORR (\n  " + text("TIPO_NOM", 4, true) + ",\n  " +
      text("CLASE_NOM", 4, true) + ",\n  " + text("ANO", 4, true) + ",\n  " +
      text("MES", 2, true) + ",\n  " + text("PRD", 2, true) + ",\n  " +
      text("ENVIO", 2, true) + ",\n  " + real("EJECUCION") + ",\n  " +
      text("CORR_ANO", 4, false) + ",\n  " + text("CORR_MES", 2, false) +
      ",\n  " + text("CORR_PRD", 2, false) + ",\n  " +
      text("CORR_ENVIO", 2, false) + ",\n  " + real("DESDE") + ",\n  " +
      real("HASTA") + ",\n  " + real("REGISTROS") + ",\n  " + real("VALOR") +
      ",\n  PRIMARY KEY (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, EJECUCION)\n);\n"
      "CREATE INDEX CORR_CORREGIDO ON CORR (TIPO_NOM, CLASE_NOM, "
      "CORR_ANO, CORR_MES, CORR_PRD, CORR_ENVIO);\n";
  std::string domain_sql;
  return MissingDomainsSql(db, domains, domain_sql, err) &&
         db.ExecuteScript(domain_sql + sql, err);
}

// Version 8, both engines, once the columns are there: the digests kept
// before version 8 say their version (1) and the columns they cover (NVN's
// of version 7, the same as 6's); the entry of a batch's last change
// (LOTE.EJECUCION) keeps the batch's digest too; then every entry of the
// register is sealed into its chain, in the order of their IDs.
bool ChainOfVersion7(Connection& db, ErrorState& err) {
  static constexpr char kVersion7Columns[] =
      "TIPO_NOM,CLASE_NOM,CONSECUTIVO,ENVIO,ANO,MES,PRD,EMPLEADO,CONCEPTO,"
      "CANTIDAD,HORAS,VALOR,FECHA_FIN,UNIDAD,DEPARTAMENTO,SUCURSAL,FRECUENCIA,"
      "OBSERVACION,FECHA,CENTRO_COSTO,CARGO,SECCION,PROYECTO,GRUPO";
  const std::string sql =
      std::string("UPDATE LOTE SET HUELLA_VERSION = 1, HUELLA_COLUMNAS = '") +
      kVersion7Columns +
      "' WHERE HUELLA <> '';\n"
      "UPDATE EJE SET HUELLA = (SELECT HUELLA FROM LOTE WHERE LOTE.EJECUCION = EJE.ID), "
      "HUELLA_VERSION = 1, HUELLA_COLUMNAS = '" + kVersion7Columns +
      "' WHERE ID IN (SELECT EJECUCION FROM LOTE WHERE HUELLA <> '');\n";
  return db.ExecuteScript(sql, err) && ChainUnchainedEntries(db, err);
}

// Version 8, PostgreSQL: the register's chain and the digests' versions.
bool RegisterChainPostgres(Connection& db, ErrorState& err) {
  std::set<std::string> domains;
  auto text = [&](const char* c, int capacity) {
    const std::string domain = TextDomain(static_cast<std::uint32_t>(capacity), false);
    domains.insert(domain);
    return std::string(" ADD COLUMN ") + c + " " + domain + " NOT NULL DEFAULT ''";
  };
  auto real = [](const char* c) {
    return std::string(" ADD COLUMN ") + c + " double precision NOT NULL DEFAULT 0";
  };
  const std::string sql =
      "ALTER TABLE EJE" + real("ESLABON") + "," + text("SELLO", 64) + "," +
      real("ESLABON_FIN") + "," + text("SELLO_FIN", 64) + "," + text("HUELLA", 16) + "," +
      real("HUELLA_VERSION") + "," + text("HUELLA_COLUMNAS", 1000) + ";\n"
      "ALTER TABLE LOTE" + real("HUELLA_VERSION") + "," + text("HUELLA_COLUMNAS", 1000) +
      ";\n";
  std::string domain_sql;
  return MissingDomainsSql(db, domains, domain_sql, err) &&
         db.ExecuteScript(domain_sql + sql, err) && ChainOfVersion7(db, err);
}

constexpr UpgradeStep kSteps[] = {
    {2,
     "texts compare without their trailing blanks; MADJ, OGR and NVDJ rows "
     "are numbered in the order they were stored (ID), the last sort key of "
     "the generation's queries",
     TextsIgnoreTrailingBlanksPostgres, nullptr},
    {3,
     "SQLite tables are STRICT, NVN is WITHOUT ROWID, and no text holds a "
     "NUL character (PostgreSQL: nothing to change)",
     nullptr, NoTextHoldsNulSqlite},
    {4,
     "the register of runs (EJE); each run log line names its run and the "
     "employee being processed",
     RegisterOfRunsPostgres, nullptr},
    {5,
     "a batch's life: its state (LOTE: written, approved, closed) and the "
     "lifecycle's setting (AJUSTE); the register numbers its rows without "
     "gaps and records each run's problem lines, database identity and "
     "process",
     BatchLifecyclePostgres, nullptr, RegisterFiguresOfVersion4},
    {6,
     "an approved batch keeps the digest of its records (LOTE.HUELLA), so "
     "that close sees any change, not only one of its count or total",
     ApprovedDigestPostgres, nullptr},
    {7,
     "corrections of a closed batch (CORR: which batch each batch of "
     "corrections corrects, and from which run); each run keeps the digest "
     "of the inputs it read (EJE.ENTRADAS), so that close sees them changed",
     CorrectionsPostgres, nullptr},
    {8,
     "the register of runs is chained (each entry sealed with the one before, "
     "zorve verify checks it) and a kept digest says its version and the "
     "columns it covers; the entries already there are chained now",
     RegisterChainPostgres, nullptr, ChainOfVersion7},
};

static_assert(std::size(kSteps) == kSchemaVersion - 1,
              "one step per version after the first");

constexpr bool StepsInOrder() {
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    if (kSteps[i].to_version != static_cast<int>(i) + 2) return false;
  }
  return true;
}
static_assert(StepsInOrder(), "steps numbered 2, 3, ... in order");

}  // namespace

std::span<const UpgradeStep> UpgradeSteps() { return kSteps; }

}  // namespace zorve::host
