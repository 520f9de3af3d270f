#!/usr/bin/env bash
# Throw-away certificates for a test server with TLS: a CA, a server and a
# client certificate, each with its key, written into DIR (created).
#
#   scripts/mariadb-tls-certs.sh DIR
#
# Writes ca.pem, ca-key.pem, server-cert.pem, server-key.pem, client-cert.pem,
# client-key.pem. Existing files in DIR are kept, so a second call is cheap.
set -euo pipefail

dir=${1:?usage: $0 DIR}
mkdir -p "$dir"
cd "$dir"
[ -s ca.pem ] && [ -s server-cert.pem ] && [ -s client-cert.pem ] && exit 0

days=30
subj=/O=varnoth-test
openssl req -x509 -newkey rsa:2048 -nodes -days $days -subj "$subj/CN=varnoth test CA" \
  -keyout ca-key.pem -out ca.pem 2>/dev/null
for who in server client; do
  openssl req -newkey rsa:2048 -nodes -subj "$subj/CN=varnoth test $who" \
    -keyout "$who-key.pem" -out "$who-req.pem" 2>/dev/null
  openssl x509 -req -in "$who-req.pem" -days $days -CA ca.pem -CAkey ca-key.pem -set_serial "0x$(openssl rand -hex 8)" \
    -out "$who-cert.pem" 2>/dev/null
  rm -f "$who-req.pem"
done
chmod 600 ./*-key.pem
