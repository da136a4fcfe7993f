// RunCli: runs the real `zorve` program as a separate process and gives
// back its exit code, standard output and standard error.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zorve::testing {

struct CliOutcome {
  int code = -1;
  std::string out;
  std::string err;
};

struct CliOptions {
  // Added to (or, with an empty value, removed from) the environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Standard error on a terminal (a pseudo-terminal) instead of a file;
  // standard input stays /dev/null, so no operator can be asked.
  bool stderr_terminal = false;
};

CliOutcome RunCli(const std::vector<std::string>& args,
                 const CliOptions& options = {});

}  // namespace zorve::testing
