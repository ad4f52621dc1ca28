#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "closed_form_harmonics.hpp"
#include "fmm_kernels/planewave.hpp"
#include "fmm_kernels/rotations.hpp"
#include "fmm_kernels/translations.hpp"

using namespace elastobem;
using closed_form::cplx;

namespace {

constexpr double kPi = std::numbers::pi;
const cplx I(0.0, 1.0);

std::vector<cplx> expansion(int64_t p, cplx fill = 0.0) {
  return std::vector<cplx>(static_cast<std::size_t>(4 * closed_form::nterm(p)), fill);
}
std::vector<cplx> pw_exp(const PlaneWaveTables& t, cplx fill = 0.0) {
  return std::vector<cplx>(static_cast<std::size_t>(pw_exp_size(t)), fill);
}
cplx& term(std::vector<cplx>& E, int64_t n, int64_t m, int64_t q) {
  return E[4 * closed_form::term(n, m) + q];
}
double alpha(const PlaneWaveTables& t, int64_t j, int64_t k) {
  return 2.0 * kPi * static_cast<double>(j) / static_cast<double>(t.PW_NSAMPLES[k - 1]);
}

// The global vector whose image under T_d is w (the inverse of the direction table).
std::array<double, 3> from_turned(int64_t d, const double w[3]) {
  const double a = w[0], b = w[1], c = w[2];
  switch (d) {
    case 2: return {a, -b, -c};
    case 3: return {a, c, -b};
    case 4: return {a, -c, b};
    case 5: return {c, b, -a};
    case 6: return {-c, b, a};
    default: return {a, b, c};
  }
}

// The far-field chain of one source-target pair in direction d: rotate, M2X,
// X2X, X2L, rotate back (direction 1 without rotation, through X2LZ). v is the
// target centre minus the source centre in the global frame; h the edge the
// plane waves are scaled to.
std::vector<cplx> plane_wave_chain(const std::vector<cplx>& E, int64_t p, int64_t d,
                                   const double v[3], double h, const PlaneWaveTables& tb,
                                   const std::vector<cplx>& rotmat) {
  const cplx* D = rotmat_block(rotmat.data(), p, d);
  std::vector<cplx> F = E;
  if (d != 1) ROTATE_MPOLE(E.data(), F.data(), p, D);
  auto out = pw_exp(tb), in = pw_exp(tb);
  M2X(h, tb, F.data(), out.data(), p);
  double vr[3] = {v[0], v[1], v[2]};
  ROTATE_SHIFT(vr, d);
  X2X(out.data(), in.data(), tb, vr, v, h);
  auto L = expansion(p);
  if (d == 1) {
    X2LZ(h, tb, L.data(), in.data(), p);
  } else {
    auto G = expansion(p);
    X2L(h, tb, G.data(), in.data(), p);
    UNROTATE_LOCAL(G.data(), L.data(), p, D);
  }
  return L;
}

// Local expansion about the target of a point source at the source centre with
// strengths Q: (-1)^n conj S_nm(v) per component, the scalar moved to the
// target centre (Q1 - v.Q234).
std::vector<cplx> exact_local_of_centre_source(const double Q[4], int64_t p, const double v[3]) {
  auto L = expansion(p);
  const double scalar = Q[0] - (v[0] * Q[1] + v[1] * Q[2] + v[2] * Q[3]);
  for (int64_t n = 0; n <= p; ++n)
    for (int64_t m = 0; m <= n; ++m) {
      const cplx s = ((n & 1) ? -1.0 : 1.0) * std::conj(closed_form::S(n, m, v));
      term(L, n, m, 0) = scalar * s;
      for (int64_t q = 1; q < 4; ++q) term(L, n, m, q) = Q[q] * s;
    }
  return L;
}

// Largest error of the terms of order <= nmax relative to their largest value.
double relative_error_low_orders(const std::vector<cplx>& got, const std::vector<cplx>& ref, int64_t nmax) {
  double err = 0.0, size = 0.0;
  for (int64_t i = 0; i < 4 * closed_form::nterm(nmax); ++i) {
    err = std::max(err, std::abs(got[i] - ref[i]));
    size = std::max(size, std::abs(ref[i]));
  }
  return err / size;
}

struct TableCase {
  int64_t nout, total, nexpmax;
  std::vector<int64_t> last_counts;
  double quadrature_bound;    // measured 3.13e-3, 2.49e-6, 1.94e-9
  double chain_bound;         // measured 1.3e-3, 1.6e-7, 9.4e-11 (centre source, one offset)
  double chain_sweep_bound;   // measured 8.4e-3, 5.3e-6, 6.5e-9 (all list offsets)
  double points_bound;        // measured 3.0e-2, 5.5e-6, 2.4e-10 (five sources, p below)
  int64_t p;
};
const std::vector<TableCase>& table_cases() {
  static const std::vector<TableCase> cases = {
      {8, 104, 24, {8, 4}, 3.5e-3, 2e-3, 1.2e-2, 4e-2, 6},
      {17, 516, 48, {8, 4}, 3e-6, 5e-7, 8e-6, 1e-5, 10},
      {26, 1340, 88, {72, 32, 4}, 2.5e-9, 5e-10, 1e-8, 1e-9, 16},
  };
  return cases;
}

}  // namespace

