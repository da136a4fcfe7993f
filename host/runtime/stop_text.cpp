#include "host/runtime/stop_text.h"

#include "host/data/text_codec.h"

namespace zorve::host {

namespace {

// Driver text is UTF-8 in the usual case; anything else is taken as
// single-byte text.
std::string DriverText(std::string_view text) {
  return IsUtf8(text) ? std::string(text) : Cp1252ToUtf8(text);
}

}  // namespace

std::string StopMessageText(std::string_view message, std::string_view statement) {
  if (!statement.empty() && message.ends_with(statement)) {
    message.remove_suffix(statement.size());
    return DriverText(message) + Cp1252ToUtf8(statement);
  }
  return DriverText(message);
}

}  // namespace zorve::host
