#include "support/cli_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/temp_dir.h"

namespace zorve::testing {

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

CliResult RunZorve(const std::vector<std::string>& args, std::string_view input) {
  TempDir dir;
  const std::string in_path = dir.File("in");
  const std::string out_path = dir.File("out");
  const std::string err_path = dir.File("err");
  std::ofstream(in_path, std::ios::binary) << input;
  std::vector<std::string> argv_text = {ZORVE_CLI_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  CliResult r;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "cannot run " << ZORVE_CLI_PATH;
    return r;
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = FileText(out_path);
  r.err = FileText(err_path);
  return r;
}

std::string QueryText(host::Connection& db, std::string_view sql) {
  ErrorState err;
  std::unique_ptr<host::Statement> stmt = db.Prepare(sql, err);
  if (!stmt || !stmt->Run({}, err) || !stmt->Step(err)) {
    ADD_FAILURE() << "query gave no row: " << sql << "\n  " << err.text << " "
                  << err.driver_text;
    return {};
  }
  const host::Value v = stmt->Column(0);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  char buf[32];
  std::to_chars_result r{};
  if (const auto* d = std::get_if<double>(&v)) {
    r = std::to_chars(buf, buf + sizeof buf, *d);
  } else if (const auto* w = std::get_if<std::int64_t>(&v)) {
    r = std::to_chars(buf, buf + sizeof buf, *w);
  } else {
    return "NULL";
  }
  return std::string(buf, r.ptr);
}

}  // namespace zorve::testing
