// Element-pair integrations per second on one thread: ELEMENT_COEF over all
// pairs of a sphere mesh (near, far, in-plane self pairs in their mesh share),
// over its near pairs alone, and over the pairs of a thin plate whose faces see
// each other's edges right below their centroids at a tiny height (the costly
// case of the solid angle).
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

// The two faces of a plate 1 x 1 x `thick`, n x n squares of two triangles each,
// outward normals, loose nodes. The lower face is moved by a third of a square
// along x and y, so that every centroid of the upper face stands above an edge
// of the lower one.
Model plate_model(int n, double thick) {
  Model m;
  m.NELEM = 4 * n * n;
  m.NNODE = 3 * m.NELEM;
  int64_t e = 0;
  auto add = [&](P a, P b, P c, double nz) {
    for (const P& q : {a, b, c})
      for (int k = 0; k < 3; ++k) m.NODE_COORD.push_back(q[k]);
    for (int k = 0; k < 3; ++k) {
      m.ELEM_NODES.push_back(3 * e + k + 1);
      m.ELEM_CENTROID.push_back((a[k] + b[k] + c[k]) / 3);
    }
    m.ELEM_NORMAL.insert(m.ELEM_NORMAL.end(), {0.0, 0.0, nz});
    ++e;
  };
  const double d = 1.0 / n;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double x0 = i * d, y0 = j * d, x1 = x0 + d, y1 = y0 + d;
      add({x0, y0, thick}, {x1, y0, thick}, {x1, y1, thick}, 1.0);
      add({x0, y0, thick}, {x1, y1, thick}, {x0, y1, thick}, 1.0);
      const double s = d / 3;
      add({x0 + s, y0 + s, 0}, {x1 + s, y1 + s, 0}, {x1 + s, y0 + s, 0}, -1.0);
      add({x0 + s, y0 + s, 0}, {x0 + s, y1 + s, 0}, {x1 + s, y1 + s, 0}, -1.0);
    }
  m.BC_TYPE.assign(3 * m.NELEM, 1);
  for (int64_t i = 0; i < m.NELEM; i += 2) m.BC_TYPE[3 * i + 1] = 2;
  m.BC_VALUE.assign(3 * m.NELEM, 1.0);
  return m;
}

using Pairs = std::vector<std::array<int64_t, 2>>;

Pairs all_pairs(const Model& m) {
  Pairs p;
  for (int64_t I = 1; I <= m.NELEM; ++I)
    for (int64_t J = 1; J <= m.NELEM; ++J) p.push_back({I, J});
  return p;
}

// The pairs whose centroids are closer than `radius`.
Pairs near_pairs(const Model& m, double radius) {
  Pairs p;
  for (int64_t I = 1; I <= m.NELEM; ++I)
    for (int64_t J = 1; J <= m.NELEM; ++J) {
      double d2 = 0;
      for (int k = 0; k < 3; ++k) {
        const double d = m.centroid(I)[k] - m.centroid(J)[k];
        d2 += d * d;
      }
      if (d2 < radius * radius) p.push_back({I, J});
    }
  return p;
}

void run(benchmark::State& state, Model model, const Pairs& pairs, double alpha, double beta) {
  set_material_constants(1.0, 0.3);
  model.ALPHA = alpha;
  model.BETA = beta;
  size_t k = 0;
  double unknown[9], rhs[3];
  for (auto _ : state) {
    ELEMENT_COEF(pairs[k][0], pairs[k][1], unknown, rhs, model);
    benchmark::DoNotOptimize(unknown);
    benchmark::DoNotOptimize(rhs);
    if (++k == pairs.size()) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

const Model& sphere() {
  static const Model m = sphere_model(3);  // 1,280 elements
  return m;
}
const Pairs& sphere_all() {
  static const Pairs p = all_pairs(sphere());
  return p;
}
// Some 30 neighbours per element (element size about 0.1).
const Pairs& sphere_near() {
  static const Pairs p = near_pairs(sphere(), 0.3);
  return p;
}
// 1,600 elements 0.05 wide on faces 1e-6 apart.
const Model& plate() {
  static const Model m = plate_model(20, 1e-6);
  return m;
}
// The pairs within two squares' widths.
const Pairs& plate_near() {
  static const Pairs p = near_pairs(plate(), 0.1);
  return p;
}

void BM_ElementCoefAlpha(benchmark::State& s) { run(s, sphere(), sphere_all(), 1.0, 0.0); }
void BM_ElementCoefAlphaBeta(benchmark::State& s) { run(s, sphere(), sphere_all(), 1.0, 0.1); }
void BM_ElementCoefBeta(benchmark::State& s) { run(s, sphere(), sphere_all(), 0.0, 1.0); }
void BM_ElementCoefNearAlpha(benchmark::State& s) { run(s, sphere(), sphere_near(), 1.0, 0.0); }
void BM_ElementCoefThinPlateNearAlpha(benchmark::State& s) { run(s, plate(), plate_near(), 1.0, 0.0); }
void BM_ElementCoefThinPlateNearAlphaBeta(benchmark::State& s) { run(s, plate(), plate_near(), 1.0, 0.1); }

}  // namespace

BENCHMARK(BM_ElementCoefAlpha);
BENCHMARK(BM_ElementCoefAlphaBeta);
BENCHMARK(BM_ElementCoefBeta);
BENCHMARK(BM_ElementCoefNearAlpha);
BENCHMARK(BM_ElementCoefThinPlateNearAlpha);
BENCHMARK(BM_ElementCoefThinPlateNearAlphaBeta);
BENCHMARK_MAIN();
