#!/usr/bin/env bash
# Creates the deployment file "varnoth-datasnap.ini" beside the program, with
# fresh random secrets, unless one is already there; readable by the owner
# only. Prints where the file is.
#   scripts/secrets-init.sh <directory of the executable>
set -euo pipefail
dir=${1:?usage: $0 <directory of the executable>}
file="$dir/varnoth-datasnap.ini"

if [ -e "$file" ]; then
  echo "secrets: using $file"
  exit 0
fi

# n random characters from a tr set, read from the kernel's generator.
random_chars() {
  local set=$1 n=$2 pool=""
  while [ "${#pool}" -lt "$n" ]; do
    pool+=$(head -c 4096 /dev/urandom | LC_ALL=C tr -dc "$set")
  done
  printf '%s' "${pool:0:$n}"
}

tcp_key=$(random_chars 'A-Za-z0-9!' 16)
http_key=$(random_chars 'A-Za-z0-9!' 16)
while [ "$http_key" = "$tcp_key" ]; do http_key=$(random_chars 'A-Za-z0-9!' 16); done
password=$(random_chars 'A-Za-z0-9' 12)
code='ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz=0123456789+/'
table=$(fold -w1 <<<"$code" | shuf --random-source=/dev/urandom | tr -d '\n')
keys=($(shuf --random-source=/dev/urandom -i 1-64 -n 2))
client_key=${keys[0]} storage_key=${keys[1]}

mkdir -p "$dir"
tmp=$(mktemp "$dir/.varnoth-datasnap.ini.XXXXXX")
trap 'rm -f "$tmp"' EXIT
chmod 600 "$tmp"
cat >"$tmp" <<INI
; Deployment secrets of varnoth-datasnap. Keep this file private (mode 600);
; the clients must be configured with the same values.
[Transport]
TcpKey=$tcp_key
HttpKey=$http_key

[Account]
Password=$password

[Encipherment]
Table=$table
ClientKey=$client_key
StorageKey=$storage_key

; The interface to listen on: loopback only. Remove Address to listen on
; every interface, or name one (an address or a host name); see README.
[Ports]
Address=127.0.0.1
; TCP=212
; HTTP=8881

; Optional:
; [Log]
; File=varnoth-datasnap.log
INI
mv "$tmp" "$file"
trap - EXIT
echo "secrets: created $file"
