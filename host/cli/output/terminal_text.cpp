/*
 * Hands the text unchanged to the data layer's escaper and returns its result.
 */
#include "host/cli/output/terminal_text.h"

#include "host/data/text_codec.h"

namespace zorve::cli {

std::string TerminalSafe(std::string_view utf8) {
  return host::EscapeForTerminal(utf8);
}

}  // namespace zorve::cli
