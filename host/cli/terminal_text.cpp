/*
 * Turns text into a form that can be printed on a terminal: control characters and bytes that are
 * not valid UTF-8 come out as visible escapes, and other characters are copied unchanged.
 * TerminalSafe steps through the string, and SequenceLength decodes and measures the sequence at
 * each position.
 */
#include "host/cli/terminal_text.h"

#include <cstddef>
#include <cstdint>

#include <fmt/core.h>

namespace zorve::cli {

namespace {

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when the
// bytes there are not one (overlong forms, surrogates and values above
// U+10FFFF included).
std::size_t SequenceLength(std::string_view s, std::size_t i,
                           std::uint32_t& code) {
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(s[k]);
  };
  const unsigned char b = byte(i);
  std::size_t n;
  std::uint32_t min;
  if (b < 0x80) {
    code = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    n = 2, min = 0x80, code = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, min = 0x800, code = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, code = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // The value is checked after decoding: the bytes C0 80 decode to 0, below the two-byte minimum
  // of 0x80, and so count as overlong.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return n;
}

}  // namespace

std::string TerminalSafe(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    std::uint32_t code = 0;
    const std::size_t n = SequenceLength(utf8, i, code);
    if (n == 0) {
      // Only one byte is consumed, so a valid character right after a bad byte is still kept.
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(utf8[i]));
      ++i;
      continue;
    }
    if (code < 0x20 || code == 0x7F) {
      out += fmt::format("\\x{:02X}", code);
    } else if (code >= 0x80 && code <= 0x9F) {
      out += fmt::format("\\u{:04X}", code);
    } else {
      out.append(utf8.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace zorve::cli
