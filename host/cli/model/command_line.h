// Parsing and running the `zorve` command line, once its verbs are added:
// the help verb, --version, help wrapped to the terminal, usage errors in
// zorve's own words, and the man page and bash completion made from the
// same definition.
#pragma once

#include <CLI/CLI.hpp>

namespace zorve::cli {

// Adds `zorve help [VERB]` and --version to `app`, parses the command line
// and runs the chosen verb. Returns the exit code: the verb's (left in
// `exit_code`), kExitUsage after a usage error, kExitFailure after an
// unexpected one.
//
// Two options that the help does not list print what the build installs:
// `zorve --print-man-page` (zorve(1) in roff) and
// `zorve --print-bash-completion`.
int RunCommandLine(CLI::App& app, int argc, char** argv, int& exit_code);

}  // namespace zorve::cli
