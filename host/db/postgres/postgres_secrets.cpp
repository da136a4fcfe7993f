/*
 * Gathers the passwords a connection target may carry and masks them in text such as error
 * messages. AddFromTarget collects them from the environment, from libpq's parse and from the raw
 * text, and passes each to Add, which keeps the list that Scrub works through. Passwords must
 * therefore be added before the text is scrubbed. TargetWithoutPassword first cuts the password
 * out of a URI by its structure, then scrubs what remains with a scrubber of its own.
 */
#include "host/db/postgres/postgres_secrets.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>

namespace zorve::host {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences decoded; anything malformed is kept as written.
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie within the text, so a "%4" at the end stays as written. "p%40ss"
    // becomes "p@ss", 4 * 16 + 0 being the code of '@'. Decoded characters are not decoded again:
    // "%2540" gives "%40".
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = HexValue(s[i + 1]);
      const int lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool IsUri(std::string_view target) {
  return target.starts_with("postgresql://") ||
         target.starts_with("postgres://");
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
         c == '\v';
}

}  // namespace

void PasswordScrubber::Add(std::string_view password) {
  // An empty secret would match at every position in Scrub, whose loop would then insert masks
  // without end.
  if (password.empty()) return;
  if (std::find(secrets_.begin(), secrets_.end(), password) != secrets_.end())
    return;
  secrets_.emplace_back(password);
  // Longest first, so that a password holding another is masked whole.
  std::stable_sort(secrets_.begin(), secrets_.end(),
                   [](const std::string& a, const std::string& b) {
                     return a.size() > b.size();
                   });
}

void PasswordScrubber::AddFromTarget(std::string_view target) {
  // libpq takes this variable when the target gives no password, so it can be in use though the
  // target does not show it.
  if (const char* env = std::getenv("PGPASSWORD")) Add(env);

  // libpq's own reading of the target, when it can read it.
  char* parse_error = nullptr;
  if (PQconninfoOption* options =
          PQconninfoParse(std::string(target).c_str(), &parse_error)) {
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      // Options the target does not set have a null value. The value here is already decoded or
      // unquoted by libpq.
      if (o->val != nullptr && std::string_view(o->keyword) == "password")
        Add(o->val);
    }
    PQconninfoFree(options);
  }
  // The message is set only when the parse fails; PQfreemem accepts null.
  PQfreemem(parse_error);

  // The text as written, so that a target libpq cannot read leaks nothing
  // either. Generous on purpose: masking too much is harmless.
  if (IsUri(target)) {
    std::string_view rest = target.substr(target.find("://") + 3);
    const std::size_t query = rest.find('?');
    const std::string_view before_query = rest.substr(0, query);
    // The last '@' ends the user part, so a password with an unescaped one is taken whole:
    // "u:p@ss@h/db" gives "p@ss".
    const std::size_t at = before_query.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userinfo = before_query.substr(0, at);
      const std::size_t colon = userinfo.find(':');
      if (colon != std::string_view::npos) {
        const std::string_view pw = userinfo.substr(colon + 1);
        // Both spellings are needed, because a message may quote the target as written or the
        // password as decoded.
        Add(pw);
        Add(PercentDecode(pw));
      }
    }
    if (query != std::string_view::npos) {
      std::string_view params = rest.substr(query + 1);
      while (!params.empty()) {
        const std::size_t amp = params.find('&');
        const std::string_view item = params.substr(0, amp);
        const std::size_t eq = item.find('=');
        // The key is decoded before the comparison, so "pass%77ord" is recognised too.
        if (eq != std::string_view::npos &&
            PercentDecode(item.substr(0, eq)) == "password") {
          Add(item.substr(eq + 1));
          Add(PercentDecode(item.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        params.remove_prefix(amp + 1);
      }
    }
    return;
  }
  // key=value form: every value after a "password" keyword, up to the next
  // blank, or the whole quoted value.
  std::size_t pos = 0;
  while ((pos = target.find("password", pos)) != std::string_view::npos) {
    // Steps past the eight letters of the keyword, and `pos` moves along so that each search makes
    // progress. The keyword is also found at the end of a longer one such as "sslpassword", whose
    // value is then masked too.
    std::size_t i = pos + 8;
    pos = i;
    while (i < target.size() && IsSpace(target[i])) ++i;
    if (i >= target.size() || target[i] != '=') continue;
    ++i;
    while (i < target.size() && IsSpace(target[i])) ++i;
    std::size_t end = i;
    if (end < target.size() && target[end] == '\'') {
      ++end;
      while (end < target.size() && target[end] != '\'') {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // value.
        if (target[end] == '\\') ++end;
        ++end;
      }
      // In an unclosed value ending with a backslash, `end` passes the end of the text by one,
      // hence the limit. The backslashes stay in this copy.
      Add(target.substr(i + 1, std::min(end, target.size()) - (i + 1)));
    } else {
      while (end < target.size() && !IsSpace(target[end])) ++end;
      Add(target.substr(i, end - i));
    }
  }
}

std::string PasswordScrubber::Scrub(std::string_view text) const {
  std::string out(text);
  for (const std::string& secret : secrets_) {
    std::size_t pos = 0;
    while ((pos = out.find(secret, pos)) != std::string::npos) {
      out.replace(pos, secret.size(), kMask);
      // Continues after the mask, so a secret that occurs in the mask's own text cannot be
      // replaced again and again.
      pos += kMask.size();
    }
  }
  return out;
}

std::string TargetWithoutPassword(std::string_view uri) {
  std::string out(uri);
  const std::size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    const std::size_t start = scheme + 3;
    const std::size_t end = out.find_first_of("/?", start);
    const std::size_t at = out.rfind('@', end == std::string::npos ? out.size() : end);
    if (at != std::string::npos && at >= start) {
      const std::size_t colon = out.find(':', start);
      // The colon counts only before the '@': "u:pw@h:5432" becomes "u@h:5432", and in "u@h:5432"
      // the port is left alone.
      if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
    }
    const std::size_t query = out.find('?');
    if (query != std::string::npos) {
      std::string kept;
      std::string_view params = std::string_view(out).substr(query + 1);
      while (!params.empty()) {
        const std::size_t amp = params.find('&');
        const std::string_view item = params.substr(0, amp);
        if (!item.starts_with("password=") && !item.empty()) {
          if (!kept.empty()) kept += '&';
          kept += item;
        }
        if (amp == std::string_view::npos) break;
        params.remove_prefix(amp + 1);
      }
      out = out.substr(0, query) + (kept.empty() ? "" : "?" + kept);
    }
  }
  PasswordScrubber scrubber;
  // Reads the original `uri`, since `out` may have lost the password by now. This masks what the
  // cuts above did not reach: the key=value form, an encoded key, or a password with a raw '/', as
  // in "u:a/b@h", where the search for '@' stops at the slash.
  scrubber.AddFromTarget(uri);
  return scrubber.Scrub(out);
}

bool TargetHasPassword(std::string_view target) {
  return TargetWithoutPassword(target) != target;
}

}  // namespace zorve::host
