// Error states of the PostgreSQL engine, from the server's SQLSTATE.
//
// An error state holds:
//   text        a short description of the condition (the SQLSTATE's own
//               condition when it is one of the common ones, otherwise its
//               class), e.g. "unique violation", "syntax error or access
//               rule violation";
//   code        the SQLSTATE as a number: its five characters read as a
//               decimal number when they are all digits (23505 -> 23505,
//               08006 -> 8006), otherwise 100000 plus their value as a
//               base-36 number (42P01 -> 6944177); so a code
//               never collides with another and names its SQLSTATE;
//   driver_text the server's (or libpq's) full message on one line.
// Failures found on the client side get the SQLSTATE of their kind:
// kLostConnection when the session is gone, and so on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "contracts/table.h"
#include "host/db/transaction_loss.h"

namespace zorve::host::pg {

inline constexpr std::string_view kConnectionFailure = "08006";
inline constexpr std::string_view kCannotConnect = "08001";
inline constexpr std::string_view kNotInPrerequisiteState = "55000";
inline constexpr std::string_view kWrongParameterCount = "07001";
inline constexpr std::string_view kSyntaxError = "42601";
inline constexpr std::string_view kFeatureNotSupported = "0A000";
inline constexpr std::string_view kInternalError = "XX000";
inline constexpr std::string_view kInvalidCursorState = "24000";

// The number of a SQLSTATE as described above; 0 for an empty or malformed
// one.
std::int32_t SqlStateCode(std::string_view sqlstate);

// The short description of a SQLSTATE.
std::string SqlStateText(std::string_view sqlstate);

// A libpq or server message on one line: trailing blanks removed, each
// line break and the indentation after it replaced by one blank.
std::string OneLine(std::string_view message);

// Fills `err` for `sqlstate`, with `driver_text` made one line.
void SetError(ErrorState& err, std::string_view sqlstate,
              std::string_view driver_text);

// What a failure means for the transaction, in plain words; `fatal`: no
// work could go on from it (the server's disk or memory, a damaged
// database, the connection lost, an interruption).
TransactionLoss ExplainTransactionFailure(const ErrorState& failure, bool& fatal);

}  // namespace zorve::host::pg
