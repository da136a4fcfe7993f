// The generation procedure as the library's own code calls it: one run
// against the host that zorve_host() returns. ZORVE (export.cpp) is its only
// exported name.
#pragma once

namespace zorve {

// Runs one generation. Does nothing when no host is set.
void Generate();

}  // namespace zorve
