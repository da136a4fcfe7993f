// The stop dialog's message as UTF-8, for the terminal and the run report.
//
// The library builds the message from the data layer's error texts, which
// come from the database drivers as UTF-8, and the refused statement, which
// is the library's single-byte (Windows-1252) text. Each part is converted
// by what it is.
#pragma once

#include <string>
#include <string_view>

#include "host/data/text_codec.h"  // IsUtf8

namespace zorve::host {

// `message` as UTF-8: when it ends with `statement` (single-byte text),
// that part is converted from Windows-1252 and the rest is kept when it is
// already UTF-8; otherwise the whole message is taken the same way.
std::string StopMessageText(std::string_view message, std::string_view statement);

}  // namespace zorve::host
