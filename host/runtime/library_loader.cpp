#include "host/runtime/library_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

// The library's file name in an installation and its path from the
// program's folder (set by the build from the install layout).
#ifndef ZORVE_INSTALLED_LIBRARY
#define ZORVE_INSTALLED_LIBRARY "../lib/libzorve.so.0"
#endif

namespace zorve::host {

namespace {

// The loader's message for the last failure, and clears it.
std::string LoaderError() {
  const char* e = ::dlerror();
  return e != nullptr ? std::string(e) : std::string("unknown reason");
}

bool IsFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

std::unique_ptr<LoadedLibrary> LoadedLibrary::Load(const std::string& path,
                                                   std::string& error) {
  ::dlerror();  // drop any message left from before
  // RTLD_NOW: a symbol the program does not provide fails here, not mid-run.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // The loader's message begins with the path again, mostly.
    std::string reason = LoaderError();
    if (reason.compare(0, path.size() + 2, path + ": ") == 0)
      reason.erase(0, path.size() + 2);
    error = "cannot load the generation library " + path + ": " + reason;
    return nullptr;
  }
  ::dlerror();
  void* symbol = ::dlsym(handle, "ZORVE");
  if (symbol == nullptr) {
    error = "the generation library " + path + " has no ZORVE: " + LoaderError();
    ::dlclose(handle);
    return nullptr;
  }
  auto entry = reinterpret_cast<Entry>(symbol);
  return std::unique_ptr<LoadedLibrary>(new LoadedLibrary(handle, entry, path));
}

LibraryChoice FindLibrary() {
  const char* env = std::getenv("ZORVE_LIBRARY");
  if (env != nullptr && *env != '\0') {
    // A bare file name is left to the system's library search.
    const std::string_view path(env);
    return {env, "from ZORVE_LIBRARY", IsFile(path) || path.find('/') == path.npos};
  }
  std::error_code ec;
  const std::filesystem::path exe =
      std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {"libzorve.so", "beside the program", false};
  const std::filesystem::path beside = exe.parent_path() / "libzorve.so";
  if (IsFile(beside)) return {beside.string(), "beside the program", true};
  const std::filesystem::path installed =
      (exe.parent_path() / ZORVE_INSTALLED_LIBRARY).lexically_normal();
  return {installed.string(), "in the installed library folder", IsFile(installed)};
}

std::string DefaultLibraryPath() { return FindLibrary().path; }

std::string LibraryVersion(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::canonical(path, ec);
  if (ec) return "";
  const std::string name = file.filename().string();
  constexpr std::string_view kStem = "libzorve.so.";
  if (name.size() <= kStem.size() || name.compare(0, kStem.size(), kStem) != 0)
    return "";
  const std::string version = name.substr(kStem.size());
  for (char c : version) {
    if (!(c == '.' || (c >= '0' && c <= '9'))) return "";
  }
  return version;
}

}  // namespace zorve::host
