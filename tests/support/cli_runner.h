// RunZorve: runs the real `zorve` program as a separate process, as a
// script or an operator would, and gives back its exit code, standard
// output and standard error.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zorve::testing {

struct CliResult {
  int code = -1;
  std::string out;
  std::string err;
};

struct CliOptions {
  // Standard input (a file that holds it, so no operator can be asked;
  // but see terminal_input).
  std::string input;
  // Added to (or, with an empty value, removed from) the environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Standard error on a terminal (a pseudo-terminal) instead of a file.
  bool stderr_terminal = false;
  // With stderr_terminal: standard input is that terminal too, and `input`
  // is typed at it before the program starts.
  bool terminal_input = false;
};

CliResult RunZorve(const std::vector<std::string>& args,
                   const CliOptions& options = {});

// The period flags of the test plants and of the demo: 01/OBR 2026-11
// period 01, batch `envio`.
std::vector<std::string> PeriodFlags(const std::string& envio = "01");

}  // namespace zorve::testing
