// Matrix entries and cross approximation of one scalar block between two
// separated curved patches.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "../tests/aca_kernels/patch_mesh.hpp"
#include "aca_kernels/aca_block.hpp"
#include "aca_kernels/aca_entries.hpp"

namespace {
using namespace elastobem;

// Two patches come from one call. The first half of the elements are the rows and the second half
// the columns. Each patch has 2 nx ny elements, so Patches(10, 20) gives rows 1 to 400 and columns
// 401 to 800.
struct Patches {
  Model m;
  std::vector<int64_t> rows, cols;
  Patches(int64_t nx, int64_t ny) : m(testing_patch::patches(nx, ny, true, 1.0, 0.5)) {
    const int64_t half = 2 * nx * ny;
    for (int64_t e = 1; e <= half; ++e) {
      rows.push_back(e);
      cols.push_back(half + e);
    }
  }
};

// nx, ny of one patch for 100, 400 and 1,600 elements.
void patch_size(int64_t elems, int64_t& nx, int64_t& ny) {
  // Any count other than 100 or 400 falls to nx = 20. With ny = 2 nx, the count 2 nx ny gives 100,
  // 400 and 1,600.
  nx = elems == 100 ? 5 : elems == 400 ? 10 : 20;
  ny = 2 * nx;
}

void BM_AcaEntriesRow(benchmark::State& state) {
  set_material_constants(1.0, 0.3);
  Patches p(10, 20);
  const int64_t N = p.cols.size();
  std::vector<double> row(N);
  int64_t I = 1;
  for (auto _ : state) {
    // range(0) picks the code string. Each iteration computes one row of N entries against every
    // column.
    ACA_ENTRIES(1, 2, state.range(0) ? "RHS" : "MAT", &I, p.cols.data(), 1, N, row.data(), p.m);
    benchmark::DoNotOptimize(row.data());
    I = I % N + 1;
  }
  state.SetItemsProcessed(state.iterations() * N);
  state.SetLabel(state.range(0) ? "RHS, entries/s" : "MAT, entries/s");
}
BENCHMARK(BM_AcaEntriesRow)->Arg(0)->Arg(1);

void BM_AcaBlock(benchmark::State& state) {
  set_material_constants(1.0, 0.3);
  int64_t nx, ny;
  patch_size(state.range(0), nx, ny);
  Patches p(nx, ny);
  // Both patches have the same element count, so KMAX = M = N, and U and V can hold a block of
  // full rank.
  const int64_t M = p.rows.size(), N = p.cols.size(), KMAX = std::min(M, N);
  std::vector<double> U(M * KMAX), V(KMAX * N);
  const double centre[3] = {0, 0, 0};
  int64_t RANK = 0;
  for (auto _ : state) {
    ACA_BLOCK(1, 1, "MAT", KMAX, p.rows.data(), M, p.cols.data(), N, p.m, U.data(), V.data(),
              RANK, centre, centre);
    benchmark::DoNotOptimize(U.data());
  }
  // RANK is the rank left by the last timed call.
  state.counters["rank"] = double(RANK);
  state.counters["M=N"] = double(M);
}
BENCHMARK(BM_AcaBlock)->Arg(100)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);

// Every method code of the entry point on the same blocks.
void BM_AcaBlockMethod(benchmark::State& state) {
  set_material_constants(1.0, 0.3);
  // range(0) indexes this table, from 0 to 4 as ArgsProduct lists them.
  static const char* const codes[] = {"MAX", "UNI", "GCA", "GMA", "HEU"};
  const char* code = codes[state.range(0)];
  int64_t nx, ny;
  patch_size(state.range(1), nx, ny);
  Patches p(nx, ny);
  const int64_t M = p.rows.size(), N = p.cols.size(), KMAX = std::min(M, N);
  double rc[3] = {0, 0, 0}, cc[3] = {0, 0, 0};
  // Averages the row and column centroids in one loop over e < M, which relies on M == N.
  for (int64_t e = 0; e < M; ++e)
    for (int k = 0; k < 3; ++k) {
      rc[k] += p.m.centroid(p.rows[e])[k] / M;
      cc[k] += p.m.centroid(p.cols[e])[k] / N;
    }
  std::vector<double> U(M * KMAX), V(KMAX * N);
  int64_t RANK = 0;
  for (auto _ : state) {
    ACA_BLOCK_METHOD(code, 1, 1, "MAT", KMAX, p.rows.data(), M, p.cols.data(), N, p.m, U.data(),
                     V.data(), RANK, rc, cc);
    benchmark::DoNotOptimize(U.data());
  }
  state.counters["rank"] = double(RANK);
  state.counters["M=N"] = double(M);
  state.SetLabel(code);
}
BENCHMARK(BM_AcaBlockMethod)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {100, 400}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
