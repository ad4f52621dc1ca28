// Octree construction with its interaction lists for surface-like centroid sets.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "bench_points.hpp"
#include "fmm_kernels/octree.hpp"

namespace {

using namespace elastobem;

using bench::sphere_centroids;

void BM_BuildTree(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::vector<double> x = sphere_centroids(n);
  TreeLimits lim;
  lim.maxl = 50;
  lim.maxlev = 12;
  lim.rworkmx = std::numeric_limits<int64_t>::max();
  const std::array<double, 3> corner = {-1.0, -1.0, -1.0};
  Octree tree;
  for (auto _ : state) {
    BUILD_TREE(n, x.data(), corner, 2.1, lim, tree);
    benchmark::DoNotOptimize(tree.CELL_LISTS.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["cells"] = static_cast<double>(tree.ncell);
  state.counters["leaves"] = static_cast<double>(tree.nleaf);
  state.counters["longest"] = static_cast<double>(tree.longest);
  state.counters["ns_per_centroid"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildTree)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
