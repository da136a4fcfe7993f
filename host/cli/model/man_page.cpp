/*
 * Builds the page as one string, section by section, from the command model, the exit-code help
 * text and fixed roff blocks. Text from the model goes through Roff once, directly or by way of
 * Paragraphs, OptionItem and ExitCodes, while the fixed blocks are appended untouched. Each piece
 * ends with a newline, because a roff request is recognised only at the start of a line.
 */
#include "host/cli/model/man_page.h"

#include "host/cli/model/man_lifecycle.h"

#include <sstream>
#include <string_view>
#include <vector>

namespace zorve::cli {

namespace {

// Text for roff: backslashes and hyphens escaped, and a line that would
// begin with a control character made plain.
std::string Roff(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    // "\&" prints nothing but hides the control character: ".conf" becomes "\&.conf", where roff
    // would otherwise look for a request named conf.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    // Works on the input's characters only, so the backslashes added here are not escaped again.
    // Running the result through Roff a second time would print the escapes as text.
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out.push_back(c);
    }
    line_start = c == '\n';
  }
  return out;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  // getline drops the newline and gives no extra line for a final one; blank lines inside the text
  // stay as empty strings, which Paragraphs needs as separators.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Help text as paragraphs: blocks of lines between blank lines; a block
// with an indented line (a list, a table) is kept as it is laid out, the
// others are filled by the formatter.
std::string Paragraphs(std::string_view text) {
  std::string out;
  std::vector<std::string> block;
  // Writes out the collected block and empties it. With no block it does nothing, so several blank
  // lines in a row make one break.
  auto flush = [&] {
    if (block.empty()) return;
    bool laid_out = false;
    // One indented line is enough to keep the whole block unfilled, including its unindented
    // heading.
    for (const std::string& l : block) laid_out = laid_out || (!l.empty() && l[0] == ' ');
    out += ".PP\n";
    if (laid_out) out += ".nf\n";
    for (const std::string& l : block) out += Roff(l) + "\n";
    if (laid_out) out += ".fi\n";
    block.clear();
  };
  for (const std::string& line : Lines(text)) {
    if (line.find_first_not_of(' ') == std::string::npos) {
      flush();
    } else {
      block.push_back(line);
    }
  }
  // The last block has no blank line after it to write it out.
  flush();
  return out;
}

std::string OptionItem(const OptionModel& o) {
  std::string head;
  if (o.positional) {
    head = "\\fI" + Roff(o.name) + "\\fR";
  } else {
    for (std::size_t i = 0; i < o.names.size(); ++i) {
      if (i > 0) head += ", ";
      head += "\\fB" + Roff(o.names[i]) + "\\fR";
    }
    if (!o.flag) head += " \\fI" + Roff(o.value_name) + "\\fR";
  }
  std::string body = Roff(o.description);
  if (!o.choices.empty()) {
    body += " (one of:";
    for (const std::string& c : o.choices) body += " " + Roff(c);
    body += ")";
  }
  std::string more;
  if (!o.default_value.empty()) more += " Default: " + Roff(o.default_value) + ".";
  if (o.required && !o.positional) more += " Required.";
  // Closes the description before the added sentences, unless it already ends in a period: "the
  // month" with default 1 becomes "the month. Default: 1."
  if (!more.empty() && !body.empty() && body.back() != '.') body += ".";
  body += more;
  // .TP takes the next line as the item's tag and what follows as its text, so the head must stay
  // on a single line.
  return ".TP\n" + head + "\n" + body + "\n";
}

// True when `head` is the head of an exit-code item: one code ("0") or
// several separated by ", " ("129, 130, 143").
bool IsCodeList(const std::string& head) {
  if (head.empty()) return false;
  // True at the start and after each ", ", so a list must end in a digit: "129, 130" passes, while
  // "129," and "129, " do not.
  bool digit_expected = true;
  for (std::size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    if (c >= '0' && c <= '9') {
      digit_expected = false;
    } else if (c == ',' && !digit_expected && i + 1 < head.size() && head[i + 1] == ' ') {
      digit_expected = true;
      ++i;
    } else {
      return false;
    }
  }
  return !digit_expected;
}

// "  0  done ..." items, with their continuation lines: an item's line
// begins with its code or codes ("  129, 130, 143  interrupted ..."),
// separated from its text by two blanks, at the indent of the first item;
// the lines after it that begin otherwise continue its text.
std::string ExitCodes(std::string_view list) {
  std::string out;
  std::string item;
  std::size_t item_indent = std::string::npos;
  for (const std::string& line : Lines(list)) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    // The search starts at the first word, so the indentation is not taken for the gap. In "  0
    // done" the start is 2, the gap 3 and the text begins at 5.
    const std::size_t gap = line.find("  ", start);
    const std::string head = line.substr(start, gap == std::string::npos ? gap : gap - start);
    // The indent check keeps a continuation line that happens to begin with a number, deeper in,
    // from opening an item of its own.
    if (IsCodeList(head) && (item_indent == std::string::npos || start == item_indent)) {
      item_indent = start;
      // The previous item is written only now, since any line up to here could still have added to
      // it.
      out += item.empty() ? "" : Roff(item) + "\n";
      // The head needs no escaping: IsCodeList let through only digits, commas and blanks.
      out += ".TP\n.B " + head + "\n";
      const std::size_t text = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
      // Lines before the first item, such as a heading, find both strings empty and are dropped.
      item = text == std::string::npos ? "" : line.substr(text);
    } else if (!item.empty() || !out.empty()) {
      item += " " + line.substr(start);
    }
  }
  // No further code line follows the last item, so it is written here.
  if (!item.empty()) out += Roff(item) + "\n";
  return out;
}

