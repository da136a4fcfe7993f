// Loading the generation library (libzorve.so) and finding its entry ZORVE.
//
// The library resolves zorve_host() against the program that loads it, so
// the program must export that symbol (the zorve executable does).
#pragma once

#include <memory>
#include <string>

namespace zorve::host {

class LoadedLibrary {
 public:
  using Entry = void (*)();

  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // Loads the library at `path`. Null on failure, with `error` set to one
  // line naming the path and the loader's reason.
  static std::unique_ptr<LoadedLibrary> Load(const std::string& path,
                                             std::string& error);

  // The exported procedure ZORVE.
  Entry entry() const { return entry_; }
  const std::string& path() const { return path_; }

 private:
  LoadedLibrary(void* handle, Entry entry, std::string path)
      : handle_(handle), entry_(entry), path_(std::move(path)) {}

  void* handle_;
  Entry entry_;
  std::string path_;
};

// Where the library is looked for: the path in the environment variable
// ZORVE_LIBRARY when it is set and not empty, else libzorve.so in the folder
// of the running program.
std::string DefaultLibraryPath();

}  // namespace zorve::host
