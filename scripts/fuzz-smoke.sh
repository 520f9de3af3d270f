#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly over its
# seed corpus and fresh inputs: a crash, leak or hang fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

ls fuzz/fuzz_*.cpp >/dev/null 2>&1 || exit 0
build=build/fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVARNOTH_FUZZ=ON -DVARNOTH_TESTS=OFF >/dev/null
# Only the fuzz targets (and the libraries they use), not the whole tree.
targets=()
for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "${src%.cpp}")"); done
cmake --build "$build" --target "${targets[@]}"

seconds=${VARNOTH_FUZZ_SECONDS:-10}
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "$work" >"$build/$name.log" 2>&1 \
    || { tail -n 60 "$build/$name.log"; rm -rf "$work"; exit 1; }
  rm -rf "$work"
done
echo "fuzz: all targets passed"
