#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster for the tests.
#
#   pg-cluster.sh start   initialise and start it; prints its connection URL
#   pg-cluster.sh url     prints the URL of the running cluster
#   pg-cluster.sh stop    stops it and removes its folder
#
# The cluster lives in one folder, $QUILLMARK_PG_DIR (default
# ${TMPDIR:-/tmp}/quillmark-pg-UID): data directory, unix socket and log. It
# listens on no TCP port, only on that socket, and trusts local connections,
# so nothing outside this machine's users can reach it. The server never runs
# as root: under root it runs as the `postgres` system user of Debian's
# package (or a dedicated user created for it).
#
# `start` on a folder whose cluster already runs just prints the URL again;
# on a stale folder (a cluster that died) it starts afresh. A start that fails
# leaves nothing behind.
set -euo pipefail

pg_bin="${QUILLMARK_PG_BIN:-/usr/lib/postgresql/15/bin}"
dir="${QUILLMARK_PG_DIR:-${TMPDIR:-/tmp}/quillmark-pg-$(id -u)}"
data="$dir/data"
log="$dir/server.log"
# Socket-only clusters still name their socket after a port number.
port=5432
# A role with a password, so tests can check how a refused password is
# reported; every other local role is trusted.
password_role="quillmark_password_check"

die() {
  echo "pg-cluster: $*" >&2
  exit 1
}

usage() {
  echo "usage: $0 start|url|stop" >&2
  exit 2
}

# The user the server runs as, and how to run a command as that user.
as_server=()
server_user="$(id -un)"
if [[ "$(id -u)" == 0 ]]; then
  if id -u postgres >/dev/null 2>&1; then
    server_user=postgres
  else
    server_user=quillmark-pg
    if ! id -u "$server_user" >/dev/null 2>&1; then
      useradd --system --no-create-home --shell /usr/sbin/nologin "$server_user"
    fi
  fi
  as_server=(runuser -u "$server_user" --)
fi

run_server_tool() {
  # The server user may not be allowed into the caller's working folder.
  (cd / && "${as_server[@]}" "$@")
}

url() {
  printf 'postgresql:///postgres?host=%s&port=%s&user=postgres\n' "$dir" "$port"
}

has_server_process() {
  [[ -f "$data/PG_VERSION" ]] && run_server_tool "$pg_bin/pg_ctl" status -D "$data" >/dev/null 2>&1
}

# Running means accepting connections: a server process that died leaves
# its pid file, and may linger unreaped where nothing collects orphans.
is_running() {
  has_server_process && "$pg_bin/pg_isready" -q -h "$dir" -p "$port" -t 5
}

# True when the folder holds nothing but what this script puts there, so
# removing it cannot take anything else with it.
holds_only_cluster() {
  local entry
  for entry in "$dir"/* "$dir"/.[!.]*; do
    [[ -e "$entry" || -L "$entry" ]] || continue
    case "${entry##*/}" in
      data | server.log | initdb.log | ".s.PGSQL.$port" | ".s.PGSQL.$port.lock") ;;
      *) return 1 ;;
    esac
  done
}

remove_folder() {
  [[ -e "$dir" || -L "$dir" ]] || return 0
  [[ -L "$dir" ]] && die "$dir is a symbolic link; not touching it"
  holds_only_cluster || die "$dir holds other files than a cluster; not removing it"
  rm -rf -- "$dir"
}

check_folder_name() {
  # The folder goes into a URL and a socket path: keep it plain and short.
  [[ "$dir" == /* ]] || die "QUILLMARK_PG_DIR must be an absolute path: $dir"
  [[ "$dir" =~ ^[A-Za-z0-9/._-]+$ ]] ||
    die "QUILLMARK_PG_DIR may hold only letters, digits, '/', '.', '_' and '-': $dir"
  ((${#dir} <= 80)) || die "QUILLMARK_PG_DIR is too long for a socket path: $dir"
}

stop() {
  if has_server_process; then
    run_server_tool "$pg_bin/pg_ctl" stop -D "$data" -m fast -w -t 30 >/dev/null 2>&1 ||
      run_server_tool "$pg_bin/pg_ctl" stop -D "$data" -m immediate -w -t 10 >/dev/null 2>&1 ||
      true
  fi
  remove_folder
}

start() {
  [[ -x "$pg_bin/initdb" ]] || die "no PostgreSQL 15 at $pg_bin (Debian package postgresql-15)"
  check_folder_name
  if is_running; then
    url
    return 0
  fi
  # A folder left by a cluster that is gone, or an empty folder made for us.
  if [[ -e "$dir" || -L "$dir" ]]; then
    [[ -L "$dir" ]] && die "$dir is a symbolic link; not touching it"
    local owner
    owner="$(stat -c %U -- "$dir")"
    [[ "$owner" == "$(id -un)" || "$owner" == "$server_user" ]] ||
      die "$dir belongs to another user ($owner)"
    stop
  fi

  started=0
  cleanup_failed_start() {
    local rc=$?
    trap - EXIT
    if ((rc != 0)); then
      if [[ -f "$log" ]]; then
        echo "pg-cluster: the server log says:" >&2
        tail -n 20 "$log" >&2 || true
      fi
      if ((started)); then
        run_server_tool "$pg_bin/pg_ctl" stop -D "$data" -m immediate -w >/dev/null 2>&1 || true
      fi
      rm -rf -- "$dir"
    fi
    exit "$rc"
  }
  trap cleanup_failed_start EXIT

  mkdir -p -- "$(dirname -- "$dir")"
  mkdir -m 700 -- "$dir"
  if ((${#as_server[@]})); then
    chown "$server_user:" "$dir"
  fi
  chmod 755 "$dir"

  run_server_tool "$pg_bin/initdb" -D "$data" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=reject --no-sync >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; die "initdb failed"; }

  run_server_tool tee "$data/pg_hba.conf" >/dev/null <<EOF
# Unix socket only; no TCP connections are accepted at all.
local all $password_role scram-sha-256
local all all trust
EOF
  # Speed over durability: the cluster is thrown away after the tests.
  run_server_tool tee -a "$data/postgresql.conf" >/dev/null <<EOF
listen_addresses = ''
port = $port
unix_socket_directories = '$dir'
unix_socket_permissions = 0777
max_connections = 400
fsync = off
synchronous_commit = off
full_page_writes = off
log_min_messages = warning
log_min_error_statement = panic
EOF

  started=1
  run_server_tool "$pg_bin/pg_ctl" start -D "$data" -l "$log" -w -t 60 >/dev/null ||
    die "the server did not start"
  trap - EXIT
  url
}

[[ $# == 1 ]] || usage
case "$1" in
  start) start ;;
  stop) stop ;;
  url)
    is_running || die "no cluster is running in $dir"
    url
    ;;
  *) usage ;;
esac
