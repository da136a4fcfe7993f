// RunZorve: runs the real `zorve` program as a separate process, as a
// script or an operator would, and gives back its exit code, standard
// output and standard error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorve::testing {

struct CliResult {
  int code = -1;
  std::string out;
  std::string err;
  // The program ran past CliOptions::time_limit and was killed.
  bool timed_out = false;
};

struct CliOptions {
  // Standard input (a file that holds it, so no operator can be asked;
  // but see terminal_input).
  std::string input;
  // Added to (or, with an empty value, removed from) the environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Standard error on a terminal (a pseudo-terminal) instead of a file.
  bool stderr_terminal = false;
  // With stderr_terminal: standard input is that terminal too, and `input`
  // is typed at it before the program starts.
  bool terminal_input = false;
  // The largest file the program may write, in bytes (RLIMIT_FSIZE, with
  // SIGXFSZ ignored, so that a write past it fails as on a full disk).
  std::optional<unsigned long> file_size_limit;
  // Run as this user and group instead (the tests may run as root, for
  // whom no file is read-only).
  std::optional<uid_t> user;
  std::optional<gid_t> group;
  // How long the program may take: past it, it is killed (SIGKILL) and
  // the result says it timed out. None: waited for as long as it takes.
  std::optional<std::chrono::milliseconds> time_limit;
};

CliResult RunZorve(const std::vector<std::string>& args,
                   const CliOptions& options = {});

// The program started and still running, for tests that act while it
// runs (start two at once, send a signal).
class ZorveProcess {
 public:
  ZorveProcess(const std::vector<std::string>& args, const CliOptions& options = {});
  ~ZorveProcess();
  ZorveProcess(const ZorveProcess&) = delete;
  ZorveProcess& operator=(const ZorveProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the program to end (once). A program not waited for is
  // killed when the object goes.
  CliResult Wait();
  // Waits at most `limit`: past it, the program is killed and the result
  // says it timed out.
  CliResult Wait(std::chrono::milliseconds limit);

 private:
  struct Files;
  std::unique_ptr<Files> files_;
  pid_t pid_ = -1;
  int terminal_ = -1;  // the far end of standard error's terminal
  std::optional<std::chrono::milliseconds> time_limit_;
};

// The period flags of the test plants and of the demo: 01/OBR 2026-11
// period 01, batch `envio`.
std::vector<std::string> PeriodFlags(const std::string& envio = "01");

}  // namespace zorve::testing
