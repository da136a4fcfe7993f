#include "host/cli/period_args.h"

#include <fmt/core.h>

#include "contracts/records.h"
#include "host/data/text_codec.h"

namespace zorve::cli {

namespace {

bool CheckValue(std::string_view flag, const std::string& value,
                std::size_t limit, std::string& why) {
  bool replaced = false;
  const std::string single = host::Utf8ToCp1252(value, &replaced);
  if (replaced) {
    why = fmt::format("{} has a character with no single-byte (Windows-1252) form",
                      flag);
    return false;
  }
  if (single.size() > limit) {
    why = fmt::format("{} '{}' is longer than {} characters", flag, value, limit);
    return false;
  }
  return true;
}

}  // namespace

void AddPeriodOptions(CLI::App& cmd, PeriodArgs& a) {
  cmd.add_option("--tipo", a.tipo, "payroll type (at most 4 characters)")->required();
  cmd.add_option("--clase", a.clase, "payroll class (at most 4 characters)")
      ->required();
  cmd.add_option("--ano", a.ano, "year (at most 4 characters)")->required();
  cmd.add_option("--mes", a.mes, "month (at most 2 characters)")->required();
  cmd.add_option("--prd", a.prd, "period number (at most 2 characters)")->required();
  cmd.add_option("--envio", a.envio, "batch code (at most 2 characters)")->required();
}

bool CheckPeriod(const PeriodArgs& a, std::string& why) {
  return CheckValue("--tipo", a.tipo, NVN::TIPO_NOM.capacity(), why) &&
         CheckValue("--clase", a.clase, NVN::CLASE_NOM.capacity(), why) &&
         CheckValue("--ano", a.ano, NVN::ANO.capacity(), why) &&
         CheckValue("--mes", a.mes, NVN::MES.capacity(), why) &&
         CheckValue("--prd", a.prd, NVN::PRD.capacity(), why) &&
         CheckValue("--envio", a.envio, NVN::ENVIO.capacity(), why);
}

}  // namespace zorve::cli
