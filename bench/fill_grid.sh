#!/usr/bin/env bash
# Whole surface-info processes of two builds loading one TOM file of an area on a grid of G x G
# cells whose every triangle holds an outline and holes of its own (written by the fill_grid
# benchmark program), alternating round after round under /usr/bin/time. Prints each run's wall
# time, CPU time (user + system) and peak resident memory, then the medians of each build and
# their ratios; every run's standard output and error are compared with the first build's.
#   bench/fill_grid.sh FILL_GRID BEFORE/surface-info AFTER/surface-info G ROUNDS [HOLES]
set -euo pipefail
[ $# -ge 5 ] || { sed -n '2,7p' "$0"; exit 2; }
writer=$1
before=$2
after=$3
g=$4
rounds=$5
holes=${6:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$writer" --write "$g" "$work/grid.tom" "$holes"
echo "file $(stat -c %s "$work/grid.tom") bytes, $((2 * g * g)) triangles, load average $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/times"
for round in $(seq "$rounds"); do
  for build in before after; do
    program=$before
    [ "$build" = after ] && program=$after
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$program" "$work/grid.tom" \
      >"$work/$build.out" 2>"$work/$build.err"
    read -r wall user sys kib <"$work/time"
    echo "$build $wall $(echo "$user + $sys" | bc) $((kib / 1024))" | tee -a "$work/times"
  done
  cmp -s "$work/before.out" "$work/after.out" && cmp -s "$work/before.err" "$work/after.err" ||
    { echo "the builds differ:" >&2; diff "$work/before.err" "$work/after.err" >&2; exit 1; }
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { awk -v b="$1" -v k="$2" '$1 == b { print $k }' "$work/times" | median; }
echo "what before after after/before"
for k in 2:wall_s 3:cpu_s 4:peak_MiB; do
  b=$(column before "${k%%:*}")
  a=$(column after "${k%%:*}")
  echo "${k#*:} $b $a $(echo "scale=3; $a / $b" | bc)"
done
