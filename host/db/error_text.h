// An error state as one text for a message: its text, then the driver's
// when it says more (never twice: a text that holds the driver's message
// already is the message).
#pragma once

#include <string>

#include "contracts/table.h"

namespace zorve::host {

// "unknown error" when the state carries no text.
std::string ErrorText(const ErrorState& err);

}  // namespace zorve::host
