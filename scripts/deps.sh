#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Checks each with dpkg first and runs apt-get only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config mold
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libssl-dev libicu-dev libboost-dev nlohmann-json3-dev
  mariadb-server mariadb-client libmariadb-dev
  # The embedded server's library (loaded at run time, no headers) and the
  # proxy the HTTP tests go through (the binary alone: no service).
  libmariadbd19 tinyproxy-bin
  clang-14 libclang-rt-14-dev
  openssl wrk curl
  # The trust store an https request without a CA of its own checks against.
  ca-certificates
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# The package's own service is not needed (the scripts run a private server):
# a policy-rc.d that refuses every start keeps the install from starting it.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  trap '$sudo rm -f "$policy"' EXIT
fi
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
