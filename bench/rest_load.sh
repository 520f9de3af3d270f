#!/usr/bin/env bash
# REST load: starts the server on free ports with a generated deployment
# file, opens a session with curl, then runs wrk on keep-alive connections
# with that session's Pragma header:
#   - 64 connections, ServerTime and NewId10, against the reference (a minimal
#     Boost.Beast server answering the same body, bench/rest_reference.cpp)
#     started in the same run: the ratio is the figure;
#   - 1,000 connections, ServerTime: throughput against the 64-connection
#     figure, p99 and the slowest request, beside the reference's.
# Each measurement runs ROUNDS times (default 3) for SECONDS (default 5);
# the medians are printed. Everything it starts it stops.
#   bench/rest_load.sh [path of varnoth-datasnap]   (default: the Release build in build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

program=${1:-}
rounds=${ROUNDS:-3}
seconds=${SECONDS_PER_RUN:-5}
# bench.sh passes its own Release tree (VARNOTH_BENCH_BUILD), already configured.
build=${VARNOTH_BENCH_BUILD:-build/release}
[ -n "${VARNOTH_BENCH_BUILD:-}" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOTH_BENCH=ON -DVARNOTH_TESTS=ON >/dev/null
cmake --build "$build" --target varnoth-datasnap rest-reference >/dev/null
[ -n "$program" ] || program=$build/server/varnoth-datasnap
reference=$build/bench/rest-reference
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/deps.sh installs it)" >&2; exit 1; }
# 1,000 connections need as many descriptors on each side.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

source bench/datasnap_server.sh
start_server
ref_port=$(free_port)
"$reference" "$ref_port" >/dev/null 2>&1 &
pids+=("$!")

threads=$(nproc)
[ "$threads" -gt 8 ] && threads=8

# One wrk run: prints "requests/s p50-ms p99-ms max-ms errors".
measure() {
  local connections=$1 url=$2
  wrk -t"$threads" -c"$connections" -d"${seconds}s" --timeout 10s --latency -H "Pragma: dssession=$session" "$url" |
    awk '
      function ms(v) { if (v ~ /us$/) return v * 0.001; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
      /^ +Latency +[0-9]/ { max = ms($4) }
      /^ +50%/ { p50 = ms($2) }
      /^ +99%/ { p99 = ms($2) }
      /Requests\/sec/ { rps = $2 }
      /Non-2xx|Socket errors/ { errors = errors " " $0 }
      END { printf "%.0f %.2f %.2f %.1f%s\n", rps, p50, p99, max, errors }'
}
# The median line (by requests/s) of several runs.
median() { sort -n | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }
runs() {
  local connections=$1 url=$2
  for _ in $(seq "$rounds"); do measure "$connections" "$url"; done | median
}

echo "server: $program, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wrk: $threads threads, ${seconds} s x $rounds runs each (medians); columns: req/s p50-ms p99-ms max-ms"
ref=$(runs 64 "http://127.0.0.1:$ref_port/datasnap/rest/TSrvMethodsActivities/ServerTime")
echo "reference, 64 connections:   $ref"
st=$(runs 64 "$base/ServerTime")
echo "ServerTime, 64 connections:  $st"
echo "NewId10, 64 connections:     $(runs 64 "$base/NewId10")"
many=$(runs 1000 "$base/ServerTime")
echo "ServerTime, 1000 connections: $many"
ref_many=$(runs 1000 "http://127.0.0.1:$ref_port/datasnap/rest/TSrvMethodsActivities/ServerTime")
echo "reference, 1000 connections:  $ref_many"
awk -v r="${ref%% *}" -v s="${st%% *}" -v m="${many%% *}" 'BEGIN {
  printf "ServerTime / reference at 64 connections: %.2f (goal >= 0.7)\n", s / r
  printf "1000 / 64 connections throughput: %.2f (goal >= 0.9)\n", m / s }'
awk -v r="${ref_many%% *}" -v m="${many%% *}" 'BEGIN {
  printf "ServerTime / reference at 1000 connections: %.2f (goal >= 0.8)\n", m / r }'
# The figures for bench.sh's table (bench/Summary.h's form).
if [ -n "${VARNOTH_BENCH_SUMMARY:-}" ]; then
  awk -v r="${ref%% *}" -v s="${st%% *}" -v m="${many%% *}" -v rm="${ref_many%% *}" 'BEGIN {
    printf "rest-load ServerTime 1000 connections\t%.3f\treference server, 1000 connections (speed)\n", m / rm
    printf "rest-load ServerTime 64 connections\t%.3f\treference server, 64 connections (speed)\n", s / r
    printf "rest-load 1000/64 connections throughput\t%.3f\tthe server at 64 connections (speed)\n", m / s }' \
    >>"$VARNOTH_BENCH_SUMMARY"
  printf 'rest-load p99 ms at 1000 connections\t%s\tabsolute; the reference server: %s ms\n' \
    "$(echo "$many" | cut -d' ' -f3)" "$(echo "$ref_many" | cut -d' ' -f3)" >>"$VARNOTH_BENCH_SUMMARY"
fi
# Every reply was in the session: a failed call would show as Non-2xx above.
kill -0 "$server_pid" 2>/dev/null || { echo "the server died under load" >&2; cat "$work/stderr" >&2; exit 1; }
