// The commands a PostgreSQL session runs around an operation so that its
// failure undoes only that operation (a savepoint), or makes it read-only.
#pragma once

namespace zorve::host::pg {

inline constexpr const char* kSavepoint = "SAVEPOINT zorve_guard";
inline constexpr const char* kRelease = "RELEASE SAVEPOINT zorve_guard";
inline constexpr const char* kRollbackTo = "ROLLBACK TO SAVEPOINT zorve_guard";
inline constexpr const char* kReadOnly = "SET LOCAL transaction_read_only = on";
inline constexpr const char* kBeginReadOnly = "BEGIN READ ONLY";
inline constexpr const char* kRollback = "ROLLBACK";

}  // namespace zorve::host::pg
