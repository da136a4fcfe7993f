/*
 * Starts the program in a child process whose input, output and error go through files in a
 * directory made for that run, or through a pseudo-terminal when the options ask for one. The
 * constructor does the set-up and the fork; Wait then reaps the child and reads back what it
 * wrote. pid_ carries the state: above zero there is a child to reap, and Wait sets it back to -1,
 * so a later Wait or the destructor finds nothing to do.
 */
#include "support/cli_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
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

struct ZorveProcess::Files {
  // dir comes first because members are initialised in the order they are declared, and the three
  // paths are made from it.
  TempDir dir;
  std::string in = dir.File("in");
  std::string out = dir.File("out");
  std::string err = dir.File("err");
};

ZorveProcess::ZorveProcess(const std::vector<std::string>& args,
                           const CliOptions& options)
    : files_(std::make_unique<Files>()), time_limit_(options.time_limit) {
  // The unnamed stream is closed at the end of this statement, so the input is in the file before
  // the fork.
  std::ofstream(files_->in, std::ios::binary) << options.input;
  std::vector<std::string> argv_text = {ZORVE_CLI_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of argv_text, so argv_text must not change from here until execv.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int slave = -1;
  if (options.stderr_terminal &&
      ::openpty(&terminal_, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "cannot open a pseudo-terminal";
    // pid_ is still -1 here, so Wait gives the default result, with code -1.
    return;
  }
  if (options.user) {
    // The program's files are its own, so that it can write them.
    for (const std::string* f : {&files_->out, &files_->err})
      std::ofstream(*f).close();
    for (const std::string* f : std::initializer_list<const std::string*>{
             &files_->dir.path(), &files_->in, &files_->out, &files_->err})
      if (::chown(f->c_str(), *options.user, options.group.value_or(-1)) != 0)
        ADD_FAILURE() << "cannot give " << *f << " to the program's user";
  }
  pid_ = ::fork();
  // From here to execv only the child runs, so the environment, the limit and the user change for
  // the program and not for the test. A step that fails ends the child with a code of its own: 124
  // for the user, 125 for the limit, 126 for the files, 127 for execv.
  if (pid_ == 0) {
    for (const auto& [name, value] : options.env) {
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    if (options.file_size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    const int in = ::open(files_->in.c_str(), O_RDONLY);
    const int out = ::open(files_->out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = slave >= 0 ? slave
                               : ::open(files_->err.c_str(),
                                        O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(options.terminal_input && slave >= 0 ? slave : in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (terminal_ >= 0) ::close(terminal_);
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. The files were opened above, while it still had the rights of the test.
    if (options.user) {
      if (::setgroups(0, nullptr) != 0 ||
          (options.group && ::setgid(*options.group) != 0) ||
          ::setuid(*options.user) != 0)
        ::_exit(124);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // The test must not hold this end: while it did, Drain would wait for more text and never see
  // the program's end close.
  if (slave >= 0) ::close(slave);
  if (pid_ < 0) ADD_FAILURE() << "cannot start " << ZORVE_CLI_PATH;
  if (pid_ > 0 && terminal_ >= 0 && options.terminal_input &&
      ::write(terminal_, options.input.data(), options.input.size()) !=
          static_cast<ssize_t>(options.input.size())) {
    ADD_FAILURE() << "cannot type at the pseudo-terminal";
  }
}

ZorveProcess::~ZorveProcess() {
  // A test that stopped early (a failed assertion) has not waited: its
  // program may be waiting itself (at a prompt), so it is killed rather
  // than waited for forever.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

CliResult ZorveProcess::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return {};
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) break;
    if (got < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid_, SIGKILL);
      // The kill does not reap, so the plain Wait collects the child and its output; a program
      // that died of the SIGKILL has code 128 + 9 = 137.
      CliResult r = Wait();
      r.timed_out = true;
      return r;
    }
    ::usleep(1000);
  }
  // Ended (a terminal's far end is read only now: a program that fills it
  // waits until it is killed).
  pid_ = -1;
  CliResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (terminal_ >= 0) {
    r.err = Drain(terminal_);
    ::close(terminal_);
    terminal_ = -1;
  } else {
    r.err = FileText(files_->err);
  }
  r.out = FileText(files_->out);
  return r;
}

CliResult ZorveProcess::Wait() {
  if (time_limit_) {
    const auto limit = *time_limit_;
    // Cleared first, because Wait(limit) calls this method again after a kill and must then reach
    // the blocking waitpid below.
    time_limit_.reset();
    return Wait(limit);
  }
  CliResult r;
  if (pid_ <= 0) return r;
  // The terminal is read while the program runs, so that it never blocks
  // on a full one.
  const bool terminal = terminal_ >= 0;
  if (terminal) {
    r.err = Drain(terminal_);
    ::close(terminal_);
    terminal_ = -1;
  }
  int status = 0;
  const pid_t pid = pid_;
  pid_ = -1;
  if (::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "cannot wait for " << ZORVE_CLI_PATH;
    return r;
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = FileText(files_->out);
  if (!terminal) r.err = FileText(files_->err);
  return r;
}

CliResult RunZorve(const std::vector<std::string>& args,
                   const CliOptions& options) {
  return ZorveProcess(args, options).Wait();  // within options.time_limit
}

std::vector<std::string> PeriodFlags(const std::string& envio) {
  return {"--tipo", "01", "--clase", "OBR", "--ano", "2026",
          "--mes",  "11", "--prd",   "01",  "--envio", envio};
}

}  // namespace zorve::testing
