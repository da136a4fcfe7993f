#include "host/db/error_text.h"

#include <string_view>

namespace zorve::host {

std::string ErrorText(const ErrorState& err) {
  const std::string text = err.text.empty() ? std::string("unknown error") : err.text;
  const std::string_view driver = err.driver_text;
  // A text that a caller made of another's ErrorText holds the driver's
  // message already.
  if (driver.empty() || text.find(driver) != std::string::npos) return text;
  // The driver's message often begins with the text itself ("unable to open
  // database file: plant.db"); then it alone says both.
  if (driver.substr(0, text.size()) == text) return err.driver_text;
  return text + ": " + err.driver_text;
}

}  // namespace zorve::host
