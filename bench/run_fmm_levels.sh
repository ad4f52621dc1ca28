#!/usr/bin/env bash
# Method 1 on sphere models of growing size, each with the input.fmm that mkmodel
# writes for it: elements, threads, wall time, peak memory, GMRES iterations and
# the time per iteration (between the first and the last residual line).
# Usage: bench/run_fmm_levels.sh [build-dir] [levels] [work-dir]
# Level 8 (1,310,720 elements) needs some 18 GB and several minutes.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
levels=${2:-"5 6 7 8"}
work=${3:-}
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
threads=${OMP_NUM_THREADS:-$(nproc)}
printf "%9s %7s %9s %10s %6s %10s\n" elements threads wall_s peak_MiB iters s_per_it
for level in $levels; do
  d="$work/L$level"
  mkdir -p "$d"
  "$build/mkmodel" sphere --level "$level" --method 1 --bc uniform-strain:1e-3 --fmm -o "$d/input.dat" >/dev/null
  # Every console line with the seconds since the start, for the time per iteration.
  ( cd "$d" && /usr/bin/time -f "%e %M" -o time.txt "$build/elastobem" 2>&1 |
      while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done >console.txt ) || true
  read -r wall kib < "$d/time.txt"
  nel=$((20 * 4 ** level))
  awk -v nel="$nel" -v thr="$threads" -v wall="$wall" -v kib="$kib" '
    $2 ~ /^[0-9]+$/ && NF >= 3 { n++; if (n == 1) t0 = $1; t1 = $1 }
    END { per = n > 1 ? (t1 - t0) / (n - 1) : 0;
          printf "%9d %7d %9.2f %10.1f %6d %10.3f\n", nel, thr, wall, kib / 1024, n, per }' "$d/console.txt"
done
