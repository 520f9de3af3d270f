#!/usr/bin/env bash
# Sets up, builds (Release) and starts the server against a local demo database.
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOTH_TESTS=OFF >/dev/null
cmake --build build/release --target varnoth-datasnap
scripts/secrets-init.sh build/release/server

trap 'scripts/mariadb-local.sh stop build/demo-db' EXIT
scripts/mariadb-local.sh start build/demo-db
db_env=$(scripts/mariadb-local.sh env build/demo-db)
eval "$db_env"
scripts/demo-setup.sh build/release/server

build/release/server/varnoth-datasnap "$@"
