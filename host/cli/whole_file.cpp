/*
 * Writes a file through a temporary neighbour that takes the final name only at the end. The order
 * is Open, then Write as often as needed, then Commit; Discard clears up what was not committed.
 */
#include "host/cli/whole_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zorve::cli {

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // One call may take only part of the text: if 4096 of 10000 bytes are written, the loop goes
    // on with the other 5904.
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

WholeFile::~WholeFile() { Discard(); }

void WholeFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool WholeFile::Open(const std::string& path, std::string& why) {
  Discard();
  path_ = path;
  temp_ = path + ".partial-XXXXXX";
  // mkstemp replaces the X's in place, so `temp_` then holds the real name.
  fd_ = ::mkstemp(temp_.data());  // mode 0600
  if (fd_ < 0) {
    why = "cannot write " + path + ": " + std::strerror(errno);
    temp_.clear();
    return false;
  }
  return true;
}

bool WholeFile::Write(std::string_view text) { return fd_ >= 0 && WriteAll(fd_, text); }

bool WholeFile::Commit(std::string& why) {
  // The data is flushed before the rename, so that after a crash the final name does not stand for
  // unwritten contents.
  const bool ok = fd_ >= 0 && ::fsync(fd_) == 0 && ::close(fd_) == 0;
  if (ok) fd_ = -1;
  if (!ok || std::rename(temp_.c_str(), path_.c_str()) != 0) {
    why = "cannot write " + path_ + ": " + std::strerror(errno);
    Discard();
    return false;
  }
  temp_.clear();
  return true;
}

}  // namespace zorve::cli
