#include "host/runtime/register/log_lines.h"

#include "contracts/text.h"

namespace zorve::host {

bool IsTraceLine(std::string_view line) {
  static constexpr std::string_view kTracePrefixes[] = {
      " empleado A procesar ", "Empleado ", " PARA LA TABLA ",
      " Dtj:CodigoNVDJ1 ",     " SELECT * FROM NVDJ ",
  };
  for (std::string_view prefix : kTracePrefixes) {
    // Lines are stored without trailing blanks: a trace line of an empty
    // code is its text alone.
    if (line.starts_with(prefix) || line == RTrim(prefix)) return true;
  }
  return false;
}

}  // namespace zorve::host
