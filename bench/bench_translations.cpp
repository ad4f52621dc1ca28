// Translation kernels per source-target pair: direct M2L, M2L through a
// rotation, and the plane-wave path (M2X, X2X, X2L and the rotations), for the
// expansion orders and quadrature sizes used together in practice.
#include <benchmark/benchmark.h>

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "fmm_kernels/harmonics.hpp"
#include "fmm_kernels/planewave.hpp"
#include "fmm_kernels/rotations.hpp"
#include "fmm_kernels/translations.hpp"

using namespace elastobem;

namespace {

std::vector<cplx> random_expansion(int64_t p) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<cplx> E(static_cast<std::size_t>(4 * nterms(p)));
  for (auto& e : E) e = cplx(u(rng), u(rng));
  return E;
}

int64_t nout_for(int64_t p) { return p <= 6 ? 8 : (p <= 10 ? 17 : 26); }

const double kSource[3] = {0.0, 0.0, 0.0};
const double kTarget[3] = {1.0, -2.0, 3.0};

void BM_M2L(benchmark::State& state) {
  const int64_t p = state.range(0);
  const auto E = random_expansion(p);
  std::vector<cplx> L(E.size());
  for (auto _ : state) {
    M2L(p, L.data(), kTarget, E.data(), kSource);
    benchmark::DoNotOptimize(L.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Turn into the frame of a direction, translate there, turn back.
void BM_RotatedM2L(benchmark::State& state) {
  const int64_t p = state.range(0);
  const auto E = random_expansion(p);
  std::vector<cplx> rot(static_cast<std::size_t>(6 * rotmat_block_size(p)));
  ROTATE_SETUP(p, rot.data());
  const cplx* D = rotmat_block(rot.data(), p, 4);
  std::vector<cplx> F(E.size()), G(E.size()), L(E.size());
  double s[3] = {kSource[0], kSource[1], kSource[2]}, t[3] = {kTarget[0], kTarget[1], kTarget[2]};
  ROTATE_SHIFT(s, 4);
  ROTATE_SHIFT(t, 4);
  for (auto _ : state) {
    ROTATE_MPOLE(E.data(), F.data(), p, D);
    std::fill(G.begin(), G.end(), cplx(0.0));
    M2L(p, G.data(), t, F.data(), s);
    UNROTATE_LOCAL(G.data(), L.data(), p, D);
    benchmark::DoNotOptimize(L.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The whole plane-wave path of one pair in a rotated direction.
void BM_PlaneWavePath(benchmark::State& state) {
  const int64_t p = state.range(0);
  const auto tb = plane_wave_tables(nout_for(p));
  const auto E = random_expansion(p);
  std::vector<cplx> rot(static_cast<std::size_t>(6 * rotmat_block_size(p)));
  ROTATE_SETUP(p, rot.data());
  const cplx* D = rotmat_block(rot.data(), p, 4);
  std::vector<cplx> F(E.size()), G(E.size()), L(E.size());
  std::vector<cplx> out(static_cast<std::size_t>(pw_exp_size(tb))), in(out.size());
  double v[3] = {0.0, -2.0, 1.0}, vr[3] = {0.0, -2.0, 1.0};
  ROTATE_SHIFT(vr, 4);
  for (auto _ : state) {
    ROTATE_MPOLE(E.data(), F.data(), p, D);
    M2X(1.0, tb, F.data(), out.data(), p);
    std::fill(in.begin(), in.end(), cplx(0.0));
    X2X(out.data(), in.data(), tb, vr, v, 1.0);
    X2L(1.0, tb, G.data(), in.data(), p);
    UNROTATE_LOCAL(G.data(), L.data(), p, D);
    benchmark::DoNotOptimize(L.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("nout=" + std::to_string(tb.nout));
}

// The pieces: M2X once per source, X2X once per pair, X2L once per target.
void BM_M2X(benchmark::State& state) {
  const int64_t p = state.range(0);
  const auto tb = plane_wave_tables(nout_for(p));
  const auto E = random_expansion(p);
  std::vector<cplx> out(static_cast<std::size_t>(pw_exp_size(tb)));
  for (auto _ : state) {
    M2X(1.0, tb, E.data(), out.data(), p);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("nout=" + std::to_string(tb.nout));
}

void BM_X2X(benchmark::State& state) {
  const int64_t p = state.range(0);
  const auto tb = plane_wave_tables(nout_for(p));
  std::vector<cplx> out(static_cast<std::size_t>(pw_exp_size(tb)), cplx(0.5, 0.25)), in(out.size());
  const double v[3] = {1.0, -2.0, 3.0};
  for (auto _ : state) {
    X2X(out.data(), in.data(), tb, v, v, 1.0);
    benchmark::DoNotOptimize(in.data());
  }
  state.SetLabel("nout=" + std::to_string(tb.nout));
}

// The shift with its factors formed beforehand, as for shifts that recur.
void BM_X2X_APPLY(benchmark::State& state) {
  const int64_t p = state.range(0);
  const auto tb = plane_wave_tables(nout_for(p));
  std::vector<cplx> out(static_cast<std::size_t>(pw_exp_size(tb)), cplx(0.5, 0.25)), in(out.size());
  std::vector<cplx> F(static_cast<std::size_t>(pw_kept_samples(tb)));
  const double v[3] = {1.0, -2.0, 3.0};
  X2X_FACTORS(tb, v, F.data());
  for (auto _ : state) {
    X2X_APPLY(out.data(), in.data(), tb, F.data(), v);
    benchmark::DoNotOptimize(in.data());
  }
  state.SetLabel("nout=" + std::to_string(tb.nout));
}

void BM_X2L(benchmark::State& state) {
  const int64_t p = state.range(0);
  const auto tb = plane_wave_tables(nout_for(p));
  std::vector<cplx> in(static_cast<std::size_t>(pw_exp_size(tb)), cplx(0.5, 0.25));
  std::vector<cplx> G(static_cast<std::size_t>(4 * nterms(p)));
  for (auto _ : state) {
    X2L(1.0, tb, G.data(), in.data(), p);
    benchmark::DoNotOptimize(G.data());
  }
  state.SetLabel("nout=" + std::to_string(tb.nout));
}

void BM_ROTATE_SETUP(benchmark::State& state) {
  const int64_t p = state.range(0);
  std::vector<cplx> rot(static_cast<std::size_t>(6 * rotmat_block_size(p)));
  for (auto _ : state) {
    ROTATE_SETUP(p, rot.data());
    benchmark::DoNotOptimize(rot.data());
  }
}

}  // namespace


// The upward and downward passes: one child-parent translation each way.
void BM_M2M(benchmark::State& state) {
  const int64_t p = state.range(0);
  const auto E = random_expansion(p);
  std::vector<cplx> M(E.size());
  const double child[3] = {0.25, -0.25, 0.25};
  for (auto _ : state) {
    M2M(p, M.data(), kSource, E.data(), child);
    benchmark::DoNotOptimize(M.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_L2L(benchmark::State& state) {
  const int64_t p = state.range(0);
  const auto E = random_expansion(p);
  std::vector<cplx> L(E.size());
  const double child[3] = {0.25, -0.25, 0.25};
  for (auto _ : state) {
    L2L(p, L.data(), child, E.data(), kSource);
    benchmark::DoNotOptimize(L.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Formed at every quadrature point of every leaf element in each product.
void BM_REG_HARMONICS(benchmark::State& state) {
  const int64_t p = state.range(0);
  std::vector<cplx> R(static_cast<std::size_t>(nterms(p)));
  const double x[3] = {0.3, -0.2, 0.1};
  for (auto _ : state) {
    REG_HARMONICS(p, R.data(), x, kSource, 1.0);
    benchmark::DoNotOptimize(R.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The frame turns of the plane-wave stage: one per source, one per target and pair.
void BM_ROTATE_MPOLE(benchmark::State& state) {
  const int64_t p = state.range(0);
  const auto E = random_expansion(p);
  std::vector<cplx> rot(static_cast<std::size_t>(6 * rotmat_block_size(p)));
  ROTATE_SETUP(p, rot.data());
  std::vector<cplx> F(E.size());
  for (auto _ : state) {
    ROTATE_MPOLE(E.data(), F.data(), p, rotmat_block(rot.data(), p, 4));
    benchmark::DoNotOptimize(F.data());
  }
}

void BM_UNROTATE_LOCAL(benchmark::State& state) {
  const int64_t p = state.range(0);
  const auto E = random_expansion(p);
  std::vector<cplx> rot(static_cast<std::size_t>(6 * rotmat_block_size(p)));
  ROTATE_SETUP(p, rot.data());
  std::vector<cplx> L(E.size());
  for (auto _ : state) {
    UNROTATE_LOCAL(E.data(), L.data(), p, rotmat_block(rot.data(), p, 4));
    benchmark::DoNotOptimize(L.data());
  }
}

BENCHMARK(BM_ROTATE_MPOLE)->Arg(6)->Arg(10)->Arg(16);
BENCHMARK(BM_UNROTATE_LOCAL)->Arg(6)->Arg(10)->Arg(16);
BENCHMARK(BM_M2M)->Arg(6)->Arg(10)->Arg(16);
BENCHMARK(BM_L2L)->Arg(6)->Arg(10)->Arg(16);
BENCHMARK(BM_REG_HARMONICS)->Arg(6)->Arg(10)->Arg(16);
BENCHMARK(BM_M2L)->Arg(6)->Arg(10)->Arg(16);
BENCHMARK(BM_RotatedM2L)->Arg(6)->Arg(10)->Arg(16);
BENCHMARK(BM_PlaneWavePath)->Arg(6)->Arg(10)->Arg(16);
BENCHMARK(BM_M2X)->Arg(6)->Arg(10)->Arg(16);
BENCHMARK(BM_X2X)->Arg(6)->Arg(10)->Arg(16);
BENCHMARK(BM_X2X_APPLY)->Arg(6)->Arg(10)->Arg(16);
BENCHMARK(BM_X2L)->Arg(6)->Arg(10)->Arg(16);
BENCHMARK(BM_ROTATE_SETUP)->Arg(6)->Arg(10)->Arg(16);
BENCHMARK_MAIN();
