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

// Where the library is found, and which rule found it.
struct LibraryChoice {
  std::string path;
  // "from ZORVE_LIBRARY", "beside the program" or "in the installed library
  // folder".
  std::string found_by;
  bool exists = false;  // a file is there (ZORVE_LIBRARY is taken as given)
};

// The library search, first match wins:
//  1. the path in the environment variable ZORVE_LIBRARY, when it is set and
//     not empty (used as given, whether or not a file is there);
//  2. libzorve.so in the folder of the running program (a build folder);
//  3. libzorve.so.MAJOR in the installed library folder, found from the
//     program's folder the way the installation lays them out (bin/ and
//     lib/ side by side: the same place as the program's RPATH).
// When neither 2 nor 3 has a file, the choice is 3 with `exists` false.
LibraryChoice FindLibrary();

// FindLibrary's path.
std::string DefaultLibraryPath();

// The version of the library file at `path`, read from the name of the file
// it resolves to (libzorve.so.1.2.3 after following links); empty when the
// name carries none.
std::string LibraryVersion(const std::string& path);

}  // namespace zorve::host
