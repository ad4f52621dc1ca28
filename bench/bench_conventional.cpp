// Conventional method: element-pair integration rate, dense assembly time, LU
// time and peak memory. Run through `make bench`.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "core/conventional.hpp"
#include "core/element_integration.hpp"
#include "elastobem/blas.hpp"
#include "elastobem/model.hpp"

using namespace elastobem;

namespace {

// Surface of the unit cube, m x m squares per face, two triangles each
// (12 m^2 elements), outward normals; displacement prescribed on all of it.
Model cube_surface(int64_t m) {
  Model md;
  // Appends a node and returns its 1-based number: after the first insert the size is 3, which
  // gives 1.
  auto node = [&](double x, double y, double z) {
    md.NODE_COORD.insert(md.NODE_COORD.end(), {x, y, z});
    return int64_t(md.NODE_COORD.size() / 3);
  };
  // Each face: origin o, in-plane axes a, b with a x b outward.
  const double faces[6][9] = {{0, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 0, 1, 1, 0, 0, 0, 1, 0},
                              {0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 1, 1, 0, 0},
                              {0, 0, 0, 0, 0, 1, 0, 1, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
  for (const auto& f : faces) {
    // Each face numbers its own (m + 1)^2 grid, so nodes on cube edges are repeated once per face.
    // For example, m = 9 gives 600 nodes.
    std::vector<int64_t> id((m + 1) * (m + 1));
    for (int64_t i = 0; i <= m; ++i)
      for (int64_t j = 0; j <= m; ++j) {
        const double s = double(i) / m, t = double(j) / m;
        id[i * (m + 1) + j] = node(f[0] + s * f[3] + t * f[6], f[1] + s * f[4] + t * f[7],
                                   f[2] + s * f[5] + t * f[8]);
      }
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < m; ++j) {
        // a, b, c and d go round one grid square, first along axis a and then along b. The
        // triangles (a, b, c) and (a, c, d) keep that orientation, so their normals follow a x b.
        const int64_t a = id[i * (m + 1) + j], b = id[(i + 1) * (m + 1) + j],
                      c = id[(i + 1) * (m + 1) + j + 1], d = id[i * (m + 1) + j + 1];
        md.ELEM_NODES.insert(md.ELEM_NODES.end(), {a, b, c, a, c, d});
      }
  }
  md.NNODE = int64_t(md.NODE_COORD.size() / 3);
  md.NELEM = int64_t(md.ELEM_NODES.size() / 3);
  for (int64_t e = 1; e <= md.NELEM; ++e) {
    const double *p = md.vertex(e, 0), *q = md.vertex(e, 1), *r = md.vertex(e, 2);
    const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const double v[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    // The normal is (q - p) x (r - p), scaled to unit length by l.
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; ++k) {
      md.ELEM_CENTROID.push_back(((p[k] + q[k]) + r[k]) / 3);
      md.ELEM_NORMAL.push_back(n[k] / l);
    }
  }
  md.BC_TYPE.assign(3 * md.NELEM, 1);
  md.BC_VALUE.assign(3 * md.NELEM, 0.0);
  // BC_VALUE cycles through 0, 1e-3, ..., 6e-3 over the 3 NELEM components.
  for (int64_t i = 0; i < 3 * md.NELEM; ++i) md.BC_VALUE[i] = 1e-3 * double(i % 7);
  md.SOLUTION.assign(3 * md.NELEM, 0.0);
  md.REMOTE_STRESS = {0.0};
  md.REMOTE_DIR = {0};
  md.ALPHA = 1.0;
  return md;
}

double peak_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // ru_maxrss is taken as kilobytes and divided by 1024 to give megabytes.
  return double(ru.ru_maxrss) / 1024.0;
}

// Element pairs per second: every collocation element against every source.
void BM_ElementPairs(benchmark::State& st) {
  set_material_constants(1.0, 0.3);
  Model m = cube_surface(9);  // 972 elements
  // range(0) switches BETA to 0.1, and range(1) runs on all OpenMP threads instead of one.
  m.BETA = st.range(0) ? 0.1 : 0.0;
  const int threads = st.range(1) ? omp_get_max_threads() : 1;
  int64_t pairs = 0;
  for (auto _ : st) {
    double sink = 0;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) reduction(+ : sink)
    for (int64_t J = 1; J <= m.NELEM; ++J)
      for (int64_t I = 1; I <= m.NELEM; ++I) {
        double blk[9], rhs[3];
        ELEMENT_COEF(I, J, blk, rhs, m);
        // Adding one entry of each result keeps the calls from being optimised away.
        sink += blk[0] + rhs[0];
      }
    benchmark::DoNotOptimize(sink);
    // Each iteration covers NELEM^2 pairs (972^2 = 944,784). kIsRate divides the total by the
    // elapsed time.
    pairs += m.NELEM * m.NELEM;
  }
  st.counters["pairs/s"] = benchmark::Counter(double(pairs), benchmark::Counter::kIsRate);
  st.counters["threads"] = threads;
  st.SetLabel(m.BETA != 0 ? "alpha+beta" : "alpha");
}
BENCHMARK(BM_ElementPairs)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"beta", "allthreads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Assembly then LU of the whole system, timed apart, on all threads.
void BM_AssembleAndSolve(benchmark::State& st) {
  set_material_constants(1.0, 0.3);
  Model m = cube_surface(st.range(0));
  const int64_t n = 3 * m.NELEM;
  double t_asm = 0, t_lu = 0;
  for (auto _ : st) {
    // A fresh matrix is allocated each iteration because dgesv_ overwrites A with its LU factors
    // and b with the solution. m = 9 gives n = 2,916.
    MatrixPtr A = allocate_system_matrix(n);
    std::unique_ptr<int64_t[]> piv(new int64_t[n]);
    std::vector<double> b(n);
    auto t0 = std::chrono::steady_clock::now();
    BEM_EQUATIONS(A.get(), b.data(), m);
    auto t1 = std::chrono::steady_clock::now();
    const int64_t one = 1;
    int64_t info = 0;
    dgesv_(&n, &one, A.get(), &n, piv.get(), b.data(), &n, &info);
    auto t2 = std::chrono::steady_clock::now();
    // On nonzero info the run is marked as failed, but its times are still added below.
    if (info != 0) st.SkipWithError("singular");
    t_asm += std::chrono::duration<double>(t1 - t0).count();
    t_lu += std::chrono::duration<double>(t2 - t1).count();
  }
  const double it = double(st.iterations());
  st.counters["NELEM"] = double(m.NELEM);
  st.counters["threads"] = omp_get_max_threads();
  st.counters["assembly_s"] = t_asm / it;
  st.counters["lu_s"] = t_lu / it;
  // LU costs about 2/3 n^3 flops, so n = 2,916 gives some 1.65e10 per factorisation.
  st.counters["lu_GFlops"] = (2.0 / 3.0) * double(n) * n * n / (t_lu / it) / 1e9;
  // Counts 8 bytes per entry of the n x n matrix, in units of 1,048,576 bytes. n = 2,916 gives
  // about 64.9.
  st.counters["matrix_MB"] = 8.0 * double(n) * n / 1048576.0;
  st.counters["peak_rss_MB"] = peak_rss_mb();
}
// 12 m^2 elements: 972, 2028, 3888 (closest to 1000, 2000, 4000).
BENCHMARK(BM_AssembleAndSolve)
    ->Arg(9)
    ->Arg(13)
    ->Arg(18)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The machine's BLAS speed, for comparison with lu_GFlops: one DGEMM of order
// n on all threads.
void BM_Dgemm(benchmark::State& st) {
  const int64_t n = st.range(0);
  // Three n x n matrices, so n = 4,000 takes 128 MB each.
  std::vector<double> a(n * n, 1.0), b(n * n, 0.5), c(n * n, 0.0);
  const double one = 1.0, zero = 0.0;
  for (auto _ : st) {
    dgemm_("N", "N", &n, &n, &n, &one, a.data(), &n, b.data(), &n, &zero, c.data(), &n);
    benchmark::DoNotOptimize(c.data());
  }
  // A product costs 2 n^3 flops, which is 1.28e11 for n = 4,000. kIsIterationInvariantRate
  // multiplies this by the iterations and divides by the time.
  st.counters["GFlops"] =
      benchmark::Counter(2.0 * double(n) * n * n * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Dgemm)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
