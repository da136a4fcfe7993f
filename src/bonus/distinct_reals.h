// The test for two distinct reals used when merging composite factors.
#pragma once

#include <algorithm>
#include <cmath>

namespace zorve {

// Relative tolerance below which two factors count as equal.
inline constexpr double kDistinctTolerance = 1e-9;

// True when `a` and `b` differ by more than kDistinctTolerance times the
// larger of their magnitudes (or than kDistinctTolerance itself, for values
// below 1), so that factors that differ only by the rounding of their
// arithmetic are not told apart.
inline bool RealsDistinct(double a, double b) {
  const double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
  return std::fabs(a - b) > kDistinctTolerance * scale;
}

}  // namespace zorve
