#include "support/cli_runner.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "support/temp_dir.h"

namespace zorve::testing {

namespace {

// Everything the terminal's far end holds, until the program has closed it.
std::string Drain(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;  // 0 or EIO: the program's end is closed
    }
  }
}

}  // namespace

CliResult RunZorve(const std::vector<std::string>& args,
                   const CliOptions& options) {
  TempDir dir;
  const std::string in_path = dir.File("in");
  const std::string out_path = dir.File("out");
  const std::string err_path = dir.File("err");
  std::ofstream(in_path, std::ios::binary) << options.input;
  std::vector<std::string> argv_text = {ZORVE_CLI_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int master = -1, slave = -1;
  if (options.stderr_terminal &&
      ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "cannot open a pseudo-terminal";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [name, value] : options.env) {
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = slave >= 0 ? slave
                               : ::open(err_path.c_str(),
                                        O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(options.terminal_input && slave >= 0 ? slave : in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (master >= 0) ::close(master);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  CliResult r;
  if (slave >= 0) ::close(slave);
  // The terminal is read while the program runs, so that it never blocks
  // on a full one.
  if (master >= 0) {
    if (options.terminal_input &&
        ::write(master, options.input.data(), options.input.size()) !=
            static_cast<ssize_t>(options.input.size())) {
      ADD_FAILURE() << "cannot type at the pseudo-terminal";
    }
    r.err = Drain(master);
    ::close(master);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "cannot run " << ZORVE_CLI_PATH;
    return r;
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = FileText(out_path);
  if (master < 0) r.err = FileText(err_path);
  return r;
}

std::vector<std::string> PeriodFlags(const std::string& envio) {
  return {"--tipo", "01", "--clase", "OBR", "--ano", "2026",
          "--mes",  "11", "--prd",   "01",  "--envio", envio};
}

}  // namespace zorve::testing
