// Near field of the fast multipole method: element pairs per second integrated
// (right-hand-side pass) and multiplied out of the store (product passes), and the
// cost of a leaf's self block on a product pass, applied from its LU factors by
// NEAR_FIELD, beside the same product as plain loops in this file (a reference).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "elastobem/blas.hpp"
#include "elastobem/model.hpp"
#include "fmm/near_field.hpp"
#include "meshgen.hpp"

using namespace elastobem;

namespace {

// Two parallel plates of 2 x nx x nx triangles, one above the other: a source and a
// target cell of near neighbours.
Model plates(int64_t nx) {
  meshgen::Mesh m = meshgen::plate(1.0, 1.0, nx, nx);
  meshgen::Mesh top = meshgen::plate(1.0, 1.0, nx, nx);
  meshgen::translate(top, {0.1, 0.2, 0.6});
  meshgen::append(m, top);
  Model md;
  md.NELEM = m.nelem();
  md.NNODE = m.nnode();
  for (const auto& p : m.nodes) md.NODE_COORD.insert(md.NODE_COORD.end(), p.begin(), p.end());
  for (int64_t e = 1; e <= m.nelem(); ++e) {
    const auto& t = m.elems[e - 1];
    md.ELEM_NODES.insert(md.ELEM_NODES.end(), t.begin(), t.end());
    const auto c = meshgen::centroid(m, e);
    const auto n = meshgen::unit_normal(m, e);
    md.ELEM_CENTROID.insert(md.ELEM_CENTROID.end(), c.begin(), c.end());
    md.ELEM_NORMAL.insert(md.ELEM_NORMAL.end(), n.begin(), n.end());
  }
  md.BC_TYPE.assign(3 * md.NELEM, 2);
  for (int64_t i = 0; i < 3 * md.NELEM; i += 2) md.BC_TYPE[i] = 1;
  return md;
}

std::vector<double> random_vector(int64_t n) {
  std::mt19937_64 gen(1);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> v(n);
  for (auto& e : v) e = d(gen);
  return v;
}

struct PairCase {
  Model model;
  std::vector<int64_t> tl, sl;
  std::vector<double> x, y, store;
  explicit PairCase(int64_t nx) : model(plates(nx)) {
    set_material_constants(1.0, 0.3);
    const int64_t half = model.NELEM / 2;
    for (int64_t e = 1; e <= half; ++e) {
      sl.push_back(e);
      tl.push_back(e + half);
    }
    x = random_vector(3 * half);
    y.assign(3 * half, 0.0);
    store.assign(9 * half * half, 0.0);
  }
  int64_t pairs() const { return int64_t(tl.size() * sl.size()); }
  void run(PassKind kind, double beta) {
    NearCounters cnt(int64_t(store.size()));
    NEAR_FIELD(NearPair{.kind = NearKind::cell, .tlist = tl, .slist = sl, .yt = y, .xs = x, .sym = {}}, model,
               LeafBlock<double>{}, store, cnt, NearPass{.kind = kind, .ALPHA = 1.0, .BETA = beta});
  }
};

void BM_NearIntegrateAndStore(benchmark::State& state) {
  PairCase pc(4);  // 32 elements per cell
  const double beta = state.range(0) ? 0.5 : 0.0;
  for (auto _ : state) pc.run(PassKind::rhs, beta);
  state.SetItemsProcessed(state.iterations() * pc.pairs());
  state.SetLabel(beta != 0.0 ? "alpha and beta" : "alpha only");
}
BENCHMARK(BM_NearIntegrateAndStore)->Arg(0)->Arg(1);

void BM_NearStoredProduct(benchmark::State& state) {
  PairCase pc(4);
  pc.run(PassKind::rhs, 0.5);
  for (auto _ : state) {
    pc.run(PassKind::product, 0.5);
    benchmark::DoNotOptimize(pc.y.data());
  }
  state.SetItemsProcessed(state.iterations() * pc.pairs());
}
BENCHMARK(BM_NearStoredProduct);

// A leaf block of order m (m/3 elements) in LU form, as the product passes meet it.
struct LeafCase {
  int64_t m;
  std::vector<double> lu, x, y;
  std::vector<int64_t> piv, list;
  explicit LeafCase(int64_t m_) : m(m_), lu(random_vector(m_ * m_)), x(random_vector(m_)), y(m_, 0.0), piv(m_) {
    for (int64_t i = 0; i < m; ++i) lu[i + m * i] += 4.0;
    int64_t info = 0;
    dgetrf_(&m, &m, lu.data(), &m, piv.data(), &info);
    for (int64_t e = 1; e <= m / 3; ++e) list.push_back(e);
  }
};

void BM_LeafSelfBlockRebuild(benchmark::State& state) {
  LeafCase lc(state.range(0));
  Model none;
  std::vector<double> store;
  for (auto _ : state) {
    NearCounters cnt(0);
    NEAR_FIELD(NearPair{.kind = NearKind::self, .tlist = lc.list, .slist = lc.list, .yt = lc.y, .xs = lc.x, .sym = {}},
               none, LeafBlock<double>{lc.lu, lc.piv, LeafState::factored}, store, cnt,
               NearPass{.kind = PassKind::product, .ALPHA = 1.0, .BETA = 0.0});
    benchmark::DoNotOptimize(lc.y.data());
  }
}
BENCHMARK(BM_LeafSelfBlockRebuild)->Arg(30)->Arg(90)->Arg(150)->Arg(198)->Arg(210)->Arg(300);

// y += P L U x without forming the block: two triangular products and the interchanges.
void BM_LeafApplyFactorsReference(benchmark::State& state) {
  LeafCase lc(state.range(0));
  const int64_t m = lc.m;
  std::vector<double> t(m);
  for (auto _ : state) {
    for (int64_t i = 0; i < m; ++i) t[i] = 0.0;
    for (int64_t j = 0; j < m; ++j)
      for (int64_t i = 0; i <= j; ++i) t[i] += lc.lu[i + m * j] * lc.x[j];
    for (int64_t k = m - 1; k >= 0; --k)
      for (int64_t i = k + 1; i < m; ++i) t[i] += lc.lu[i + m * k] * t[k];
    for (int64_t i = m; i >= 1; --i) std::swap(t[i - 1], t[lc.piv[i - 1] - 1]);
    for (int64_t i = 0; i < m; ++i) lc.y[i] += t[i];
    benchmark::DoNotOptimize(lc.y.data());
  }
}
BENCHMARK(BM_LeafApplyFactorsReference)->Arg(30)->Arg(90)->Arg(150)->Arg(198)->Arg(210)->Arg(300);

}  // namespace

BENCHMARK_MAIN();
