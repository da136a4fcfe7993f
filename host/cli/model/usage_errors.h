// The messages of bad usage: CLI11's parse errors said in zorve's own style
// (a lower-case sentence, printed after "zorve: "), with the name that was
// probably meant for a mistyped verb or option, and every required argument
// or option that is missing named at once.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zorve::cli {

// The message for `e`, thrown while parsing the command line into `app`.
// It ends by pointing to the help of the verb, if one was chosen.
std::string UsageMessage(const CLI::App& app, const CLI::ParseError& e);

// The message for a first word that names no verb of `app`.
std::string UnknownVerbMessage(const CLI::App& app, std::string_view word);

// The name of `names` closest to `word` (a typing slip away, or a name that
// `word` begins), or empty when none is close.
std::string ClosestName(std::string_view word, const std::vector<std::string>& names);

// "a", "a and b", "a, b and c".
std::string JoinAnd(const std::vector<std::string>& items);

}  // namespace zorve::cli
