#!/usr/bin/env bash
# Times whole runs of the binary on generated sphere models of growing size:
# elements, method, threads, wall time, peak memory, GMRES iterations.
# Usage: bench/run_models.sh [build-dir] [methods] [levels]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
methods=${2:-"3 2 1"}
levels=${3:-"3 4 5"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
threads=${OMP_NUM_THREADS:-$(nproc)}
printf "%8s %6s %7s %10s %12s %6s\n" elements method threads wall_s peak_MiB iters
for level in $levels; do
  for m in $methods; do
    nel=$((20 * 4 ** level))
    # The dense method is quadratic in memory: keep it to small models.
    if [ "$m" = 3 ] && [ "$nel" -gt 6000 ]; then continue; fi
    d="$work/L$level-M$m"
    mkdir -p "$d"
    "$build/mkmodel" sphere --level "$level" --method "$m" --bc uniform-strain:1e-3 --fmm -o "$d/input.dat" >/dev/null
    ( cd "$d" && /usr/bin/time -f "%e %M" -o time.txt "$build/elastobem" >console.txt 2>&1 ) || true
    read -r wall kib < "$d/time.txt"
    iters=$(grep -c -E '^ +[0-9]+ +' "$d/output.log" 2>/dev/null || true)
    printf "%8d %6d %7d %10.2f %12.1f %6s\n" "$nel" "$m" "$threads" "$wall" "$(echo "$kib/1024" | bc -l)" "${iters:-0}"
  done
done
