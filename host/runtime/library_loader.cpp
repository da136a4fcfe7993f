#include "host/runtime/library_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zorve::host {

namespace {

// The loader's message for the last failure, and clears it.
std::string LoaderError() {
  const char* e = ::dlerror();
  return e != nullptr ? std::string(e) : std::string("unknown reason");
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
    error = "cannot load the generation library " + path + ": " + LoaderError();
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

std::string DefaultLibraryPath() {
  const char* env = std::getenv("ZORVE_LIBRARY");
  if (env != nullptr && *env != '\0') return env;
  std::error_code ec;
  const std::filesystem::path exe =
      std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libzorve.so";
  return (exe.parent_path() / "libzorve.so").string();
}

}  // namespace zorve::host
