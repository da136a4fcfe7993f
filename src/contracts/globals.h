// Globals: the host's process-wide variables that a run reads and updates.
//
// The period texts are set by the host before it calls ZORVE; the counters
// and totals are the host's and accumulate across runs. Nothing guards them:
// a run assumes nobody else changes them while it works.
#pragma once

#include <cstdint>

#include "contracts/text.h"

namespace zorve {

struct Globals {
  Text<5> TIPO_NOM;   // payroll type of the period
  Text<5> CLASE_NOM;  // payroll class of the period
  Text<5> ANO;        // year
  Text<3> MES;        // month
  Text<3> PRD;        // period number
  Text<3> ENVIO;      // batch code copied into every novelty record
  std::int32_t TREG = 0;     // progress counter
  std::int32_t NUMERO = 0;   // novelty records attempted
  double VALORES = 0;        // sum of the values written
  double HORAS = 0;          // sum of the hours written
};

}  // namespace zorve
