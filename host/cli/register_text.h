// Texts a person gives a verb to keep in the register of runs (approve
// --note, reopen --reason): checked before anything is done, so that what
// the register keeps is what was typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorve::cli {

// Checks `text`, given as `option` ("--note"): refused (false, with `why`)
// when blank after trimming (blanks, tabs, line breaks), when it is not
// UTF-8 (a byte no character starts with would be stored as another
// character), or when it is longer than `capacity` characters (the
// register keeps no more, and a text is never cut). On success `text` is
// trimmed.
bool CheckRegisterText(std::string_view option, std::string& text, std::uint32_t capacity,
                       std::string& why);

}  // namespace zorve::cli
