#!/usr/bin/env bash
# scripts/mariadb-tls-certs.sh run by several test processes at once into one
# new folder: every run succeeds and the folder holds one consistent set (the
# certificates signed by the CA beside them), with the names a host check needs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dir=$scratch/certs

pids=()
for _ in 1 2 3 4 5 6; do
  "$root/scripts/mariadb-tls-certs.sh" "$dir" & pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || { echo "a concurrent run failed"; exit 1; }; done

openssl verify -CAfile "$dir/ca.pem" "$dir/server-cert.pem" "$dir/client-cert.pem" >/dev/null
for key in server client; do
  [ "$(openssl x509 -in "$dir/$key-cert.pem" -noout -pubkey)" = \
    "$(openssl pkey -in "$dir/$key-key.pem" -pubout)" ] || { echo "$key key does not match its certificate"; exit 1; }
done
names=$(openssl x509 -in "$dir/server-cert.pem" -noout -ext subjectAltName)
for want in DNS:localhost "IP Address:127.0.0.1" "IP Address:0:0:0:0:0:0:0:1"; do
  grep -qF "$want" <<<"$names" || { echo "server certificate lacks $want"; exit 1; }
done
[ -z "$(ls -A "$scratch" | grep -v '^certs$')" ] || { echo "work folders left behind"; ls -A "$scratch"; exit 1; }

# A second call keeps the set.
before=$(cat "$dir/ca.pem")
"$root/scripts/mariadb-tls-certs.sh" "$dir"
[ "$before" = "$(cat "$dir/ca.pem")" ] || { echo "a complete set was replaced"; exit 1; }
echo "tls-certs: ok"
