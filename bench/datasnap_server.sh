# Sourced by the load scripts: starts `$program` on free loopback ports with a
# generated deployment file in a temporary folder and opens one REST session.
# Sets work, pids (stopped on exit, with the folder removed), server_pid,
# tcp_port, http_port, password, base (the REST URL of the method class) and
# session. `start_server` must run in the script's own shell.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

start_server() {
  # The program reads its deployment file beside itself.
  ln "$program" "$work/varnoth-datasnap" 2>/dev/null || cp "$program" "$work/varnoth-datasnap"
  scripts/secrets-init.sh "$work" >/dev/null
  tcp_port=$(free_port)
  http_port=$(free_port)
  while [ "$http_port" = "$tcp_port" ]; do http_port=$(free_port); done
  # A second [Ports] section would be ignored: new deployment files open one
  # already (with the bind address).
  if grep -q '^\[Ports\]' "$work/varnoth-datasnap.ini"; then
    sed -i "s/^\[Ports\]\$/[Ports]\nTCP=$tcp_port\nHTTP=$http_port/" "$work/varnoth-datasnap.ini"
    printf '\n[Log]\nFile=server.log\n' >>"$work/varnoth-datasnap.ini"
  else
    printf '\n[Ports]\nTCP=%s\nHTTP=%s\n[Log]\nFile=server.log\n' "$tcp_port" "$http_port" >>"$work/varnoth-datasnap.ini"
  fi
  password=$(sed -n 's/^Password=//p' "$work/varnoth-datasnap.ini")

  "$work/varnoth-datasnap" >"$work/stdout" 2>"$work/stderr" &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 100); do
    grep -q '^Ver\. ' "$work/stdout" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/stderr" >&2; exit 1; }
    sleep 0.1
  done
  base="http://127.0.0.1:$http_port/datasnap/rest/TSrvMethodsActivities"
  # One session: the Pragma of the first reply names it.
  session=$(curl -s -D - -o /dev/null -u "YrdDSserver:$password" "$base/ServerTime" |
    sed -n 's/^Pragma: dssession=\([0-9a-f]*\).*/\1/ip' | tr -d '\r')
  [ -n "$session" ] || { echo "no session from the server" >&2; exit 1; }
}
