#include "support/headless_browser.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

namespace {

// Runs headless `chromium` on `html_file` with `what` (its output options);
// false, with `why`, when it fails.
// `out` is what it prints (it must print something) and, when `made` is
// given, the file it must make.
bool RunBrowser(const std::string& chromium, const std::string& html_file, const std::string& what,
                const std::string& out, TempDir& dir, std::string& why,
                const std::string& made = {}) {
  const std::string err = dir.File("browser.log");
  // A profile of its own, no name lookups (nothing may be fetched), and a
  // time limit so that a browser that hangs fails the test instead.
  std::string command = "timeout 120 " + ShellQuoted(chromium) +
                        " --headless --disable-gpu --no-first-run --disable-extensions"
                        " --disable-dev-shm-usage --host-resolver-rules='MAP * ~NOTFOUND'"
                        " --user-data-dir=" +
                        ShellQuoted(dir.File("profile"));
  if (::geteuid() == 0) command += " --no-sandbox";
  command += " " + what + " " +
             ShellQuoted("file://" + std::filesystem::absolute(html_file).string()) + " >" +
             ShellQuoted(out) + " 2>" + ShellQuoted(err) + " </dev/null";
  const int status = std::system(command.c_str());
  if (status != 0 || FileText(made.empty() ? out : made).empty()) {
    why = "the browser failed (status " + std::to_string(status) +
          "): " + FileText(err).substr(0, 2000);
    return false;
  }
  return true;
}

// The page goes into an <iframe srcdoc> of the width to measure (the
// window itself cannot be made narrower than 500 pixels) and a script of
// the frame's parent measures it once loaded, leaving the result as JSON in
// a hidden <pre id="layout">. The page's own policy still forbids scripts
// inside the frame; a srcdoc frame shares its parent's origin, so the
// parent can read its layout.
constexpr char kMeasure[] = R"js(<script>
const frame = document.getElementById('page');
frame.addEventListener('load', () => {
  const doc = frame.contentDocument, win = frame.contentWindow;
  const W = doc.documentElement.clientWidth;
  const name = el => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') +
      (el.className && typeof el.className === 'string' ? '.' + el.className : '');
  const wide = [];
  for (const el of doc.body.querySelectorAll('*')) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    if (r.right > W + 0.5 || r.left < -0.5)
      wide.push(name(el) + ' ' + Math.round(r.left) + '..' + Math.round(r.right));
    else if (el instanceof win.HTMLElement && el.scrollWidth > el.clientWidth + 1 &&
             el.clientWidth > 0 &&
             win.getComputedStyle(el).overflowX === 'visible')
      wide.push(name(el) + ' holds ' + el.scrollWidth + ' in ' + el.clientWidth);
  }
  const clipped = [];
  const texts = doc.querySelectorAll('svg text');
  for (const t of texts) {
    const s = t.ownerSVGElement.getBoundingClientRect(), r = t.getBoundingClientRect();
    if (r.left < s.left - 0.5 || r.right > s.right + 0.5 || r.top < s.top - 0.5 ||
        r.bottom > s.bottom + 0.5)
      clipped.push(t.textContent);
  }
  const pre = document.createElement('pre');
  pre.id = 'layout';
  pre.hidden = true;
  pre.textContent = JSON.stringify({viewport: W, scroll: doc.documentElement.scrollWidth,
                                    height: doc.documentElement.scrollHeight,
                                    wide, clipped, texts: texts.length});
  document.body.appendChild(pre);
});
</script>)js";

// The strings of a JSON array of strings that `json` holds under "key".
std::vector<std::string> Strings(const std::string& json, const std::string& key) {
  std::vector<std::string> out;
  std::size_t at = json.find("\"" + key + "\":[");
  if (at == std::string::npos) return out;
  at += key.size() + 4;
  while (at < json.size() && json[at] == '"') {
    std::string s;
    for (++at; at < json.size() && json[at] != '"'; ++at) {
      if (json[at] == '\\' && at + 1 < json.size()) ++at;
      s.push_back(json[at]);
    }
    out.push_back(s);
    at += json[at + 1] == ',' ? 2 : 1;
  }
  return out;
}

int Number(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + key.size() + 3);
}

}  // namespace

std::string DumpDom(const std::string& chromium, const std::string& html_file, std::string& why) {
  TempDir dir;
  const std::string out = dir.File("dom.html");
  if (!RunBrowser(chromium, html_file, "--dump-dom", out, dir, why)) return {};
  return FileText(out);
}

bool MeasureLayout(const std::string& chromium, const std::string& html_file, int width,
                   PageLayout& layout, std::string& why, bool as_printed) {
  TempDir dir;
  std::string page = FileText(html_file);
  if (as_printed) {
    // The print rules for the screen, so that the frame lays out as a page.
    for (std::size_t p = page.find("@media print"); p != std::string::npos;
         p = page.find("@media print", p))
      page.replace(p, 12, "@media all");
  }
  std::string quoted;
  for (char c : page) {
    if (c == '&') {
      quoted += "&amp;";
    } else if (c == '"') {
      quoted += "&quot;";
    } else {
      quoted.push_back(c);
    }
  }
  const std::string wrapper =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0\">"
      "<iframe id=\"page\" style=\"border:0;width:" +
      std::to_string(width) + "px;height:900px\" srcdoc=\"" + quoted + "\"></iframe>" + kMeasure +
      "</body></html>";
  const std::string copy = dir.File("measured.html"), out = dir.File("dom.html");
  std::ofstream(copy, std::ios::binary) << wrapper;
  if (!RunBrowser(chromium, copy,
                  "--hide-scrollbars --window-size=" + std::to_string(std::max(width, 500) + 40) +
                      ",1000 --virtual-time-budget=5000 --dump-dom",
                  out, dir, why))
    return false;
  const std::string dom = FileText(out);
  const std::size_t at = dom.find("<pre id=\"layout\" hidden=\"\">");
  if (at == std::string::npos) {
    why = "the page was not measured";
    return false;
  }
  std::string json = dom.substr(at, dom.find("</pre>", at) - at);
  // The DOM escapes the text it serialises.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&quot;", "\""},
                                 {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (std::size_t p = json.find(from); p != std::string::npos; p = json.find(from, p + 1))
      json.replace(p, from.size(), to);
  }
  layout.viewport = Number(json, "viewport");
  layout.scroll = Number(json, "scroll");
  layout.height = Number(json, "height");
  layout.chart_texts = Number(json, "texts");
  layout.wide = Strings(json, "wide");
  layout.clipped = Strings(json, "clipped");
  return true;
}

int PrintedPages(const std::string& chromium, const std::string& html_file, std::string& pdf,
                 std::string& why) {
  TempDir dir;
  const std::string file = dir.File("page.pdf"), out = dir.File("out.txt");
  if (!RunBrowser(chromium, html_file, "--no-pdf-header-footer --print-to-pdf=" + ShellQuoted(file),
                  out, dir, why, file))
    return 0;
  pdf = FileText(file);
  // The page tree's root counts every page.
  const std::size_t root = pdf.find("/Type /Pages");
  const std::size_t count = root == std::string::npos ? root : pdf.find("/Count ", root);
  if (count == std::string::npos) {
    why = "no PDF was printed: " + why;
    return 0;
  }
  return std::atoi(pdf.c_str() + count + 7);
}

}  // namespace zorve::testing
