/*
 * Trims a text typed for the register and accepts it only when something is left, it is UTF-8 and
 * it fits the capacity, tested in that order.
 */
#include "host/cli/register_text.h"

#include <fmt/core.h>

#include "host/data/text_codec.h"
#include "host/report/number_grouping.h"

namespace zorve::cli {

bool CheckRegisterText(std::string_view option, std::string& text, std::uint32_t capacity,
                       std::string& why) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(kBlanks);
  // Must come before the trimming below: substr at npos throws.
  if (first == std::string::npos) {
    why = fmt::format("{} is {}: write what it is to say", option,
                      text.empty() ? "empty" : "blank");
    return false;
  }
  text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
  if (!host::IsUtf8(text)) {
    std::size_t at = 0;
    while (at < text.size() && host::IsUtf8(std::string_view(text).substr(0, at + 1))) ++at;
    why = fmt::format(
        "{} holds a byte that is not UTF-8 (\\x{:02X}): write it in UTF-8, as the terminal "
        "does when its locale is a UTF-8 one",
        option, static_cast<unsigned char>(text[at]));
    return false;
  }
  std::uint32_t chars = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx), one per character: "é" is C3 A9,
  // of which C3 counts and A9 does not, so it takes 1 of the capacity, not 2.
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  if (chars > capacity) {
    why = fmt::format("{} is {} characters long; the register keeps at most {}: shorten it",
                      option, host::GroupedCount(chars), host::GroupedCount(capacity));
    return false;
  }
  return true;
}

}  // namespace zorve::cli
