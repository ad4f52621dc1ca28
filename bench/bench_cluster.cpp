// Cluster tree and block partition of the ACA method for surface-like centroid sets.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench_points.hpp"
#include "aca/block_partition.hpp"
#include "aca/cluster_tree.hpp"

namespace {

using namespace elastobem;

using bench::sphere_centroids;

void BM_BuildClusterTree(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::vector<double> x = sphere_centroids(n);
  ClusterTree tree;
  for (auto _ : state) {
    // The tree object is reused across iterations, so the counters below describe the last build
    // only.
    BUILD_CLUSTER_TREE(n, x, {.maxl = 50}, tree);
    benchmark::DoNotOptimize(tree.iwork.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["cells"] = static_cast<double>(tree.ncell);
  state.counters["nlev"] = static_cast<double>(tree.nlev);
}
BENCHMARK(BM_BuildClusterTree)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The whole partition of the single-processor block-pair list (every sibling pair).
void BM_BlockPartition(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::vector<double> x = sphere_centroids(n);
  ClusterTree tree;
  // The tree is built once outside the loop, so only the cell balls and the partition are timed.
  BUILD_CLUSTER_TREE(n, x, {.maxl = 50}, tree);
  std::vector<BlockPair> blocks;
  int64_t lowrank = 0;
  for (auto _ : state) {
    const std::vector<CellBall> balls = CELL_BALLS(tree, x);
    // Cleared each iteration so that, after the loop, blocks holds a single partition.
    blocks.clear();
    // Every cell from 2 up with a nonzero sibling starts a partition at its own level on both
    // sides. Each sibling pair is therefore entered twice, as (v, s) and as (s, v).
    for (int64_t v = 2; v <= tree.ncell; ++v) {
      const int64_t s = tree.sibling(v);
      if (s == 0) continue;
      const int64_t l = tree.level_of(v);
      BLOCK_PARTITION(v, s, l, l, tree, balls, 50, blocks);
    }
    benchmark::DoNotOptimize(blocks.data());
  }
  // lowrank sums the flags of the last iteration's blocks, after timing has ended.
  for (const auto& b : blocks) lowrank += b.lowrank;
  state.SetItemsProcessed(state.iterations() * int64_t(blocks.size()));
  state.counters["blocks"] = static_cast<double>(blocks.size());
  state.counters["lowrank"] = static_cast<double>(lowrank);
}
BENCHMARK(BM_BlockPartition)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
