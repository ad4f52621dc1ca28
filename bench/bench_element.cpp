// Element-pair integrations per second on one thread: ELEMENT_COEF over all
// pairs of a sphere mesh (near, far, in-plane self pairs in their mesh share).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/element_integration.hpp"
#include "elastobem/model.hpp"

using namespace elastobem;

namespace {

using P = std::array<double, 3>;

P unit(P a) {
  const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return {a[0] / l, a[1] / l, a[2] / l};
}

// Icosahedron subdivided `levels` times onto the unit sphere, loose nodes,
// outward normals.
Model sphere_model(int levels) {
  const double p = (1 + std::sqrt(5.0)) / 2;
  const std::vector<P> v = {{-1, p, 0}, {1, p, 0}, {-1, -p, 0}, {1, -p, 0}, {0, -1, p}, {0, 1, p},
                            {0, -1, -p}, {0, 1, -p}, {p, 0, -1}, {p, 0, 1}, {-p, 0, -1}, {-p, 0, 1}};
  const int f[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                        {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  std::vector<std::array<P, 3>> tris;
  for (const auto& t : f) tris.push_back({unit(v[t[0]]), unit(v[t[1]]), unit(v[t[2]])});
  for (int l = 0; l < levels; ++l) {
    std::vector<std::array<P, 3>> next;
    for (const auto& t : tris) {
      auto mid = [](const P& a, const P& b) { return unit({a[0] + b[0], a[1] + b[1], a[2] + b[2]}); };
      const P ab = mid(t[0], t[1]), bc = mid(t[1], t[2]), ca = mid(t[2], t[0]);
      next.push_back({t[0], ab, ca});
      next.push_back({ab, t[1], bc});
      next.push_back({ca, bc, t[2]});
      next.push_back({ab, bc, ca});
    }
    tris = next;
  }
  Model m;
  m.NELEM = static_cast<int64_t>(tris.size());
  m.NNODE = 3 * m.NELEM;
  for (int64_t e = 0; e < m.NELEM; ++e) {
    auto t = tris[e];
    P a{}, b{}, c{};
    for (int k = 0; k < 3; ++k) {
      a[k] = t[1][k] - t[0][k];
      b[k] = t[2][k] - t[0][k];
      c[k] = (t[0][k] + t[1][k] + t[2][k]) / 3;
    }
    P n = unit({a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]});
    if (n[0] * c[0] + n[1] * c[1] + n[2] * c[2] < 0) {
      std::swap(t[1], t[2]);
      n = {-n[0], -n[1], -n[2]};
    }
    for (int k = 0; k < 3; ++k) {
      for (int q = 0; q < 3; ++q) m.NODE_COORD.push_back(t[k][q]);
      m.ELEM_NODES.push_back(3 * e + k + 1);
      m.ELEM_CENTROID.push_back(c[k]);
      m.ELEM_NORMAL.push_back(n[k]);
    }
  }
  m.BC_TYPE.assign(3 * m.NELEM, 1);
  for (int64_t i = 0; i < m.NELEM; i += 2) m.BC_TYPE[3 * i + 1] = 2;
  m.BC_VALUE.assign(3 * m.NELEM, 1.0);
  return m;
}

void run(benchmark::State& state, double alpha, double beta) {
  set_material_constants(1.0, 0.3);
  Model model = sphere_model(3);  // 1,280 elements
  model.ALPHA = alpha;
  model.BETA = beta;
  const int64_t n = model.NELEM;
  int64_t I = 1, J = 1;
  double unknown[9], rhs[3];
  for (auto _ : state) {
    ELEMENT_COEF(I, J, unknown, rhs, model);
    benchmark::DoNotOptimize(unknown);
    benchmark::DoNotOptimize(rhs);
    if (++J > n) {
      J = 1;
      if (++I > n) I = 1;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ElementCoefAlpha(benchmark::State& s) { run(s, 1.0, 0.0); }
void BM_ElementCoefAlphaBeta(benchmark::State& s) { run(s, 1.0, 0.1); }
void BM_ElementCoefBeta(benchmark::State& s) { run(s, 0.0, 1.0); }

}  // namespace

BENCHMARK(BM_ElementCoefAlpha);
BENCHMARK(BM_ElementCoefAlphaBeta);
BENCHMARK(BM_ElementCoefBeta);
BENCHMARK_MAIN();
