#!/usr/bin/env bash
# Whole `viewmint -3d` processes of two or more builds (or settings) over one capture, alternating
# in pairs round after round, beside the anchor (`dcraw_emu` over the same raws one after another),
# with CPU time (user + system), wall time and peak resident memory from /usr/bin/time. Every
# run's JPEGs and .jpg.info files are compared with the first variant's first run.
#   bench/heap_compare.sh CAPTURE ROUNDS CPUS NAME=PROGRAM[,VAR=VALUE...] ...
# CPUS is a taskset list: one processor ("7") runs one thread (OMP_THREAD_LIMIT=1), several run
# as many threads. VAR=VALUE settings go into the variant's environment (e.g.
# GLIBC_TUNABLES=glibc.malloc.hugetlb=1). Prints one line per run, then the medians. With
# MODE=-cf in the environment the runs are `viewmint -cf` on the folder instead; without
# dcraw_emu on the PATH the anchor is left out.
set -euo pipefail
shopt -s nullglob
[ $# -ge 4 ] || { sed -n '2,11p' "$0"; exit 2; }
mode=${MODE:--3d}
capture=$(cd "$1" && pwd)
rounds=$2
cpus=$3
shift 3
variants=("$@")
threads=()
case $cpus in *[,-]*) ;; *) threads=(OMP_THREAD_LIMIT=1) ;; esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results=$work/results
: >"$results"
# The anchor (first round only) decodes the raws one after another on the first processor.
cat >"$work/anchor" <<'EOF2'
#!/bin/sh
for f in "$@"; do dcraw_emu -q 3 -w -t 0 -j -o 1 -W -4 -Z - "$f" >/dev/null || exit 1; done
EOF2
chmod +x "$work/anchor"

# Runs a command under /usr/bin/time; appends "name wall cpu peakMiB" to the results.
measure() {
  local name=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
    { echo "$name failed:" >&2; cat "$work/err" >&2; exit 1; }
  read -r wall user sys peak <"$work/time"
  local line
  line=$(awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v p="$peak" \
    'BEGIN { printf "%-12s %7.2f s wall %7.2f CPU-s %6.0f MiB\n", n, w, u + s, p / 1024 }')
  echo "$line" | tee -a "$results"
}

run_variant() {
  local name=${1%%=*} variant=${1#*=}
  local program=${variant%%,*} settings=()
  [ "$variant" != "$program" ] && IFS=, read -r -a settings <<<"${variant#*,}"
  local run=$work/run
  rm -rf "$run"
  cp -al "$capture" "$run"  # links: the program writes new files beside them
  local target=$run/subject.tom
  [ "$mode" = -cf ] && target=$run
  measure "$name" env ${settings[@]+"${settings[@]}"} ${threads[@]+"${threads[@]}"} \
    taskset -c "$cpus" "$program" "$mode" "$target"
  local out
  for out in "$run"/*.jpg "$run"/*.jpg.info; do
    if [ ! -e "$work/ref/${out##*/}" ]; then
      mkdir -p "$work/ref"
      cp "$out" "$work/ref/"
    elif ! cmp -s "$out" "$work/ref/${out##*/}"; then
      echo "$name: ${out##*/} differs from the first run's" >&2
      exit 1
    fi
  done
}

echo "capture $capture, processors $cpus, $(uptime | sed 's/.*load/load/')"
for ((r = 0; r < rounds; ++r)); do
  ((r > 0)) || ! command -v dcraw_emu >/dev/null ||
    measure anchor taskset -c "${cpus%%[,-]*}" "$work/anchor" "$capture"/*.CR2
  # Alternate the order of the variants from round to round.
  if ((r % 2 == 0)); then
    for v in "${variants[@]}"; do run_variant "$v"; done
  else
    for ((i = ${#variants[@]} - 1; i >= 0; --i)); do run_variant "${variants[i]}"; done
  fi
done
echo "after the runs: $(uptime | sed 's/.*load/load/')"
echo "medians (wall, CPU, peak) over $rounds rounds:"
awk '{ w[$1] = w[$1] " " $2; c[$1] = c[$1] " " $5; p[$1] = p[$1] " " $7 }
  function med(s,   a, n, i, j, t) {
    n = split(s, a, " ")
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END { for (k in w) printf "%-12s %7.2f s wall %7.2f CPU-s %6.0f MiB\n", k, med(w[k]), med(c[k]), med(p[k]) }' \
  "$results" | sort
