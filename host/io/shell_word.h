// A text as one word of a POSIX shell's command line, for commands that
// zorve prints for a person to copy.
#pragma once

#include <string>
#include <string_view>

namespace zorve::host {

// `word` as it is when it holds only characters no shell treats specially,
// else in single quotes (a quote inside written '\'').
std::string ShellWord(std::string_view word);

}  // namespace zorve::host
