#!/usr/bin/env bash
# Builds zorve and runs every test with ctest, then builds it again with
# AddressSanitizer and UndefinedBehaviorSanitizer (-DZORVE_SANITIZE=ON) in a
# separate folder and runs every test there too.
#
#   scripts/test.sh
#
# The builds go to build-test and build-test-sanitize in the repository (in
# ZORVE_BUILD_ROOT instead when it is set).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
builds="${ZORVE_BUILD_ROOT:-$root}"
jobs="$(nproc)"

"$root/scripts/install-deps.sh"

# Configures, builds and tests one build folder; further arguments go to
# cmake.
build_and_test() {
  local dir="$1"
  shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug "$@"
  cmake --build "$dir" -j"$jobs"
  # The PostgreSQL tests run against a throwaway server started for them.
  "$root/scripts/with-postgres.sh" ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

build_and_test "$builds/build-test"
build_and_test "$builds/build-test-sanitize" -DZORVE_SANITIZE=ON
