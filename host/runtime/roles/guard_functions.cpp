/*
 * Joins the guards' pieces into one SQL script, and builds a test that recognises the installed
 * functions. Both walk the GuardFunctions() list, so script, placeholders and bound values keep
 * one order. A change to a guard's body thus changes what is installed and what is recognised
 * together.
 */
#include "host/runtime/roles/guard_functions.h"

#include "host/runtime/roles/guard_parts.h"

namespace zorve::host {

namespace guard {

std::string BatchKeyOf(const char* which) {
  std::string out;
  for (const char* column : {"tipo_nom", "clase_nom", "ano", "mes", "prd", "envio"}) {
    if (!out.empty()) out += ", ";
    out += std::string(which) + "." + column;
  }
  return out;
}

std::string Refuse(const std::string& message) {
  return "    RAISE EXCEPTION USING ERRCODE = 'insufficient_privilege', MESSAGE = " +
         message + ";\n";
}

}  // namespace guard

const std::vector<GuardFunction>& GuardFunctions() {
  static const std::vector<GuardFunction> functions = {
      guard::RecordsGuard(),        guard::LogGuard(),            guard::RehearsalGuard(),
      guard::RegisterAddGuard(),
      guard::RegisterChangeGuard(), guard::RegisterStateGuard(),
      guard::BatchStateGuard(),     guard::OwnerOnlyGuard()};
  return functions;
}

std::string GuardSql(const std::string& quoted_schema) {
  std::string sql;
  for (const GuardFunction& f : GuardFunctions()) {
    const std::string name = quoted_schema + "." + f.name + "()";
    sql += "CREATE OR REPLACE FUNCTION " + name +
           " RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER\n"
           "  SET search_path = pg_catalog, " + quoted_schema + ", pg_temp\n"
           "  AS $zorve_guard$" + f.body + "$zorve_guard$;\n"
           "REVOKE ALL ON FUNCTION " + name + " FROM PUBLIC;\n";
  }
  // Triggers come last, since CREATE TRIGGER needs the function it executes to exist.
  sql += guard::RecordsTriggers() + guard::RegisterTriggers() + guard::StateTriggers();
  return sql;
}

std::string OwnGuardCondition(const Connection& db, int first) {
  std::string list;
  const int n = static_cast<int>(GuardFunctions().size());
  // With eight guards and `first` 3, the list takes placeholders 3 to 10.
  for (int i = 0; i < n; ++i) {
    if (i > 0) list += ", ";
    list += "md5(" + db.Placeholder(first + i) + "::text)";
  }
  return "(p.prosecdef AND md5(p.proname::text || ':' || p.prosrc) IN (" + list + "))";
}

std::vector<Value> OwnGuardValues() {
  std::vector<Value> values;
  // Joined with the same colon as proname and prosrc in OwnGuardCondition: one differing character
  // in name or body gives another md5 and no match.
  for (const GuardFunction& f : GuardFunctions())
    values.emplace_back(f.name + ":" + f.body);
  return values;
}

}  // namespace zorve::host
