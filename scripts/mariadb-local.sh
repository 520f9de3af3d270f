#!/usr/bin/env bash
# A private MariaDB server for the tests and the demo: its own data directory,
# socket and pid file under the build tree, bound to 127.0.0.1 only.
#
#   scripts/mariadb-local.sh start  [DIR]   create once, start, make the accounts
#   scripts/mariadb-local.sh stop   [DIR]   shut down cleanly
#   scripts/mariadb-local.sh status [DIR]   exit 0 when it answers
#   scripts/mariadb-local.sh env    [DIR]   print the connection as shell exports
#
# The test account's password is generated at the first start and kept in
# DIR/test-password; it never enters the repository.
#
# VARNOTH_DB_BUFFER_POOL sets the InnoDB buffer pool (64M): the tests need
# little, bench_fetch wants its table (about 250 MiB) to fit, so bench.sh
# asks for 512M. VARNOTH_DB_NET_BUFFER sets the server's result buffer
# (net_buffer_length, 16K): it flushes a result set whenever the buffer
# fills, so a small one wakes the client every few hundred rows and the
# kernel's wake-ups bury the client's own cost; bench.sh asks for 1M. Both
# take effect when the server starts. VARNOTH_DB_MAX_CONNECTIONS sets
# max_connections (200). The server waits up to 120 s for a client's
# handshake (connect_timeout, 10 s by default): a loaded test machine's TLS
# handshake under the sanitizers has taken longer.
#
# VARNOTH_DB_LOWER_CASE_NAMES=1 creates the data directory with
# lower_case_table_names=1 (table names compared without case, as the
# application's SQL needs). The server refuses to change it later, so it is
# chosen once, kept in DIR/lower-case-table-names and used at every start; a
# directory made without it is not converted: the start fails and says so.
set -euo pipefail

cmd=${1:-}
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${2:-$root/build/mariadb}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
data=$dir/data
sock=$dir/mysqld.sock
pidf=$dir/mysqld.pid
log=$dir/error.log
portf=$dir/port
pwf=$dir/test-password
lcf=$dir/lower-case-table-names
test_user=varnoth_test
test_db=varnoth_test

run_as=()
[ "$(id -u)" -eq 0 ] && run_as=(--user=root)

admin() { mariadb-admin --no-defaults --protocol=socket -S "$sock" -uroot "$@"; }
sql() { mariadb --no-defaults --protocol=socket -S "$sock" -uroot "$@"; }

# A pid that is a running mariadbd: after a crash the pid may have been handed
# to an unrelated process, which must never be killed. An ended server that
# nobody has reaped yet (a zombie) is not running.
running() {
  kill -0 "$1" 2>/dev/null && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = mariadbd ] &&
    [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]
}
# Alive only when the pid file names a running server.
alive() {
  [ -f "$pidf" ] || return 1
  running "$(cat "$pidf")"
}

answers() { admin ping >/dev/null 2>&1; }

port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

pick_port() {
  local p=${VARNOTH_DB_PORT:-3307}
  for _ in $(seq 1 100); do
    port_free "$p" && { echo "$p"; return; }
    p=$((p + 1))
  done
  echo "mariadb-local: no free port found from ${VARNOTH_DB_PORT:-3307}" >&2
  return 1
}

lower_names=${VARNOTH_DB_LOWER_CASE_NAMES:-0}
case "$lower_names" in
  0|1) ;;
  *) echo "mariadb-local: VARNOTH_DB_LOWER_CASE_NAMES must be 0 or 1" >&2; exit 2 ;;
esac
max_conn=${VARNOTH_DB_MAX_CONNECTIONS:-200}
case "$max_conn" in
  ''|*[!0-9]*) echo "mariadb-local: VARNOTH_DB_MAX_CONNECTIONS must be a number" >&2; exit 2 ;;
esac

init_once() {
  if [ -d "$data/mysql" ]; then
    if [ "$lower_names" = 1 ] && [ "$(cat "$lcf" 2>/dev/null)" != 1 ]; then
      echo "mariadb-local: $data was created without lower_case_table_names=1;" \
        "stop the server and remove $dir to create it anew" >&2
      exit 1
    fi
    return
  fi
  rm -rf "$data"
  mkdir -p "$data"
  echo "mariadb-local: creating data directory $data (lower_case_table_names=$lower_names)"
  if ! mariadb-install-db --no-defaults --datadir="$data" --tmpdir="$dir" "${run_as[@]}" \
      --lower-case-table-names="$lower_names" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1; then
    cat "$dir/install.log" >&2
    exit 1
  fi
  echo "$lower_names" >"$lcf"
}

