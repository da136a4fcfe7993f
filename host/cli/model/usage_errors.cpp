#include "host/cli/model/usage_errors.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "host/cli/model/cli_model.h"

namespace zorve::cli {

namespace {

// Edits (insert, delete, replace, swap two neighbours) from `a` to `b`.
std::size_t Distance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

// The verb chosen on the command line (the deepest one), or null.
const CLI::App* ChosenVerb(const CLI::App& app) {
  const CLI::App* verb = nullptr;
  for (const CLI::App* a = &app;;) {
    const std::vector<CLI::App*> subs = a->get_subcommands();
    if (subs.empty()) return verb;
    verb = a = subs.front();
  }
}

std::string SeeHelp(const CLI::App* verb) {
  return verb ? " (see zorve " + verb->get_name() + " --help)" : " (see zorve --help)";
}

std::vector<std::string> VerbNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const VerbModel& v : ModelOf(app).verbs) names.push_back(v.name);
  return names;
}

// Every spelling of every option of `a`, --help included.
std::vector<std::string> OptionNames(const CLI::App& a) {
  std::vector<std::string> names;
  for (const CLI::Option* opt : a.get_options()) {
    if (opt->get_group().empty()) continue;
    const OptionModel m = ModelOf(*opt);
    if (!m.positional) names.insert(names.end(), m.names.begin(), m.names.end());
  }
  return names;
}

// "; did you mean X?" or nothing.
std::string Suggestion(std::string_view word, const std::vector<std::string>& names) {
  const std::string best = ClosestName(word, names);
  return best.empty() ? "" : "; did you mean " + best + "?";
}

// The arguments and options of `a` that are required and were not given.
std::vector<std::string> MissingOf(const CLI::App& a) {
  std::vector<std::string> arguments, options;
  for (const CLI::Option* opt : a.get_options()) {
    if (!opt->get_required() || opt->count() > 0) continue;
    const OptionModel m = ModelOf(*opt);
    (m.positional ? arguments : options).push_back(m.name);
  }
  arguments.insert(arguments.end(), options.begin(), options.end());
  return arguments;
}

// Words that CLI11 could not place, as "was not expected" messages.
std::string ExtrasMessage(const CLI::App& app, const CLI::App* verb,
                          std::string_view what) {
  const CLI::App& where = verb ? *verb : app;
  std::vector<std::string> extras = where.remaining();
  if (extras.empty() && verb) extras = app.remaining();
  if (extras.empty()) {
    // CLI11 has handed the words on; its message still lists them.
    const std::string_view text = what;
    const std::size_t colon = text.find("expected: ");
    if (colon == std::string_view::npos) return "";
    std::string rest(text.substr(colon + 10));
    extras.push_back(rest.substr(0, rest.find(' ')));
  }
  std::string word = extras.front();
  if (!verb && word.rfind('-', 0) != 0) return UnknownVerbMessage(app, word);
  if (word.rfind('-', 0) == 0) {
    word = word.substr(0, word.find('='));
    return (verb ? verb->get_name() + " has no option " : "there is no option ") + word +
           Suggestion(word, OptionNames(where)) + SeeHelp(verb);
  }
  return (verb ? verb->get_name() + " takes" : std::string("zorve takes")) +
         " no further argument '" + word + "'" + SeeHelp(verb);
}

// The value kind an option's type name stands for.
std::string KindOf(const CLI::App* verb, const std::string& option) {
  const CLI::Option* opt = verb ? verb->get_option_no_throw(option) : nullptr;
  const std::string type = opt ? opt->get_type_name() : "";
  if (type.rfind("INT", 0) == 0) return "a whole number";
  if (type.rfind("UINT", 0) == 0) return "a whole number, 0 or more";
  if (type.rfind("FLOAT", 0) == 0) return "a number";
  return "a valid value";
}

