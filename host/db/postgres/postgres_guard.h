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

// The guard commands run around nearly every operation, so they are
// prepared once per session under these names (the statements of the data
// layer are named zorve_1, zorve_2 ...).
inline constexpr const char* kSavepointName = "zorve_savepoint";
inline constexpr const char* kReleaseName = "zorve_release";
inline constexpr const char* kRollbackToName = "zorve_rollback_to";
inline constexpr const char* kReadOnlyName = "zorve_read_only";

}  // namespace zorve::host::pg
