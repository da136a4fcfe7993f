#!/usr/bin/env bash
# Installs the Debian packages that building and testing zorve need, when
# any is missing. Installing takes root (apt-get); without it the missing
# packages are named and the script fails.
set -euo pipefail

packages=(
  build-essential cmake
  libsqlite3-dev libpq-dev
  libcli11-dev libfmt-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql
  chromium
)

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

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
