/*
 * Sets the environment that loads the fault library into the program, and reads back the log at
 * the path given to it. The first word of a log line tells a count from a fault.
 */
#include "support/fault_injection.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "support/temp_dir.h"

namespace zorve::testing {

CliOptions WithFault(const std::string& log, const std::string& kind, long at) {
  CliOptions options;
  options.env = {{"LD_PRELOAD", ZORVE_FAULT_INJECT_PATH},
                 {"ZORVE_FAULT_LOG", log},
                 // The sanitizers' run-time need not come first then.
                 {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  if (!kind.empty()) {
    // A kind of "io" with `at` 17 sets ZORVE_FAULT_IO to 17.
    std::string variable = "ZORVE_FAULT_" + kind;
    std::transform(variable.begin(), variable.end(), variable.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    options.env.emplace_back(variable, std::to_string(at));
  }
  return options;
}

std::map<std::string, long> FaultCounts(const std::string& log) {
  std::map<std::string, long> counts;
  std::istringstream in(FileText(log));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string word, kind;
    long n = 0;
    // A later count of the same kind replaces an earlier one, and lines of another form are passed
    // over.
    if (words >> word && word == "count" && words >> kind >> n) counts[kind] = n;
  }
  return counts;
}

std::string FaultMade(const std::string& log) {
  std::istringstream in(FileText(log));
  std::string made;
  // With several fault lines the last one is given; 6 is the length of "fault ".
  for (std::string line; std::getline(in, line);)
    if (line.rfind("fault ", 0) == 0) made = line.substr(6);
  return made;
}

}  // namespace zorve::testing
