// Asking the operator at the terminal whether to end the program or go on.
#pragma once

#include <optional>
#include <string_view>

namespace zorve::host {

// True when standard input and standard error are both terminals, so that
// an operator can be asked.
bool CanAskOperator();

// Shows `message` (UTF-8) on standard error and asks "end or continue" until
// the answer is one of them. True for end, false for continue; nothing when
// no answer can be read (end of input).
std::optional<bool> AskEndOrContinue(std::string_view message);

}  // namespace zorve::host
