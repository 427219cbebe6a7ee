#!/usr/bin/env bash
# Whole `make-sample-capture` processes of two or more builds, alternating in pairs round after
# round, each writing a new capture folder (and then, with INTO_EXISTING=1 in the environment,
# into a folder that holds the files of an earlier capture but its raws), with wall time and CPU
# time (user + system) from /usr/bin/time. Every run's files are compared with the first
# variant's first run.
#   bench/sample_capture_compare.sh ROUNDS NAME=PROGRAM ... -- MAKE-SAMPLE-CAPTURE-ARGS
# Prints one line per run, then the medians and each variant's median wall time against the
# first's.
set -euo pipefail
[ $# -ge 3 ] || { sed -n '2,9p' "$0"; exit 2; }
rounds=$1
shift
variants=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do variants+=("$1"); shift; done
[ $# -gt 0 ] && shift
args=("$@")

work=$(mktemp -d "${TMPDIR:-/var/tmp}/vm_capture_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
results=$work/results
: >"$results"

run_variant() {
  local name=${1%%=*} program=${1#*=}
  local out=$work/out
  rm -rf "$out"
  if [ "${INTO_EXISTING:-0}" = 1 ]; then
    # The earlier capture's files but its raws: the run gives every name into a folder that exists.
    "$program" --out "$out" "${args[@]}" >/dev/null 2>&1
    rm -f "$out"/*.CR2
  fi
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$program" --out "$out" "${args[@]}" \
    >/dev/null 2>"$work/err" || { echo "$name failed:" >&2; cat "$work/err" >&2; exit 1; }
  read -r wall user sys <"$work/time"
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" \
    'BEGIN { printf "%-12s %7.2f s wall %7.2f CPU-s\n", n, w, u + s }' | tee -a "$results"
  if [ -d "$work/first" ]; then
    diff -r -q "$work/first" "$out" >/dev/null || { echo "$name: files differ" >&2; exit 1; }
  else
    mv "$out" "$work/first"
  fi
}

for ((round = 1; round <= rounds; ++round)); do
  for v in "${variants[@]}"; do run_variant "$v"; done
done

echo "medians of $rounds rounds (load average $(cut -d' ' -f1-3 /proc/loadavg)):"
first=
for v in "${variants[@]}"; do
  name=${v%%=*}
  # The lower median of each column (sorted apart).
  wall=$(awk -v n="$name" '$1 == n { print $2 }' "$results" | sort -g |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  cpu=$(awk -v n="$name" '$1 == n { print $5 }' "$results" | sort -g |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  [ -n "$first" ] || first=$wall
  awk -v n="$name" -v w="$wall" -v c="$cpu" -v f="$first" \
    'BEGIN { printf "%-12s %7.2f s wall %7.2f CPU-s  %.2f x the first\n", n, w, c, w / f }'
done
