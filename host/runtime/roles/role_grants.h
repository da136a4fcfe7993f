// The rights of the two roles, nothing more:
//  - both: USAGE on the schema, SELECT on every table of the schema;
//  - kOperatorRole (runs, dry runs, reverse, reports): INSERT and DELETE
//    on NVN, INSERT on RRU (and on CORR, the corrections' notes), INSERT
//    and UPDATE on EJE (UPDATE completes a
//    run's entry and lets LOCK TABLE EJE take the register's lock; the
//    guards say which updates), TRUNCATE on the tables the library reads
//    (the only right that lets a run hold them in SHARE mode without
//    letting it change a row; the guards refuse the TRUNCATE itself),
//    TEMPORARY on the database (a run compares NVN's shape with a
//    temporary table to write by COPY);
//  - kApproverRole (approve, close, reopen): INSERT and UPDATE on EJE and
//    LOTE, each guarded; INSERT and DELETE on NVN, INSERT on RRU and
//    TRUNCATE on the tables the library reads, for the dry run of a close
//    whose inputs changed, which the guards let through only as a
//    rehearsal that cannot commit.
// AJUSTE (the policy) is only read: the owner changes it.
#pragma once

#include <string>

namespace zorve::host {

// The statements, for the schema named by `quoted_schema` (a quoted
// identifier), run with the search_path set to it: REVOKE ALL from both
// roles on every table, then the grants.
std::string RoleGrantsSql(const std::string& quoted_schema);

// Makes the roles when missing, NOLOGIN and without special powers.
std::string MakeRolesSql();

}  // namespace zorve::host
