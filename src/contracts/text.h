// Text values as the record buffers and the run state hold them.
//
// Text<N> is a zero-terminated field of N bytes: it holds at most N-1
// characters and assigning a longer value cuts it. FixedText<N> is a field of
// exactly N characters, filled with blanks and not terminated. Both hold
// single-byte (Windows-1252) text. Comparisons between texts ignore trailing
// blanks; a blank text is one that is empty or holds only blanks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace zorve {

// `s` without its trailing blanks.
constexpr std::string_view RTrim(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// True when `s` is empty or holds only blanks.
constexpr bool IsBlank(std::string_view s) { return RTrim(s).empty(); }

// Equality that ignores trailing blanks on both sides.
constexpr bool TextEquals(std::string_view a, std::string_view b) {
  return RTrim(a) == RTrim(b);
}

// The Unicode code point of a Windows-1252 byte. Bytes 0x80..0x9F hold
// characters from all over the code space (0x80 is U+20AC, the euro sign);
// the five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) stand for the C1 control of the same value. Every other byte is
// the code point of its value.
constexpr char32_t Cp1252CodePoint(unsigned char b) {
  constexpr char32_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  return (b >= 0x80 && b <= 0x9F) ? kHigh[b - 0x80] : char32_t{b};
}

// Three-way comparison that ignores trailing blanks: character by
// character by Unicode code point (so "MÑ" comes before "M€", as the
// databases order the same texts stored as UTF-8), case sensitive; a text
// that is the start of another comes first.
constexpr int TextCompare(std::string_view a, std::string_view b) {
  a = RTrim(a);
  b = RTrim(b);
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t x = Cp1252CodePoint(static_cast<unsigned char>(a[i]));
    const char32_t y = Cp1252CodePoint(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Upper case of a single-byte text: ASCII letters only, which is all the
// callers compare against.
inline std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A view of a zero-terminated text stored in `n` bytes at `p`.
inline std::string_view TerminatedView(const char* p, std::size_t n) {
  return std::string_view(p, ::strnlen(p, n));
}

// Copies `value` into the `n` bytes at `p` as a zero-terminated text, cut to
// n-1 characters; the rest of the field is zero-filled.
inline void AssignTerminated(char* p, std::size_t n, std::string_view value) {
  const std::size_t len = std::min(value.size(), n - 1);
  std::memcpy(p, value.data(), len);
  std::memset(p + len, 0, n - len);
}

// Copies `value` into the `n` bytes at `p` blank-filled, cut to n.
inline void AssignFixed(char* p, std::size_t n, std::string_view value) {
  const std::size_t len = std::min(value.size(), n);
  std::memcpy(p, value.data(), len);
  std::memset(p + len, ' ', n - len);
}

template <std::size_t N>
struct Text {
  static_assert(N >= 1, "a text field needs room for its terminator");
  static constexpr std::size_t kCapacity = N - 1;  // characters it can hold

  char bytes[N] = {};

  std::string_view view() const { return TerminatedView(bytes, N); }
  std::string_view trimmed() const { return RTrim(view()); }
  std::string str() const { return std::string(view()); }
  bool blank() const { return IsBlank(view()); }
  void assign(std::string_view value) { AssignTerminated(bytes, N, value); }
  void clear() { std::memset(bytes, 0, N); }

  Text& operator=(std::string_view value) {
    assign(value);
    return *this;
  }
};

template <std::size_t N>
struct FixedText {
  char bytes[N];

  FixedText() { clear(); }
  std::string_view view() const { return std::string_view(bytes, N); }
  std::string_view trimmed() const { return RTrim(view()); }
  void assign(std::string_view value) { AssignFixed(bytes, N, value); }
  void clear() { std::memset(bytes, ' ', N); }

  FixedText& operator=(std::string_view value) {
    assign(value);
    return *this;
  }
};

}  // namespace zorve
