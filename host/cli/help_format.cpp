/*
 * Rewraps the help text that CLI11 builds so that it fits the terminal. UseHelpFormatter gives the
 * application and its verbs one shared formatter, whose make_help sends the finished text through
 * WrapText and, line by line, WrapLine. Widths are counted in bytes, so a letter outside ASCII
 * takes more than one column. Verbs must be added before UseHelpFormatter runs, as it reaches only
 * those already there.
 */
#include "host/cli/help_format.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace zorve::cli {

namespace {

constexpr std::size_t kDefaultWidth = 80;
constexpr std::size_t kNarrowest = 40;

// Where the continuation of `line` starts.
std::size_t ContinuationColumn(std::string_view line, std::size_t width) {
  // A gap of two or more blanks after the first word marks a description column. In "  --seed UINT
  // seed of", the text after the gap starts at 18, so at width 80 continuation lines start there
  // too. Without a gap, the line's own indentation is used.
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return 0;
  const std::size_t word_end = line.find(' ', start);
  if (word_end != std::string_view::npos) {
    const std::size_t gap = line.find("  ", word_end);
    if (gap != std::string_view::npos) {
      const std::size_t column = line.find_first_not_of(' ', gap);
      // A column in the right half would leave too little room for text, so it is not used.
      if (column != std::string_view::npos && column < width / 2) return column;
    }
  }
  return start < width / 2 ? start : 0;
}

void WrapLine(std::string_view line, std::size_t width, std::string& out) {
  if (line.size() <= width) {
    out.append(line);
    return;
  }
  const std::size_t column = ContinuationColumn(line, width);
  // Everything before the column is copied as it is, which keeps the option name and its padding;
  // after it, runs of blanks shrink to one.
  std::string current(line.substr(0, column));
  bool has_word = false;
  std::size_t i = column;
  while (i < line.size()) {
    const std::size_t begin = line.find_first_not_of(' ', i);
    if (begin == std::string_view::npos) break;
    std::size_t end = line.find(' ', begin);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view word = line.substr(begin, end - begin);
    // The 1 is the joining blank. A word wider than the room left is never cut; it overflows on a
    // line of its own.
    if (has_word && current.size() + 1 + word.size() > width) {
      out.append(current).push_back('\n');
      current.assign(column, ' ');
    } else if (has_word) {
      current.push_back(' ');
    }
    current.append(word);
    has_word = true;
    i = end;
  }
  out.append(current);
}

}  // namespace

std::size_t HelpWidth() {
  // Help sent to a file or a pipe gets a fixed width, whatever the terminal.
  if (::isatty(STDOUT_FILENO) != 1) return kDefaultWidth;
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0)
    return kDefaultWidth;
  return ws.ws_col < kNarrowest ? kNarrowest : ws.ws_col;
}

std::string WrapText(std::string_view text, std::size_t width) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    WrapLine(text.substr(pos, end - pos), width, out);
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    pos = nl + 1;
  }
  return out;
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode mode) const {
  return WrapText(CLI::Formatter::make_help(app, std::move(name), mode), width_);
}

void UseHelpFormatter(CLI::App& app, std::size_t width) {
  const auto formatter = std::make_shared<HelpFormatter>(width);
  app.formatter(formatter);
  // The filter is needed: without one, CLI11 returns only the subcommands that were parsed, not
  // all that were declared.
  for (CLI::App* verb : app.get_subcommands([](CLI::App*) { return true; })) {
    verb->formatter(formatter);
    // Only CLI11's default group is renamed; a verb placed in another group stays there.
    if (verb->get_group() == "Subcommands") verb->group("Verbs");
  }
}

}  // namespace zorve::cli
