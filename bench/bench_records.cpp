// Throughput of the formatted writer: the lines of output.dat and output.plt.
#include <benchmark/benchmark.h>

#include "elastobem/records.hpp"

using namespace elastobem;

static void BM_OutputDatLine(benchmark::State& state) {
  int64_t e = 1;
  for (auto _ : state) {
    std::string s = format_records("(I8,6E15.6)", {e++, 1.5, -2.25e-3, 3.0e7, 0.0, -1.0, 123.456});
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OutputDatLine);

static void BM_FieldE(benchmark::State& state) {
  double v = 1.2345678;
  for (auto _ : state) {
    std::string s = format_E(v, 15, 6);
    benchmark::DoNotOptimize(s);
    v += 1e-3;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FieldE);

BENCHMARK_MAIN();
