// FaultInjection: the options that run the `zorve` program with the tests'
// fault library in its process (tests/fault/fault_inject.cpp), which fails
// the N-th call of one kind: "io" (a file call of SQLite's), "thread" (a
// thread start) or "alloc" (an allocation in bulk). With no kind it only
// counts them; FaultCounts reads the counts from the log once the program
// ended, FaultMade the call it failed.
#pragma once

#include <map>
#include <string>

#include "support/cli_runner.h"

namespace zorve::testing {

// `log` is the file the library writes to; `kind` "" counts only.
CliOptions WithFault(const std::string& log, const std::string& kind = "",
                     long at = 0);

// The calls of each kind the program made ("io", "thread", "alloc").
std::map<std::string, long> FaultCounts(const std::string& log);

// The call that was made to fail ("io 17 write /tmp/x/demo.db-wal"), or "".
std::string FaultMade(const std::string& log);

}  // namespace zorve::testing
