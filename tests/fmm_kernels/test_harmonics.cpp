#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "fmm_kernels/harmonics.hpp"

using namespace elastobem;

namespace {

// Closed forms built from std::assoc_legendre, which carries no Condon-Shortley phase.
cplx reg_closed(int n, int m, const double v[3]) {
  const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (r == 0.0) return (n == 0 && m == 0) ? 1.0 : 0.0;
  const double ct = v[2] / r, phi = std::atan2(v[1], v[0]);
  const int am = std::abs(m);
  cplx val = std::pow(r, n) * std::assoc_legendre(n, am, ct) * std::polar(1.0, am * phi) / std::tgamma(n + am + 1.0);
  if (m < 0) val = ((am & 1) ? -1.0 : 1.0) * std::conj(val);
  return val;
}

cplx irreg_closed(int n, int m, const double v[3]) {
  const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double ct = v[2] / r, phi = std::atan2(v[1], v[0]);
  const int am = std::abs(m);
  cplx val = std::tgamma(n - am + 1.0) * std::assoc_legendre(n, am, ct) * std::polar(1.0, am * phi) / std::pow(r, n + 1);
  if (m < 0) val = ((am & 1) ? -1.0 : 1.0) * std::conj(val);
  return val;
}

// Value of term (n, m) of a stored set, any sign of m, zero beyond |m| > n.
cplx term(const std::vector<cplx>& H, int64_t n, int64_t m) {
  if (std::abs(m) > n || n < 0) return 0.0;
  if (m >= 0) return H[term_offset(n, m)];
  return ((-m) & 1 ? -1.0 : 1.0) * std::conj(H[term_offset(n, -m)]);
}

std::vector<std::array<double, 3>> sample_points() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::array<double, 3>> pts = {{0.3, -0.2, 0.7}, {0.0, 0.0, -0.5}, {1.0, 0.0, 0.0}, {0.2, 0.4, 0.0}};
  for (int i = 0; i < 6; ++i) pts.push_back({u(rng), u(rng), u(rng)});
  return pts;
}

}  // namespace

TEST(Harmonics, TermNumberingAndHelpers) {
  EXPECT_EQ(nterms(1), 3);
  EXPECT_EQ(nterms(10), 66);
  EXPECT_EQ(term_position(0, 0), 1);
  EXPECT_EQ(term_position(2, 1), 5);
  for (int64_t n = 0; n < 40; ++n)
    for (int64_t m = 0; m <= n; ++m) ASSERT_EQ(term_degree(term_offset(n, m)), n);
  EXPECT_EQ(FACTORIAL(0), 1.0);
  EXPECT_EQ(FACTORIAL(1), 1.0);
  EXPECT_EQ(FACTORIAL(10), 3628800.0);
}

TEST(Harmonics, IntegerPowerOfComplexZeroIsOne) {
  EXPECT_EQ(cpow_int(cplx(0.0, 0.0), 0), cplx(1.0, 0.0));
  EXPECT_EQ(cpow_int(cplx(0.0, 0.0), 3), cplx(0.0, 0.0));
  EXPECT_EQ(ipow_real(0.0, 0), 1.0);
  const cplx i(0.0, 1.0);
  const cplx expect[4] = {1.0, i, -1.0, -i};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(cpow_int(i, k), expect[k % 4]) << k;
  const cplx z(0.7, -1.3);
  for (int k = -7; k <= 9; ++k) EXPECT_LT(std::abs(cpow_int(z, k) - std::pow(z, k)), 1e-12 * std::abs(std::pow(z, k)));
}