TEST(PlaneWaveTables, SizesCountsAndShape) {
  for (const auto& c : table_cases()) {
    double nodes[30], weights[30];
    int64_t counts[30];
    std::fill(nodes, nodes + 30, -1.0);
    std::fill(weights, weights + 30, -1.0);
    std::fill(counts, counts + 30, int64_t{-1});
    vwts(nodes, weights, counts, c.nout);
    int64_t total = 0, biggest = 0;
    for (int64_t k = 0; k < c.nout; ++k) {
      total += counts[k];
      biggest = std::max(biggest, counts[k]);
      if (k > 0) {
        EXPECT_GT(nodes[k], nodes[k - 1]) << c.nout << " " << k;
        EXPECT_GT(weights[k], weights[k - 1]) << c.nout << " " << k;
      }
    }
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(biggest, c.nexpmax);
    for (std::size_t i = 0; i < c.last_counts.size(); ++i)
      EXPECT_EQ(counts[c.nout - c.last_counts.size() + i], c.last_counts[i]);
    for (int64_t k = c.nout; k < 30; ++k) {
      EXPECT_EQ(nodes[k], -1.0);
      EXPECT_EQ(weights[k], -1.0);
      EXPECT_EQ(counts[k], -1);
    }
    const auto t = plane_wave_tables(c.nout);
    EXPECT_EQ(t.nout, c.nout);
    EXPECT_EQ(t.nexpmax, c.nexpmax);
  }
  const auto t8 = plane_wave_tables(8);
  const std::array<int64_t, 8> m8 = {4, 8, 16, 16, 24, 24, 8, 4};
  for (int64_t k = 0; k < 8; ++k) EXPECT_EQ(t8.PW_NSAMPLES[k], m8[k]);
  EXPECT_EQ(t8.PW_NODES[0], 0.10934746769000449);
  EXPECT_EQ(t8.PW_WEIGHTS[7], 1.0241386584468555);
}

TEST(PlaneWaveTablesDeathTest, OtherSizesStop) {
  for (int64_t nout : {9, 0, 25}) {
    double nodes[30], weights[30];
    int64_t counts[30];
    EXPECT_EXIT(vwts(nodes, weights, counts, nout), testing::ExitedWithCode(1),
                "n out of bounds in vwts\\(\\)");
  }
}

