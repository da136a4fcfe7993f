// The manual page zorve(1), in roff, made from the command line's own
// definition: every verb with its arguments, options and notes, then the
// exit codes, the environment and the files the program uses.
#pragma once

#include <string>

#include "host/cli/model/cli_model.h"

namespace zorve::cli {

// `exit_codes` is the list of the exit codes as the help shows it.
std::string ManPage(const CommandModel& command, std::string_view version,
                    std::string_view exit_codes);

}  // namespace zorve::cli
