#include "host/data/text_codec.h"

#include <cstdint>
#include <cstring>

#include <fmt/core.h>

#include "contracts/text.h"

namespace zorve::host {

namespace {

constexpr char32_t CodePoint(unsigned char b) { return Cp1252CodePoint(b); }

// The byte of code point `cp`, or -1 when the code page has none.
int ByteOf(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int b = 0x80; b <= 0x9F; ++b) {
    if (CodePoint(static_cast<unsigned char>(b)) == cp) return b;
  }
  return -1;
}

void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // Every code point of the table lies below U+10000.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes the character at the start of `s` (not empty). Returns the bytes
// it takes; `cp` is the code point, or -1 for an ill-formed sequence, which
// then takes its longest ill-formed prefix (at least one byte), so that each
// bad sequence counts as one character.
std::size_t Decode(std::string_view s, std::int32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  std::int32_t value;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    cp = -1;
    return 1;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) {
      cp = -1;
      return i;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      cp = -1;
      return i;
    }
    value = (value << 6) | (b & 0x3F);
  }
  cp = value;
  return need + 1;
}

// How many bytes at the start of `text` are below 0x80, looked at a word
// at a time.
std::size_t AsciiPrefix(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t i = 0;
  for (std::uint64_t word; i + sizeof word <= text.size(); i += sizeof word) {
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

}  // namespace

void AppendCp1252AsUtf8(std::string_view text, std::string& out) {
  // ASCII runs, the common case, are the same bytes in UTF-8.
  while (!text.empty()) {
    const std::size_t ascii = AsciiPrefix(text);
    out.append(text.data(), ascii);
    text.remove_prefix(ascii);
    if (text.empty()) break;
    AppendUtf8(CodePoint(static_cast<unsigned char>(text[0])), out);
    text.remove_prefix(1);
  }
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendCp1252AsUtf8(text, out);
  return out;
}

std::size_t Utf8ToCp1252Into(std::string_view text, char* out,
                             std::size_t capacity, bool* replaced) {
  std::size_t n = 0;
  while (!text.empty() && n < capacity) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) {
      out[n++] = static_cast<char>(b0);
      text.remove_prefix(1);
      continue;
    }
    std::int32_t cp;
    text.remove_prefix(Decode(text, cp));
    const int byte = cp < 0 ? -1 : ByteOf(static_cast<char32_t>(cp));
    if (byte < 0) {
      out[n++] = '?';
      if (replaced) *replaced = true;
    } else {
      out[n++] = static_cast<char>(byte);
    }
  }
  return n;
}

std::string Utf8ToCp1252(std::string_view text, bool* replaced) {
  if (replaced) *replaced = false;
  // One byte per character, so the UTF-8 length bounds the result.
  std::string out(text.size(), '\0');
  out.resize(Utf8ToCp1252Into(text, out.data(), out.size(), replaced));
  return out;
}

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
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return n;
}

}  // namespace

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    const std::size_t n = SequenceLength(text, i, code);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string EscapeForTerminal(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    std::uint32_t code = 0;
    const std::size_t n = SequenceLength(utf8, i, code);
    if (n == 0) {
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

}  // namespace zorve::host
