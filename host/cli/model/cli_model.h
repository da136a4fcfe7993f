// The command line as data: the verbs, their arguments and options, read
// from the CLI11 definition that parses it. The man page, the bash
// completion and the usage messages are made from this, so that a verb or
// option added to the parser appears in all of them without further edits.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace zorve::cli {

struct OptionModel {
  std::string name;               // "--tipo", or "DB" for an argument
  std::vector<std::string> names; // every spelling: "-q", "--quiet"
  bool positional = false;
  bool flag = false;              // takes no value
  bool required = false;
  std::string value_name;         // "TEXT", "INT", ... ("" for a flag)
  std::vector<std::string> choices;  // the only values allowed, if listed
  std::string default_value;      // as the help shows it, if any
  std::string description;
};

struct VerbModel {
  std::string name;
  std::string description;
  std::string footer;
  std::vector<OptionModel> options;  // arguments first, in their order

  // The usage line after "zorve": "run DB --tipo TEXT ... [OPTIONS]".
  std::string Usage() const;
};

struct CommandModel {
  std::string description;
  std::string footer;
  std::vector<OptionModel> options;  // the program's own (--help, --version)
  std::vector<VerbModel> verbs;      // in the order they were added
};

// The verbs and options of `app`; hidden ones (an empty group) left out.
CommandModel ModelOf(const CLI::App& app);
OptionModel ModelOf(const CLI::Option& option);

}  // namespace zorve::cli
