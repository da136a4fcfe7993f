// A real browser for the tests of pages zorve writes: Chromium, headless,
// reading a local file and giving back the document as it parsed it (its
// DOM, serialised), which is what a reader of the page sees.
#pragma once

#include <string>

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

}  // namespace zorve::testing
