#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "elastobem/records.hpp"
#include "fmm/quadrature.hpp"

namespace elastobem {
namespace {

// Sends an output unit to a scratch file for the lifetime of the object.
class UnitCapture {
 public:
  explicit UnitCapture(int u) : u_(u), prev_(unit(u).file()), f_(std::tmpfile()) { attach_unit(u_, f_); }
  ~UnitCapture() {
    attach_unit(u_, prev_);
    std::fclose(f_);
  }
  std::string text() {
    std::fflush(f_);
    std::rewind(f_);
    std::string s;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f_)) > 0;) s.append(buf, n);
    return s;
  }

 private:
  int u_;
  std::FILE* prev_;
  std::FILE* f_;
};

constexpr double SENTINEL = -7.25;

struct Rule {
  std::array<double, GAUSS_TRGL_MAXPTS> xi, eta, w;
  int64_t n;
};

Rule fetch(int64_t n) {
  Rule r;
  r.xi.fill(SENTINEL);
  r.eta.fill(SENTINEL);
  r.w.fill(SENTINEL);
  r.n = n;
  GAUSS_TRGL(r.n, r.xi, r.eta, r.w);
  return r;
}

double factorial(int k) { return k <= 1 ? 1.0 : k * factorial(k - 1); }

// Mean of xi^i eta^j over the triangle: 2 i! j! / (i+j+2)!.
double exact_mean(int i, int j) { return 2.0 * factorial(i) * factorial(j) / factorial(i + j + 2); }

// Largest error of the rule over all monomials of total degree d.
double worst_error(const Rule& r, int d) {
  double worst = 0;
  for (int i = 0; i <= d; ++i) {
    const int j = d - i;
    double sum = 0;
    for (int64_t k = 0; k < r.n; ++k) sum += r.w[k] * std::pow(r.xi[k], i) * std::pow(r.eta[k], j);
    worst = std::max(worst, std::abs(sum - exact_mean(i, j)));
  }
  return worst;
}

TEST(GaussTrgl, EveryRuleIsExactToItsDegreeAndNoFurther) {
  const struct {
    int64_t n;
    int degree;
  } table[] = {{1, 1}, {3, 2}, {4, 3}, {6, 4}, {7, 5}, {9, 5}, {12, 6}, {13, 7}};
  for (const auto& t : table) {
    SCOPED_TRACE("n = " + std::to_string(t.n));
    UnitCapture log(LOG);
    const Rule r = fetch(t.n);
    EXPECT_EQ(r.n, t.n);
    EXPECT_EQ(log.text(), "");

    double wsum = 0;
    for (int64_t k = 0; k < t.n; ++k) {
      wsum += r.w[k];
      EXPECT_GE(r.xi[k], 0.0);
      EXPECT_GE(r.eta[k], 0.0);
      EXPECT_LE(r.xi[k] + r.eta[k], 1.0 + 1e-15);
    }
    EXPECT_NEAR(wsum, 1.0, 1e-14);
    for (int64_t k = t.n; k < GAUSS_TRGL_MAXPTS; ++k) {
      EXPECT_EQ(r.xi[k], SENTINEL);
      EXPECT_EQ(r.eta[k], SENTINEL);
      EXPECT_EQ(r.w[k], SENTINEL);
    }
    for (int d = 0; d <= t.degree; ++d) EXPECT_LT(worst_error(r, d), 1e-14) << "degree " << d;
    // The claimed degree is sharp, so no other (higher) rule was put in its place.
    EXPECT_GT(worst_error(r, t.degree + 1), 1e-8);
  }
}

TEST(GaussTrgl, OnlyTheFourAndThirteenPointRulesHaveNegativeWeights) {
  for (int64_t n : {1, 3, 6, 7, 9, 12}) {
    const Rule r = fetch(n);
    for (int64_t k = 0; k < n; ++k) EXPECT_GT(r.w[k], 0.0) << "n = " << n;
  }
  const Rule r4 = fetch(4), r13 = fetch(13);
  EXPECT_EQ(r4.w[0], -0.5625);
  EXPECT_EQ(r4.xi[0], 1.0 / 3.0);
  EXPECT_EQ(r4.w[1], 25.0 / 48.0);
  EXPECT_EQ(r13.w[12], -0.149570044467670);
  EXPECT_EQ(r13.eta[12], 1.0 / 3.0);
}

// Integrates a cubic over a triangle in space with the mapping the rule is defined
// by (xi*P1 + eta*P2 + (1-xi-eta)*P3), against its value from the vertex formula.
TEST(GaussTrgl, IntegratesOverATriangleInSpace) {
  const std::array<double, 3> P1{0.3, -1.2, 2.0}, P2{2.5, 0.4, 1.1}, P3{-0.7, 1.9, -0.4};
  const std::array<double, 3> e1{P2[0] - P1[0], P2[1] - P1[1], P2[2] - P1[2]};
  const std::array<double, 3> e2{P3[0] - P1[0], P3[1] - P1[1], P3[2] - P1[2]};
  const std::array<double, 3> cr{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                 e1[0] * e2[1] - e1[1] * e2[0]};
  const double area = 0.5 * std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
  // f = x^3: over a triangle, the mean of a cubic form s^3 in barycentric-linear s is
  // (sum of all degree-3 monomials of the vertex values) / 10.
  const double a = P1[0], b = P2[0], c = P3[0];
  const double mean = (a * a * a + b * b * b + c * c * c + a * a * b + a * a * c + b * b * a + b * b * c +
                       c * c * a + c * c * b + a * b * c) /
                      10.0;
  for (int64_t n : {4, 6, 7, 9, 12, 13}) {
    const Rule r = fetch(n);
    double sum = 0;
    for (int64_t k = 0; k < n; ++k) {
      const double x = r.xi[k] * P1[0] + r.eta[k] * P2[0] + (1 - r.xi[k] - r.eta[k]) * P3[0];
      sum += area * r.w[k] * x * x * x;
    }
    EXPECT_NEAR(sum, area * mean, 1e-13 * area * std::abs(mean)) << "n = " << n;
  }
}

TEST(GaussTrgl, UnavailableCountFallsBackToSevenPointsWithANote) {
  const Rule seven = fetch(7);
  const std::string note =
      " \n"
      "  GAUSS_TRGL:\n"
      "  NUMBER OF GUASS TRIANGLE QUADRATURE POINTS NOT AVAILABLE;\n"
      " \n"
      "  WILL TAKE N=7.\n"
      " \n";
  for (int64_t n : {2, 5, 8, 10, 11, 0, -1, 20}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    UnitCapture log(LOG), console(CONSOLE);
    const Rule r = fetch(n);
    EXPECT_EQ(r.n, 7);
    EXPECT_EQ(log.text(), note);
    EXPECT_EQ(console.text(), "");
    for (int64_t k = 0; k < 7; ++k) {
      EXPECT_EQ(r.xi[k], seven.xi[k]);
      EXPECT_EQ(r.eta[k], seven.eta[k]);
      EXPECT_EQ(r.w[k], seven.w[k]);
    }
    for (int64_t k = 7; k < GAUSS_TRGL_MAXPTS; ++k) EXPECT_EQ(r.w[k], SENTINEL);
  }
}

}  // namespace
}  // namespace elastobem
