#include "host/runtime/roles/role_grants.h"

#include <algorithm>
#include <cctype>

#include "host/runtime/batch/batch_lifecycle.h"
#include "host/runtime/deferred_adds.h"
#include "host/runtime/roles/roles.h"
#include "host/schema/schema_builder.h"
#include "host/schema/schema_version.h"

namespace zorve::host {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string Both() { return std::string(kOperatorRole) + ", " + kApproverRole; }

}  // namespace

std::string MakeRolesSql() {
  std::string sql;
  for (const char* role : {kOperatorRole, kApproverRole}) {
    const std::string r(role);
    // Two owners of two databases of one server may run this at once:
    // the second to create the role finds it made.
    sql += "DO $zorve_roles$ BEGIN\n"
           "  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + r + "') THEN\n"
           "    BEGIN\n"
           "      CREATE ROLE " + r + " NOLOGIN;\n"
           "    EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;\n"
           "    END;\n"
           "  ELSIF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + r + "'\n"
           "                AND (rolcanlogin OR rolsuper OR rolcreatedb OR rolcreaterole\n"
           "                     OR rolreplication OR rolbypassrls)) THEN\n"
           "    ALTER ROLE " + r +
           " NOLOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS;\n"
           "  END IF;\n"
           "END $zorve_roles$;\n";
  }
  return sql;
}

std::string RoleGrantsSql(const std::string& quoted_schema) {
  std::string sql;
  std::string tables;
  auto add = [&](std::string_view table) {
    if (!tables.empty()) tables += ", ";
    tables += quoted_schema + "." + Lower(table);
  };
  bool corrections = false;
  for (const TableDef& t : SchemaTables()) {
    add(t.layout->table);
    corrections = corrections || t.layout->table == std::string_view("CORR");
  }
  add(kSchemaVersionTable);
  const std::string s = quoted_schema + ".";
  sql += "REVOKE ALL ON " + tables + " FROM " + Both() + ";\n";
  sql += "GRANT USAGE ON SCHEMA " + quoted_schema + " TO " + Both() + ";\n";
  sql += "GRANT SELECT ON " + tables + " TO " + Both() + ";\n";
  sql += "GRANT INSERT, DELETE ON " + s + "nvn TO " + kOperatorRole + ";\n";
  sql += "GRANT INSERT ON " + s + "rru TO " + kOperatorRole + ";\n";
  // A run holds the tables the library reads in SHARE mode, which
  // PostgreSQL lets take only a role with UPDATE, DELETE or TRUNCATE on
  // them: TRUNCATE, which the guards refuse to anyone but the owner, is
  // the one that changes nothing.
  // (Only tables: a view the operator made of one has no TRUNCATE.)
  for (const std::string& t : LibraryReadTables()) {
    const std::string name = s + Lower(t);
    sql += "DO $zorve_roles$ BEGIN\n"
           "  IF (SELECT relkind FROM pg_class WHERE oid = '" + Lower(t) +
           "'::regclass) = 'r' THEN\n"
           "    GRANT TRUNCATE ON " + name + " TO " + Both() + ";\n"
           "  END IF;\nEND $zorve_roles$;\n";
  }
  // zorve correct notes which closed batch a batch of corrections corrects.
  if (corrections) sql += "GRANT INSERT ON " + s + "corr TO " + kOperatorRole + ";\n";
  sql += "GRANT INSERT, UPDATE ON " + s + "eje TO " + Both() + ";\n";
  sql += "GRANT INSERT, UPDATE ON " + s + "lote TO " + std::string(kApproverRole) + ";\n";
  // A close whose inputs changed computes the period again, as a dry run
  // on the approved batch: the guards let the approver write the records
  // and the log lines only so, in a transaction that then cannot commit.
  sql += "GRANT INSERT, DELETE ON " + s + "nvn TO " + std::string(kApproverRole) + ";\n";
  sql += "GRANT INSERT ON " + s + "rru TO " + std::string(kApproverRole) + ";\n";
  // TEMPORARY is PUBLIC's by default; granted here so that a database that
  // took it from PUBLIC still lets a run write by COPY. Only the database's
  // owner may grant it: anyone else leaves it as it is.
  sql += "DO $zorve_roles$ BEGIN\n"
         "  EXECUTE format('GRANT TEMPORARY ON DATABASE %I TO " +
         std::string(kOperatorRole) + "', current_database());\n"
         "EXCEPTION WHEN insufficient_privilege THEN NULL;\n"
         "END $zorve_roles$;\n";
  return sql;
}

}  // namespace zorve::host
