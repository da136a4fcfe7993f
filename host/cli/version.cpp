/*
 * Builds the version text from the version compiled into the program and from what the library
 * loader finds at the time of the call.
 */
#include "host/cli/version.h"

#include "host/runtime/library_loader.h"

// Set by the build from the project's version.
#ifndef ZORVE_VERSION
#define ZORVE_VERSION "unknown"
#endif

namespace zorve::cli {

std::string_view ProgramVersion() { return ZORVE_VERSION; }

std::string VersionText() {
  std::string text = "zorve " + std::string(ProgramVersion()) + "\n";
  const host::LibraryChoice lib = host::FindLibrary();
  // `lib.path` is used even when no file exists there: the message then gives it as the place that
  // was tried, worded by whether ZORVE_LIBRARY chose it.
  if (!lib.exists) {
    return text + "library: none found (" +
           (lib.found_by == "from ZORVE_LIBRARY"
                ? "ZORVE_LIBRARY names " + lib.path + ", which does not exist)"
                : "no libzorve.so beside the program, no " + lib.path +
                      "; ZORVE_LIBRARY can name it)");
  }
  const std::string version = host::LibraryVersion(lib.path);
  return text + "library: " + lib.path + " (" +
         (version.empty() ? "version unknown" : "version " + version) + ", " +
         lib.found_by + ")";
}

}  // namespace zorve::cli