// sum_k w_k exp(-l_k z) J0(l_k rho) = 1/sqrt(z^2 + rho^2) over the range the
// directional lists need (1 <= z <= 4, rho <= 4 sqrt 2, cell edge 1).
TEST(PlaneWaveTables, QuadratureReproducesInverseDistance) {
  for (const auto& c : table_cases()) {
    const auto t = plane_wave_tables(c.nout);
    double worst = 0.0;
    for (int iz = 0; iz <= 60; ++iz)
      for (int ir = 0; ir <= 60; ++ir) {
        const double z = 1.0 + 3.0 * iz / 60.0, rho = 4.0 * std::sqrt(2.0) * ir / 60.0;
        double s = 0.0;
        for (int64_t k = 0; k < c.nout; ++k)
          s += t.PW_WEIGHTS[k] * std::exp(-t.PW_NODES[k] * z) * std::cyl_bessel_j(0.0, t.PW_NODES[k] * rho);
        const double exact = 1.0 / std::hypot(z, rho);
        worst = std::max(worst, std::abs(s - exact) / exact);
      }
    EXPECT_LT(worst, c.quadrature_bound) << "nout " << c.nout;
  }
}

// Single terms against the closed forms of their samples; each case puts its
// term into one component, and the others must stay zero. Only the kept half of
// each node's samples is written.
TEST(M2X, SingleTermsGiveTheirClosedForms) {
  const auto t = plane_wave_tables(8);
  const int64_t p = 3;
  struct Case {
    int64_t n, m;
    cplx value;
    std::function<cplx(double a, double lam)> expect;  // times w/(M h)
  };
  const std::vector<Case> cases = {
      {0, 0, 2.5, [](double, double) { return cplx(2.5); }},
      {1, 1, 1.0, [](double a, double lam) { return -2.0 * I * lam * std::cos(a); }},
      {1, 1, I, [](double a, double lam) { return -2.0 * I * lam * std::sin(a); }},
      {2, 2, 1.0, [](double a, double lam) { return -2.0 * lam * lam * std::cos(2 * a); }},
  };
  for (double h : {1.0, 0.35}) {
    for (std::size_t ci = 0; ci < cases.size(); ++ci) {
      const auto& c = cases[ci];
      const int64_t q = static_cast<int64_t>(ci % 4);
      auto E = expansion(p);
      term(E, c.n, c.m, q) = c.value;
      auto PW = pw_exp(t, cplx(9.0, 9.0));
      M2X(h, t, E.data(), PW.data(), p);
      for (int64_t k = 1; k <= t.nout; ++k) {
        const int64_t M = t.PW_NSAMPLES[k - 1];
        const double lam = t.PW_NODES[k - 1] / h;
        const double scale = t.PW_WEIGHTS[k - 1] / (static_cast<double>(M) * h);
        for (int64_t j = 1; j <= t.nexpmax; ++j)
          for (int64_t qq = 0; qq < 4; ++qq) {
            const cplx got = PW[pw_exp_index(t, qq, j, k)];
            if (j > pw_kept(M)) {
              EXPECT_EQ(got, cplx(9.0, 9.0));
            } else {
              const cplx want = qq == q ? scale * c.expect(alpha(t, j, k), lam) : 0.0;
              EXPECT_NEAR(std::abs(got - want), 0.0, 1e-13 * std::abs(scale) * (1 + lam * lam))
                  << "case " << ci << " h " << h << " k " << k << " j " << j << " q " << qq;
            }
          }
      }
    }
  }
}

// p = 0 reads only the monopole term.
TEST(M2X, OrderZeroUsesTheMonopoleOnly) {
  const auto t = plane_wave_tables(17);
  auto E = expansion(2, cplx(5.0, -3.0));
  const cplx Q[4] = {1.0, cplx(0.0, 2.0), -3.0, 0.5};
  for (int64_t q = 0; q < 4; ++q) term(E, 0, 0, q) = Q[q];
  auto PW = pw_exp(t);
  M2X(0.5, t, E.data(), PW.data(), 0);
  for (int64_t k = 1; k <= t.nout; ++k)
    for (int64_t j = 1; j <= pw_kept(t.PW_NSAMPLES[k - 1]); ++j)
      for (int64_t q = 0; q < 4; ++q)
        EXPECT_NEAR(std::abs(PW[pw_exp_index(t, q, j, k)] -
                             t.PW_WEIGHTS[k - 1] * Q[q] / (static_cast<double>(t.PW_NSAMPLES[k - 1]) * 0.5)),
                    0.0, 1e-14);
}

