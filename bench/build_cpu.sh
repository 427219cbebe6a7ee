#!/usr/bin/env bash
# The CPU a cold build spends, command by command: configures BUILD with every compile and link run
# under /usr/bin/time, builds it from nothing without the compiler cache, and prints the user +
# system seconds in all, by kind (tests, libraries, fuzz targets, programs; compiles and links)
# and of the heaviest commands. CPU seconds hold on a loaded machine, where wall times do not.
#   bench/build_cpu.sh BUILD [cmake arguments ...]        (JOBS=4 by default)
#   bench/build_cpu.sh build/cpu-release -DCMAKE_BUILD_TYPE=Release
#   bench/build_cpu.sh build/cpu-asan -DCMAKE_BUILD_TYPE=Debug -DVIEWMINT_SANITIZE=ON \
#     -DVIEWMINT_FUZZ=ON -DVIEWMINT_FUZZ_LIBRARY_COVERAGE=OFF -DCMAKE_C_COMPILER=clang \
#     -DCMAKE_CXX_COMPILER=clang++
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/build_cpu.sh BUILD [cmake arguments ...]}
shift
rm -rf "$build"
mkdir -p "$build"
build=$(cd "$build" && pwd)
launcher=$build/cpu-launcher
cat >"$launcher" <<'EOF'
#!/bin/bash
out=?
prev=
for a in "$@"; do
  [ "$prev" = -o ] && out=$a
  prev=$a
done
exec /usr/bin/time -a -o "$BUILD_CPU_LOG" -f "%U %S $out" "$@"
EOF
chmod +x "$launcher"
cmake -S "$root" -B "$build" -G Ninja "$@" -DCMAKE_C_COMPILER_LAUNCHER="$launcher" \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" -DCMAKE_C_LINKER_LAUNCHER="$launcher" \
  -DCMAKE_CXX_LINKER_LAUNCHER="$launcher" >/dev/null
export BUILD_CPU_LOG=$build/build-cpu.log
CCACHE_DISABLE=1 ninja -C "$build" -j "${JOBS:-4}" >/dev/null
awk '$1 ~ /^[0-9.]+$/ {
  s = $1 + $2; o = $3
  kind = "libraries"
  if (o ~ /^tests\//) kind = "tests"
  else if (o ~ /^fuzz\//) kind = "fuzz targets"
  else if (o ~ /^(app|tools|cmdline)\//) kind = "programs"
  step = (o ~ /\.(o|gch|pch)$/) ? "compile" : "link"
  total += s; by[kind " " step] += s; n[kind " " step]++
} END {
  printf "%.0f CPU seconds (%.1f CPU minutes)\n", total, total / 60
  for (k in by) printf "  %-22s %7.0f s  %4d commands\n", k, by[k], n[k]
}' "$BUILD_CPU_LOG"
echo "heaviest commands (CPU seconds, output):"
awk '$1 ~ /^[0-9.]+$/ { printf "  %6.1f %s\n", $1 + $2, $3 }' "$BUILD_CPU_LOG" | sort -rn | head -20
