// Passwords that a PostgreSQL connection target may carry, and their removal
// from any text that could be printed, logged or stored.
//
// A password can reach a connection through the URI's user part
// (postgresql://user:secret@host), a "password" parameter (in the URI's
// query or a key=value target), PGPASSWORD, or the password file. Every
// text the engine hands out goes through Scrub() first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorve::host {

class PasswordScrubber {
 public:
  // What replaces a password in scrubbed text.
  static constexpr std::string_view kMask = "********";

  // Collects every password written in `target` (URI or key=value form),
  // both as written and percent-decoded, and the one in PGPASSWORD.
  void AddFromTarget(std::string_view target);

  // Adds one password (ignored when empty).
  void Add(std::string_view password);

  bool empty() const { return secrets_.empty(); }

  // `text` with every occurrence of every known password masked.
  std::string Scrub(std::string_view text) const;

 private:
  std::vector<std::string> secrets_;  // longest first
};

// A PostgreSQL URI without the password it may carry (in its user part or a
// "password" parameter), for a command printed for a person to run: the
// password reaches zorve through PGPASSWORD or the password file instead.
// Anything of it left (a key=value target's) is masked.
std::string TargetWithoutPassword(std::string_view target);

// Whether `target` carries a password of its own (TargetWithoutPassword
// takes it away).
bool TargetHasPassword(std::string_view target);

}  // namespace zorve::host
