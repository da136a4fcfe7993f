// Reading an input text whole, in bounded memory.
//
// Input for import may be anything a user points at: a binary file, a
// device that never ends (/dev/zero), a pipe that keeps writing. It is read
// in pieces and refused, naming the line where it stopped, as soon as it
// holds a NUL byte (it is not text), a line longer than kMaxLineBytes, or
// more than kMaxInputBytes in all; so memory stays bounded and the error is
// clear.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace zorve::host {

inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;    // 1 MiB
inline constexpr std::size_t kMaxInputBytes = std::size_t{1} << 28;  // 256 MiB

// Reads all of `in` into `text`. False, with `why` ("line 1: ..."), when the
// input is refused as above or cannot be read; `name` names it in messages.
bool ReadBoundedText(std::istream& in, const std::string& name,
                     std::string& text, std::string& why,
                     std::size_t max_line = kMaxLineBytes,
                     std::size_t max_total = kMaxInputBytes);

}  // namespace zorve::host
