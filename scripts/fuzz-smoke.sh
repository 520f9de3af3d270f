#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly over its
# seed corpus and fresh inputs: a crash, leak or hang fails the run. The
# targets run side by side, one a core.
#   scripts/fuzz-smoke.sh          builds build/fuzz (full fuzzer instrumentation)
#   scripts/fuzz-smoke.sh BUILD    uses the targets of a clang build that has
#                                  them (./test.sh's sanitizer build)
set -euo pipefail
cd "$(dirname "$0")/.."

ls fuzz/fuzz_*.cpp >/dev/null 2>&1 || exit 0
targets=()
for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "${src%.cpp}")"); done
build=${1:-build/fuzz}
if [ $# -eq 0 ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVARNOTH_FUZZ=ON -DVARNOTH_TESTS=OFF >/dev/null
fi
# Only the fuzz targets (and the libraries they use), not the whole tree.
cmake --build "$build" --target "${targets[@]}"

seconds=${VARNOTH_FUZZ_SECONDS:-10}
# A fixed seed: the smoke tries the same inputs every run, so a finding fails
# the change that brought it rather than a later one by chance
# (VARNOTH_FUZZ_SEED=0 lets libFuzzer pick one).
seed=${VARNOTH_FUZZ_SEED:-1}
export build seconds seed
run_one() {
  local target=$1 name corpus work
  name=$(basename "$target")
  corpus=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  if "$target" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$build/$name-" "$work" \
      >"$build/$name.log" 2>&1; then
    echo "fuzz: $name ran ${seconds}s"
  else
    echo "fuzz: $name FAILED (the input is kept as $build/$name-crash-* or the like); the end of its log:"
    tail -n 60 "$build/$name.log" | grep -v -E '^#[0-9]+ +(NEW|REDUCE|pulse)|NEW_FUNC' 
    rm -rf "$work"
    return 1
  fi
  rm -rf "$work"
}
export -f run_one
printf '%s\n' "$build"/fuzz/fuzz_* | while read -r t; do [ -x "$t" ] && echo "$t"; done |
  xargs -P "$(nproc)" -I{} bash -c 'run_one "$1"' _ {} || { echo "fuzz: a target failed"; exit 1; }
echo "fuzz: all targets passed"
