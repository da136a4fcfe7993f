// TempDir: a fresh, private directory that is removed with everything in it
// when the object goes away; FileText: a file's bytes, to check what a test
// wrote or left.
#pragma once

#include <string>

namespace zorve::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `name` inside the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole of a file ("" when it cannot be read).
std::string FileText(const std::string& path);

}  // namespace zorve::testing
