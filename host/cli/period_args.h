// The period options of the verbs that name one batch of one period
// (--tipo, --clase, --ano, --mes, --prd, --envio): `zorve run` and
// `zorve novelties` take them alike.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "contracts/globals.h"
#include "host/runtime/batch/batch.h"

namespace zorve::cli {

// The values as typed (UTF-8).
struct PeriodArgs {
  std::string tipo, clase, ano, mes, prd, envio;
};

// Adds the six options to `cmd`, all required.
void AddPeriodOptions(CLI::App& cmd, PeriodArgs& args);

// The same options to choose a period, or a batch of it, among many: all
// optional (runs, log).
void AddPeriodFilterOptions(CLI::App& cmd, PeriodArgs& args);

// For a filter: false when no option was given; true when --tipo, --clase,
// --ano, --mes and --prd all were (--envio is optional) and the values can
// name a period. Otherwise false with `why`.
bool PeriodFilterGiven(const PeriodArgs& args, std::string& why);

// Sets the period globals of `g` (TIPO_NOM, CLASE_NOM, ANO, MES, PRD,
// ENVIO) to the values as single-byte (Windows-1252) text. False, with
// `why`, when a value cannot name a period: it holds a control character,
// ends with a blank, has a character with no single-byte form, or is
// longer than its field (it is never cut into another period); the message
// shows the value's first characters only. `g` may then be partly set.
bool SetPeriodGlobals(const PeriodArgs& args, Globals& g, std::string& why);

// SetPeriodGlobals' check alone.
bool CheckPeriod(const PeriodArgs& args, std::string& why);

// The batch the values name, as NVN stores its key texts (without
// trailing blanks), for the verbs that read one (novelties, report).
host::BatchKey StoredBatchKey(const PeriodArgs& args);

// What --compare-to names: "previous" (the previous period's batch),
// "none" (no comparison), or "ANO-MES-PRD" or "ANO-MES-PRD/ENVIO" (a
// period of the same payroll type and class as `batch`, and one of its
// batches), each value checked as its own option would be. False, with
// `why`, for anything else, and for the batch itself.
struct CompareTo {
  bool compare = true;
  std::optional<host::BatchKey> period;  // none: the previous period's
};
bool ParseCompareTo(const std::string& text, const PeriodArgs& batch, CompareTo& out,
                    std::string& why);

// The period for messages: "01/OBR 2026-11 period 01" (the batch code is
// not part of it).
std::string PeriodName(const PeriodArgs& args);

// The six options as they would be typed: "--tipo 01 --clase OBR ... --envio
// 01" (a value with a blank or a quote quoted for the shell).
std::string PeriodFlagsText(const PeriodArgs& args);

}  // namespace zorve::cli
