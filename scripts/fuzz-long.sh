#!/usr/bin/env bash
# The long fuzz run (not run by CI): every target, built as the smoke builds
# them (clang, ASan+UBSan, libFuzzer) but optimised, runs until it has tried
# a number of inputs or for a time, whichever comes first, several at once,
# with value profiling, a dictionary where its format has keywords, the seed
# corpus of fuzz/corpus/ and a work corpus under the build folder. Ends with
# a table of what each target did and found.
#
#   scripts/fuzz-long.sh [options] [TARGET...]     (TARGET: fuzz_xml_reader or xml_reader)
#     --runs N       inputs a target (default 10000000)
#     --seconds S    time a target (default 1200)
#     --jobs J       targets at once (default: one a core)
#     --build DIR    the build folder (default build/fuzz-long)
#     --merge        afterwards, add to fuzz/corpus/ the work corpus's inputs
#                    that reach what the seeds do not (-merge=1)
#     --report       print the table of the last run again and stop
#
# Findings are kept as DIR/artifacts/<target>-{crash,leak,timeout,oom,slow-unit}-*,
# each target's log as DIR/logs/<target>.log, the table as DIR/report.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10000000
seconds=1200
jobs=$(nproc)
build=build/fuzz-long
merge=0
report_only=0
wanted=()
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --merge) merge=1; shift ;;
    --report) report_only=1; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    -*) echo "fuzz-long: unknown option $1" >&2; exit 2 ;;
    *) wanted+=("fuzz_${1#fuzz_}"); shift ;;
  esac
done

# The dictionary of a target whose input has keywords (none: mutations only).
dict_for() {
  case ${1#fuzz_} in
    universal_sql|sql_lexer|sql_info|mysql_sql|script_split|smart_fetch_sql|param_scan|macros|macro_engine|\
    dataset_text|filter|index_field_names|loader_rows) echo fuzz/dict/sql.dict ;;
    http_response|http_text) echo fuzz/dict/http.dict ;;
    xml_reader|virtual_table) echo fuzz/dict/xml.dict ;;
    mysql_packets|mysql_values) echo fuzz/dict/mysql_packets.dict ;;
    datasnap_frame) echo fuzz/dict/datasnap.dict ;;
    provider_delta) echo fuzz/dict/json.dict ;;
  esac
}

# One line of the table from a finished target's log and artifacts.
report_line() {
  local name=$1 log=$build/logs/$1.log start end runs_done rss secs count
  [ -f "$log" ] || return 0
  start=$(grep -m1 -oE 'INITED cov: [0-9]+ ft: [0-9]+' "$log" | awk '{print $3"/"$5}' || true)
  end=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n1 | awk '{print $2"/"$4}' || true)
  runs_done=$(grep -m1 -oE 'stat::number_of_executed_units: +[0-9]+' "$log" | awk '{print $2}' || true)
  rss=$(grep -m1 -oE 'stat::peak_rss_mb: +[0-9]+' "$log" | awk '{print $2}' || true)
  secs=$(cat "$build/logs/$name.seconds" 2>/dev/null || echo -)
  count() { find "$build/artifacts" -maxdepth 1 -name "$name-$1-*" | wc -l; }
  printf '%-22s %10s %5s %12s %12s %5s %4s %7s %3s %4s %6s\n' "${name#fuzz_}" "${runs_done:--}" "$secs" \
    "${start:--}" "${end:--}" "$(count crash)" "$(count leak)" "$(count timeout)" "$(count oom)" \
    "$(count slow-unit)" "${rss:--}"
}

print_report() {
  {
    printf '%-22s %10s %5s %12s %12s %5s %4s %7s %3s %4s %6s\n' target inputs secs 'start cov/ft' \
      'end cov/ft' crash leak timeout oom slow 'rss MB'
    for log in "$build"/logs/fuzz_*.log; do
      case $log in *.merge.log) continue ;; esac
      [ -f "$log" ] && report_line "$(basename "${log%.log}")"
    done
  } | tee "$build/report.txt"
}

if [ "$report_only" = 1 ]; then print_report; exit 0; fi

if [ ${#wanted[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do wanted+=("$(basename "${src%.cpp}")"); done
fi
# -O2 with the assertions kept: a long run wants speed, and an assertion is a finding.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-O2 -DCMAKE_C_FLAGS_DEBUG=-O2 -DVARNOTH_FUZZ=ON -DVARNOTH_TESTS=OFF >/dev/null
cmake --build "$build" --target "${wanted[@]}"
mkdir -p "$build/logs" "$build/artifacts" "$build/corpus"

run_one() {
  local name=$1 seeds work dict began
  seeds=fuzz/corpus/${name#fuzz_}
  work=$build/corpus/${name#fuzz_}
  mkdir -p "$work"
  dict=$(dict_for "$name")
  began=$(date +%s)
  # New inputs go to the work corpus (the first folder); the seeds are only read.
  "$build/fuzz/$name" -runs="$runs" -max_total_time="$seconds" -use_value_profile=1 \
    ${dict:+-dict="$dict"} -timeout=10 -report_slow_units=2 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
    "$work" $([ -d "$seeds" ] && echo "$seeds") >"$build/logs/$name.log" 2>&1 || true
  echo $(( $(date +%s) - began )) >"$build/logs/$name.seconds"
  report_line "$name"
}
export -f run_one report_line dict_for
export build runs seconds
# A new run counts only its own findings: earlier ones move aside, kept.
mkdir -p "$build/artifacts/earlier"
for name in "${wanted[@]}"; do
  rm -f "$build/logs/$name.log" "$build/logs/$name.seconds"
  find "$build/artifacts" -maxdepth 1 -type f -name "$name-*" -exec mv -t "$build/artifacts/earlier" {} +
done
printf '%s\n' "${wanted[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {} >/dev/null

if [ "$merge" = 1 ]; then
  for name in "${wanted[@]}"; do
    seeds=fuzz/corpus/${name#fuzz_}
    mkdir -p "$seeds"
    # Without value profiling and hit counts the merge keeps only inputs that
    # reach an edge the seeds do not, which keeps the seeds small for the smoke.
    "$build/fuzz/$name" -merge=1 -use_counters=0 "$seeds" "$build/corpus/${name#fuzz_}" \
      >"$build/logs/$name.merge.log" 2>&1
  done
fi
print_report
# A crash, leak, time-out or out-of-memory fails the run; slow units do not.
awk 'NR > 1 && $6 + $7 + $8 + $9 > 0 { bad = 1 } END { exit bad }' "$build/report.txt"
