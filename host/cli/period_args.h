// The period options a verb takes (--tipo, --clase, --ano, --mes, --prd,
// --envio), as `zorve run` takes them.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace zorve::cli {

struct PeriodArgs {
  std::string tipo, clase, ano, mes, prd, envio;
};

// Adds the six options to `cmd`, all required.
void AddPeriodOptions(CLI::App& cmd, PeriodArgs& args);

// False, with `why`, when a value cannot name a period: it has a character
// with no single-byte (Windows-1252) form, or is longer than its field.
bool CheckPeriod(const PeriodArgs& args, std::string& why);

}  // namespace zorve::cli
