#!/usr/bin/env bash
# Throw-away certificates for a test server with TLS: a CA, a server and a
# client certificate, each with its key, written into DIR (created).
#
#   scripts/mariadb-tls-certs.sh DIR
#
# Writes ca.pem, ca-key.pem, server-cert.pem, server-key.pem, client-cert.pem,
# client-key.pem. The server certificate names localhost, 127.0.0.1 and ::1.
# A DIR that already holds a complete set is kept, so a second call is cheap.
# The set is made in a folder of its own and renamed into place, so callers
# running at once never see (or mix) half-written files: one set wins.
set -euo pipefail

dir=${1:?usage: $0 DIR}
done_marker=.complete
[ -f "$dir/$done_marker" ] && exit 0
parent=$(dirname "$dir")
mkdir -p "$parent"
work=$(mktemp -d "$parent/.tls-certs.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

days=30
subj=/O=varnoth-test
openssl req -x509 -newkey rsa:2048 -nodes -days $days -subj "$subj/CN=varnoth test CA" \
  -keyout ca-key.pem -out ca.pem 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n' >server.ext
: >client.ext
for who in server client; do
  openssl req -newkey rsa:2048 -nodes -subj "$subj/CN=varnoth test $who" \
    -keyout "$who-key.pem" -out "$who-req.pem" 2>/dev/null
  openssl x509 -req -in "$who-req.pem" -days $days -CA ca.pem -CAkey ca-key.pem -set_serial "0x$(openssl rand -hex 8)" \
    -extfile "$who.ext" -out "$who-cert.pem" 2>/dev/null
  rm -f "$who-req.pem" "$who.ext"
done
chmod 600 ./*-key.pem
chmod 755 .
: >"$done_marker"
# An empty DIR left by an earlier mkdir is replaced; a complete one made by a
# caller that won the race is kept.
rmdir "$dir" 2>/dev/null || true
mv -T "$work" "$dir" 2>/dev/null || [ -f "$dir/$done_marker" ]
