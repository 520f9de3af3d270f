#!/usr/bin/env bash
# Sets up, builds and runs every test.
#   ./test.sh            sanitizer build (AddressSanitizer + UBSan), as CI runs it
#   ./test.sh --release  optimised build without sanitizers
# Starts a private MariaDB server for the database tests and stops it again;
# exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

mode=asan
case "${1:-}" in
  "") ;;
  --release) mode=release ;;
  *) echo "usage: $0 [--release]" >&2; exit 2 ;;
esac

scripts/deps.sh
scripts/check-layers.sh

build=build/$mode
if [ "$mode" = asan ]; then
  flags=(-DCMAKE_BUILD_TYPE=Debug -DVARNOTH_SANITIZE=ON)
else
  flags=(-DCMAKE_BUILD_TYPE=Release -DVARNOTH_SANITIZE=OFF)
fi
cmake -S . -B "$build" -G Ninja "${flags[@]}" -DVARNOTH_TESTS=ON -DVARNOTH_BENCH=ON >/dev/null
cmake --build "$build"

trap 'scripts/mariadb-local.sh stop' EXIT
scripts/mariadb-local.sh start
db_env=$(scripts/mariadb-local.sh env)
eval "$db_env"
# Under this script the database tests must run, never skip.
export VARNOTH_TEST_DB_REQUIRED=1

ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600

scripts/fuzz-smoke.sh
