// The help text of `zorve` and its verbs: CLI11's layout, wrapped to the
// width of the terminal it is shown on.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace zorve::cli {

// The width help is wrapped to: the terminal's columns when standard output
// is a terminal (at least 40), else 80.
std::size_t HelpWidth();

// `text` with every line longer than `width` broken at blanks. A broken
// line goes on at the column of its description (the text after the first
// run of two or more blanks that follows the line's first word), or else at
// its own indentation; a description that would have less than 20
// characters of room goes under its name instead. A word longer than the
// line stays whole.
std::string WrapText(std::string_view text, std::size_t width);

class HelpFormatter : public CLI::Formatter {
 public:
  // The help says "verb" and "argument" where CLI11 says "subcommand" and
  // "positional".
  explicit HelpFormatter(std::size_t width);
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;

 private:
  std::size_t width_;
};

// Gives `app` and all its verbs the wrapping formatter, and lists the verbs
// under "Verbs".
void UseHelpFormatter(CLI::App& app, std::size_t width);

}  // namespace zorve::cli
