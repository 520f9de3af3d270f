#!/usr/bin/env bash
# Prints bench.sh's closing table from the figures the programs wrote
# (bench/Summary.h) and the goals of bench/goals.tsv.
#   bench/summary-table.sh SUMMARY.tsv [GOALS.tsv]
set -euo pipefail
summary=$1
goals=${2:-$(dirname "$0")/goals.tsv}
awk -F '\t' '
  FNR == NR { if ($0 !~ /^#/ && NF >= 2) { n++; pattern[n] = $1; goal[n] = $2 } next }
  FNR == 1 { printf "%-58s %9s  %-44s %-8s %s\n", "figure", "value", "reference", "goal", "met" }
  {
    g = "-"
    for (i = 1; i <= n; i++) if ($1 ~ pattern[i]) { g = goal[i]; break }
    met = "-"
    if (g ~ /^<= /) { met = ($2 + 0 <= substr(g, 4) + 0) ? "met" : "NOT MET"; mets++ }
    else if (g ~ /^>= /) { met = ($2 + 0 >= substr(g, 4) + 0) ? "met" : "NOT MET"; mets++ }
    if (met == "NOT MET") missed++
    printf "%-58s %9s  %-44s %-8s %s\n", substr($1, 1, 58), $2, substr($3, 1, 44), g, met
  }
  END { printf "\n%d figures with a goal, %d met, %d not met\n", mets, mets - missed, missed }
' "$goals" "$summary"
