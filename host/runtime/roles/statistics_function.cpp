/*
 * Builds the last part of the script InstallRoles runs, after MakeRolesSql has made the role its
 * GRANT names.
 */
#include "host/runtime/roles/statistics_function.h"

#include "host/runtime/batch/batch.h"
#include "host/runtime/roles/roles.h"

namespace zorve::host {

std::string StatisticsFunctionSql(const std::string& quoted_schema,
                                  const std::string& quoted_owner) {
  const std::string name = quoted_schema + "." + kRefreshStatisticsFunction + "()";
  // PostgreSQL lets PUBLIC execute a new function, and a replaced one keeps its earlier owner and
  // grants, so all three statements follow every time.
  return "CREATE OR REPLACE FUNCTION " + name +
         " RETURNS void LANGUAGE plpgsql SECURITY DEFINER\n"
         "  SET search_path = pg_catalog, " + quoted_schema + ", pg_temp\n"
         "  SET lock_timeout = '1s'\n"
         "  AS $zorve_stats$" + kStatisticsFunctionBody + "$zorve_stats$;\n"
         "ALTER FUNCTION " + name + " OWNER TO " + quoted_owner + ";\n"
         "REVOKE ALL ON FUNCTION " + name + " FROM PUBLIC;\n"
         "GRANT EXECUTE ON FUNCTION " + name + " TO " + kOperatorRole + ";\n";
}

}  // namespace zorve::host
