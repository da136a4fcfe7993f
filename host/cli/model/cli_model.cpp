/*
 * Copies a CLI11 app into plain structs. ModelOf(app) walks the subcommands, OptionsOf gathers the
 * options of the program or of one verb, and ModelOf(option) turns each one into an OptionModel,
 * with ChoicesOf reading the allowed values out of the type name. The result is a snapshot, so
 * verbs and options have to be added to the app before the call.
 */
#include "host/cli/model/cli_model.h"

namespace zorve::cli {

namespace {

// "TEXT:{end,continue}" -> {"end", "continue"}.
std::vector<std::string> ChoicesOf(const std::string& type_name) {
  std::vector<std::string> out;
  const std::size_t open = type_name.find('{');
  const std::size_t close = type_name.rfind('}');
  // No braces means no list of values, as in plain "TEXT": the result is empty and the option
  // counts as free text.
  if (open == std::string::npos || close == std::string::npos || close < open)
    return out;
  std::string item;
  for (char c : type_name.substr(open + 1, close - open - 1)) {
    if (c == ',') {
      if (!item.empty()) out.push_back(item);
      item.clear();
    } else if (c != ' ') {
      item.push_back(c);
    }
  }
  if (!item.empty()) out.push_back(item);
  return out;
}

std::vector<OptionModel> OptionsOf(const CLI::App& app) {
  std::vector<OptionModel> positionals, named;
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->get_group().empty()) continue;
    OptionModel m = ModelOf(*opt);
    (m.positional ? positionals : named).push_back(std::move(m));
  }
  // Usage() prints options in this order, so the arguments have to come before the named ones.
  positionals.insert(positionals.end(), named.begin(), named.end());
  return positionals;
}

}  // namespace

OptionModel ModelOf(const CLI::Option& opt) {
  OptionModel m;
  // An option with any dashed spelling counts as named, so names.front() below has a short name to
  // return when there is no long one.
  m.positional = opt.get_lnames().empty() && opt.get_snames().empty();
  for (const std::string& s : opt.get_snames()) m.names.push_back("-" + s);
  for (const std::string& l : opt.get_lnames()) m.names.push_back("--" + l);
  if (m.positional) {
    m.name = opt.get_name();
    m.names.push_back(m.name);
  } else {
    m.name = opt.get_lnames().empty() ? m.names.front() : "--" + opt.get_lnames().front();
  }
  m.flag = opt.get_type_size_max() == 0 || opt.get_expected_max() == 0;
  m.required = opt.get_required();
  if (!m.flag) {
    const std::string type = opt.get_type_name();
    // "TEXT:{end,continue}" gives "TEXT"; without a colon, find returns npos and the whole type
    // name is taken.
    m.value_name = type.substr(0, type.find(':'));
    m.choices = ChoicesOf(type);
    m.default_value = opt.get_default_str();
  }
  m.description = opt.get_description();
  return m;
}

std::string VerbModel::Usage() const {
  std::string s = name;
  bool optional = false;
  for (const OptionModel& o : options) {
    if (o.positional) {
      s += o.required ? " " + o.name : " [" + o.name + "]";
    } else if (o.required) {
      s += " " + o.name + (o.flag ? "" : " " + o.value_name);
    } else if (o.name != "--help") {
      optional = true;
    }
  }
  if (optional) s += " [OPTIONS]";
  return s;
}

CommandModel ModelOf(const CLI::App& app) {
  CommandModel m;
  m.description = app.get_description();
  m.footer = app.get_footer();
  m.options = OptionsOf(app);
  // The filter is what makes CLI11 return all defined subcommands; without it, it returns only
  // those parsed.
  for (const CLI::App* verb : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (verb->get_group().empty()) continue;
    m.verbs.push_back({verb->get_name(), verb->get_description(), verb->get_footer(),
                       OptionsOf(*verb)});
  }
  return m;
}

}  // namespace zorve::cli
