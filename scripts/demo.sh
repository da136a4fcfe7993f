#!/usr/bin/env bash
# Builds zorve, creates the demo database (a SQLite file) with `zorve demo`
# and runs the generation of its period on it with `zorve run`.
#
#   scripts/demo.sh
#
# The build goes to build-demo (ZORVE_BUILD_DIR overrides it) and the
# database to demo.sqlite inside it, made anew on every call.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZORVE_BUILD_DIR:-$root/build-demo}"

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVE_BUILD_TESTS=OFF -DZORVE_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)"

zorve="$build/bin/zorve"
db="$build/demo.sqlite"
rm -f -- "$db" "$db-wal" "$db-shm"
# The demo plant (40 employees), then the generation of its period: a clean
# run that writes the bonuses of 35 of them (exit 0).
"$zorve" demo "$db"
echo
"$zorve" run "$db" --tipo 01 --clase OBR --ano 2026 --mes 11 --prd 01 --envio 01
