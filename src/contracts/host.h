// Host: the few entry points through which the library reaches its host.
//
// ZORVE takes no arguments, so the library asks the host for everything it
// works with: the globals, this thread's tables, the service library, the
// progress display, the stop dialog and the clipboard. The host program
// provides `zorve_host` (the library imports it when it is loaded).
#pragma once

#include <string_view>

#include "contracts/globals.h"
#include "contracts/records.h"
#include "contracts/services.h"
#include "contracts/table.h"

namespace zorve {

class Host {
 public:
  virtual ~Host() = default;

  virtual Globals& GLO() = 0;

  // The calling thread's instance of a table (buffer included).
  virtual Table& table(TableId id) = 0;

  virtual Services& services() = 0;

  // Refreshes the progress display from GLO().TREG. Called very often; the
  // host keeps it cheap.
  virtual void RefreshDisplay() = 0;

  // Places text on the host's clipboard.
  virtual void SetClipboard(std::string_view text) = 0;

  // Shows the stop dialog with `message`; the operator ends the program or
  // continues. Returns only when they continue: a host that ends the
  // program unwinds the call (by an exception of its own) or exits.
  virtual void StopDialog(std::string_view message) = 0;
};

}  // namespace zorve

// Provided by the host program; the library resolves it when it is loaded.
extern "C" zorve::Host* zorve_host(void);
