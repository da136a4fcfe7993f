/*
 * Writes numbers for people by putting separators between the thousands of their whole part. The
 * separators are worked out once from the environment and then shared as the default argument of
 * the grouping functions. GroupDigits does the grouping, GroupNumbersIn finds the numbers inside a
 * text and passes them to it, and the remaining functions format a value first.
 */
#include "host/report/number_grouping.h"

#include <fmt/core.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

#include "host/io/cell_value.h"

namespace zorve::host {

namespace {

// Each early return gives the default separators: no variable set, or a locale the system does not
// know. newlocale makes a separate locale object, so the process's own locale is not changed.
NumberSeparators FromEnvironment() {
  NumberSeparators s;
  const char* name = nullptr;
  for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      name = v;
      break;
    }
  }
  if (!name) return s;
  const locale_t loc = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return s;
  // Copied into strings before freelocale, because the pointers from nl_langinfo_l may not outlive
  // the locale.
  const std::string thousands = nl_langinfo_l(THOUSEP, loc);
  const std::string decimal = nl_langinfo_l(RADIXCHAR, loc);
  const std::string codeset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  // The output is UTF-8: a separator of another character set is not used.
  auto ascii = [](const std::string& t) {
    for (char c : t)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  };
  const bool utf8 = codeset == "UTF-8" || (ascii(thousands) && ascii(decimal));
  if (utf8 && !thousands.empty() && !decimal.empty() && thousands != decimal) {
    s.thousands = thousands;
    s.decimal = decimal;
  }
  return s;
}

}  // namespace

const NumberSeparators& ReaderSeparators() {
  // Initialised at the first call, so later changes to the environment have no effect.
  static const NumberSeparators s = FromEnvironment();
  return s;
}

std::string GroupDigits(std::string_view plain, const NumberSeparators& s) {
  if (plain.find_first_of("eEn") != std::string_view::npos) return std::string(plain);  // 1e+300, nan, inf
  std::string out;
  std::size_t i = 0;
  if (i < plain.size() && (plain[i] == '-' || plain[i] == '+')) out.push_back(plain[i++]);
  std::size_t end = plain.find('.', i);
  if (end == std::string_view::npos) end = plain.size();
  for (std::size_t k = i; k < end; ++k) {
    // end - k counts the whole digits still to write, this one included. For 1234567 separators go
    // in where 6 and 3 remain, giving 1 234 567. Without k > i, 123456 would begin with one.
    if (k > i && (end - k) % 3 == 0) out += s.thousands;
    out.push_back(plain[k]);
  }
  if (end < plain.size()) {
    out += s.decimal;
    out.append(plain.substr(end + 1));
  }
  return out;
}

std::string GroupNumbersIn(std::string_view text, const NumberSeparators& s) {
  constexpr std::string_view kApart = " (),;";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (kApart.find(text[i]) != std::string_view::npos) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && kApart.find(text[end]) == std::string_view::npos) ++end;
    std::string_view word = text.substr(i, end - i);
    // A sentence's full stop or colon is not part of the number.
    std::size_t trailing = 0;
    // For "12.5." this takes off the last stop and leaves 12.5, because the count runs from the
    // end and halts at the first other character.
    while (trailing < word.size() &&
           (word[word.size() - 1 - trailing] == '.' || word[word.size() - 1 - trailing] == ':'))
      ++trailing;
    const std::string_view tail = word.substr(word.size() - trailing);
    word.remove_suffix(trailing);
    std::size_t k = word.starts_with('-') || word.starts_with('+') ? 1 : 0;
    const std::size_t digits_from = k;
    while (k < word.size() && word[k] >= '0' && word[k] <= '9') ++k;
    bool number = k > digits_from;
    if (number && k < word.size() && word[k] == '.') {
      const std::size_t fraction = ++k;
      while (k < word.size() && word[k] >= '0' && word[k] <= '9') ++k;
      number = k > fraction;
    }
    // The whole word must have been used up: 2026-11-02 stops matching at its first hyphen and is
    // copied unchanged.
    out += number && k == word.size() ? GroupDigits(word, s) : std::string(word);
    out += tail;
    i = end;
  }
  return out;
}

std::string GroupedCount(long long n) { return GroupDigits(std::to_string(n)); }

std::string GroupedNumber(double v) { return GroupDigits(fmt::format("{}", v)); }

std::string GroupedSum(double v) { return GroupDigits(FormatSum(v)); }

}  // namespace zorve::host
