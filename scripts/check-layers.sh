#!/usr/bin/env bash
# Fails, naming file and line, on an #include that points up or sideways
# through the library layers:
#   platform <- core <- typemap <- provider <- net <- mysqldriver <- components
#     <- mysql <- server
#   platform <- numwords; platform/datasnap is included only by server/.
# components is above the MySQL driver in order only: it stays provider-neutral,
# includes none of the driver and does not link it.
# bench/, fuzz/ and tests/ may include anything; a library never includes them.
# provider/CRAccess.h only gathers the family headers CRAccess<Family>.h: a
# family header, and a header of net/, names the families it uses instead.
#   scripts/check-layers.sh [tree]    the tree defaults to this checkout
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# git grep answers 1 when nothing matched, which is no error here.
{ git grep -n --untracked -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' -- \
  '*.h' '*.hpp' '*.cpp' '*.cc' '*.c' '*.inc' || [ $? -eq 1 ]; } | awk '
BEGIN {
  # What each library may include besides itself.
  sees["platform"] = ""
  sees["platform/datasnap"] = "platform"
  sees["core"] = "platform"
  sees["typemap"] = "platform core"
  sees["provider"] = "platform core typemap"
  sees["net"] = "platform core typemap provider"
  sees["mysqldriver"] = "platform core typemap provider net"
  sees["components"] = "platform core typemap provider net"
  sees["mysql"] = "platform core typemap provider net mysqldriver components"
  sees["numwords"] = "platform"
  sees["server"] = "platform core typemap provider net mysqldriver components mysql numwords platform/datasnap"
  foreign["bench"] = foreign["fuzz"] = foreign["tests"] = 1
}
# The library (or other top folder) a project path belongs to.
function owner(path) {
  if (path ~ /^platform\/datasnap\//) return "platform/datasnap"
  if (index(path, "/") == 0) return ""
  return substr(path, 1, index(path, "/") - 1)
}
# Resolves "." and ".." in a relative path.
function normalize(path,    n, parts, out, m, i) {
  n = split(path, parts, "/")
  m = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "" || parts[i] == ".") continue
    if (parts[i] == "..") { if (m > 0) m--; continue }
    out[++m] = parts[i]
  }
  path = ""
  for (i = 1; i <= m; i++) path = path (i > 1 ? "/" : "") out[i]
  return path
}
{
  # file:line:text, where only the text may hold further colons
  file = $0; sub(/:.*/, "", file)
  rest = substr($0, length(file) + 2)
  line = rest; sub(/:.*/, "", line)
  text = substr(rest, length(line) + 2)
  from = owner(file)
  if (!(from in sees)) next
  target = text
  sub(/^[ \t]*#[ \t]*include[ \t]*["<]/, "", target)
  sub(/[">].*/, "", target)
  dir = file; sub(/\/[^\/]*$/, "", dir)
  if (target ~ /^\.\.?\// || index(target, "/") == 0)
    target = normalize(dir "/" target)  # relative, or a header of the same folder
  if (target == "provider/CRAccess.h" && (file ~ /^provider\/CRAccess[A-Za-z]+\.h$/ || file ~ /^net\/.*\.h$/)) {
    printf "%s:%s: a %s header may not include the gathering provider/CRAccess.h (name the families it uses)\n", \
      file, line, from == "net" ? "net" : "family"
    bad++
    next
  }
  to = owner(target)
  if (to == from) next
  if (!(to in sees) && !(to in foreign)) next  # not a project header
  if (index(" " sees[from] " ", " " to " ")) next
  printf "%s:%s: %s may not include %s (it sees: %s)\n", file, line, from, target, \
    sees[from] == "" ? "only itself" : sees[from]
  bad++
}
END {
  if (bad) {
    printf "check-layers: %d include(s) against the layering\n", bad > "/dev/stderr"
    exit 1
  }
}'
