// The refresh of NVN's planner statistics for the sessions that may not
// analyze the table themselves (only its owner may): `zorve roles` installs
// the function kRefreshStatisticsFunction (batch.h) in the tables' schema,
// owned by the tables' owner, SECURITY DEFINER with its search_path
// pinned to pg_catalog, the schema and pg_temp, that analyzes NVN and
// nothing else (it takes no argument), giving up when the table's lock is
// not had within a second. EXECUTE is taken from PUBLIC and granted to
// kOperatorRole alone, whose runs and withdrawals change the records.
// It changes no row: the write path does not count it among the functions
// a query could call to read a table it does not name.
#pragma once

#include <string>

namespace zorve::host {

// Its body as pg_proc.prosrc holds it: NVN is the schema's, the only one
// the pinned search_path finds before pg_temp.
inline constexpr char kStatisticsFunctionBody[] = "BEGIN ANALYZE nvn; END";

// The statements that make (or replace) it, grant it and give it to
// `quoted_owner`, for the schema `quoted_schema`, both identifiers
// already quoted.
std::string StatisticsFunctionSql(const std::string& quoted_schema,
                                  const std::string& quoted_owner);

}  // namespace zorve::host