TEST(Harmonics, RegularAndIrregularMatchClosedForms) {
  const int64_t p = 14;
  std::vector<cplx> R(nterms(p)), S(nterms(p));
  const double c[3] = {0.1, -0.3, 0.2};
  for (auto& pt : sample_points()) {
    const double x[3] = {pt[0] + c[0], pt[1] + c[1], pt[2] + c[2]};
    REG_HARMONICS(p, R.data(), x, c, 2.5);
    IRREG_HARMONICS(p, S.data(), x, c, -0.5);
    double scale_r = 0, scale_s = 0;
    for (int n = 0; n <= p; ++n)
      for (int m = 0; m <= n; ++m) {
        scale_r = std::max(scale_r, std::abs(reg_closed(n, m, pt.data())));
        scale_s = std::max(scale_s, std::abs(irreg_closed(n, m, pt.data())));
      }
    for (int n = 0; n <= p; ++n)
      for (int m = 0; m <= n; ++m) {
        const cplx rr = 2.5 * reg_closed(n, m, pt.data());
        const cplx ss = -0.5 * irreg_closed(n, m, pt.data());
        EXPECT_LT(std::abs(R[term_offset(n, m)] - rr), 1e-13 * (std::abs(rr) + 2.5 * scale_r * 1e-3)) << n << "," << m;
        EXPECT_LT(std::abs(S[term_offset(n, m)] - ss), 1e-12 * (std::abs(ss) + 0.5 * scale_s * 1e-3)) << n << "," << m;
      }
  }
}

TEST(Harmonics, DocumentedValues) {
  std::vector<cplx> R(nterms(3)), D(nterms(3));
  const double c[3] = {0, 0, 0}, e1[3] = {1, 0, 0};
  REG_HARMONICS(3, R.data(), e1, c, 1.0);
  EXPECT_EQ(R[term_offset(1, 1)], cplx(0.5, 0));
  EXPECT_EQ(R[term_offset(2, 2)], cplx(0.125, 0));
  // x = c: only the (0,0) term survives.
  REG_HARMONICS(3, R.data(), c, c, 3.0);
  EXPECT_EQ(R[0], cplx(3.0, 0));
  for (int64_t t = 1; t < nterms(3); ++t) EXPECT_EQ(R[t], cplx(0, 0));
  // p = 1 sets and their derivative.
  std::vector<cplx> R1(3), D1(3);
  const double x[3] = {0.4, -0.6, 0.9}, v[3] = {0.3, 0.5, -2.0};
  REG_HARMONICS(1, R1.data(), x, c, 2.0);
  EXPECT_EQ(R1[0], cplx(2.0, 0));
  EXPECT_EQ(R1[1], cplx(1.8, 0));
  EXPECT_LT(std::abs(R1[2] - 2.0 * cplx(0.4, -0.6) / 2.0), 1e-15);
  DERIV_HARMONICS(D1.data(), R1.data(), 1, v);
  EXPECT_EQ(D1[0], cplx(0, 0));
  EXPECT_EQ(D1[1], cplx(-4.0, 0));
  EXPECT_LT(std::abs(D1[2] - cplx(0.3, 0.5) / 2.0 * 2.0), 1e-15);
  // On the z axis the irregular set is s n!/d^{n+1} for m = 0 and zero otherwise.
  const int64_t N = 8;
  std::vector<cplx> S(nterms(N));
  const double zpt[3] = {1.0, 2.0, 5.5}, base[3] = {1.0, 2.0, 3.0};
  IRREG_HARMONICS(N, S.data(), zpt, base, 1.5);
  for (int64_t n = 0; n <= N; ++n) {
    EXPECT_NEAR(S[term_offset(n, 0)].real(), 1.5 * FACTORIAL(n) / std::pow(2.5, n + 1), 1e-14 * FACTORIAL(n));
    EXPECT_EQ(S[term_offset(n, 0)].imag(), 0.0);
    for (int64_t m = 1; m <= n; ++m) EXPECT_EQ(S[term_offset(n, m)], cplx(0, 0));
  }
}

