#include "host/cli/model/bash_completion.h"

#include <cctype>
#include <string_view>

#include "host/io/csv.h"

namespace zorve::cli {

namespace {

std::string Join(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// A word for the script: only the characters that names are made of.
std::string Word(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')
      out.push_back(c);
  }
  return out;
}

// The verbs whose TABLE is one they write: only the input tables complete.
constexpr std::string_view kWritingVerbs[] = {"import"};

// The delimiters as the completion offers them (--delimiter): each as the
// shell reads it once it is in the line (a ';' escaped), since the words
// of a choice go in as they are.
std::string DelimiterWords() {
  std::string words;
  for (char d : host::csv::kDelimiters) {
    if (!words.empty()) words += " ";
    words += d == '\t' ? std::string("tab") : d == ';' ? std::string("\\;") : std::string(1, d);
  }
  return words;
}

// What completes an argument, or the value of an option: "choice WORDS",
// "table", "input_table", "verb", "file" or "none".
std::string KindOf(const std::string& verb, const OptionModel& o) {
  if (!o.choices.empty()) {
    std::vector<std::string> words;
    for (const std::string& c : o.choices) words.push_back(Word(c));
    return "choice " + Join(words);
  }
  const std::string& n = o.positional ? o.name : o.value_name;
  if (n == "TABLE") {
    for (std::string_view w : kWritingVerbs)
      if (verb == w) return "input_table";
    return "table";
  }
  if (n == "DELIMITER") return "choice " + DelimiterWords();
  if (n == "VERB") return "verb";
  if (n == "DB" || n.find("FILE") != std::string::npos || n.find("PATH") != std::string::npos)
    return "file";
  std::string lower;
  for (char c : o.description)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower.find("file") != std::string::npos || lower.find("folder") != std::string::npos)
    return "file";
  return "none";
}

constexpr const char* kDriver = R"BASH(
_zorve() {
  local cur=${COMP_WORDS[COMP_CWORD]} verb="" kind="" value w i n=0
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    if [[ -z $verb ]]; then
      [[ $w == -* ]] || verb=$w
      continue
    fi
    if [[ $w == -* ]]; then
      # An option that takes a value takes the next word with it.
      if [[ $w != *=* ]] && value=$(_zorve_value "$verb" "$w"); then
        ((i + 1 == COMP_CWORD)) && kind=$value
        ((i++))
      fi
    else
      ((n++))
    fi
  done
  if [[ -z $verb ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$_zorve_top_options" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$_zorve_verbs" -- "$cur"))
    fi
    return 0
  fi
  if [[ -z $kind ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$(_zorve_options "$verb")" -- "$cur"))
      return 0
    fi
    kind=$(_zorve_argument "$verb" "$n")
  fi
  case $kind in
    choice\ *)
      COMPREPLY=($(compgen -W "${kind#choice }" -- "$cur"))
      # Each word as the shell must read it: a ';' escaped.
      for i in "${!COMPREPLY[@]}"; do
        COMPREPLY[i]=${COMPREPLY[i]//;/\\;}
      done
      ;;
    # Table names in any case: what is typed is matched in upper case.
    table) COMPREPLY=($(compgen -W "$_zorve_tables" -- "${cur^^}")) ;;
    input_table) COMPREPLY=($(compgen -W "$_zorve_input_tables" -- "${cur^^}")) ;;
    verb) COMPREPLY=($(compgen -W "$_zorve_verbs" -- "$cur")) ;;
    file)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      ;;
  esac
  return 0
}
complete -F _zorve zorve
)BASH";

}  // namespace

std::string BashCompletion(const CommandModel& command, const std::vector<std::string>& tables,
                           const std::vector<std::string>& input_tables) {
  std::vector<std::string> verbs, top, table_words, input_words;
  for (const VerbModel& v : command.verbs) verbs.push_back(Word(v.name));
  for (const OptionModel& o : command.options)
    for (const std::string& n : o.names) top.push_back(Word(n));
  for (const std::string& t : tables) table_words.push_back(Word(t));
  for (const std::string& t : input_tables) input_words.push_back(Word(t));

  std::string options, values, arguments;
  for (const VerbModel& v : command.verbs) {
    const std::string verb = Word(v.name);
    std::vector<std::string> names;
    int position = 0;
    for (const OptionModel& o : v.options) {
      if (o.positional) {
        arguments += "    \"" + verb + " " + std::to_string(position++) + "\") echo " +
                     KindOf(verb, o) + " ;;\n";
        continue;
      }
      for (const std::string& n : o.names) {
        names.push_back(Word(n));
        if (!o.flag)
          values += "    \"" + verb + " " + Word(n) + "\") echo " + KindOf(verb, o) + " ;;\n";
      }
    }
    options += "    " + verb + ") echo \"" + Join(names) + "\" ;;\n";
  }

  std::string s =
      "# bash completion for zorve: verbs, options, option values, table names\n"
      "# (in any case; import: only the tables it takes) and files. Made by\n"
      "# zorve from its own command line; do not edit.\n\n";
  s += "_zorve_verbs=\"" + Join(verbs) + "\"\n";
  s += "_zorve_top_options=\"" + Join(top) + "\"\n";
  s += "_zorve_tables=\"" + Join(table_words) + "\"\n";
  s += "_zorve_input_tables=\"" + Join(input_words) + "\"\n\n";
  s += "# The options of verb $1.\n_zorve_options() {\n  case $1 in\n" + options +
       "  esac\n}\n\n";
  s += "# What completes the value of option $2 of verb $1; fails when the option\n"
       "# takes no value.\n_zorve_value() {\n  case \"$1 $2\" in\n" + values +
       "    *) return 1 ;;\n  esac\n}\n\n";
  s += "# What completes argument $2 (from 0) of verb $1.\n_zorve_argument() {\n"
       "  case \"$1 $2\" in\n" + arguments + "    *) echo none ;;\n  esac\n}\n";
  s += kDriver;
  return s;
}

}  // namespace zorve::cli
