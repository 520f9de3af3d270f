#!/usr/bin/env bash
# Builds Release and runs every benchmark; each reports its figures as ratios
# against a reference measured in the same run.
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOTH_TESTS=OFF -DVARNOTH_BENCH=ON >/dev/null
cmake --build build/bench --target all varnoth-datasnap varnoth-passform session-load rest-reference

# A database of its own, so that ./test.sh may run beside it in this tree.
db_dir=build/bench/mariadb
trap 'scripts/mariadb-local.sh stop "$db_dir"' EXIT
# bench_fetch's table fits in this pool, and the large result buffer keeps the
# server's flushes from dominating the client's CPU per row; a server already
# running keeps its own settings.
VARNOTH_DB_BUFFER_POOL=${VARNOTH_DB_BUFFER_POOL:-512M} VARNOTH_DB_NET_BUFFER=${VARNOTH_DB_NET_BUFFER:-1M} \
  scripts/mariadb-local.sh start "$db_dir"
db_env=$(scripts/mariadb-local.sh env "$db_dir")
eval "$db_env"

# Each program appends its figures here (bench/Summary.h); the table at the
# end reads them against bench/goals.tsv.
export VARNOTH_BENCH_SUMMARY=$PWD/build/bench/summary.tsv
: >"$VARNOTH_BENCH_SUMMARY"
# The main job first: whole sessions over TCP, then REST calls.
export VARNOTH_BENCH_BUILD=build/bench
echo "== session_load"
bench/session_load.sh
echo "== rest_load"
bench/rest_load.sh
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done

echo
echo "== summary: every figure against its goal ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
bench/summary-table.sh "$VARNOTH_BENCH_SUMMARY"
