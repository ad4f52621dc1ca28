#!/usr/bin/env bash
# Method 1 on the graded cube (top face --top x --top squares, the others --n x --n,
# u = 1e-3 x prescribed) at several leaf sizes, np 10, nout 17, tol 1e-8: elements,
# maxl, threads, wall time, peak memory, GMRES iterations and the time per iteration
# (between the first and the last residual line).
# Usage: bench/run_graded.sh [build-dir] [maxls] [top] [n]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
maxls=${2:-"20 50"}
top=${3:-40}
n=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
threads=${OMP_NUM_THREADS:-$(nproc)}
"$build/mkmodel" cube --n "$n" --top "$top" --method 1 --bc uniform-strain:1e-3 -o "$work/input.dat" >/dev/null
nel=$(sed -n 3p "$work/input.dat" | awk '{print $1}')
printf "%9s %5s %7s %9s %10s %6s %10s\n" elements maxl threads wall_s peak_MiB iters s_per_it
for maxl in $maxls; do
  d="$work/maxl$maxl"
  mkdir -p "$d"
  cp "$work/input.dat" "$d/"
  printf "%s 20 10 17 1e-8\n0 1000000 1000000 50 10\n" "$maxl" >"$d/input.fmm"
  ( cd "$d" && /usr/bin/time -f "%e %M" -o time.txt "$build/elastobem" 2>&1 |
      while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done >console.txt ) || true
  read -r wall kib < "$d/time.txt"
  awk -v nel="$nel" -v maxl="$maxl" -v thr="$threads" -v wall="$wall" -v kib="$kib" '
    $2 ~ /^[0-9]+$/ && NF >= 3 { n++; if (n == 1) t0 = $1; t1 = $1 }
    END { per = n > 1 ? (t1 - t0) / (n - 1) : 0;
          printf "%9d %5d %7d %9.2f %10.1f %6d %10.3f\n", nel, maxl, thr, wall, kib / 1024, n, per }' "$d/console.txt"
done
