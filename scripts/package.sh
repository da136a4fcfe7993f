#!/usr/bin/env bash
# Builds the Debian packages of zorve (a Release build, stripped) and checks
# them: what each holds and does not (dpkg -c), their dependencies
# (dpkg-shlibdeps, and on each other), lintian (no error, no warning), and
# the program run from the unpacked packages without ZORVE_LIBRARY.
#
#   scripts/package.sh
#
# The build goes to build-package (ZORVE_BUILD_DIR overrides it), its
# output to build.log there (its tail is shown when it fails); the packages
# are build-package/zorve_VERSION_ARCH.deb (the program),
# libzorveMAJOR_VERSION_ARCH.deb (the generation library) and
# libzorve-dev_VERSION_ARCH.deb (for writing another host). Needs dpkg-dev,
# file and lintian (scripts/install-deps.sh test installs them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZORVE_BUILD_DIR:-$root/build-package}"
mkdir -p "$build"
log="$build/build.log"

fail() {
  echo "$0: $*" >&2
  exit 1
}

echo "Building the packages in $build (log: $log)"
rm -f "$build"/*.deb
if ! {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DZORVE_BUILD_TESTS=OFF -DZORVE_BUILD_BENCH=OFF &&
    cmake --build "$build" -j"${ZORVE_JOBS:-$(nproc)}" &&
    (cd "$build" && cpack -G DEB)
} >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  fail "building the packages failed; the whole output is in $log"
fi
debs=("$build"/zorve_*.deb)
deb="${debs[0]}"
[[ -f "$deb" ]] || fail "cpack made no zorve_*.deb in $build"
version="$(dpkg-deb -f "$deb" Version)"
major="${version%%.*}"
arch="$(dpkg-deb -f "$deb" Architecture)"
lib_deb="$build/libzorve${major}_${version}_${arch}.deb"
dev_deb="$build/libzorve-dev_${version}_${arch}.deb"
for d in "$lib_deb" "$dev_deb"; do [[ -f "$d" ]] || fail "cpack made no $d"; done

# What each package holds, and what it must leave to the others.
# has DEB PATH...: every PATH is in DEB; lacks DEB PATTERN...: no entry of
# DEB matches a PATTERN (grep -E).
has() {
  local d="$1" contents
  shift
  contents="$(dpkg -c "$d")"
  for path in "$@"; do
    grep -qF -- " $path" <<<"$contents" || fail "$d lacks $path"
  done
}
lacks() {
  local d="$1" contents
  shift
  contents="$(dpkg -c "$d")"
  for pattern in "$@"; do
    if grep -qE -- "$pattern" <<<"$contents"; then fail "$d holds $(grep -E -- "$pattern" <<<"$contents" | head -n 1)"; fi
  done
}
has "$deb" ./usr/bin/zorve ./usr/share/man/man1/zorve.1.gz \
  ./usr/share/bash-completion/completions/zorve ./usr/share/doc/zorve/README.md \
  ./usr/share/doc/zorve/host.md ./usr/share/doc/zorve/copyright ./usr/share/doc/zorve/changelog.gz
lacks "$deb" ' \./usr/include' ' \./usr/lib/' 'pkgconfig' '\.so' ' \./usr/share/man/man1/zorve\.1$'
has "$lib_deb" "./usr/lib/libzorve.so.$version" "./usr/lib/libzorve.so.$major -> libzorve.so.$version" \
  "./usr/share/lintian/overrides/libzorve$major" \
  "./usr/share/doc/libzorve$major/copyright" "./usr/share/doc/libzorve$major/changelog.gz"
lacks "$lib_deb" ' \./usr/bin' ' \./usr/include' 'pkgconfig' 'cmake' 'libzorve\.so$' ' \./usr/share/man'
has "$dev_deb" ./usr/include/zorve/contracts/host.h ./usr/share/pkgconfig/zorve.pc \
  ./usr/lib/cmake/zorve/zorveConfig.cmake ./usr/lib/cmake/zorve/zorveConfigVersion.cmake \
  ./usr/share/doc/libzorve-dev/copyright ./usr/share/doc/libzorve-dev/changelog.gz
lacks "$dev_deb" ' \./usr/bin' '\.so' ' \./usr/share/man' 'README'

# The ldconfig trigger, not maintainer scripts, and the shlibs file.
control="$(dpkg-deb -I "$lib_deb")"
grep -q ' triggers ' <<<"$control" || fail "$lib_deb has no triggers file"
if grep -qE ' (postinst|postrm) ' <<<"$control"; then fail "$lib_deb has maintainer scripts"; fi
[[ "$(dpkg-deb --ctrl-tarfile "$lib_deb" | tar -xO ./triggers)" == "activate-noawait ldconfig" ]] ||
  fail "$lib_deb: its trigger is not ldconfig's"
[[ "$(dpkg-deb --ctrl-tarfile "$lib_deb" | tar -xO ./shlibs)" == "libzorve $major libzorve$major (>= $version)" ]] ||
  fail "$lib_deb: unexpected shlibs file"
[[ "$(dpkg-deb --ctrl-tarfile "$lib_deb" | tar -xO ./symbols)" == "libzorve.so.$major libzorve$major #MINVER#
* Build-Depends-Package: libzorve-dev
 ZORVE@Base 0.1.0" ]] || fail "$lib_deb: unexpected symbols file"

# The dependencies that dpkg-shlibdeps found, and on the library's package.
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libc6 libstdc++6 libsqlite3-0 libpq5 "libzorve$major (= $version)"; do
  grep -qF "$lib" <<<"$depends" || fail "$deb does not depend on $lib (Depends: $depends)"
done
grep -qF "libzorve$major (= $version)" <<<"$(dpkg-deb -f "$dev_deb" Depends)" ||
  fail "$dev_deb does not depend on libzorve$major (= $version)"
for d in "$deb" "$lib_deb" "$dev_deb"; do
  maintainer="$(dpkg-deb -f "$d" Maintainer)"
  [[ "$maintainer" == *@* && "$maintainer" != *localhost* ]] || fail "$d: Maintainer $maintainer"
  if dpkg-deb -f "$d" Description | grep -q '^ *;'; then fail "$d: a stray ';' in its Description"; fi
done

# Debian's checks: no error and no warning (one tag, which does not apply,
# is overridden: cmake/debian/library.lintian-overrides.in says why), and
# of the informational tags none of those the build takes care of.
if ! lintian_out="$(lintian --fail-on error,warning --pedantic "$deb" "$lib_deb" "$dev_deb" 2>&1)"; then
  printf '%s\n' "$lintian_out" >&2
  fail "lintian finds errors or warnings in the packages"
fi
grep -E '^[EWP]:' <<<"$lintian_out" >&2 && fail "lintian finds problems in the packages"
info="$(lintian --pedantic -I "$deb" "$lib_deb" "$dev_deb" 2>&1 || true)"
if grep -E '^I: .*(hardening-no|binary-has-unneeded-section|no-symbols-control-file|spelling-error-in-binary)' <<<"$info" >&2; then
  fail "lintian finds what the build should have taken care of"
fi

# Unpacked, the program finds its library and runs the demo; nothing in it
# carries debug information.
unpacked="$(mktemp -d "${TMPDIR:-/tmp}/zorve-deb.XXXXXX")"
trap 'rm -rf -- "$unpacked"' EXIT
for d in "$deb" "$lib_deb" "$dev_deb"; do dpkg-deb -x "$d" "$unpacked"; done
# Hardened: relocations read-only and bound at start, the C library's
# checked calls, no compiler version strings.
for elf in "$unpacked/usr/bin/zorve" "$unpacked/usr/lib/libzorve.so.$version"; do
  # (Read whole first: grep -q ends a pipe early, which pipefail counts.)
  sections="$(readelf -SW "$elf")" segments="$(readelf -lW "$elf")"
  dynamic="$(readelf -dW "$elf")" symbols="$(readelf -W --dyn-syms "$elf")"
  if grep -q '\.debug_info' <<<"$sections"; then fail "$elf is not stripped"; fi
  if grep -q '\.comment' <<<"$sections"; then fail "$elf has a .comment section"; fi
  grep -q 'GNU_RELRO' <<<"$segments" || fail "$elf has no RELRO segment"
  grep -qE 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || fail "$elf is not bound now"
  grep -q '__[a-z_]*_chk' <<<"$symbols" || fail "$elf calls no checked function"
done
# pkg-config's paths are plain and it leaves the language version to the host.
pc="$(cat "$unpacked/usr/share/pkgconfig/zorve.pc")"
grep -qx 'prefix=/usr' <<<"$pc" || fail "zorve.pc: its prefix is not /usr"
if grep -qE '\.\./|-std=' <<<"$pc"; then fail "zorve.pc: $(grep -E '\.\./|-std=' <<<"$pc")"; fi
zcat "$unpacked/usr/share/man/man1/zorve.1.gz" | grep -q '^\.SH EXIT STATUS' ||
  fail "the man page has no EXIT STATUS"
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
for d in "$deb" "$lib_deb" "$dev_deb"; do
  echo "Package $d: $(dpkg -c "$d" | grep -c ''), Depends: $(dpkg-deb -f "$d" Depends)"
done
echo "lintian: no error, no warning"
