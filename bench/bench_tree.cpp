// Octree construction with its interaction lists for surface-like centroid sets, and
// the placement of the root for a generated sphere (levels 4 to 6: 5,120 to 81,920
// elements; compare one product pass in bench_fmm_pass).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "bench_points.hpp"
#include "fmm_kernels/octree.hpp"
#include "meshgen.hpp"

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

void BM_PlaceRoot(benchmark::State& state) {
  const meshgen::Mesh m = meshgen::sphere(1.0, static_cast<int>(state.range(0)));
  const int64_t n = m.nelem();
  std::vector<double> x;
  for (int64_t e = 1; e <= n; ++e) {
    const auto c = meshgen::centroid(m, e);
    x.insert(x.end(), c.begin(), c.end());
  }
  auto vertex = [&](int64_t e, int v) { return m.nodes[m.elems[e - 1][v] - 1].data(); };
  TreeLimits lim;
  lim.maxl = 50;
  lim.maxlev = 20;
  for (auto _ : state) {
    const std::vector<double> w = plane_weights(n, vertex);
    benchmark::DoNotOptimize(PLACE_ROOT(n, x.data(), w.data(), lim));
  }
  state.counters["elements"] = static_cast<double>(n);
}
BENCHMARK(BM_PlaceRoot)->Arg(4)->Arg(5)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
