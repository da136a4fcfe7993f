#!/usr/bin/env bash
# Runs a command under a throwaway PostgreSQL server.
#
#   scripts/with-postgres.sh COMMAND [ARGS...]
#
# Creates a cluster in a fresh temporary folder, starts it listening only on
# a Unix socket in that folder (no TCP), with trust authentication for that
# socket and nothing else, and runs COMMAND with ZORVE_TEST_PG set to a
# connection URI for the cluster's superuser. Afterwards, whatever COMMAND's
# outcome, the server is stopped and the folder removed. Exits with
# COMMAND's status.
#
# The server refuses to run as root, so when this script runs as root the
# cluster belongs to the unprivileged user "nobody" (override with
# ZORVE_PG_OS_USER). Binaries come from the newest /usr/lib/postgresql/*/bin
# unless ZORVE_PG_BIN names another folder.
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

bin="${ZORVE_PG_BIN:-}"
if [[ -z "$bin" ]]; then
  bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)"
fi
if [[ -z "$bin" || ! -x "$bin/initdb" || ! -x "$bin/pg_ctl" ]]; then
  echo "$0: no PostgreSQL server binaries found (install the postgresql package)" >&2
  exit 2
fi

# Commands that touch the cluster run as its owner.
as_owner=()
if [[ $(id -u) -eq 0 ]]; then
  owner="${ZORVE_PG_OS_USER:-nobody}"
  group="$(id -gn "$owner")"
  as_owner=(setpriv --reuid="$owner" --regid="$group" --clear-groups --)
fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/zorve-pg.XXXXXX")"
started=0
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [[ $started -eq 1 ]]; then
    "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 ||
      "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf -- "$dir"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [[ ${#as_owner[@]} -gt 0 ]]; then
  chown "$owner:$group" "$dir"
fi
chmod 700 "$dir"

superuser=zorve
"${as_owner[@]}" "$bin/initdb" -D "$dir/data" -U "$superuser" -E UTF8 \
  --locale=C --auth-local=trust --auth-host=reject --no-instructions \
  >"$dir/initdb.log" 2>&1 || {
  cat "$dir/initdb.log" >&2
  exit 1
}

# Only the local socket is accepted, and only it exists.
cat >"$dir/data/pg_hba.conf" <<'EOF'
local all all trust
EOF
cat >>"$dir/data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$dir'
unix_socket_permissions = 0700
port = 5432
max_connections = 200
fsync = off
synchronous_commit = off
full_page_writes = off
EOF

# The socket is the owner's only (0700): the caller is either that owner or
# root.
started=1
"${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
  start >/dev/null || {
  cat "$dir/server.log" >&2 || true
  exit 1
}

export ZORVE_TEST_PG="postgresql:///postgres?host=$dir&port=5432&user=$superuser"
set +e
"$@"
status=$?
set -e
exit "$status"
