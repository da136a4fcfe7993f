/*
 * Completes a CLI11 app whose verbs the caller has added, then either prints a document generated
 * from it or parses the arguments and runs the chosen verb. The help verb, version flag and
 * formatter go in first, so the man page and completion are built from the finished definition.
 * Results travel through `exit_code`, a reference that the help callback writes during parsing,
 * while exceptions become return codes here.
 */
#include "host/cli/model/command_line.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/model/bash_completion.h"
#include "host/cli/model/cli_model.h"
#include "host/cli/model/help_format.h"
#include "host/cli/model/man_page.h"
#include "host/cli/model/usage_errors.h"
#include "host/cli/version.h"
#include "host/io/table_columns.h"

namespace zorve::cli {

namespace {

// `zorve help [VERB]`: the help of the program, or of one verb as
// `zorve VERB --help` shows it.
void AddHelpCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand(
      "help", "Show the help of a verb (zorve help VERB is zorve VERB --help)");
  // Shared with the callback below, because parsing fills the string and runs the callback after
  // this function has returned.
  auto verb = std::make_shared<std::string>();
  cmd->add_option("VERB", *verb, "the verb to show the help of");
  cmd->callback([&app, cmd, verb, &exit_code] {
    if (verb->empty()) {
      // app.help() would show the help verb's own help: it is the one chosen.
      std::cout << app.get_formatter()->make_help(&app, app.get_name(),
                                                  CLI::AppFormatMode::Normal);
      exit_code = kExitOk;
      return;
    }
    const CLI::App* target = nullptr;
    // The filter that accepts everything makes CLI11 list all registered verbs; without one it
    // returns only those parsed on this command line.
    for (const CLI::App* v : app.get_subcommands([](const CLI::App*) { return true; })) {
      if (v->get_name() == *verb && v != cmd) target = v;
    }
    if (target == nullptr) {
      exit_code = Fail(kExitUsage, UnknownVerbMessage(app, *verb));
      return;
    }
    std::cout << target->help(app.get_name());
    exit_code = kExitOk;
  });
}

// The tables' names (only the importable ones when `importable_only`).
std::vector<std::string> TableList(bool importable_only) {
  std::vector<std::string> names;
  const std::string all = host::TableNames(importable_only);
  std::size_t pos = 0;
  // "AB, CD" gives AB and pos 4, then CD and pos 8, past the size of 6, which ends the loop; an
  // empty string gives no names.
  while (pos < all.size()) {
    std::size_t end = all.find(", ", pos);
    if (end == std::string::npos) end = all.size();
    names.push_back(all.substr(pos, end - pos));
    pos = end + 2;
  }
  return names;
}

}  // namespace

int RunCommandLine(CLI::App& app, int argc, char** argv, int& exit_code) {
  AddHelpCommand(app, exit_code);
  app.set_version_flag(
      "--version", [] { return VersionText(); },
      "Print the program's version and the generation library it would load");
  UseHelpFormatter(app, HelpWidth());

  // Handled before parsing and only as the sole argument; with others beside them these words go
  // to the parser.
  if (argc == 2) {
    const std::string_view arg = argv[1];
    if (arg == "--print-man-page") {
      std::cout << ManPage(ModelOf(app), ProgramVersion(), kExitCodesHelp);
      return std::cout.flush() ? kExitOk : kExitFailure;
    }
    if (arg == "--print-bash-completion") {
      std::cout << BashCompletion(ModelOf(app), TableList(false), TableList(true));
      return std::cout.flush() ? kExitOk : kExitFailure;
    }
  }

  // Callbacks run inside parse, so failures of the work itself arrive here too. The help and
  // version exceptions derive from ParseError and must be caught before it, or --help would end as
  // a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return Fail(kExitUsage, UsageMessage(app, e));
  } catch (const std::bad_alloc&) {
    // The work's transaction, not committed, went with the unwinding.
    return Fail(kExitFailure, "out of memory");
  } catch (const std::exception& e) {
    return Fail(kExitFailure, e.what());
  }
  return exit_code;
}

}  // namespace zorve::cli
