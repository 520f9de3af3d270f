#!/usr/bin/env bash
# ./run.sh stops both the server and the demo database when it gets SIGTERM
# or SIGINT: afterwards neither process is left and all three ports are closed.
#   tests/scripts/run-signals-test.sh <varnoth-datasnap> <varnoth-passform>
# The programs of the build under test are used as they are (nothing is
# built); the demo database lives in a scratch folder beside them.
set -euo pipefail
set -m  # run.sh in a job of its own, so it does not start with SIGINT ignored
root=$(cd "$(dirname "$0")/../.." && pwd)
server_program=${1:?usage: $0 <varnoth-datasnap> <varnoth-passform>}
passform_program=${2:?usage: $0 <varnoth-datasnap> <varnoth-passform>}

scratch=$(mktemp -d "$(dirname "$server_program")/run-signals.XXXXXX")
leftovers() {
  [ -n "${run_pid:-}" ] && kill -TERM "$run_pid" 2>/dev/null || true
  [ -n "${server_pid:-}" ] && kill -KILL "$server_pid" 2>/dev/null || true
  [ -d "$scratch/db" ] && "$root/scripts/mariadb-local.sh" stop "$scratch/db" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap leftovers EXIT
fail() { echo "run-signals: $*"; echo "--- run.sh's output:"; cat "$scratch/run.log" 2>/dev/null; exit 1; }

# Ports of this process's own, under the lock files the test programs use.
mkdir -p /tmp/varnoth-ports
# reserve_port VAR: the lock stays held by this shell until it ends.
reserve_port() {
  local p fd
  for _ in $(seq 1 1000); do
    p=$((20000 + RANDOM % 12000))
    exec {fd}>"/tmp/varnoth-ports/$p"
    if flock -n "$fd" && ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      printf -v "$1" '%s' "$p"
      return
    fi
    exec {fd}>&-
  done
  fail "no free port"
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Ended, or ended and not yet reaped by whoever adopted it.
gone() { ! kill -0 "$1" 2>/dev/null || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }

# The programs as hard links (or copies), so that the files beside them are
# the scratch folder's.
mkdir -p "$scratch/server"
for program in "$server_program" "$passform_program"; do
  ln "$program" "$scratch/server/" 2>/dev/null || cp "$program" "$scratch/server/"
done
"$root/scripts/secrets-init.sh" "$scratch/server" >/dev/null

for sig in TERM INT; do
  reserve_port tcp; reserve_port http
  sed -i -e '/^TCP=/d' -e '/^HTTP=/d' "$scratch/server/varnoth-datasnap.ini"
  sed -i "/^\[Ports\]/a TCP=$tcp\nHTTP=$http" "$scratch/server/varnoth-datasnap.ini"

  VARNOTH_RUN_PROGRAMS=$scratch/server VARNOTH_RUN_DEMO_DB=$scratch/db VARNOTH_DB_PORT=3380 \
    "$root/run.sh" >"$scratch/run.log" 2>&1 </dev/null &
  run_pid=$!
  for _ in $(seq 1 1200); do
    listening "$http" && listening "$tcp" && break
    gone "$run_pid" && fail "run.sh ended before the server listened"
    sleep 0.1
  done
  listening "$http" || fail "the server did not listen within 120 s"
  server_pid=$(pgrep -P "$run_pid" -f varnoth-datasnap || true)
  [ -n "$server_pid" ] || fail "no server process under run.sh"
  db_pid=$(cat "$scratch/db/mysqld.pid")
  db_port=$(cat "$scratch/db/port")
  listening "$db_port" || fail "the demo database does not listen"

  kill -"$sig" "$run_pid"
  for _ in $(seq 1 600); do gone "$run_pid" && break; sleep 0.1; done
  gone "$run_pid" || fail "SIG$sig: run.sh still runs after 60 s"
  wait "$run_pid" || true
  gone "$server_pid" || fail "SIG$sig: the server still runs"
  gone "$db_pid" || fail "SIG$sig: the database still runs"
  for port in "$tcp" "$http" "$db_port"; do
    listening "$port" && fail "SIG$sig: port $port still open"
  done
  run_pid= server_pid=
  echo "run-signals: SIG$sig stopped the server and the database"
done