// The shift factor is the plane wave exp(-l z + i l (x cos a + y sin a)) at the
// shift; the scalar moves with the global vector v. Only kept samples are shifted.
TEST(X2X, DiagonalShiftWithScalarCoupling) {
  const auto t = plane_wave_tables(8);
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto S = pw_exp(t, cplx(NAN, NAN));
  for (int64_t k = 1; k <= t.nout; ++k)
    for (int64_t j = 1; j <= t.PW_NSAMPLES[k - 1]; ++j)
      for (int64_t q = 0; q < 4; ++q) S[pw_exp_index(t, q, j, k)] = cplx(u(rng), u(rng));
  struct Case {
    std::array<double, 3> vr, v;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0}, {0, 0, 0}}, {{0, 0, 2.5}, {0, 0, 2.5}}, {{0.5, -1, 2}, {-2, -1, 0.5}}, {{1, 2, 3}, {0, 0, 0}}};
  const double h = 0.8;
  for (const auto& c : cases) {
    auto D = pw_exp(t, cplx(7.0, -7.0));
    for (int64_t k = 1; k <= t.nout; ++k)
      for (int64_t j = 1; j <= pw_kept(t.PW_NSAMPLES[k - 1]); ++j)
        for (int64_t q = 0; q < 4; ++q) D[pw_exp_index(t, q, j, k)] = 0.0;
    X2X(S.data(), D.data(), t, c.vr.data(), c.v.data(), h);
    auto D2 = D;
    X2X(S.data(), D2.data(), t, c.vr.data(), c.v.data(), h);
    for (int64_t k = 1; k <= t.nout; ++k) {
      const double lam = t.PW_NODES[k - 1] / h;
      for (int64_t j = 1; j <= t.nexpmax; ++j) {
        if (j > pw_kept(t.PW_NSAMPLES[k - 1])) {
          for (int64_t q = 0; q < 4; ++q) EXPECT_EQ(D[pw_exp_index(t, q, j, k)], cplx(7.0, -7.0));
          continue;
        }
        const double a = alpha(t, j, k);
        const cplx F = std::exp(cplx(-lam * c.vr[2], lam * (c.vr[0] * std::cos(a) + c.vr[1] * std::sin(a))));
        const cplx* s = &S[pw_exp_index(t, 0, j, k)];
        const cplx want[4] = {F * (s[0] - (c.v[0] * s[1] + c.v[1] * s[2] + c.v[2] * s[3])), F * s[1], F * s[2],
                              F * s[3]};
        for (int64_t q = 0; q < 4; ++q) {
          EXPECT_NEAR(std::abs(D[pw_exp_index(t, q, j, k)] - want[q]), 0.0, 1e-13 * (1 + std::abs(want[q])));
          EXPECT_NEAR(std::abs(D2[pw_exp_index(t, q, j, k)] - 2.0 * want[q]), 0.0, 2e-13 * (1 + std::abs(want[q])));
        }
      }
    }
  }
}

// The pair's second waves are those of the half-turned expansion.
TEST(M2X, PairGivesTheWavesOfBothHalfTurns) {
  const auto t = plane_wave_tables(17);
  const int64_t p = 10;
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<cplx> E(static_cast<size_t>(4 * nterms(p)));
  for (auto& e : E) e = cplx(u(rng), u(rng));
  for (const int axis : {1, 2}) {
    std::vector<cplx> turned(E.size());
    HALF_TURN(E.data(), turned.data(), p, axis);
    auto A = pw_exp(t, cplx(0.0)), B = A, A2 = A, B2 = A;
    M2X(0.5, t, E.data(), A.data(), p);
    M2X(0.5, t, turned.data(), B.data(), p);
    M2X_PAIR(0.5, t, E.data(), A2.data(), B2.data(), p, axis);
    double scale = 0.0;
    for (const auto& a : A) scale = std::max(scale, std::abs(a));
    for (size_t i = 0; i < A.size(); ++i) {
      ASSERT_NEAR(std::abs(A2[i] - A[i]), 0.0, 1e-14 * scale) << "axis " << axis << " at " << i;
      ASSERT_NEAR(std::abs(B2[i] - B[i]), 0.0, 1e-14 * scale) << "axis " << axis << " at " << i;
    }
  }
}

