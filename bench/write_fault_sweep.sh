#!/usr/bin/env bash
# The write-fault sweep at its whole depth: every write, close and rename of every save failing in
# turn (the suite fails each kind of operation on each file at its first and last and once with
# each error). Runs the built test of BUILD (build/release by default) with
# VIEWMINT_SWEEP_DEPTH=every; extra arguments go to the test (e.g. --gtest_filter=...).
#   bench/write_fault_sweep.sh [BUILD] [gtest arguments ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
shift || true
VIEWMINT_SWEEP_DEPTH=every exec "$build/tests/program/write_fault_sweep_test" "$@"
