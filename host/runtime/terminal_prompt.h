// Asking the operator at the terminal whether to end the program or go on.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace zorve::host {

// True when standard input and standard error are both terminals, so that
// an operator can be asked.
bool CanAskOperator();

// The operator's answers at a query-failure stop.
enum class StopAnswer {
  kEnd,              // end the run
  kContinue,         // go on past this stop
  kContinueThisRun,  // go on past this stop and every later one of the run
};

// Shows `message` (UTF-8) on `out` and asks until the answer is one of
// end, continue or all (the first letter will do, in any case). Nothing
// when no answer can be read (end of input).
std::optional<StopAnswer> AskAtStop(std::string_view message, std::istream& in,
                                    std::FILE* out);

// The same on standard input and standard error.
std::optional<StopAnswer> AskAtStop(std::string_view message);

}  // namespace zorve::host
