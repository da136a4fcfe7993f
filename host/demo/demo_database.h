// The demo database: a small packaging plant whose production lines are the
// structure indexes, ready for a generation of November 2026.
//
// Period 01/OBR 2026-11 period 01 (the whole month), structure index
// "L1-ENVASADO" (line 1, packaging; line 2 has production too, which the run
// does not read), a month of daily production for each line (units packed,
// "UNIDADES", and quality percentage, "CALIDAD"), two tiered amount tables,
// and two concepts:
//   PRO  simple: units through table TAB-UNIDADES, at 100 %;
//   PRC  composite: units (TAB-UNIDADES) against quality (TAB-CALIDAD),
//        the larger factor of each day, at 50 %.
// Master rows M01 (PRO, shift A) and M02 (PRC, shift B). Employees are spread
// over the shifts, and include the cases an operator meets: started during
// the period, excluded, of another payroll class, and in both shifts.
#pragma once

#include <cstdint>
#include <string>

#include "host/db/connection.h"

namespace zorve::host {

struct DemoOptions {
  int employees = 40;
  std::uint32_t seed = 1;
};

// The period the demo is built for.
struct DemoPeriod {
  static constexpr const char* kTipo = "01";
  static constexpr const char* kClase = "OBR";
  static constexpr const char* kAno = "2026";
  static constexpr const char* kMes = "11";
  static constexpr const char* kPrd = "01";
  static constexpr const char* kEnvio = "01";
};

// Fills a database that holds the empty schema, in one transaction. False
// (with `err`) when a statement fails; nothing is kept then.
bool BuildDemoDatabase(Connection& db, const DemoOptions& options,
                       ErrorState& err);

}  // namespace zorve::host
