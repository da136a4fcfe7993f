// Text from the database made safe to print for a person on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace zorve::cli {

// `utf8` with every character that could drive a terminal written as an
// escape instead: C0 controls (line breaks and tabs included) and DEL as
// "\xHH", C1 controls (U+0080 to U+009F) as "\u00HH", and each byte that is
// not part of valid UTF-8 as "\xHH". Every other character is kept as it
// is. Only for text shown to people: JSON and CSV output keep the data
// exact.
std::string TerminalSafe(std::string_view utf8);

}  // namespace zorve::cli
