#!/usr/bin/env bash
# Builds zorve, creates a SQLite database with `zorve init` and runs one
# generation on it with `zorve run`.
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
rm -f -- "$db"
"$zorve" init "$db"
# A new database holds no period yet: the run completes, generates nothing
# and its log says so, which is a logged problem (exit 6).
status=0
"$zorve" run "$db" --tipo NOM --clase MEN --ano 2026 --mes 01 --prd 01 --envio 01 || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 6 ]
