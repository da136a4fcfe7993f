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
// Master rows M01 (PRO, shift A: grouping TURNO, data L1-A) and M02 (PRC,
// shift B: TURNO, L1-B). Units packed are whole numbers from 700 to 1350 a
// day, quality from 90.0 to 100.0 %; Sundays are idle.
//
// Employees E000001, E000002, ... (number i) are spread over the shifts and
// include the cases an operator meets:
//   odd i        shift A (M01, PRO); even i: shift B (M02, PRC)
//   i % 7 == 0   started during the period, on 2026-11-16 (others before it)
//   i % 10 == 0  excluded
//   i % 15 == 0  of another payroll class (EMP)
//   i % 20 == 4  in shift B and also in shift A: reached by both master rows,
//                selected once, by M01 (the first in code order), for PRO
// With the default 40 employees: 7, 14, 21, 28, 35 started mid-period; 10,
// 20, 30, 40 excluded; 15 and 30 of class EMP; 4 and 24 in both shifts.
// The seed only changes the production quantities and the names.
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

// How many employees of each case a demo database holds.
struct DemoSummary {
  int employees = 0;
  int mid_period = 0;
  int excluded = 0;
  int other_class = 0;
  int both_shifts = 0;
};

// Fills a database that holds the empty schema, in one transaction. False
// (with `err`) when a statement fails; nothing is kept then. Rows go in
// several to a statement, so that a scale database (100,000 employees) is
// built in seconds on either engine.
bool BuildDemoDatabase(Connection& db, const DemoOptions& options,
                       ErrorState& err, DemoSummary* summary = nullptr);
// The same inside the caller's transaction.
bool FillDemoDatabase(Connection& db, const DemoOptions& options,
                      ErrorState& err, DemoSummary* summary = nullptr);

}  // namespace zorve::host
