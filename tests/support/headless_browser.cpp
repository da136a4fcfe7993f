#include "support/headless_browser.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/temp_dir.h"

namespace zorve::testing {

namespace {

// `s` in single quotes for /bin/sh.
std::string ShellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace

std::string FindChromium() {
  if (const char* named = std::getenv("ZORVE_CHROMIUM"); named && *named) return named;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/chromium";
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool BrowserRequired() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

std::string DumpDom(const std::string& chromium, const std::string& html_file, std::string& why) {
  TempDir dir;
  const std::string out = dir.File("dom.html"), err = dir.File("browser.log");
  // A profile of its own, no name lookups (nothing may be fetched), and a
  // time limit so that a browser that hangs fails the test instead.
  std::string command = "timeout 120 " + ShellQuoted(chromium) +
                        " --headless --disable-gpu --no-first-run --disable-extensions"
                        " --disable-dev-shm-usage --host-resolver-rules='MAP * ~NOTFOUND'"
                        " --user-data-dir=" +
                        ShellQuoted(dir.File("profile"));
  if (::geteuid() == 0) command += " --no-sandbox";
  command += " --dump-dom " +
             ShellQuoted("file://" + std::filesystem::absolute(html_file).string()) + " >" +
             ShellQuoted(out) + " 2>" + ShellQuoted(err) + " </dev/null";
  const int status = std::system(command.c_str());
  const std::string dom = FileText(out);
  if (status != 0 || dom.empty()) {
    why = "the browser failed (status " + std::to_string(status) +
          "): " + FileText(err).substr(0, 2000);
    return {};
  }
  return dom;
}

}  // namespace zorve::testing
