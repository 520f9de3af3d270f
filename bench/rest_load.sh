#!/usr/bin/env bash
# REST load on one session: starts the server on free ports with a generated
# deployment file, opens a session with curl, then runs wrk for 10 s per
# method (ServerTime, then NewId10) on keep-alive connections with that
# session's Pragma header. Prints requests/s and latency percentiles of each.
#   bench/rest_load.sh [path of varnoth-datasnap]   (default: a Release build in build/rest-load)
# Calls of one session run one at a time, so this measures the per-session path.
set -euo pipefail
cd "$(dirname "$0")/.."

program=${1:-}
if [ -z "$program" ]; then
  cmake -S . -B build/rest-load -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOTH_TESTS=OFF >/dev/null
  cmake --build build/rest-load --target varnoth-datasnap >/dev/null
  program=build/rest-load/server/varnoth-datasnap
fi
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/deps.sh installs it)" >&2; exit 1; }

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The program reads its deployment file beside itself.
ln "$program" "$work/varnoth-datasnap" 2>/dev/null || cp "$program" "$work/varnoth-datasnap"
scripts/secrets-init.sh "$work" >/dev/null
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
tcp_port=$(free_port)
http_port=$(free_port)
while [ "$http_port" = "$tcp_port" ]; do http_port=$(free_port); done
printf '\n[Ports]\nTCP=%s\nHTTP=%s\n[Log]\nFile=server.log\n' "$tcp_port" "$http_port" >>"$work/varnoth-datasnap.ini"
password=$(sed -n 's/^Password=//p' "$work/varnoth-datasnap.ini")

"$work/varnoth-datasnap" >"$work/stdout" 2>"$work/stderr" &
server_pid=$!
base="http://127.0.0.1:$http_port/datasnap/rest/TSrvMethodsActivities"
for _ in $(seq 100); do
  grep -q '^Ver\. ' "$work/stdout" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/stderr" >&2; exit 1; }
  sleep 0.1
done

# One session: the Pragma of the first reply names it.
session=$(curl -s -D - -o /dev/null -u "YrdDSserver:$password" "$base/ServerTime" |
  sed -n 's/^Pragma: dssession=\([0-9a-f]*\).*/\1/ip' | tr -d '\r')
[ -n "$session" ] || { echo "no session from the server" >&2; exit 1; }

threads=$(nproc)
[ "$threads" -gt 8 ] && threads=8
echo "server: $program, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wrk: $threads threads, 64 keep-alive connections, 10 s per method, one session"
for method in ServerTime NewId10; do
  echo "== $method"
  wrk -t"$threads" -c64 -d10s --latency -H "Pragma: dssession=$session" "$base/$method" |
    grep -E 'Requests/sec|Latency|50%|75%|90%|99%|requests in|Non-2xx|Socket errors'
done
# Every reply was in the session: a failed call would show as Non-2xx above.
kill -0 "$server_pid" 2>/dev/null || { echo "the server died under load" >&2; cat "$work/stderr" >&2; exit 1; }