// Output must not depend on the processor: the vector path rounds as the plain one.
TEST(X2X, VectorPathGivesThePlainPathsBits) {
  for (const int64_t nout : {8, 17, 26}) {
    const auto t = plane_wave_tables(nout);
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    auto S = pw_exp(t, cplx(0.0, 0.0));
    for (auto& x : S) x = cplx(u(rng), u(rng)) * std::pow(10.0, 6.0 * u(rng));
    std::vector<cplx> F(static_cast<size_t>(pw_kept_samples(t)));
    const double w[3] = {-1.0, 3.0, 2.0}, v[3] = {0.37, -1.9, 0.61};
    X2X_FACTORS(t, w, F.data());
    auto D = pw_exp(t, cplx(0.25, -0.5));
    auto D_plain = D;
    for (int rep = 0; rep < 3; ++rep) {
      X2X_APPLY(S.data(), D.data(), t, F.data(), v);
      X2X_APPLY_PLAIN(S.data(), D_plain.data(), t, F.data(), v, 1, t.nout);
    }
    for (size_t i = 0; i < D.size(); ++i) {
      ASSERT_EQ(D[i].real(), D_plain[i].real()) << "nout " << nout << " at " << i;
      ASSERT_EQ(D[i].imag(), D_plain[i].imag()) << "nout " << nout << " at " << i;
    }
    // A wave kept in single precision is widened exactly: both paths give the
    // shift of its double image, bit for bit.
    std::vector<std::complex<float>> Sf(S.size());
    for (size_t i = 0; i < S.size(); ++i) Sf[i] = std::complex<float>(S[i]);
    std::vector<cplx> Sw(S.size());
    for (size_t i = 0; i < S.size(); ++i) Sw[i] = cplx(Sf[i]);
    auto Df = pw_exp(t, cplx(0.25, -0.5));
    auto Df_plain = Df, Dw = Df;
    X2X_APPLY(Sf.data(), Df.data(), t, F.data(), v);
    X2X_APPLY_PLAIN(Sf.data(), Df_plain.data(), t, F.data(), v, 1, t.nout);
    X2X_APPLY_PLAIN(Sw.data(), Dw.data(), t, F.data(), v, 1, t.nout);
    for (size_t i = 0; i < D.size(); ++i) {
      ASSERT_EQ(Df[i], Df_plain[i]) << "nout " << nout << " at " << i;
      ASSERT_EQ(Df[i], Dw[i]) << "nout " << nout << " at " << i;
    }
  }
}