ensure_password() {
  [ -s "$pwf" ] && return
  (umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$pwf")
}

start() {
  if alive && answers; then
    echo "mariadb-local: already running on port $(cat "$portf")"
  else
    # A killed run leaves a pid and a socket behind; a dead pid means both are stale.
    if alive; then kill "$(cat "$pidf")" 2>/dev/null || true; sleep 1; fi
    rm -f "$pidf" "$sock" "$sock.lock"
    init_once
    # Directories made before the setting existed have no record: 0.
    local lower=0
    [ -f "$lcf" ] && lower=$(cat "$lcf")
    local port
    port=$(pick_port)
    echo "$port" >"$portf"
    : >"$log"
    nohup mariadbd --no-defaults --datadir="$data" "${run_as[@]}" \
      --bind-address=127.0.0.1 --port="$port" --socket="$sock" --pid-file="$pidf" --tmpdir="$dir" \
      --log-error="$log" --skip-name-resolve --innodb-buffer-pool-size="${VARNOTH_DB_BUFFER_POOL:-64M}" \
      --innodb-log-file-size=16M --max-connections="$max_conn" \
      --lower-case-table-names="$lower" --max-allowed-packet=64M \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      --net-buffer-length="${VARNOTH_DB_NET_BUFFER:-16K}" --connect-timeout=120 \
      >/dev/null 2>&1 </dev/null &
    local waited=0
    until answers; do
      if [ $waited -ge 600 ]; then
        echo "mariadb-local: server did not answer within 60 s; its error log:" >&2
        cat "$log" >&2
        exit 1
      fi
      sleep 0.1
      waited=$((waited + 1))
    done
    echo "mariadb-local: started on 127.0.0.1:$port"
    # Tests turn the general log on and leave it on; what it holds is read
    # within one run only. Each start empties both forms (off, as a server
    # starts), or they grow with every run and every query that reads the
    # table form, which scans it whole, grows slower with them.
    local general
    general=$(sql -N -e 'SELECT @@general_log_file')
    case "$general" in /*) ;; *) general=$data/$general ;; esac
    sql -e 'TRUNCATE TABLE mysql.general_log'
    [ ! -f "$general" ] || : >"$general"
  fi
  if [ "$lower_names" = 1 ] && [ "$(sql -N -e 'SELECT @@lower_case_table_names')" != 1 ]; then
    echo "mariadb-local: the server in $dir runs without lower_case_table_names=1;" \
      "stop it and remove $dir to create it anew" >&2
    exit 1
  fi
  ensure_password
  local pw
  pw=$(cat "$pwf")
  sql <<SQL
CREATE USER IF NOT EXISTS '$test_user'@'localhost';
CREATE USER IF NOT EXISTS '$test_user'@'127.0.0.1';
ALTER USER '$test_user'@'localhost' IDENTIFIED VIA mysql_native_password USING PASSWORD('$pw');
ALTER USER '$test_user'@'127.0.0.1' IDENTIFIED VIA mysql_native_password USING PASSWORD('$pw');
GRANT ALL PRIVILEGES ON *.* TO '$test_user'@'localhost' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$test_user'@'127.0.0.1' WITH GRANT OPTION;
DROP DATABASE IF EXISTS $test_db;
CREATE DATABASE $test_db;
FLUSH PRIVILEGES;
SQL
}

stop() {
  # The pid is read first: the server removes its pid file while it shuts
  # down, well before the process is gone.
  local pid=""
  [ -f "$pidf" ] && pid=$(cat "$pidf")
  if answers; then
    admin shutdown >/dev/null 2>&1 || true
  fi
  if [ -n "$pid" ] && running "$pid"; then
    for _ in $(seq 1 300); do
      running "$pid" || break
      sleep 0.1
    done
    if running "$pid"; then
      kill -9 "$pid" 2>/dev/null || true
      # A killed server still frees its memory before it is gone.
      for _ in $(seq 1 100); do
        running "$pid" || break
        sleep 0.1
      done
    fi
  fi
  # The first thread turns zombie while the others still end; the port
  # closes with the last of them.
  local port
  port=$(cat "$portf" 2>/dev/null || true)
  if [ -n "$port" ]; then
    for _ in $(seq 1 100); do
      port_free "$port" && break
      sleep 0.1
    done
  fi
  rm -f "$pidf" "$sock" "$sock.lock"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  status)
    if answers; then echo "mariadb-local: running on port $(cat "$portf")"; else echo "mariadb-local: not running"; exit 1; fi ;;
  env)
    answers || { echo "mariadb-local: not running" >&2; exit 1; }
    echo "export VARNOTH_TEST_DB_HOST=127.0.0.1"
    echo "export VARNOTH_TEST_DB_PORT=$(cat "$portf")"
    echo "export VARNOTH_TEST_DB_USER=$test_user"
    echo "export VARNOTH_TEST_DB_PASSWORD=$(cat "$pwf")"
    echo "export VARNOTH_TEST_DB_SOCKET=$sock"
    echo "export VARNOTH_TEST_DB_NAME=$test_db"
    ;;
  *) echo "usage: $0 start|stop|status|env [DIR]" >&2; exit 2 ;;
esac
