/*
 * Checks each character against a fixed list and quotes the word when one falls outside it.
 */
#include "host/io/shell_word.h"

namespace zorve::host {

std::string ShellWord(std::string_view word) {
  // An empty word is quoted too, or the shell would drop it.
  const bool plain = !word.empty() &&
                     word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_./:@%+,=-") == std::string_view::npos;
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Closes the quote, adds an escaped one and reopens: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace zorve::host
