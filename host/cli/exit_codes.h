// The exit codes of the `zorve` command. Each failure has its own code, so
// that a script can tell them apart; `zorve --help` lists them.
#pragma once

#include <string_view>

namespace zorve::cli {

enum ExitCode : int {
  kExitOk = 0,           // done; a run: completed and logged no problem
  kExitFailure = 1,      // any other failure (the database ended the
                         // transaction, log lines could not be written...)
  kExitUsage = 2,        // bad usage or a value that cannot be used
  kExitDatabase = 3,     // the database cannot be opened or created, already
                         // exists (init, demo), has no schema, or is of
                         // another schema version (the other verbs; an
                         // older one: see upgrade), cannot be written or
                         // withholds a right the work needs (run, import,
                         // reverse, upgrade) or its file is damaged
  kExitStopped = 4,      // the run was ended at a query-failure stop
  kExitLibrary = 5,      // the generation library could not be loaded
  kExitLoggedErrors = 6, // the run completed but logged problem lines (any
                         // line but a trace line), the database refused a
                         // record, or it went on past a query-failure stop
  kExitBatchExists = 7,  // the run was refused: the period already holds
                         // records of the batch (see --replace)
  kExitNoBatch = 8,      // reverse was refused: the period holds no record
                         // of the batch
  kExitBatchState = 9,   // refused by the batch's state: run (--replace),
                         // reverse on an approved or closed batch
  kExitTransition = 10,  // a change of a batch's state was refused (approve,
                         // close, reopen, four-eyes): see the message
  kExitNotEmployee = 11, // explain: EMP holds no employee of the code
  kExitNoRecords = 12,   // explain: the employee has no record in the
                         // batch, neither in place nor as the run
                         // computes it now (not selected, or paid nothing)
  kExitImportRefused = 13,  // import was refused: it would leave rows
                            // pointing at nothing or strip the leading
                            // zeros of codes (--force imports it)
  kExitVerifyDiffers = 14,  // verify found a batch or a register entry
                            // that is not as kept
  // An interruption by a signal exits 128 + the signal (SIGINT 130,
  // SIGTERM 143, SIGHUP 129): the work was rolled back.
};

inline constexpr std::string_view kExitCodesHelp =
    "Exit codes:\n"
    "  0  done; for run: the run completed and logged no problem line\n"
    "  1  any other failure (e.g. the database ended the transaction: the\n"
    "     disk is full; nothing was kept)\n"
    "  2  bad usage or a value that cannot be used\n"
    "  3  the database cannot be opened or created, already exists (init,\n"
    "     demo), has no zorve schema, or is of another schema version (an\n"
    "     older one: zorve upgrade DB brings it up to date), cannot be\n"
    "     written or withholds a right the work needs (run, import,\n"
    "     reverse, upgrade: checked before anything runs; roles: the session\n"
    "     is not the tables' owner), or its file is damaged\n"
    "  4  the run was ended at a query-failure stop (rolled back; its log\n"
    "     lines are kept)\n"
    "  5  the generation library could not be loaded\n"
    "  6  the run completed but logged problem lines (every log line but a\n"
    "     trace line; a run that generated nothing included), the database\n"
    "     refused one of its records, or it went on past a query-failure stop\n"
    "  7  the run was refused before it started: the period already holds\n"
    "     records of the batch (--replace replaces them)\n"
    "  8  reverse was refused: the period holds no record of the batch\n"
    "  9  refused by the batch's state: run (--replace) and reverse on an\n"
    "     approved or closed batch (zorve reopen takes it back to written)\n"
    "  10  a change of a batch's state was refused (approve a batch that is\n"
    "     not written or that the approver ran, close one that is not\n"
    "     approved or changed since, reopen one that is neither; a\n"
    "     PostgreSQL role that is not a member of zorve_approver; the policy\n"
    "     set by another than the schema's owner; a change the server's\n"
    "     guards refused, zorve roles)\n"
    "  11  explain: the employee code is not in EMP\n"
    "  12  explain: the employee has no record in the batch, neither in place\n"
    "      nor as the run computes it now (not selected, or nothing paid)\n"
    "  13  import was refused: it would leave rows pointing at nothing (an\n"
    "     employee of no period, a grouping row of no employee, a production\n"
    "     row of no concept) or strip the leading zeros of codes; nothing\n"
    "     was imported (--force imports it all the same)\n"
    "  14  verify found a batch or a register entry that differs from what\n"
    "      was kept (records changed since the batch was approved or closed,\n"
    "      LOTE changed by hand, an entry rewritten, deleted or added)\n"
    "  129, 130, 143  interrupted by SIGHUP, SIGINT or SIGTERM: the work was\n"
    "     rolled back (\"interrupted: nothing was kept\")\n";

}  // namespace zorve::cli
