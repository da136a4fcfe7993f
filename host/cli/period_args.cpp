#include "host/cli/period_args.h"

#include <fmt/core.h>

#include "contracts/records.h"
#include "host/data/text_codec.h"

namespace zorve::cli {

namespace {

// A value must fit its period global, which is as wide as the NVN key
// column that the run writes it into.
template <typename T>
constexpr std::size_t Capacity = T::kCapacity;
static_assert(Capacity<decltype(Globals::TIPO_NOM)> == NVN::TIPO_NOM.capacity() &&
              Capacity<decltype(Globals::CLASE_NOM)> == NVN::CLASE_NOM.capacity() &&
              Capacity<decltype(Globals::ANO)> == NVN::ANO.capacity() &&
              Capacity<decltype(Globals::MES)> == NVN::MES.capacity() &&
              Capacity<decltype(Globals::PRD)> == NVN::PRD.capacity() &&
              Capacity<decltype(Globals::ENVIO)> == NVN::ENVIO.capacity());

template <std::size_t N>
bool SetValue(Text<N>& global, std::string_view flag, const std::string& value,
              std::string& why) {
  bool replaced = false;
  const std::string single = host::Utf8ToCp1252(value, &replaced);
  if (replaced) {
    why = fmt::format("{} has a character with no single-byte (Windows-1252) form",
                      flag);
    return false;
  }
  if (single.size() > Text<N>::kCapacity) {
    why = fmt::format("{} '{}' is longer than {} characters", flag, value,
                      Text<N>::kCapacity);
    return false;
  }
  global = single;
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
  cmd.add_option("--envio", a.envio,
                 "batch code of the novelties (at most 2 characters)")
      ->required();
}

void AddPeriodFilterOptions(CLI::App& cmd, PeriodArgs& a) {
  cmd.add_option("--tipo", a.tipo, "only runs of this payroll type");
  cmd.add_option("--clase", a.clase, "... payroll class");
  cmd.add_option("--ano", a.ano, "... year");
  cmd.add_option("--mes", a.mes, "... month");
  cmd.add_option("--prd", a.prd, "... period number");
  cmd.add_option("--envio", a.envio, "... and batch code (optional)");
}

bool PeriodFilterGiven(const PeriodArgs& a, std::string& why) {
  why.clear();
  const std::string* parts[] = {&a.tipo, &a.clase, &a.ano, &a.mes, &a.prd};
  int given = 0;
  for (const std::string* p : parts) given += p->empty() ? 0 : 1;
  if (given == 0 && a.envio.empty()) return false;
  if (given != 5) {
    why = "a period is chosen with all of --tipo, --clase, --ano, --mes and "
          "--prd (--envio is optional)";
    return false;
  }
  return CheckPeriod(a, why);
}

bool SetPeriodGlobals(const PeriodArgs& a, Globals& g, std::string& why) {
  return SetValue(g.TIPO_NOM, "--tipo", a.tipo, why) &&
         SetValue(g.CLASE_NOM, "--clase", a.clase, why) &&
         SetValue(g.ANO, "--ano", a.ano, why) &&
         SetValue(g.MES, "--mes", a.mes, why) &&
         SetValue(g.PRD, "--prd", a.prd, why) &&
         SetValue(g.ENVIO, "--envio", a.envio, why);
}

bool CheckPeriod(const PeriodArgs& a, std::string& why) {
  Globals scratch;
  return SetPeriodGlobals(a, scratch, why);
}

std::string PeriodName(const PeriodArgs& a) {
  return fmt::format("{}/{} {}-{} period {}", a.tipo, a.clase, a.ano, a.mes, a.prd);
}

}  // namespace zorve::cli
