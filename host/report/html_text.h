// Text placed into an HTML page (element content or a quoted attribute).
#pragma once

#include <string>
#include <string_view>

namespace zorve::host {

// `text` (UTF-8) as HTML that shows it as it is: & < > " and ' as
// character references, so that no text can become markup; control
// characters other than tab and line break as U+FFFD (the replacement
// character), which a page cannot show otherwise.
std::string HtmlEscape(std::string_view text);

}  // namespace zorve::host
