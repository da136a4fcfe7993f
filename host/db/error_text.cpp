#include "host/db/error_text.h"

namespace zorve::host {

std::string ErrorText(const ErrorState& err) {
  std::string s = err.text.empty() ? std::string("unknown error") : err.text;
  if (!err.driver_text.empty() && err.driver_text != err.text)
    s.append(": ").append(err.driver_text);
  return s;
}

}  // namespace zorve::host
