#!/usr/bin/env bash
# How long the images of a `viewmint -3d` run wait for the surface, against the surface's load
# alone. Two runs alternate round after round:
#   alone  the capture with every raw file emptied: each decode fails at once, so the surface
#          loads with nothing beside it (the run then ends with exit code 1);
#   run    the capture itself, on CPUS.
# Times come from uprobes on the program's own functions (root and tracefs needed):
#   load   entry of loadSurfaceAndCameras to entry of chooseViewProfile (the surface, the cameras
#          and the mask geometry: everything an image's mask waits for);
#   wait   per image, return of loadRawLinear16 (its decode) to entry of processDecoded (its
#          steps after the start) on the same thread.
#   bench/surface_wait.sh PROGRAM CAPTURE ROUNDS CPUS
set -euo pipefail
[ $# -eq 4 ] || { sed -n '2,13p' "$0"; exit 2; }
capture=$(cd "$2" && pwd)
rounds=$3
cpus=$4

work=$(mktemp -d)
# Probes belong to a binary's path: a private copy keeps them off the caller's file.
program=$work/viewmint
cp "$1" "$program"
# The driver's functions live in an unnamed namespace: they are probed at their addresses.
address() { printf '0x%s' "$(nm "$program" | awk -v s="$1" 'index($3, s) == 1 && $3 !~ /cold/ { print $1 }')"; }
probes=("load=$(address _ZN12_GLOBAL__N_121loadSurfaceAndCamerasER8RunState)"
  "ready=$(address _ZN12_GLOBAL__N_117chooseViewProfileER8RunState)"
  decoded=loadRawLinear16%return "go=$(address _ZN12_GLOBAL__N_114processDecoded)")
cleanup() {
  perf probe -q -d 'probe_viewmint:*' 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for p in "${probes[@]}"; do perf probe -q -x "$program" -a "$p"; done

cp -r "$capture" "$work/alone"
for raw in "$work"/alone/*.[Cc][Rr]2; do : >"$raw"; done

# Runs one copy of a capture under the probes; prints the load and, for the run, the waits.
measure() {
  local name=$1 src=$2
  rm -rf "$work/cap"
  cp -r "$src" "$work/cap"
  perf record -q -o "$work/perf.data" -e 'probe_viewmint:*' -- \
    taskset -c "$cpus" "$program" -3d "$work/cap/subject.tom" >/dev/null 2>&1 || true
  perf script -i "$work/perf.data" -F tid,time,event 2>/dev/null | awk -v n="$name" '
    { gsub(":", "", $2); t = $2 + 0; e = $3 }
    e ~ /:load/ { l0 = t }
    e ~ /:ready/ { l1 = t }
    e ~ /:decoded/ { d[$1] = t }
    e ~ /:go/ && ($1 in d) { w = t - d[$1]; waits = waits sprintf(" %.2f", w);
                                  if (w > m) m = w; delete d[$1] }
    END { printf "%-6s load %5.2f s", n, l1 - l0
          if (n == "run") printf "  longest wait %5.2f s  waits%s", m, waits
          printf "\n" }'
}

for ((r = 1; r <= rounds; ++r)); do
  measure alone "$work/alone"
  measure run "$capture"
done
