#include "host/runtime/terminal_prompt.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "contracts/text.h"
#include "host/data/text_codec.h"

namespace zorve::host {

bool CanAskOperator() {
  return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
}

std::optional<bool> AskEndOrContinue(std::string_view message) {
  // The message carries the database's text and the refused statement.
  const std::string shown = EscapeForTerminal(message);
  std::fprintf(stderr, "\n%s\n", shown.c_str());
  for (;;) {
    std::fputs("end or continue? [end/continue] ", stderr);
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) return std::nullopt;
    std::string_view word = RTrim(answer);
    while (!word.empty() && (word.front() == ' ' || word.front() == '\t'))
      word.remove_prefix(1);
    const std::string a = AsciiUpper(word);
    if (a == "E" || a == "END") return true;
    if (a == "C" || a == "CONTINUE") return false;
  }
}

}  // namespace zorve::host
