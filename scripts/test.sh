#!/usr/bin/env bash
# Builds zorve and runs every test with ctest, then builds it again with
# AddressSanitizer and UndefinedBehaviorSanitizer (-DZORVE_SANITIZE=ON) in a
# separate folder and runs every test there too; then builds and checks the
# Debian package (scripts/package.sh).
#
#   scripts/test.sh
#
# Installs what building, testing and packaging need
# (scripts/install-deps.sh test). The builds go to build-test,
# build-test-sanitize and build-package in the repository (in
# ZORVE_BUILD_ROOT instead when it is set). Each build's output goes to
# build.log in its folder and each test run's to test.log; what is shown is
# ctest's summary, and the tail of the log when something fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
builds="${ZORVE_BUILD_ROOT:-$root}"
jobs="${ZORVE_JOBS:-$(nproc)}"

mkdir -p "$builds/build-test"
"$root/scripts/install-deps.sh" test "$builds/build-test/apt.log"

# Configures, builds and tests one build folder; further arguments go to
# cmake.
build_and_test() {
  local dir="$1"
  shift
  mkdir -p "$dir"
  echo "Building $dir (log: $dir/build.log)"
  if ! {
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug "$@" &&
      cmake --build "$dir" -j"$jobs"
  } >"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/build.log" >&2
    echo "$0: the build failed; the whole output is in $dir/build.log" >&2
    exit 1
  fi
  echo "Testing $dir (log: $dir/test.log)"
  # The PostgreSQL tests run against a throwaway server started for them.
  local status=0
  "$root/scripts/with-postgres.sh" ctest --test-dir "$dir" --output-on-failure \
    --output-junit "$dir/tests.xml" -j"$jobs" >"$dir/test.log" 2>&1 || status=$?
  if [[ $status -ne 0 ]]; then
    # What failed, in detail: the log up to ctest's summary.
    grep -v '^ *[0-9]*/[0-9]* Test *#.* Passed' "$dir/test.log" | tail -n 80 >&2
    echo "$0: tests failed in $dir; the whole output is in $dir/test.log" >&2
    exit "$status"
  fi
  # ctest's closing lines: "100% tests passed, 0 tests failed out of N" and
  # the time taken.
  sed -n '/% tests passed, /,$p' "$dir/test.log" | grep -v '^$' |
    grep -v -e ' (Skipped)$' -e '^The following tests did not run:$'
  skip_reasons "$dir"
}

# Each test that ctest skipped, with the reason the test gave (its
# GTEST_SKIP message, kept in the JUnit file; ctest's summary leaves it out).
skip_reasons() {
  awk '
    /<testcase name="/ { name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name) }
    /<skipped / { skipped = name }
    reason == 1 { gsub(/&apos;/, "\047"); gsub(/&quot;/, "\""); gsub(/&lt;/, "<");
                  gsub(/&gt;/, ">"); gsub(/&amp;/, "\\&");
                  if (!told++) print "Skipped, each with its reason:";
                  print "  " skipped ": " $0;
                  reason = 0; skipped = "" }
    skipped != "" && /: Skipped$/ { reason = 1 }
  ' "$1/tests.xml"
}

build_and_test "$builds/build-test"
build_and_test "$builds/build-test-sanitize" -DZORVE_SANITIZE=ON
ZORVE_BUILD_DIR="$builds/build-package" "$root/scripts/package.sh"
echo "All tests passed, plain and under the sanitizers; the package is checked."