// One non-zero kept sample A stands with its conjugate half a turn on, which
// together give (-l/h)^n (-i)^m e^{-i m a} (A + (-1)^m conj A) in its component
// only; X2LZ adds the same values; slots beyond the kept half are never read.
TEST(X2L, SingleSampleAndAccumulation) {
  const auto t = plane_wave_tables(17);
  const int64_t p = 5;
  const cplx A(0.7, -0.4);
  for (const auto& [j, k, q] : std::vector<std::array<int64_t, 3>>{{1, 1, 0}, {3, 6, 2}, {24, 12, 3}}) {
    for (double h : {1.0, 0.5}) {
      auto PW = pw_exp(t, cplx(NAN, NAN));
      for (int64_t kk = 1; kk <= t.nout; ++kk)
        for (int64_t jj = 1; jj <= pw_kept(t.PW_NSAMPLES[kk - 1]); ++jj)
          for (int64_t qq = 0; qq < 4; ++qq) PW[pw_exp_index(t, qq, jj, kk)] = 0.0;
      PW[pw_exp_index(t, q, j, k)] = A;
      auto G = expansion(p, cplx(NAN, NAN));
      X2L(h, t, G.data(), PW.data(), p);
      auto L = expansion(p, cplx(1.0, 2.0));
      X2LZ(h, t, L.data(), PW.data(), p);
      const double lam = t.PW_NODES[k - 1] / h;
      const double a = alpha(t, j, k);
      for (int64_t n = 0; n <= p; ++n)
        for (int64_t m = 0; m <= n; ++m)
          for (int64_t qq = 0; qq < 4; ++qq) {
            const cplx pair = A + ((m & 1) ? -1.0 : 1.0) * std::conj(A);
            const cplx want = qq == q ? pair * std::pow(-lam, static_cast<double>(n)) *
                                            std::pow(-I, static_cast<double>(m)) *
                                            std::exp(cplx(0.0, -static_cast<double>(m) * a))
                                      : 0.0;
            const double tol = 1e-13 * (1 + std::abs(want));
            EXPECT_NEAR(std::abs(term(G, n, m, qq) - want), 0.0, tol) << n << " " << m << " " << qq;
            EXPECT_NEAR(std::abs(term(L, n, m, qq) - (cplx(1.0, 2.0) + want)), 0.0, tol);
          }
    }
  }
}

TEST(X2L, EqualSamplesKeepOnlyOrdersTheNodesResolve) {
  const auto t = plane_wave_tables(8);
  const int64_t p = 3;
  auto PW = pw_exp(t, cplx(NAN, NAN));
  // Equal real samples: the conjugates of the kept half are the same value.
  for (int64_t k = 1; k <= t.nout; ++k)
    for (int64_t j = 1; j <= pw_kept(t.PW_NSAMPLES[k - 1]); ++j)
      for (int64_t q = 0; q < 4; ++q) PW[pw_exp_index(t, q, j, k)] = cplx(1.5, 0.0);
  auto G = expansion(p, cplx(NAN, NAN));
  X2L(1.0, t, G.data(), PW.data(), p);
  for (int64_t n = 0; n <= p; ++n) {
    cplx want0 = 0.0;
    for (int64_t k = 1; k <= t.nout; ++k)
      want0 += std::pow(-t.PW_NODES[k - 1], static_cast<double>(n)) * static_cast<double>(t.PW_NSAMPLES[k - 1]) *
               cplx(1.5, 0.0);
    for (int64_t q = 0; q < 4; ++q) {
      EXPECT_NEAR(std::abs(term(G, n, 0, q) - want0), 0.0, 1e-12 * std::abs(want0));
      for (int64_t m = 1; m <= n; ++m) EXPECT_NEAR(std::abs(term(G, n, m, q)), 0.0, 1e-12 * std::abs(want0));
    }
  }
  // No plane waves: X2L writes zeros, X2LZ adds nothing.
  auto zero = pw_exp(t);
  X2L(1.0, t, G.data(), zero.data(), p);
  for (const cplx& g : G) EXPECT_EQ(g, cplx(0.0));
  auto L = expansion(p, cplx(3.0, -1.0));
  X2LZ(1.0, t, L.data(), zero.data(), p);
  for (const cplx& l : L) EXPECT_EQ(l, cplx(3.0, -1.0));
}

// The whole chain for a source at the centre of a cell of edge 1 and the target
// centre (0.5, -1, 2) in the frame of each direction, against the exact local
// expansion (what M2L gives for it). Bounds are measured, for terms of order <= 2.
TEST(PlaneWaveChain, CentreSourceAllDirections) {
  const double Q[4] = {1.0, 0.3, -0.2, 0.5};
  const double w[3] = {0.5, -1.0, 2.0};
  for (const auto& c : table_cases()) {
    const auto tb = plane_wave_tables(c.nout);
    const int64_t p = 6;
    std::vector<cplx> rot(static_cast<std::size_t>(6 * rotmat_block_size(p)));
    ROTATE_SETUP(p, rot.data());
    auto E = expansion(p);
    for (int64_t q = 0; q < 4; ++q) term(E, 0, 0, q) = Q[q];
    for (int64_t d = 1; d <= 6; ++d) {
      const auto v = from_turned(d, w);
      const auto L = plane_wave_chain(E, p, d, v.data(), 1.0, tb, rot);
      const auto ref = exact_local_of_centre_source(Q, p, v.data());
      EXPECT_LT(relative_error_low_orders(L, ref, 2), c.chain_bound) << "nout " << c.nout << " d " << d;
    }
  }
}

