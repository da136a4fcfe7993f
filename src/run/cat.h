// Cat: joins the pieces of a log line or a statement, in order.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zorve {

inline std::string Cat(std::initializer_list<std::string_view> pieces) {
  std::size_t n = 0;
  for (std::string_view p : pieces) n += p.size();
  std::string out;
  out.reserve(n);
  for (std::string_view p : pieces) out.append(p);
  return out;
}

}  // namespace zorve
