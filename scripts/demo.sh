#!/usr/bin/env bash
# Builds zorve, creates the demo database (a SQLite file) with `zorve demo`
# and runs the generation of its period on it with `zorve run`.
#
#   scripts/demo.sh
#
# Installs only what building and running the demo needs
# (scripts/install-deps.sh demo). The build goes to build-demo
# (ZORVE_BUILD_DIR overrides it), its output to build.log there (its tail
# is shown when it fails), and the database to demo.sqlite inside it, made
# anew on every call.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZORVE_BUILD_DIR:-$root/build-demo}"
mkdir -p "$build"
log="$build/build.log"

"$root/scripts/install-deps.sh" demo "$build/apt.log"

echo "Building zorve in $build (log: $log)"
if ! {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DZORVE_BUILD_TESTS=OFF -DZORVE_BUILD_BENCH=OFF &&
    cmake --build "$build" -j"${ZORVE_JOBS:-$(nproc)}"
} >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "$0: the build failed; the whole output is in $log" >&2
  exit 1
fi

zorve="$build/bin/zorve"
db="$build/demo.sqlite"
rm -f -- "$db" "$db-wal" "$db-shm"
# The demo plant (40 employees), then the generation of its period: a clean
# run that writes the bonuses of 35 of them (exit 0).
echo
"$zorve" demo "$db"
echo
"$zorve" run "$db" --tipo 01 --clase OBR --ano 2026 --mes 11 --prd 01 --envio 01
