// The bytes by which a value goes into a digest, the same for both engines:
// a kind byte, then its bytes (a text with its length first, so that no
// two rows of different columns hash alike). An integral number goes in as
// the same number stored as a real, so that the engine's choice of type
// does not count, and -0 as 0. Digests kept in databases depend on these
// bytes: they never change (a new form is a new digest version).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>

#include "host/db/connection.h"

namespace zorve::host {

// Calls `add(const void* data, std::size_t size)` with the bytes of `v`.
template <class Add>
void AddValueBytes(Add&& add, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        unsigned char kind = 0;
        if constexpr (std::is_same_v<T, std::string>) {
          kind = 1;
          const std::uint64_t size = x.size();
          add(&kind, 1);
          add(&size, sizeof size);
          add(x.data(), x.size());
        } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::int64_t>) {
          kind = 2;
          const double d = x == 0 ? 0.0 : static_cast<double>(x);
          std::uint64_t bits = 0;
          std::memcpy(&bits, &d, sizeof bits);
          add(&kind, 1);
          add(&bits, sizeof bits);
        } else {
          add(&kind, 1);
        }
      },
      v);
}

}  // namespace zorve::host