// CLI11's own wording, rewritten.
std::string Restyle(const CLI::App* verb, std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  std::smatch m;
  if (std::regex_match(text, m, std::regex(R"(Could not convert: (\S+) = (.*))")) ||
      std::regex_match(text, m, std::regex(R"(The value (.*) is not an allowed value for (\S+))"))) {
    const bool convert = text.rfind("Could", 0) == 0;
    const std::string option = convert ? m[1].str() : m[2].str();
    const std::string value = convert ? m[2].str() : m[1].str();
    return option + ": '" + value + "' is not " + KindOf(verb, option);
  }
  if (std::regex_match(text, m, std::regex(R"((\S+): (.*) not in \{(.*)\})"))) {
    const CLI::Option* opt = verb ? verb->get_option_no_throw(m[1].str()) : nullptr;
    const std::vector<std::string> choices =
        opt ? ModelOf(*opt).choices : std::vector<std::string>{};
    std::string listed;
    for (const std::string& c : choices) listed += (listed.empty() ? "" : ", ") + c;
    return m[1].str() + ": '" + m[2].str() + "' is not one of: " +
           (choices.empty() ? m[3].str() : listed) + Suggestion(m[2].str(), choices);
  }
  if (std::regex_match(text, m, std::regex(R"((\S+): \d+ required \S+ missing)")))
    return m[1].str() + " needs a value";
  if (std::regex_match(text, m, std::regex(R"((\S+) excludes (\S+))")))
    return m[1].str() + " cannot be given with " + m[2].str();
  if (std::regex_match(text, m, std::regex(R"((\S+) requires (\S+))")))
    return m[1].str() + " needs " + m[2].str() + " too";
  // A sentence begins in lower case, unless its first word is a name in
  // capitals (an argument such as DB).
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string ClosestName(std::string_view word, const std::vector<std::string>& names) {
  std::string best;
  std::size_t best_distance = word.size() <= 4 ? 1 : 2;
  bool found = false;
  for (const std::string& name : names) {
    std::size_t d = Distance(word, name);
    // A name that the word begins (an abbreviation) counts as one slip away.
    if (word.size() >= 2 && name.size() > word.size() && name.compare(0, word.size(), word) == 0)
      d = std::min<std::size_t>(d, 1);
    if (d <= best_distance && (!found || d < best_distance)) {
      best = name;
      best_distance = d;
      found = true;
    }
  }
  return best;
}

std::string JoinAnd(const std::vector<std::string>& items) {
  std::string s;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) s += i + 1 == items.size() ? " and " : ", ";
    s += items[i];
  }
  return s;
}

std::string UnknownVerbMessage(const CLI::App& app, std::string_view word) {
  const std::vector<std::string> verbs = VerbNames(app);
  return "unknown verb '" + std::string(word) + "'" + Suggestion(word, verbs) +
         " (the verbs are " + JoinAnd(verbs) + "; see zorve --help)";
}

std::string UsageMessage(const CLI::App& app, const CLI::ParseError& e) {
  const CLI::App* verb = ChosenVerb(app);
  // By type: CLI11 names some errors after the app that throws them.
  const bool required = dynamic_cast<const CLI::RequiredError*>(&e) != nullptr;
  const bool extras = dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr;
  if (required || extras) {
    // Words CLI11 could not place explain the failure better than what is
    // missing after them ("zorve rn" leaves the verb missing).
    const std::string message = ExtrasMessage(app, verb, e.what());
    if (!message.empty()) return message;
  }
  if (required) {
    if (!verb) {
      return "a verb is required (the verbs are " + JoinAnd(VerbNames(app)) +
             "; see zorve --help)";
    }
    const std::vector<std::string> missing = MissingOf(*verb);
    if (!missing.empty())
      return verb->get_name() + " is missing " + JoinAnd(missing) + SeeHelp(verb);
  }
  return Restyle(verb, e.what()) + SeeHelp(verb);
}

}  // namespace zorve::cli
