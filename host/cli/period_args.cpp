/*
 * Turns the typed period options into the forms the verbs work with: period globals in single-byte
 * text, a batch key, a name for messages and flags to type again. SetValue holds the rules for one
 * value; SetPeriodGlobals applies it to the six options, CheckPeriod runs that on a scratch copy,
 * and ParseCompareTo uses it for the parts of --compare-to. StoredBatchKey and PeriodFlagsText
 * check nothing, so a verb checks the period before it builds a key from it.
 */
#include "host/cli/period_args.h"

#include <fmt/core.h>

#include "contracts/records.h"
#include "contracts/text.h"
#include "host/cli/output/terminal_text.h"
#include "host/data/text_codec.h"

namespace zorve::cli {

namespace {

// A value must fit its period global, which is as wide as the NVN key
// column that the run writes it into.
template <typename T>
constexpr std::size_t Capacity = T::kCapacity;
// SetValue measures a value against its global only; this equality is what makes that limit hold
// for the key column too. Widening one without the other stops the build.
static_assert(Capacity<decltype(Globals::TIPO_NOM)> == NVN::TIPO_NOM.capacity() &&
              Capacity<decltype(Globals::CLASE_NOM)> == NVN::CLASE_NOM.capacity() &&
              Capacity<decltype(Globals::ANO)> == NVN::ANO.capacity() &&
              Capacity<decltype(Globals::MES)> == NVN::MES.capacity() &&
              Capacity<decltype(Globals::PRD)> == NVN::PRD.capacity() &&
              Capacity<decltype(Globals::ENVIO)> == NVN::ENVIO.capacity());

// Characters of a refused value shown in its message: enough to tell it,
// never a whole paste.
constexpr std::size_t kShownCharacters = 8;

// The first characters of `value` for a message, made safe for a terminal.
std::string Shown(std::string_view value) {
  // `end` moves over a whole character at a time, so the cut never splits a UTF-8 sequence:
  // "ABCDEFGHI" shows as 'ABCDEFGH...', "ABCDEFGH" without dots. Escaping comes after the cut, so
  // a control character counts as one although its escape is longer.
  std::size_t end = 0, characters = 0;
  while (end < value.size() && characters < kShownCharacters) {
    ++end;
    while (end < value.size() &&
           (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80)
      ++end;
    ++characters;
  }
  return "'" + TerminalSafe(value.substr(0, end)) +
         (end < value.size() ? "...'" : "'");
}

// Control characters (C0, DEL, and the C1 range as UTF-8).
bool HasControl(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8. The no-break space, C2 A0, is above the range
    // and passes.
    if (c == 0xC2 && i + 1 < value.size() &&
        static_cast<unsigned char>(value[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

// Stores one value in its global, or leaves the global as it was and says in `why` what is wrong.
// An empty value passes every check here; a caller that needs one present tests for that itself.
template <std::size_t N>
bool SetValue(Text<N>& global, std::string_view flag, const std::string& value,
              std::string& why) {
  if (HasControl(value)) {
    why = fmt::format("{} {} holds a control character", flag, Shown(value));
    return false;
  }
  if (!value.empty() && value.back() == ' ') {
    // Codes are stored without trailing blanks: such a value names no
    // period, and every record written with it would be refused.
    why = fmt::format("{} {} ends with a blank", flag, Shown(value));
    return false;
  }
  // Without this flag a character that has no Windows-1252 form would be stored as another one,
  // and the value would name a different period.
  bool replaced = false;
  const std::string single = host::Utf8ToCp1252(value, &replaced);
  if (replaced) {
    why = fmt::format("{} {} has a character with no single-byte (Windows-1252) form",
                      flag, Shown(value));
    return false;
  }
  // The length is taken after the conversion, where each character is one byte: "Ñ" counts 1 here,
  // though it is 2 bytes as typed.
  if (single.size() > Text<N>::kCapacity) {
    why = fmt::format("{} {} is longer than {} characters", flag, Shown(value),
                      Text<N>::kCapacity);
    return false;
  }
  global = single;
  return true;
}

}  // namespace

void AddPeriodOptions(CLI::App& cmd, PeriodArgs& a) {
  // required() asks only that the option is present. The lengths named in the help texts are
  // enforced later, by SetValue. The parser writes into the fields of `a` by reference, so `a`
  // must live until parsing is over.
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

// Both "no filter" and "bad filter" return false; the caller tells them apart by `why`, which is
// cleared first and stays empty when no option was given.
bool PeriodFilterGiven(const PeriodArgs& a, std::string& why) {
  why.clear();
  const std::string* parts[] = {&a.tipo, &a.clase, &a.ano, &a.mes, &a.prd};
  int given = 0;
  for (const std::string* p : parts) given += p->empty() ? 0 : 1;
  if (given == 0 && a.envio.empty()) return false;
  // Catches --envio alone as well: `given` is then 0, but the test above let it through because
  // the batch code is not empty.
  if (given != 5) {
    why = "a period is chosen with all of --tipo, --clase, --ano, --mes and "
          "--prd (--envio is optional)";
    return false;
  }
  return CheckPeriod(a, why);
}

bool SetPeriodGlobals(const PeriodArgs& a, Globals& g, std::string& why) {
  // The chain stops at the first refused value, so `why` speaks of one option only.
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

bool ParseCompareTo(const std::string& text, const PeriodArgs& batch, CompareTo& out,
                    std::string& why) {
  // The default value already means "previous": compare is true and period is empty. `out` also
  // keeps this value when a later check fails, so the return value has to be tested.
  out = CompareTo{};
  if (text == "previous") return true;
  if (text == "none") {
    out.compare = false;
    return true;
  }
  const std::string form = "--compare-to takes previous, none, ANO-MES-PRD or ANO-MES-PRD/ENVIO";
  // Payroll type and class come from `batch` and are not checked again below; only the four values
  // that the text can change are.
  PeriodArgs other = batch;
  std::string_view rest = text;
  std::string* parts[] = {&other.ano, &other.mes, &other.prd};
  for (int i = 0; i < 3; ++i) {
    // For "2026-11-01/02" the rounds take "2026", "11" and "01" and leave "02" in `rest`. Without
    // a slash, find gives npos in the last round, substr takes all that is left, and `rest`
    // becomes empty.
    const std::size_t end = rest.find(i < 2 ? '-' : '/');
    *parts[i] = std::string(rest.substr(0, end));
    // Tested here because SetValue would accept an empty part, as in "2026--01".
    if (parts[i]->empty()) {
      why = form + ", not " + Shown(text);
      return false;
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (i < 2 && end == std::string_view::npos) {
      why = form + ", not " + Shown(text);
      return false;
    }
    // A slash with nothing after it is refused; otherwise "2026-11-01/" would pass as if no batch
    // had been named.
    if (i == 2 && end != std::string_view::npos && rest.empty()) {
      why = form + ", not " + Shown(text);
      return false;
    }
  }
  const bool batch_named = !rest.empty();
  other.envio = batch_named ? std::string(rest) : batch.envio;
  Globals scratch;
  if (!SetValue(scratch.ANO, "--compare-to's year", other.ano, why) ||
      !SetValue(scratch.MES, "--compare-to's month", other.mes, why) ||
      !SetValue(scratch.PRD, "--compare-to's period", other.prd, why) ||
      !SetValue(scratch.ENVIO, "--compare-to's batch", other.envio, why))
    return false;
  host::BatchKey key = StoredBatchKey(other);
  // An empty envio in the key records that only a period was named. The batch's own code stood in
  // for it during the checks above.
  if (!batch_named) key.envio.clear();
  const host::BatchKey self = StoredBatchKey(batch);
  // A period without a batch code counts as the batch itself when year, month and number agree.
  // For batch 01 of 2026-11-01, "2026-11-01" is refused but "2026-11-01/02" is accepted.
  if (key.ano == self.ano && key.mes == self.mes && key.prd == self.prd &&
      (key.envio.empty() || key.envio == self.envio)) {
    why = "--compare-to names the batch itself";
    return false;
  }
  out.period = key;
  return true;
}

std::string PeriodFlagsText(const PeriodArgs& a) {
  auto shell = [](const std::string& v) {
    // An empty value falls through to the quotes and becomes '', so that its option still has an
    // argument when the line is typed again.
    if (!v.empty() && v.find_first_of(" \t'\"\\$`;&|<>()*?!#~") == std::string::npos)
      return v;
    std::string q = "'";
    // Inside single quotes a shell has no escape for the quote itself, so the text is closed, an
    // escaped quote added and the text opened again: O'B becomes 'O'\''B'.
    for (char c : v) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  return fmt::format("--tipo {} --clase {} --ano {} --mes {} --prd {} --envio {}",
                     shell(a.tipo), shell(a.clase), shell(a.ano), shell(a.mes),
                     shell(a.prd), shell(a.envio));
}

host::BatchKey StoredBatchKey(const PeriodArgs& p) {
  // Only trailing blanks go; the text stays UTF-8 as typed, unlike the values SetPeriodGlobals
  // stores.
  auto trimmed = [](const std::string& v) { return std::string(RTrim(v)); };
  return host::BatchKey{trimmed(p.tipo), trimmed(p.clase), trimmed(p.ano),
                        trimmed(p.mes),  trimmed(p.prd),   trimmed(p.envio)};
}

}  // namespace zorve::cli
