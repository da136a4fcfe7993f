// The bash completion of `zorve`, made from the command line's own
// definition: verbs, each verb's options, the values an option allows
// (those it lists, and the delimiters of --delimiter), table names in any
// case where a verb takes a TABLE (`tables`; for import only
// `input_tables`, those it takes) and file names for files and databases.
#pragma once

#include <string>
#include <vector>

#include "host/cli/model/cli_model.h"

namespace zorve::cli {

// A bash script that defines the completion (`complete -F _zorve zorve`).
std::string BashCompletion(const CommandModel& command, const std::vector<std::string>& tables,
                           const std::vector<std::string>& input_tables);

}  // namespace zorve::cli
