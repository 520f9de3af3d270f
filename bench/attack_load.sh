#!/usr/bin/env bash
# The server under attack while a normal client works: for SECONDS_PER_RUN
# (default 10) seconds, BOMBS (default 200) connections keep sending a login
# frame that would inflate to 64 MiB, and SLOW (default 5000) connections
# trickle a byte a second (half an HTTP head, half a TCP frame), reconnecting
# when the server closes them; meanwhile wrk runs ServerTime in one logged-in
# session on 16 keep-alive connections. Then BIG (default 20) logged-in REST
# requests with 32 MiB bodies run at once, and the server's resident memory
# is read before the attacks, at its peak, and GIVE_BACK (default 60) seconds
# after they end. Every client stops by itself; everything started is stopped.
#   bench/attack_load.sh [path of varnoth-datasnap]   (default: the Release build in build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

program=${1:-}
seconds=${SECONDS_PER_RUN:-10}
bombs=${BOMBS:-200}
slow=${SLOW:-5000}
big=${BIG:-20}
give_back=${GIVE_BACK:-60}
build=build/release
if [ -z "$program" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOTH_BENCH=ON -DVARNOTH_TESTS=ON >/dev/null
  cmake --build "$build" --target varnoth-datasnap >/dev/null
  program=$build/server/varnoth-datasnap
fi
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/deps.sh installs it)" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
[ "$(ulimit -n)" -gt $((slow + bombs + 200)) ] || { echo "open-file limit too low for $slow slow connections" >&2; exit 1; }

source bench/datasnap_server.sh
start_server

rss() { awk '/^VmRSS/ { print int($2 / 1024) }' "/proc/$server_pid/status"; }
peak=0
watch_rss() {
  while kill -0 "$server_pid" 2>/dev/null; do
    r=$(rss 2>/dev/null) || break
    echo "$r"
    sleep 0.2
  done >"$work/rss"
}
# The idle level: after a little normal traffic has touched the threads.
wrk -t4 -c16 -d2s -H "Pragma: dssession=$session" "$base/ServerTime" >/dev/null
sleep 1
idle=$(rss)
watch_rss &
pids+=("$!")

cat >"$work/attack.py" <<'PY'
import asyncio, socket, struct, sys, time, zlib
host = "127.0.0.1"
tcp_port, http_port, bombs, slow, duration = (int(a) for a in sys.argv[1:6])
until = time.monotonic() + duration
size = 64 << 20
payload = b"\x01" + struct.pack(">I", size) + zlib.compress(bytes(size), 9)
bomb = struct.pack(">I", len(payload)) + payload
stats = {"bombs": 0, "slow closed": 0, "slow opened": 0}

async def bomber():
    while time.monotonic() < until:
        try:
            r, w = await asyncio.open_connection(host, tcp_port)
            w.write(bomb)
            await w.drain()
            stats["bombs"] += 1
            await asyncio.wait_for(r.read(), timeout=max(0.1, until - time.monotonic()))
            w.close()
        except (OSError, asyncio.TimeoutError):
            await asyncio.sleep(0.05)

async def trickler(i):
    port = http_port if i % 2 == 0 else tcp_port
    data = b"GET /datasnap/rest/TSrvMethodsActivities/ServerTime HTTP/1.1\r\nX-Slow: " + b"a" * 4096 if port == http_port \
        else b"\x00\x00\x10\x00" + b"\x00" * 4096
    while time.monotonic() < until:
        try:
            r, w = await asyncio.open_connection(host, port)
            stats["slow opened"] += 1
            for b in data:
                if time.monotonic() >= until:
                    break
                w.write(bytes([b]))
                await w.drain()
                try:
                    if await asyncio.wait_for(r.read(1), timeout=1.0) == b"":
                        break
                except asyncio.TimeoutError:
                    pass
            stats["slow closed"] += 1
            w.close()
        except OSError:
            await asyncio.sleep(0.1)

async def main():
    tasks = [asyncio.create_task(bomber()) for _ in range(bombs)]
    for i in range(slow):
        tasks.append(asyncio.create_task(trickler(i)))
        if i % 500 == 499:
            await asyncio.sleep(0.05)
    await asyncio.wait(tasks, timeout=duration + 5)
    for t in tasks:
        t.cancel()
    print(f"bomb logins sent: {stats['bombs']}, slow connections opened: {stats['slow opened']}")

asyncio.run(main())
PY

echo "server: $program, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "attack: $bombs inflate-bomb logins and $slow slow connections for $((seconds + 5)) s"
timeout $((seconds + 30)) python3 "$work/attack.py" "$tcp_port" "$http_port" "$bombs" "$slow" "$((seconds + 5))" >"$work/attack.out" 2>&1 &
attack_pid=$!
pids+=("$attack_pid")
sleep 3
echo "== a normal session meanwhile: ServerTime, 16 keep-alive connections, $seconds s"
wrk -t4 -c16 -d"${seconds}s" --timeout 10s --latency -H "Pragma: dssession=$session" "$base/ServerTime" |
  grep -E 'Requests/sec|Latency|50%|99%|requests in|Non-2xx|Socket errors'
wait "$attack_pid" || true
cat "$work/attack.out"

# ServerTime takes no parameter: each body is read and parsed, then the call
# is refused with 500.
echo "== $big logged-in REST requests with 32 MiB bodies at once"
head -c $((32 << 20)) /dev/zero | tr '\0' 'a' | sed 's/^/"/; s/$/"/' >"$work/body.json"
for _ in $(seq "$big"); do
  timeout 120 curl -s -o /dev/null -w '%{http_code}\n' -H "Pragma: dssession=$session" \
    -H 'Content-Type: application/json' --data-binary @"$work/body.json" "$base/ServerTime" &
done | sort | uniq -c | awk '{ printf "  status %s: %s\n", $2, $1 }'
wait_peak=$(sort -n "$work/rss" | tail -1)
echo "waiting $give_back s for memory to go back"
sleep "$give_back"
after=$(rss 2>/dev/null)
echo "server RSS: idle ${idle} MiB, peak ${wait_peak} MiB, ${give_back} s after ${after} MiB (goal <= 2x idle)"
kill -0 "$server_pid" 2>/dev/null || { echo "the server died under attack" >&2; cat "$work/stderr" >&2; exit 1; }
