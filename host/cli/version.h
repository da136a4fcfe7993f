// `zorve --version`: the program's version and the generation library it
// would load.
#pragma once

#include <string>
#include <string_view>

namespace zorve::cli {

// The program's version ("0.1.0").
std::string_view ProgramVersion();

// Two lines (no final line break): "zorve 0.1.0", then the library path
// with its version when the file name gives it and the rule that found it,
// or where it was looked for when no file is there.
std::string VersionText();

}  // namespace zorve::cli
