#!/usr/bin/env bash
# Runs every benchmark executable of a build folder.
set -euo pipefail
build=${1:-build}
echo "cores: $(nproc)"
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