TEST(Harmonics, AdditionTheorem) {
  const int64_t p = 10;
  std::vector<cplx> Ra(nterms(p)), Rb(nterms(p)), Rab(nterms(p));
  const double o[3] = {0, 0, 0};
  const double a[3] = {0.3, -0.4, 0.25}, b[3] = {-0.2, 0.1, 0.6}, ab[3] = {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
  REG_HARMONICS(p, Ra.data(), a, o, 1.0);
  REG_HARMONICS(p, Rb.data(), b, o, 1.0);
  REG_HARMONICS(p, Rab.data(), ab, o, 1.0);
  for (int64_t n = 0; n <= p; ++n)
    for (int64_t m = 0; m <= n; ++m) {
      cplx sum = 0.0;
      for (int64_t k = 0; k <= n; ++k)
        for (int64_t j = -k; j <= k; ++j) sum += term(Ra, k, j) * term(Rb, n - k, m - j);
      EXPECT_LT(std::abs(sum - Rab[term_offset(n, m)]), 1e-15 + 1e-12 * std::abs(sum)) << n << "," << m;
    }
}

TEST(Harmonics, InverseDistanceExpansionConvergesGeometrically) {
  // 1/|x - y| = sum over n, m (all orders) of R_{n,m}(y) conj(S_{n,m}(x)), |y| < |x|.
  const double o[3] = {0, 0, 0};
  const double x[3] = {1.2, -0.9, 1.6}, y[3] = {0.3, 0.35, -0.2};
  const double exact = 1.0 / std::sqrt(0.9 * 0.9 + 1.25 * 1.25 + 1.8 * 1.8);
  const int64_t P = 30;
  std::vector<cplx> R(nterms(P)), S(nterms(P));
  REG_HARMONICS(P, R.data(), y, o, 1.0);
  IRREG_HARMONICS(P, S.data(), x, o, 1.0);
  const double ratio = std::sqrt(0.3 * 0.3 + 0.35 * 0.35 + 0.04) / std::sqrt(1.44 + 0.81 + 2.56);
  cplx sum = 0.0;
  for (int64_t n = 0; n <= P; ++n) {
    for (int64_t m = -n; m <= n; ++m) sum += term(R, n, m) * std::conj(term(S, n, m));
    EXPECT_LT(std::abs(sum - exact), 1.5 * std::pow(ratio, n + 1) / (1 - ratio) * exact + 1e-15) << n;
  }
  EXPECT_LT(std::abs(sum - exact), 1e-14);
}

TEST(Harmonics, DerivativesMatchDifferencesAndAreHarmonic) {
  const int64_t p = 9;
  const double c[3] = {0.2, 0.1, -0.1};
  const double x[3] = {0.7, -0.35, 0.4};
  const double v[3] = {0.6, -1.1, 0.8};
  std::vector<cplx> R(nterms(p)), D(nterms(p)), Rp(nterms(p)), Rm(nterms(p));
  REG_HARMONICS(p, R.data(), x, c, 1.3);
  DERIV_HARMONICS(D.data(), R.data(), p, v);
  // Central differences of the closed form along v, with a fourth-order stencil.
  const double h = 1e-3;
  for (int64_t n = 0; n <= p; ++n)
    for (int64_t m = 0; m <= n; ++m) {
      auto f = [&](double s) {
        const double q[3] = {x[0] - c[0] + s * v[0], x[1] - c[1] + s * v[1], x[2] - c[2] + s * v[2]};
        return 1.3 * reg_closed(int(n), int(m), q);
      };
      const cplx fd = (8.0 * (f(h) - f(-h)) - (f(2 * h) - f(-2 * h))) / (12.0 * h);
      EXPECT_LT(std::abs(D[term_offset(n, m)] - fd), 1e-9) << n << "," << m;
    }
  // Laplacian: sum of the three second-derivative sets vanishes; m = 0 entries stay real.
  std::vector<cplx> lap(nterms(p), 0.0), G(nterms(p)), GG(nterms(p));
  static constexpr double unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int k = 0; k < 3; ++k) {
    DERIV_HARMONICS(G.data(), R.data(), p, unit[k]);
    DERIV_HARMONICS(GG.data(), G.data(), p, unit[k]);
    for (int64_t t = 0; t < nterms(p); ++t) lap[t] += GG[t];
    for (int64_t n = 0; n <= p; ++n) {
      EXPECT_EQ(G[term_offset(n, 0)].imag(), 0.0);
      EXPECT_EQ(GG[term_offset(n, 0)].imag(), 0.0);
    }
  }
  for (int64_t t = 0; t < nterms(p); ++t) EXPECT_LT(std::abs(lap[t]), 1e-13) << t;
}
