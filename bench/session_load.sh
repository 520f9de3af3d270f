#!/usr/bin/env bash
# Session load: starts a MariaDB of its own (lower_case_table_names=1, 1,200
# connections, port VARNOTH_DB_PORT+3, directory build/release/session-load-db),
# loads the demo schema with password forms made from a fresh deployment
# file, writes db.ini beside the program, starts the program on free loopback
# ports and runs session-load: 1, 16, 100 and 1,000 concurrent TCP sessions
# that log in and fetch the six datasets, against the same statements sent
# through the reference client. Everything it starts it stops.
#   bench/session_load.sh [path of varnoth-datasnap]   (default: the Release build in build/release)
# LEVELS (1,16,100,1000), ROUNDS (3) and SECONDS_PER_RUN (3) change the run.
set -euo pipefail
cd "$(dirname "$0")/.."

program=${1:-}
# bench.sh passes its own Release tree (VARNOTH_BENCH_BUILD), already configured.
build=${VARNOTH_BENCH_BUILD:-build/release}
[ -n "${VARNOTH_BENCH_BUILD:-}" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOTH_BENCH=ON -DVARNOTH_TESTS=ON >/dev/null
cmake --build "$build" --target varnoth-datasnap varnoth-passform session-load >/dev/null
[ -n "$program" ] || program=$build/server/varnoth-datasnap
bench=$build/bench/session-load
# A thousand sessions need as many descriptors in the server (it raises its
# own limit too) and in the client.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

source bench/datasnap_server.sh
db_dir=$build/session-load-db
trap 'cleanup; scripts/mariadb-local.sh stop "$db_dir" >/dev/null 2>&1 || true' EXIT
# The server opens one database connection per session and the reference
# as many; both must fit at 1,000 sessions.
VARNOTH_DB_PORT=$((${VARNOTH_DB_PORT:-3307} + 3)) VARNOTH_DB_LOWER_CASE_NAMES=1 VARNOTH_DB_MAX_CONNECTIONS=1200 \
  scripts/mariadb-local.sh start "$db_dir" >/dev/null
eval "$(scripts/mariadb-local.sh env "$db_dir")"

start_server

# Fresh passwords each run: the deployment file (and so the stored forms) is
# new each run too.
random_password() { head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12; }
stored_form() { "$build/server/varnoth-passform" "$work/varnoth-datasnap.ini" | sed -n 's/^stored //p'; }
export SESSION_LOAD_PASSWORD=$(random_password)
demo_stored=$(stored_form <<<"$SESSION_LOAD_PASSWORD")
other_stored=$(random_password | stored_form)

global_db=varnoth_load_global
entity_db=varnoth_load_entity
root_sql() { mariadb --no-defaults --protocol=socket -S "$VARNOTH_TEST_DB_SOCKET" -uroot "$@"; }
root_sql -e "DROP DATABASE IF EXISTS $global_db; DROP DATABASE IF EXISTS $entity_db"
sed -e "s|@GLOBAL_DB@|$global_db|g" -e "s|@ENTITY_DB@|$entity_db|g" \
  -e "s|@DEMO_FORM@|$demo_stored|g" -e "s|@OTHER_FORM@|$other_stored|g" scripts/demo-schema.sql | root_sql

# The program reads db.ini beside itself at every login.
(umask 077; cat >"$work/db.ini" <<INI
[DatabaseConnection]
Provider=MySQL
Server=$VARNOTH_TEST_DB_HOST
User=$VARNOTH_TEST_DB_USER
Password=$VARNOTH_TEST_DB_PASSWORD
Port=$VARNOTH_TEST_DB_PORT

[GlobalDatabase]
Database=$global_db
INI
)

# The demo user in company 1 (the fixed ids of scripts/demo-schema.sql).
status=0
"$bench" --deployment="$work/varnoth-datasnap.ini" --port="$tcp_port" --server-pid="$server_pid" \
  --global-db="$global_db" --entity-db="$entity_db" \
  --entity=ent0000001 --company=cmp0000001 --user=demo \
  --user-id=usr00demo1 --contact-id=cnt01demo1 \
  --levels="${LEVELS:-1,16,100,1000}" --rounds="${ROUNDS:-3}" --seconds="${SECONDS_PER_RUN:-3}" || status=$?
kill -0 "$server_pid" 2>/dev/null || { echo "the server died under load" >&2; cat "$work/stderr" >&2; exit 1; }
exit "$status"