// Ready-made roff, appended without Roff. .BR sets its arguments in bold and roman by turns, so
// the names are bold and the commas between them are not.
constexpr std::string_view kEnvironment = R"(.TP
.B ZORVE_LIBRARY
The generation library to load, used as given (a path, or a bare file name
for the system's library search). Unset or empty: see FILES.
.TP
.B TERM
When it is unset or \fBdumb\fR, the progress line of \fBrun\fR is drawn
without terminal escape codes.
.TP
.BR PGHOST ", " PGPORT ", " PGUSER ", " PGPASSWORD ", ..."
For a \fBpostgresql://\fR database, the PostgreSQL client library fills
what the URI leaves out from its own environment variables. A password is
never printed.
)";

// Also appended as it stands. Each .IP gives the item's number as its tag and an indent of 4 for
// the text below it.
constexpr std::string_view kFiles = R"(The generation library is looked for, first match wins:
.IP 1. 4
the file named by \fBZORVE_LIBRARY\fR;
.IP 2. 4
\fIlibzorve.so\fR in the folder of the \fBzorve\fR program (a build folder);
.IP 3. 4
\fIlibzorve.so.MAJOR\fR in the installed library folder beside the
program's folder (\fI../lib\fR from \fIbin\fR, where the program's RPATH
points too).
.PP
\fBzorve \-\-version\fR prints which one it would load.
)";

}  // namespace

std::string ManPage(const CommandModel& command, std::string_view version,
                    std::string_view exit_codes) {
  std::string out;
  // The empty argument is the date, so the page's text does not change with the day it is made.
  out += ".TH ZORVE 1 \"\" \"zorve " + Roff(version) + "\" \"User Commands\"\n";
  out += ".SH NAME\nzorve \\- generate the production bonuses of one payroll period\n";
  out += ".SH SYNOPSIS\n.B zorve\n.I VERB\n.RI [ ARGUMENTS ]\n.br\n";
  out += ".B zorve help\n.I VERB\n.br\n.B zorve \\-\\-version\n";
  out += ".SH DESCRIPTION\n" + Paragraphs(command.description);
  out += ".PP\nEach verb has its own arguments and options; \\fBzorve \\fIVERB\\fB "
         "\\-\\-help\\fR (or \\fBzorve help \\fIVERB\\fR) shows them.\n";
  out += ".SH OPTIONS\n";
  for (const OptionModel& o : command.options) out += OptionItem(o);
  out += ".SH VERBS\n";
  for (const VerbModel& verb : command.verbs) {
    out += ".SS " + Roff(verb.name) + "\n";
    // For a verb run with a required --tipo this gives ".B zorve run DB \-\-tipo TEXT [OPTIONS]".
    // The period after the description is added here, so a description that had its own would end
    // in two.
    out += ".B zorve " + Roff(verb.Usage()) + "\n.PP\n" + Roff(verb.description) + ".\n";
    for (const OptionModel& o : verb.options) {
      // Left out under each verb because the description section already says that every verb has
      // it; the program's own --help stays under OPTIONS.
      if (o.name == "--help") continue;
      out += OptionItem(o);
    }
    out += Paragraphs(verb.footer);
  }
  out += ".SH BATCH LIFECYCLE\n" + std::string(kManLifecycle);
  out += ".SH EXIT STATUS\n" + ExitCodes(exit_codes);
  out += ".SH ENVIRONMENT\n" + std::string(kEnvironment);
  out += ".SH FILES\n" + std::string(kFiles);
  out += ".SH SEE ALSO\nThe README and the guides under \\fI/usr/share/doc/zorve\\fR "
         "(or the installation's \\fIshare/doc/zorve\\fR).\n";
  return out;
}

}  // namespace zorve::cli
