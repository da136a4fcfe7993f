// Telling the run log's trace lines from its problem lines.
//
// The library writes trace lines only when its trace switch is on, and each
// begins with one of a few fixed texts: " empleado A procesar " (an employee
// selected), "Empleado " (an employee's concept variables), " PARA LA TABLA "
// (a dated factor, simple or composite), " Dtj:CodigoNVDJ1 " (a composite
// concept's variables) and " SELECT * FROM NVDJ " (a composite concept's
// second statement). No problem line begins with any of them, so every other
// line is a problem line, whether tracing was on or not.
#pragma once

#include <string_view>

namespace zorve::host {

bool IsTraceLine(std::string_view line);

}  // namespace zorve::host
