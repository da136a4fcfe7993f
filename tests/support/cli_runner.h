// Running the real `zorve` program for the command tests, and reading one
// value back from a database.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/db/connection.h"

namespace zorve::testing {

struct CliResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the zorve program with `args`, with `input` as its standard input,
// and returns its exit code and what it wrote.
CliResult RunZorve(const std::vector<std::string>& args,
                   std::string_view input = {});

// The first column of the first row of `sql` on `db`, as text (numbers in
// their shortest form, NULL as "NULL"); fails the test on error.
std::string QueryText(host::Connection& db, std::string_view sql);

// The whole of a file ("" when it cannot be read).
std::string FileText(const std::string& path);

}  // namespace zorve::testing
