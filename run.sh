#!/usr/bin/env bash
# Sets up, builds (Release) and starts the server against a local demo
# database, on the loopback interface. Prints the demo account and the curl
# lines to try it; Ctrl+C (SIGINT) or SIGTERM stops the server and the database.
#
# For the script's own test: VARNOTH_RUN_PROGRAMS names a folder holding the
# two programs already built (nothing is installed or built then), and
# VARNOTH_RUN_DEMO_DB the demo database's folder.
set -euo pipefail
cd "$(dirname "$0")"

server_dir=${VARNOTH_RUN_PROGRAMS:-build/release/server}
if [ -z "${VARNOTH_RUN_PROGRAMS:-}" ]; then
  scripts/deps.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOTH_TESTS=OFF >/dev/null
  cmake --build build/release --target varnoth-datasnap varnoth-passform
fi
deployment=$server_dir/varnoth-datasnap.ini
scripts/secrets-init.sh "$server_dir"
# Files made before the Address key listen on every interface; the demo
# listens on loopback only.
if ! grep -q '^Address=' "$deployment"; then
  if grep -q '^\[Ports\]' "$deployment"; then
    sed -i '/^\[Ports\]/a Address=127.0.0.1' "$deployment"
  else
    printf '\n[Ports]\nAddress=127.0.0.1\n' >>"$deployment"
  fi
  echo "run: $deployment now listens on 127.0.0.1 only"
fi

# The application's SQL names tables in mixed case ("[Projects]"): the demo
# server compares table names without case, which is fixed when its data
# directory is made. An older directory made without it is made anew (the
# demo data is set up again below).
demo_db=${VARNOTH_RUN_DEMO_DB:-build/demo-db}
export VARNOTH_DB_LOWER_CASE_NAMES=1
if [ -d "$demo_db/data/mysql" ] && [ "$(cat "$demo_db/lower-case-table-names" 2>/dev/null)" != 1 ]; then
  echo "run: $demo_db was made without lower_case_table_names=1; making it anew"
  scripts/mariadb-local.sh stop "$demo_db"
  rm -rf "$demo_db/data"
fi
trap 'scripts/mariadb-local.sh stop "$demo_db"' EXIT
scripts/mariadb-local.sh start "$demo_db"
db_env=$(scripts/mariadb-local.sh env "$demo_db")
eval "$db_env"
scripts/demo-setup.sh "$server_dir"

# The client form travels in a REST path, where "/" splits and "+" and "="
# are not safe: percent-encoded.
client=$(awk '$1 == "demo" { print $2 }' "$server_dir/demo-accounts" |
  "$server_dir/varnoth-passform" "$deployment" | awk '$1 == "client" { print $2 }')
encoded=$(printf '%s' "$client" | sed -e 's|/|%2F|g' -e 's|+|%2B|g' -e 's|=|%3D|g')
http_port=$(sed -n 's/^HTTP=//p' "$deployment" | head -n 1)
rest=http://127.0.0.1:${http_port:-8881}/datasnap/rest/TSrvMethodsActivities
cat <<TEXT
demo: account "demo" (its password is in $server_dir/demo-accounts); the form a
demo: client sends, percent-encoded for a REST path: $encoded
demo: <Password> is [Account] Password of $deployment; <id> is the session
demo: id from the first reply's "Pragma: dssession=<id>,..." header.
  curl -i -u YrdDSserver:<Password> $rest/LoginUser/demo/$encoded
  curl -H "Pragma: dssession=<id>" $rest/LoginEntityCompany/ent0000001/cmp0000001
  curl -H "Pragma: dssession=<id>" $rest/NewId10
TEXT

# The server runs as a child this script waits for, so that a signal to the
# script reaches it: it stops on SIGTERM (a background child ignores SIGINT),
# and the database stops after it, on the way out.
"$server_dir/varnoth-datasnap" "$@" &
server=$!
trap 'kill -TERM "$server" 2>/dev/null || true' INT TERM
status=0
wait "$server" || status=$?
# A trapped signal ends the wait early: wait on until the server has ended.
while kill -0 "$server" 2>/dev/null; do wait "$server" || status=$?; done
exit "$status"
