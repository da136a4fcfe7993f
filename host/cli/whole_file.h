// An output file written whole or not at all: the text goes to a temporary
// file next to it (readable by its owner only, as the database files are),
// which Commit flushes to disk and renames over the file. A WholeFile that
// is not committed removes its temporary file, so a failed write never
// leaves a half-written file or touches the old one.
#pragma once

#include <string>
#include <string_view>

namespace zorve::cli {

class WholeFile {
 public:
  WholeFile() = default;
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // False, with `why`, when the temporary file cannot be made.
  bool Open(const std::string& path, std::string& why);
  // Appends `text`; false on a write error (errno says which).
  bool Write(std::string_view text);
  // Puts the file in place; false, with `why` (the temporary file is then
  // removed).
  bool Commit(std::string& why);

 private:
  void Discard();

  std::string path_, temp_;
  int fd_ = -1;
};

// Writes all of `text` to `fd`, retrying interrupted writes; false on a
// write error (errno says which).
bool WriteAll(int fd, std::string_view text);

}  // namespace zorve::cli
