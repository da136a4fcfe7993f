/*
 * Puts the stop question to the operator and turns the typed word into a StopAnswer. The
 * three-argument AskAtStop holds the whole dialogue, and the short form only binds it to std::cin
 * and stderr.
 */
#include "host/runtime/terminal_prompt.h"

#include <unistd.h>

#include <iostream>
#include <string>

#include "contracts/text.h"
#include "host/data/text_codec.h"

namespace zorve::host {

bool CanAskOperator() {
  return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
}

std::optional<StopAnswer> AskAtStop(std::string_view message, std::istream& in,
                                    std::FILE* out) {
  // The message carries the database's text and the refused statement.
  const std::string shown = EscapeForTerminal(message);
  // The text is an argument to %s, so a percent sign in the statement prints as it stands.
  std::fprintf(out, "\n%s\n", shown.c_str());
  for (;;) {
    std::fputs(
        "end the run, continue, or continue past every stop of this run "
        "(all)? [end/continue/all] ",
        out);
    std::fflush(out);
    std::string answer;
    // An empty or unknown word asks again; only a failed read leaves without an answer.
    if (!std::getline(in, answer)) return std::nullopt;
    std::string_view word = RTrim(answer);
    while (!word.empty() && (word.front() == ' ' || word.front() == '\t'))
      word.remove_prefix(1);
    const std::string a = AsciiUpper(word);
    if (a == "E" || a == "END") return StopAnswer::kEnd;
    if (a == "C" || a == "CONTINUE") return StopAnswer::kContinue;
    if (a == "A" || a == "ALL") return StopAnswer::kContinueThisRun;
  }
}

std::optional<StopAnswer> AskAtStop(std::string_view message) {
  return AskAtStop(message, std::cin, stderr);
}

}  // namespace zorve::host
