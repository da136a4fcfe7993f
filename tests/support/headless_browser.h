// A real browser for the tests of pages zorve writes: Chromium, headless,
// reading a local file and giving back the document as it parsed it (its
// DOM, serialised), which is what a reader of the page sees.
#pragma once

#include <string>
#include <vector>

namespace zorve::testing {

// The browser program: ZORVE_CHROMIUM when set, else `chromium` on PATH;
// empty when there is none.
std::string FindChromium();

// Whether a missing browser fails a test instead of skipping it: in CI
// (CI=true), where the test script installs it.
bool BrowserRequired();

// Opens `html_file` in headless `chromium` and returns its DOM; empty, with
// `why`, when the browser fails. Sandboxing is turned off only when running
// as root, where Chromium refuses to start with it.
std::string DumpDom(const std::string& chromium, const std::string& html_file, std::string& why);

// How the page lays out in a window `width` CSS pixels wide, measured by a
// script outside the page (the page itself runs none); `as_printed`: with
// its print rules applied, as on paper of that width.
struct PageLayout {
  int viewport = 0;     // the window's width
  int scroll = 0;       // the document's width; above `viewport`: the page scrolls sideways
  int height = 0;       // the document's height
  std::vector<std::string> wide;     // elements reaching past either side of the window
  std::vector<std::string> clipped;  // chart texts reaching past their chart
  int chart_texts = 0;  // chart texts measured
};
bool MeasureLayout(const std::string& chromium, const std::string& html_file, int width,
                   PageLayout& layout, std::string& why, bool as_printed = false);

// The pages the page prints to on A4 (0, with `why`, when it cannot be
// printed), and the PDF's bytes.
int PrintedPages(const std::string& chromium, const std::string& html_file, std::string& pdf,
                 std::string& why);

}  // namespace zorve::testing
