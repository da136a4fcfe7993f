#!/usr/bin/env bash
# Builds the Debian package of zorve (a Release build, stripped) and checks
# it: its contents list (dpkg -c), its dependencies (dpkg-shlibdeps), and
# the program run from the unpacked package without ZORVE_LIBRARY.
#
#   scripts/package.sh
#
# The build goes to build-package (ZORVE_BUILD_DIR overrides it), its
# output to build.log there (its tail is shown when it fails); the package
# is build-package/zorve_VERSION_ARCH.deb. Needs dpkg-dev and file
# (scripts/install-deps.sh test installs them).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZORVE_BUILD_DIR:-$root/build-package}"
mkdir -p "$build"
log="$build/build.log"

fail() {
  echo "$0: $*" >&2
  exit 1
}

echo "Building the package in $build (log: $log)"
rm -f "$build"/zorve_*.deb
if ! {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DZORVE_BUILD_TESTS=OFF -DZORVE_BUILD_BENCH=OFF &&
    cmake --build "$build" -j"${ZORVE_JOBS:-$(nproc)}" &&
    (cd "$build" && cpack -G DEB)
} >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  fail "building the package failed; the whole output is in $log"
fi
debs=("$build"/zorve_*.deb)
deb="${debs[0]}"
[[ -f "$deb" ]] || fail "cpack made no zorve_*.deb in $build"

# The contents: every installed piece in its place.
contents="$(dpkg -c "$deb")"
version="$(dpkg-deb -f "$deb" Version)"
major="${version%%.*}"
for path in ./usr/bin/zorve "./usr/lib/libzorve.so.$version" \
  "./usr/lib/libzorve.so.$major -> libzorve.so.$version" \
  ./usr/share/man/man1/zorve.1 ./usr/share/bash-completion/completions/zorve \
  ./usr/share/doc/zorve/README.md ./usr/share/doc/zorve/host.md \
  ./usr/include/zorve/contracts/host.h ./usr/lib/pkgconfig/zorve.pc \
  ./usr/lib/cmake/zorve/zorveConfig.cmake; do
  grep -qF -- " $path" <<<"$contents" || fail "$deb lacks $path"
done

# The dependencies that dpkg-shlibdeps found for the program.
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libc6 libstdc++6 libsqlite3-0 libpq5; do
  grep -q "\b$lib\b" <<<"$depends" || fail "$deb does not depend on $lib (Depends: $depends)"
done

# Unpacked, the program finds its library and runs the demo; nothing in it
# carries debug information.
unpacked="$(mktemp -d "${TMPDIR:-/tmp}/zorve-deb.XXXXXX")"
trap 'rm -rf -- "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for elf in "$unpacked/usr/bin/zorve" "$unpacked/usr/lib/libzorve.so.$version"; do
  if readelf -S "$elf" | grep -q '\.debug_info'; then fail "$elf is not stripped"; fi
done
zorve="$unpacked/usr/bin/zorve"
(
  cd "$unpacked"
  unset ZORVE_LIBRARY
  "$zorve" --version | grep -q "^library: $unpacked/usr/lib/libzorve.so.$major (version $version," ||
    fail "the unpacked zorve does not find its library: $("$zorve" --version)"
  "$zorve" demo demo.sqlite >/dev/null
  "$zorve" run demo.sqlite --tipo 01 --clase OBR --ano 2026 --mes 11 --prd 01 --envio 01 \
    --quiet >/dev/null || fail "the unpacked zorve's demo run failed"
)
echo "Package $deb: $(grep -c '' <<<"$contents") entries, Depends: $depends"
