#!/usr/bin/env bash
# Prepares the demo: the global database on the private server (started by
# run.sh) and "db.ini" beside the executable, pointing at that server.
#   scripts/demo-setup.sh <directory of the executable>
set -euo pipefail
exe_dir=${1:?usage: $0 <directory of the executable>}
: "${VARNOTH_TEST_DB_PORT:?start the server first (scripts/mariadb-local.sh start)}"

global_db=varnoth_global
mariadb --no-defaults --protocol=socket -S "$VARNOTH_TEST_DB_SOCKET" -uroot \
  -e "CREATE DATABASE IF NOT EXISTS $global_db"

(umask 077; cat >"$exe_dir/db.ini" <<INI
[DatabaseConnection]
Provider=MySQL
Server=$VARNOTH_TEST_DB_HOST
User=$VARNOTH_TEST_DB_USER
Password=$VARNOTH_TEST_DB_PASSWORD
Port=$VARNOTH_TEST_DB_PORT
Database=$global_db

[GlobalDatabase]
Database=$global_db
INI
)
echo "demo: wrote $exe_dir/db.ini"
