#!/usr/bin/env bash
# Sets up, builds and runs every test.
#   ./test.sh                    sanitizer build (AddressSanitizer + UBSan), as CI runs it
#   ./test.sh --release          optimised build without sanitizers
#   ./test.sh --tsan             ThreadSanitizer build (build/tsan) of the test
#                                programs whose suites start threads, running
#                                those suites (label `tsan`); no fuzz smoke
#   ./test.sh --tsan --all       every test program and test under ThreadSanitizer
#   ./test.sh --tsan --label L   the ThreadSanitizer build, running the tests labelled L
# Starts a private MariaDB server for the database tests and stops it again;
# exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

usage() { echo "usage: $0 [--release | --tsan [--all | --label LABEL]]" >&2; exit 2; }
mode=asan
label=
all=
while [ $# -gt 0 ]; do
  case "$1" in
    --release) [ "$mode" = asan ] || usage; mode=release ;;
    --tsan) [ "$mode" = asan ] || usage; mode=tsan ;;
    --label) [ $# -ge 2 ] || usage; label=$2; shift ;;
    --all) all=1 ;;
    *) usage ;;
  esac
  shift
done
[ -z "$label$all" ] || [ "$mode" = tsan ] || usage
[ -z "$label" ] || [ -z "$all" ] || usage
# The ThreadSanitizer pass: the suites that start threads, unless --all.
[ "$mode" = tsan ] && [ -z "$all" ] && [ -z "$label" ] && label=tsan

scripts/deps.sh
scripts/check-layers.sh

build=build/$mode
compilers=()
case "$mode" in
  # clang builds the sanitizer tree in about 60% of g++'s time, and the fuzz
  # targets beside the tests, so the fuzz smoke needs no build of its own.
  # g++ builds the other two (its warnings count as much).
  asan) compilers=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
    flags=(-DCMAKE_BUILD_TYPE=Debug -DVARNOTH_SANITIZE=ON -DVARNOTH_TSAN=OFF -DVARNOTH_BENCH=ON -DVARNOTH_FUZZ=ON) ;;
  release) flags=(-DCMAKE_BUILD_TYPE=Release -DVARNOTH_SANITIZE=OFF -DVARNOTH_TSAN=OFF -DVARNOTH_BENCH=ON) ;;
  # Benchmarks are not run under ThreadSanitizer, so they are not built.
  tsan) flags=(-DCMAKE_BUILD_TYPE=Debug -DVARNOTH_SANITIZE=OFF -DVARNOTH_TSAN=ON -DVARNOTH_BENCH=OFF) ;;
esac
threads_only=OFF
[ "$mode" = tsan ] && [ "$label" = tsan ] && threads_only=ON
flags+=(-DVARNOTH_THREAD_TESTS_ONLY=$threads_only)
# A tree made by the other compiler is made anew (CMake cannot switch one).
if [ -f "$build/CMakeCache.txt" ] && [ ${#compilers[@]} -gt 0 ] &&
   ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-14$" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
cmake -S . -B "$build" -G Ninja "${compilers[@]}" "${flags[@]}" -DVARNOTH_TESTS=ON >/dev/null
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

# Each suite that starts a thread is recorded, to check below that the
# ThreadSanitizer pass runs it.
thread_suites=$PWD/$build/thread-suites.found
rm -f "$thread_suites"
export VARNOTH_THREAD_SUITES=$thread_suites

# VARNOTH_TEST_JOBS: how many test processes at once (one a core by default).
ctest_args=(--test-dir "$build" --output-on-failure -j "${VARNOTH_TEST_JOBS:-$(nproc)}" --timeout 600)
[ -z "$label" ] || ctest_args+=(-L "^$label\$")
ctest "${ctest_args[@]}"

if [ "$mode" = asan ]; then
  # Suites that started threads without the `tsan` label (neither named
  # *Threads or *Stress nor listed in tests/thread-suites.txt).
  labelled=$(ctest --test-dir "$build" -N -L '^tsan$' | sed -n 's/^ *Test *#[0-9]*: //p')
  missing=$(sort -u "$thread_suites" 2>/dev/null | while read -r program suite; do
    folder=${program%_tests}
    [ "$program" = net_linked_client_tests ] && folder=net
    grep -qxF -e "$folder.$suite" <<<"$labelled" || grep -qF -e "$folder.$suite." <<<"$labelled" ||
      echo "$program $suite"
  done)
  if [ -n "$missing" ]; then
    echo "test: these suites start threads but ThreadSanitizer would not run them;" \
      "add them to tests/thread-suites.txt (or name them *Threads):"
    echo "$missing"
    exit 1
  fi
fi

case "$mode" in
  asan) scripts/fuzz-smoke.sh "$build" ;;
  release) scripts/fuzz-smoke.sh ;;
esac
