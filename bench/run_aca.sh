#!/usr/bin/env bash
# Method 2 through the binary on mkmodel's uniform spheres (u = 1e-3 x prescribed)
# and on a gmsh box (bench/aca_box.py: u prescribed everywhere at E = 1, and mixed
# conditions at E = 2.1e11), with the input.fmm that mkmodel writes (leaves of 50,
# tol 1e-6). Every model is run by each build in turn, round after round, so that
# builds before and after a change see the same load on a shared machine: model,
# build, elements, threads, wall time, peak memory, GMRES iterations.
# Usage: bench/run_aca.sh "build-dirs" [rounds] [sphere levels] [box size]
#   The box needs python3-gmsh; give the size "" to leave it out.
set -euo pipefail
builds=${1:-build}
rounds=${2:-2}
levels=${3:-"4 5"}
box=${4-0.1}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
threads=${OMP_NUM_THREADS:-$(nproc)}
first=$(cd "${builds%% *}" && pwd)

models=()
for level in $levels; do
  d="$work/sphere$level"
  mkdir -p "$d"
  "$first/mkmodel" sphere --level "$level" --method 2 --bc uniform-strain:1e-3 --fmm -o "$d/input.dat" >/dev/null
  models+=("sphere$level")
done
if [ -n "$box" ]; then
  for c in "u 1" "mixed 2.1e11"; do
    set -- $c
    d="$work/box-$1"
    mkdir -p "$d"
    /usr/bin/python3 "$here/aca_box.py" "$d" "$box" "$1" "$2"
    models+=("box-$1")
  done
fi

printf "%-11s %-24s %8s %7s %9s %10s %6s\n" model build elements threads wall_s peak_MiB iters
for round in $(seq "$rounds"); do
  for model in "${models[@]}"; do
    for b in $builds; do
      bin=$(cd "$b" && pwd)/elastobem
      d="$work/run"
      rm -rf "$d"
      mkdir -p "$d"
      cp "$work/$model/input.dat" "$work/$model/input.fmm" "$d/"
      ( cd "$d" && /usr/bin/time -f "%e %M" -o time.txt "$bin" >console.txt 2>&1 ) || true
      read -r wall kib < "$d/time.txt"
      nel=$(sed -n 3p "$d/input.dat" | awk '{print $1}')
      iters=$(grep -c -E '^ +[0-9]+ +' "$d/output.log" 2>/dev/null || true)
      printf "%-11s %-24s %8d %7d %9.2f %10.1f %6s\n" "$model" "$b" "$nel" "$threads" "$wall" \
        "$(echo "$kib/1024" | bc -l)" "${iters:-0}"
    done
  done
done