// A few point sources anywhere in the source cell (edge 1), all four components,
// order p of the table's accuracy, target centre (0.5, -1, 2) in the frame of
// each direction: the chain against M2L. Sources near the corners cost about
// a digit against a source at the centre.
TEST(PlaneWaveChain, PointSourcesAgainstM2L) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  const double w[3] = {0.5, -1.0, 2.0};
  const double cs[3] = {0.0, 0.0, 0.0};
  for (const auto& c : table_cases()) {
    const int64_t p = c.p;
    const auto tb = plane_wave_tables(c.nout);
    std::vector<cplx> rot(static_cast<std::size_t>(6 * rotmat_block_size(p)));
    ROTATE_SETUP(p, rot.data());
    auto E = expansion(p);
    for (int s = 0; s < 5; ++s) {
      const double P[3] = {u(rng), u(rng), u(rng)};
      const double Q[4] = {u(rng), u(rng), u(rng), u(rng)};
      for (int64_t n = 0; n <= p; ++n)
        for (int64_t m = 0; m <= n; ++m)
          for (int64_t q = 0; q < 4; ++q) term(E, n, m, q) += Q[q] * closed_form::R(n, m, P);
    }
    for (int64_t d = 1; d <= 6; ++d) {
      const auto v = from_turned(d, w);
      const auto L = plane_wave_chain(E, p, d, v.data(), 1.0, tb, rot);
      auto ref = expansion(p);
      M2L(p, ref.data(), v.data(), E.data(), cs);
      EXPECT_LT(relative_error_low_orders(L, ref, 2), c.points_bound) << "nout " << c.nout << " d " << d;
    }
  }
}

// Every target the directional lists can pair with a source cell of edge 1 in
// the frame of the direction: cells of the same size at (i, j, 2..3) with
// |i|, |j| <= 3. Source at the centre, so the terms of order <= 2 do not depend
// on p.
TEST(PlaneWaveChain, AllListOffsetsCentreSource) {
  const double Q[4] = {1.0, 0.3, -0.2, 0.5};
  const int64_t p = 2;
  std::vector<cplx> rot(static_cast<std::size_t>(6 * rotmat_block_size(p)));
  ROTATE_SETUP(p, rot.data());
  auto E = expansion(p);
  for (int64_t q = 0; q < 4; ++q) term(E, 0, 0, q) = Q[q];
  for (const auto& c : table_cases()) {
    const auto tb = plane_wave_tables(c.nout);
    double worst = 0.0;
    for (int64_t d = 1; d <= 6; ++d)
      for (int i = -3; i <= 3; ++i)
        for (int j = -3; j <= 3; ++j)
          for (int k = 2; k <= 3; ++k) {
            // The rotations are exact to rounding: the other directions at the corners only.
            if (d > 1 && (std::abs(i) != 3 || std::abs(j) != 3)) continue;
            const double w[3] = {static_cast<double>(i), static_cast<double>(j), static_cast<double>(k)};
            const auto v = from_turned(d, w);
            const auto L = plane_wave_chain(E, p, d, v.data(), 1.0, tb, rot);
            const auto ref = exact_local_of_centre_source(Q, p, v.data());
            worst = std::max(worst, relative_error_low_orders(L, ref, 2));
          }
    EXPECT_LT(worst, c.chain_sweep_bound) << "nout " << c.nout;
  }
}
