/*
 * Copies a stream into a string in 64 KiB pieces, scanning each piece before appending it, so that
 * text never grows past max_total. The line count, the line length and the pending CR carry over
 * from piece to piece, because a line or a CRLF pair may straddle two of them.
 */
#include "host/io/bounded_input.h"

#include <array>

namespace zorve::host {

bool ReadBoundedText(std::istream& in, const std::string& name,
                     std::string& text, std::string& why, std::size_t max_line,
                     std::size_t max_total) {
  text.clear();
  std::array<char, 1 << 16> piece;
  std::size_t line = 1;
  std::size_t line_bytes = 0;
  bool after_cr = false;  // a CR ended the last piece: its LF belongs to it
  while (in) {
    // The last, short read sets eof and fail, yet gcount still gives its bytes, so they are
    // handled before the loop ends.
    in.read(piece.data(), piece.size());
    const std::size_t n = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < n; ++i) {
      const char c = piece[i];
      if (c == '\0') {
        why = "line " + std::to_string(line) + " of " + name +
              " holds a NUL byte: it is not a text (CSV) file";
        return false;
      }
      if (c == '\n' && after_cr) {
        after_cr = false;
        continue;
      }
      after_cr = c == '\r';
      if (c == '\n' || c == '\r') {
        ++line;
        line_bytes = 0;
      } else if (++line_bytes > max_line) {
        why = "line " + std::to_string(line) + " of " + name +
              " is longer than " + std::to_string(max_line) +
              " bytes: it is not a CSV file zorve can read";
        return false;
      }
    }
    // Checked before the append; a refusal leaves the earlier pieces in text.
    if (text.size() + n > max_total) {
      why = name + " is larger than " + std::to_string(max_total) +
            " bytes (stopped at line " + std::to_string(line) + ")";
      return false;
    }
    text.append(piece.data(), n);
  }
  if (in.bad()) {
    why = "cannot read " + name + " (at line " + std::to_string(line) + ")";
    return false;
  }
  return true;
}

}  // namespace zorve::host
