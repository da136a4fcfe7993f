/*
 * Lets CLI11 lay out the help and then breaks its long lines. HelpFormatter::make_help passes the
 * finished text to WrapText, which cuts it into lines for WrapLine; that one finds the
 * description's column and refills the words from there. UseHelpFormatter shares one formatter,
 * with one fixed width, between the program and its verbs.
 */
#include "host/cli/model/help_format.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace zorve::cli {

namespace {

constexpr std::size_t kDefaultWidth = 80;
constexpr std::size_t kNarrowest = 40;

// Fewest characters of text a continued line keeps room for.
constexpr std::size_t kLeastText = 20;

// The column of the line's description: the text after the first run of
// two or more blanks that follows its first word; npos when it has none.
std::size_t DescriptionColumn(std::string_view line) {
  // For "  --tipo TEXT   kind" the first word ends at 8, the wide gap starts at 13 and the result
  // is 16. The single blank before TEXT does not count as a gap.
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::string_view::npos;
  const std::size_t word_end = line.find(' ', start);
  if (word_end == std::string_view::npos) return std::string_view::npos;
  const std::size_t gap = line.find("  ", word_end);
  if (gap == std::string_view::npos) return std::string_view::npos;
  return line.find_first_not_of(' ', gap);
}

void WrapLine(std::string_view line, std::size_t width, bool columns, std::string& out) {
  if (line.size() <= width) {
    out.append(line);
    return;
  }
  const std::size_t start = line.find_first_not_of(' ');
  const std::size_t description = columns ? DescriptionColumn(line) : std::string_view::npos;
  if (description != std::string_view::npos && description + kLeastText > width) {
    // No room beside the name: the description goes under it, indented.
    std::string_view name = line.substr(0, description);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    out.append(name).push_back('\n');
    const std::string below = std::string(start + 4, ' ').append(line.substr(description));
    // Called with columns false, so wide gaps inside the description are not taken for another
    // name column and the recursion ends after one step.
    WrapLine(below, width, false, out);
    return;
  }
  std::size_t column = description;
  // An indentation that leaves less than kLeastText is given up: column 0 drops the leading blanks
  // of the first line as well.
  if (column == std::string_view::npos) column = start + kLeastText <= width ? start : 0;
  std::string current(line.substr(0, column));
  // False only until the first word is placed, so a first word that is too long does not leave a
  // line with nothing but the name or the indentation before it.
  bool has_word = false;
  std::size_t i = column;
  while (i < line.size()) {
    const std::size_t begin = line.find_first_not_of(' ', i);
    if (begin == std::string_view::npos) break;
    std::size_t end = line.find(' ', begin);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view word = line.substr(begin, end - begin);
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
  if (::isatty(STDOUT_FILENO) != 1) return kDefaultWidth;
  winsize ws{};
  // A terminal may report 0 columns when its size is unknown; that counts as no answer.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0)
    return kDefaultWidth;
  return ws.ws_col < kNarrowest ? kNarrowest : ws.ws_col;
}

std::string WrapText(std::string_view text, std::size_t width) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t pos = 0;
  // The <= lets a text that ends in a newline take one more round with an empty line, so its final
  // newline is kept and none is added.
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    WrapLine(text.substr(pos, end - pos), width, true, out);
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    pos = nl + 1;
  }
  return out;
}

// The names' column takes two fifths of a narrow terminal, 30 characters
// of a wide one.
HelpFormatter::HelpFormatter(std::size_t width) : width_(width) {
  // A width of 40 gives 16, 60 gives 24, and 80 gives 32, cut to 30.
  column_width(std::clamp<std::size_t>(width * 2 / 5, 16, 30));
  label("SUBCOMMAND", "VERB");
  label("Positionals", "Arguments");
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode mode) const {
  return WrapText(CLI::Formatter::make_help(app, std::move(name), mode), width_);
}

void UseHelpFormatter(CLI::App& app, std::size_t width) {
  const auto formatter = std::make_shared<HelpFormatter>(width);
  app.formatter(formatter);
  for (CLI::App* verb : app.get_subcommands([](CLI::App*) { return true; })) {
    verb->formatter(formatter);
    // Only verbs still in the "Subcommands" group are moved, so a hidden verb, whose group is
    // empty, stays hidden.
    if (verb->get_group() == "Subcommands") verb->group("Verbs");
  }
}

}  // namespace zorve::cli
