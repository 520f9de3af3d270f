#!/usr/bin/env bash
# Sets up, builds and runs every test.
#   ./test.sh                    sanitizer build (AddressSanitizer + UBSan), as CI runs it
#   ./test.sh --release          optimised build without sanitizers
#   ./test.sh --tsan             ThreadSanitizer build (build/tsan), no fuzz smoke
#   ./test.sh --tsan --label L   the same, running only the tests labelled L
#                                (`tsan`: the thread and stress tests)
# Starts a private MariaDB server for the database tests and stops it again;
# exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

usage() { echo "usage: $0 [--release | --tsan [--label LABEL]]" >&2; exit 2; }
mode=asan
label=
while [ $# -gt 0 ]; do
  case "$1" in
    --release) [ "$mode" = asan ] || usage; mode=release ;;
    --tsan) [ "$mode" = asan ] || usage; mode=tsan ;;
    --label) [ $# -ge 2 ] || usage; label=$2; shift ;;
    *) usage ;;
  esac
  shift
done
[ -z "$label" ] || [ "$mode" = tsan ] || usage

scripts/deps.sh
scripts/check-layers.sh

build=build/$mode
case "$mode" in
  asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DVARNOTH_SANITIZE=ON -DVARNOTH_TSAN=OFF -DVARNOTH_BENCH=ON) ;;
  release) flags=(-DCMAKE_BUILD_TYPE=Release -DVARNOTH_SANITIZE=OFF -DVARNOTH_TSAN=OFF -DVARNOTH_BENCH=ON) ;;
  # Benchmarks are not run under ThreadSanitizer, so they are not built.
  tsan) flags=(-DCMAKE_BUILD_TYPE=Debug -DVARNOTH_SANITIZE=OFF -DVARNOTH_TSAN=ON -DVARNOTH_BENCH=OFF) ;;
esac
cmake -S . -B "$build" -G Ninja "${flags[@]}" -DVARNOTH_TESTS=ON >/dev/null
cmake --build "$build"

# The failover tests' own server (killed and restarted by them) is stopped too.
app_db=$build/mariadb-app
trap 'scripts/mariadb-local.sh stop; scripts/mariadb-local.sh stop "$build/mariadb-kill";
  scripts/mariadb-local.sh stop "$app_db"' EXIT
scripts/mariadb-local.sh start
db_env=$(scripts/mariadb-local.sh env)
eval "$db_env"
# The application's server: its SQL names tables in mixed case, and the load
# test holds over a thousand sessions. Two ports above the first server, far
# below the failover server's.
VARNOTH_DB_PORT=$((${VARNOTH_DB_PORT:-3307} + 2)) VARNOTH_DB_LOWER_CASE_NAMES=1 \
  VARNOTH_DB_MAX_CONNECTIONS=1200 scripts/mariadb-local.sh start "$app_db"
app_env=$(scripts/mariadb-local.sh env "$app_db" | grep -E '_(HOST|PORT|USER|PASSWORD|SOCKET)=' |
  sed 's/^export VARNOTH_TEST_DB_/export VARNOTH_APP_DB_/')
eval "$app_env"
# Under this script the database tests must run, never skip.
export VARNOTH_TEST_DB_REQUIRED=1

ctest_args=(--test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600)
[ -z "$label" ] || ctest_args+=(-L "$label")
ctest "${ctest_args[@]}"

[ "$mode" = tsan ] || scripts/fuzz-smoke.sh
