// Reading one Value as the kind a caller expects, for results of the
// host's own queries.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "host/db/connection.h"

namespace zorve::host {

// A number (real or whole) as a real; 0 for NULL or text.
inline double RealOf(const Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  return 0;
}

// A number as a whole number (a real cut toward zero); 0 for NULL or text.
inline std::int64_t IntOf(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  return static_cast<std::int64_t>(RealOf(v));
}

// Text as it is; empty for NULL or a number.
inline std::string TextOf(const Value& v) {
  const auto* s = std::get_if<std::string>(&v);
  return s ? *s : std::string();
}

}  // namespace zorve::host
