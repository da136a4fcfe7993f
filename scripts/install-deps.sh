#!/usr/bin/env bash
# Installs the Debian packages that zorve needs, when any is missing.
#
#   scripts/install-deps.sh [demo|test] [LOG]
#
# demo (the default): what building the program and running the demo
# needs. test: that, and what the tests, the benchmark and the package
# need (GoogleTest, Google Benchmark, a PostgreSQL server, Chromium for
# the browser tests, the Debian packaging tools and lintian, pkg-config). Installing
# takes root (apt-get); without it the missing packages are named and the
# script fails. apt-get's output goes to LOG (default: a file in /tmp) and its
# tail is shown when it fails.
set -euo pipefail

demo_packages=(
  build-essential cmake
  libsqlite3-dev libpq-dev
  libcli11-dev libfmt-dev nlohmann-json3-dev libxxhash-dev libssl-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql
  chromium
  dpkg-dev file pkg-config lintian
)

what="${1:-demo}"
case "$what" in
  demo) packages=("${demo_packages[@]}") ;;
  test) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [demo|test] [LOG]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "$0: missing Debian packages: ${missing[*]}" >&2
  echo "$0: install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi

log="${2:-$(mktemp "${TMPDIR:-/tmp}/zorve-apt.XXXXXX.log")}"
echo "Installing ${missing[*]} (log: $log)"
export DEBIAN_FRONTEND=noninteractive
if ! { apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "$0: installing the packages failed; the whole output is in $log" >&2
  exit 1
fi
