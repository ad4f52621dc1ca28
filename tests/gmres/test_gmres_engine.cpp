// The iteration engine against independent references: LU solutions, the
// least-squares minimum over the Krylov space, finite termination, and the
// exact request protocol.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "elastobem/gmres.hpp"
#include "harness.hpp"

using namespace gmres_test;

namespace {

double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0;
  for (std::size_t k = 0; k < a.size(); ++k) d = std::max(d, std::fabs(a[k] - b[k]));
  return d;
}

std::vector<double> residual(const Dense& A, const std::vector<double>& b,
                             const std::vector<double>& x) {
  std::vector<double> r = multiply(A, x);
  for (std::size_t k = 0; k < r.size(); ++k) r[k] = b[k] - r[k];
  return r;
}

std::vector<int64_t> kinds(const Outcome& o) {
  std::vector<int64_t> k;
  for (const auto& r : o.requests) k.push_back(r[0]);
  return k;
}

}  // namespace

// Every combination of preconditioning side, orthogonalisation, restart
// strategy, restart length and initial guess reaches the LU solution, and the
// reported backward errors are the ones recomputed here.
TEST(GmresEngine, MatchesLuSolutionOverTheTable) {
  const int64_t n = 12;
  const Dense A = shifted_random(n, 4.0, 1.0, 11);
  const std::vector<double> b = random_vector(n, 12);
  const std::vector<double> x_lu = lu_solve(A, b);
  const Dense I = identity(n), J = jacobi(A), Ainv = inverse(A);
  const Dense* precs[3] = {&I, &J, &Ainv};
  int64_t case_no = 0;
  for (int64_t side = 0; side <= 3; ++side)
    for (int64_t ortho = 0; ortho <= 3; ++ortho)
      for (int64_t strategy = 0; strategy <= 1; ++strategy)
        for (int64_t M : {1, 3, 12})
          for (int guess = 0; guess <= 1; ++guess) {
            ++case_no;
            SCOPED_TRACE("side " + std::to_string(side) + " ortho " + std::to_string(ortho) +
                         " strategy " + std::to_string(strategy) + " M " + std::to_string(M) +
                         " guess " + std::to_string(guess));
            Solve s;
            s.A = A;
            s.b = b;
            s.N = s.NLOC = n;
            s.M = M;
            const bool left = side == 1 || side == 3, right = side == 2 || side == 3;
            if (left) s.ML = *precs[case_no % 3];
            if (right) s.MR = *precs[(case_no + 1) % 3];
            if (guess) s.x0 = random_vector(n, 100 + case_no);
            s.icontrol = {6, 6, 6, side, ortho, guess, 500, strategy};
            s.rcontrol = {1e-11, 0, 0, 0, 0};
            const Outcome o = run(s);
            ASSERT_TRUE(o.faults.empty()) << o.faults.front();
            EXPECT_EQ(o.info[0], 0);
            EXPECT_LE(max_diff(o.x, x_lu), 1e-9 * norm(x_lu));
            // Backward errors at the returned x, recomputed from scratch.
            const std::vector<double> r = residual(A, b, o.x);
            const double be2 = norm(r) / norm(b);
            EXPECT_NEAR(o.rinfo[1], be2, 1e-6 * be2 + 1e-18);
            const double be1 =
                left ? norm(multiply(s.ML, r)) / norm(multiply(s.ML, b)) : be2;
            EXPECT_NEAR(o.rinfo[0], be1, 1e-6 * be1 + 1e-18);
            EXPECT_LE(o.rinfo[0], 1e-11);
          }
}

// In the first cycle every step's candidate attains the least-squares minimum
// of ||b - A z|| over the Krylov space K_j(A, b), computed here in long double
// from the plain powers A^k b.
TEST(GmresEngine, FirstCycleAttainsTheKrylovMinimum) {
  const int64_t n = 10;
  const Dense A = shifted_random(n, 2.0, 1.5, 21);
  const std::vector<double> b = random_vector(n, 22);
  const double bn = norm(b);
  for (int64_t ortho : {0, 2}) {
    SCOPED_TRACE("ortho " + std::to_string(ortho));
    Solve s;
    s.A = A;
    s.b = b;
    s.N = s.NLOC = s.M = n;
    s.icontrol = {6, 0, 6, 0, ortho, 0, 500, 1};
    // A nonzero norm of A makes the solver form (and request the norm of)
    // every step's candidate; it is small enough not to change the test.
    s.rcontrol = {1e-12, 0, 0, 1e-300, bn};
    const Outcome o = run(s);
    ASSERT_TRUE(o.faults.empty()) << o.faults.front();
    ASSERT_EQ(o.info[0], 0);
    const auto hist = history(o.log);
    ASSERT_GE(hist.size(), 3u);
    ASSERT_EQ(o.candidate_residuals.size(), hist.size());

    // Orthonormal basis of A K_j, built from the normalised powers, twice
    // orthogonalised; the minimum is the norm of b's component outside it.
    using LD = long double;
    std::vector<std::vector<LD>> q;
    std::vector<LD> k(b.begin(), b.end());
    for (std::size_t j = 1; j <= hist.size(); ++j) {
      std::vector<LD> ak(n, 0.0L);
      for (int64_t i = 0; i < n; ++i)
        for (int64_t c = 0; c < n; ++c) ak[i] += static_cast<LD>(A(i, c)) * k[c];
      LD kn = 0;
      for (LD e : ak) kn += e * e;
      for (auto& e : ak) e /= std::sqrt(kn);
      k = ak;  // next power, normalised
      std::vector<LD> z = ak;
      for (int pass = 0; pass < 2; ++pass)
        for (const auto& qi : q) {
          LD d = 0;
          for (int64_t i = 0; i < n; ++i) d += qi[i] * z[i];
          for (int64_t i = 0; i < n; ++i) z[i] -= d * qi[i];
        }
      LD zn = 0;
      for (LD e : z) zn += e * e;
      for (auto& e : z) e /= std::sqrt(zn);
      q.push_back(z);
      std::vector<LD> r(b.begin(), b.end());
      for (const auto& qi : q) {
        LD d = 0;
        for (int64_t i = 0; i < n; ++i) d += qi[i] * r[i];
        for (int64_t i = 0; i < n; ++i) r[i] -= d * qi[i];
      }
      LD rn = 0;
      for (LD e : r) rn += e * e;
      const double ls = static_cast<double>(std::sqrt(rn));
      SCOPED_TRACE("step " + std::to_string(j));
      if (ls < 1e-9 * bn) break;  // the power basis is too ill-conditioned below this
      EXPECT_NEAR(o.candidate_residuals[j - 1], ls, 1e-7 * ls);
      EXPECT_EQ(hist[j - 1].it, static_cast<int64_t>(j));
      EXPECT_NEAR(hist[j - 1].eta, ls / bn, 6e-4 * (ls / bn));
    }
  }
}

// With the drivers' controls (errors to 0, no warnings, history to 6, right
// preconditioning, MGS, zero guess, 500 iterations, strategy 1) the identity
// ends after one step, with exactly this request sequence.
TEST(GmresEngine, IdentityEndsInOneStepWithTheDriversRequestOrder) {
  const int64_t n = 6;
  Solve s;
  s.A = identity(n);
  s.MR = identity(n);
  s.b = random_vector(n, 31);
  s.N = s.NLOC = n;
  s.M = 4;
  s.icontrol = {0, 0, 6, 2, 0, 0, 500, 1};
  s.rcontrol = {1e-8, 0, 0, 0, 0};
  const Outcome o = run(s);
  ASSERT_TRUE(o.faults.empty()) << o.faults.front();
  EXPECT_EQ(o.info[0], 0);
  EXPECT_LE(max_diff(o.x, s.b), 1e-15);
  // Blocks for n = 6, m = 4, strategy 1: x 1, b 7, r0 13, w 19, V 25, H 49,
  // y 74, xcur 78, s 84, c 88.
  const std::vector<std::array<int64_t, 5>> expected = {
      {4, 7, 7, 13, 1},   {4, 19, 19, 13, 1},  // b.b, beta
      {3, 25, 0, 19, 0},  {1, 19, 0, 13, 0},   // M_R v1, A w
      {4, 25, 19, 13, 1}, {4, 19, 19, 13, 1},  // v1.w, w.w
      {3, 78, 0, 13, 0},  {1, 13, 0, 19, 0},   // candidate, its product
      {4, 19, 19, 13, 1}, {4, 13, 13, 19, 1},  // ||r||^2, eta_t^2
      {0, 0, 0, 0, 0}};
  EXPECT_EQ(o.requests, expected);
  const auto hist = history(o.log);
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_TRUE(hist[0].has_true);
  EXPECT_EQ(o.err, "");
}

// A rank-one update of the identity has a Krylov space of dimension two: two
// steps. With restarts (m = 2 on a general matrix) the sequence follows the
// documented order: per step 3, 1, j dot products, 4; at a restart the update's
// preconditioning, the product of x and its norm; at the end 3, 1, 4, 4, 0.
TEST(GmresEngine, RequestOrderFollowsTheStepsAndRestarts) {
  struct Case {
    const char* name;
    Dense A;
    int64_t M;
    size_t steps;  // 0: whatever the history says
  };
  const int64_t n = 8;
  Dense R = identity(n);
  const auto u = random_vector(n, 41), v = random_vector(n, 42);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) R(i, j) += u[i] * v[j];
  const std::vector<Case> cases = {{"rank one", R, 5, 2},
                                   {"restarted", shifted_random(n, 3.0, 1.5, 43), 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Solve s;
    s.A = c.A;
    s.MR = identity(n);
    s.b = random_vector(n, 44);
    s.N = s.NLOC = n;
    s.M = c.M;
    s.icontrol = {0, 0, 6, 2, 0, 0, 500, 1};
    s.rcontrol = {1e-10, 0, 0, 0, 0};
    const Outcome o = run(s);
    ASSERT_TRUE(o.faults.empty()) << o.faults.front();
    EXPECT_EQ(o.info[0], 0);
    EXPECT_LE(max_diff(o.x, lu_solve(c.A, s.b)), 1e-8);
    const auto hist = history(o.log);
    if (c.steps) {
      ASSERT_EQ(hist.size(), c.steps);
    }
    ASSERT_FALSE(hist.empty());
    for (size_t k = 0; k + 1 < hist.size(); ++k) EXPECT_FALSE(hist[k].has_true);
    EXPECT_TRUE(hist.back().has_true);
    std::vector<int64_t> want = {4, 4};
    const size_t K = hist.size();
    for (size_t k = 1; k <= K; ++k) {
      const int64_t j = static_cast<int64_t>((k - 1) % c.M) + 1;
      want.insert(want.end(), {3, 1});
      want.insert(want.end(), j + 1, 4);
      if (k == K)
        want.insert(want.end(), {3, 1, 4, 4, 0});
      else if (j == c.M)
        want.insert(want.end(), {3, 1, 4});
    }
    EXPECT_EQ(kinds(o), want);
    // The first preconditioning comes before the first product.
    EXPECT_EQ(o.requests[2][0], 3);
  }
}

// b = 0: x = 0 at once, no product; with a given guess the guess is cleared too.
TEST(GmresEngine, NullRightHandSideEndsWithZero) {
  const int64_t n = 5;
  for (int guess = 0; guess <= 1; ++guess) {
    Solve s;
    s.A = shifted_random(n, 3.0, 1.0, 51);
    s.b.assign(n, 0.0);
    if (guess) s.x0 = random_vector(n, 52);
    s.N = s.NLOC = n;
    s.M = 3;
    s.icontrol = {6, 6, 0, 0, 0, guess, 100, 1};
    const Outcome o = run(s);
    ASSERT_TRUE(o.faults.empty()) << o.faults.front();
    EXPECT_EQ(o.info[0], 0);
    EXPECT_EQ(o.info[1], 0);
    EXPECT_EQ(o.rinfo[0], 0.0);
    EXPECT_EQ(o.rinfo[1], 0.0);
    EXPECT_EQ(o.x, std::vector<double>(n, 0.0));
    EXPECT_EQ(kinds(o), (std::vector<int64_t>{4, 0}));
    EXPECT_NE(o.log.find(" \n  WARNING GMRES : \n        Null right hand side\n"
                         "        solution set to zero\n \n"),
              std::string::npos)
        << o.log;
  }
}

// An initial guess that solves the system exactly: one product, the warning,
// and x left as it was, bit for bit.
TEST(GmresEngine, ExactInitialGuessIsKept) {
  const int64_t n = 4;
  Solve s;
  s.A = identity(n);
  for (int64_t i = 0; i < n; ++i) {
    s.A(i, i) = 2.0;
    if (i + 1 < n) s.A(i, i + 1) = 1.0;
  }
  s.x0 = {1, -2, 3, 4};
  s.b = multiply(s.A, s.x0);  // small integers: exact
  s.N = s.NLOC = n;
  s.M = 2;
  s.icontrol = {6, 6, 0, 0, 0, 1, 100, 1};
  const Outcome o = run(s);
  ASSERT_TRUE(o.faults.empty()) << o.faults.front();
  EXPECT_EQ(o.info[0], 0);
  EXPECT_EQ(o.x, s.x0);
  EXPECT_EQ(kinds(o), (std::vector<int64_t>{4, 1, 4, 0}));
  EXPECT_NE(o.log.find(" \n  WARNING GMRES : \n        Intial residual is zero\n"
                       "        initial guess is solution\n \n"),
            std::string::npos)
      << o.log;
}

// Iteration limit 1 on diag(1, 2), b = (1, 1): the candidate of one step is
// c b with c = b.Ab / Ab.Ab = 3/5, its backward error 1/sqrt(10); the history
// line is byte for byte, and the status is the non-convergence status. With
// limit 2 the first line shows "--".
TEST(GmresEngine, IterationLimitReturnsTheLastCandidate) {
  Solve s;
  s.A = identity(2);
  s.A(1, 1) = 2.0;
  s.b = {1.0, 1.0};
  s.N = s.NLOC = 2;
  s.M = 2;
  s.icontrol = {6, 0, 6, 0, 0, 0, 1, 1};
  s.rcontrol = {1e-10, 0, 0, 0, 0};
  Outcome o = run(s);
  ASSERT_TRUE(o.faults.empty()) << o.faults.front();
  EXPECT_EQ(o.info[0], -4);
  EXPECT_NEAR(o.x[0], 0.6, 1e-15);
  EXPECT_NEAR(o.x[1], 0.6, 1e-15);
  EXPECT_NEAR(o.rinfo[0], 1 / std::sqrt(10.0), 1e-15);
  EXPECT_NEAR(o.rinfo[1], 1 / std::sqrt(10.0), 1e-15);
  const std::string header = "  Iteration     Residual (% error)    \n";
  const std::string line1 = "    1          0.3162E+00      0.3162E+00\n";
  EXPECT_EQ(o.log, header + line1);
  EXPECT_EQ(o.console, header + line1);

  s.icontrol[6] = 2;
  o = run(s);
  EXPECT_EQ(o.info[0], 0);
  ASSERT_EQ(o.log.substr(0, header.size() + 36),
            header + "    1          0.3162E+00         --");
  const auto hist = history(o.log);
  ASSERT_EQ(hist.size(), 2u);
  EXPECT_TRUE(hist[1].has_true);
  EXPECT_NEAR(o.x[0], 1.0, 1e-14);
  EXPECT_NEAR(o.x[1], 0.5, 1e-14);
}

// Iterated Gram-Schmidt on vectors that lie almost in the span of the basis
// runs two or three sweeps, never four; every sweep costs j + 1 dot-product
// requests with IMGS and two with ICGS.
TEST(GmresEngine, IteratedGramSchmidtRunsAtMostThreeSweeps) {
  const int64_t n = 8;
  Dense A = shifted_random(n, 0.0, 1e-7, 61);
  for (int64_t i = 0; i < n; ++i) A(i, i) += 1.0;
  for (int64_t ortho : {1, 3}) {
    SCOPED_TRACE("ortho " + std::to_string(ortho));
    Solve s;
    s.A = A;
    s.b = random_vector(n, 62);
    s.N = s.NLOC = s.M = n;
    s.icontrol = {6, 0, 6, 0, ortho, 0, 500, 1};
    s.rcontrol = {1e-14, 0, 0, 0, 0};
    const Outcome o = run(s);
    ASSERT_TRUE(o.faults.empty()) << o.faults.front();
    EXPECT_LE(max_diff(o.x, lu_solve(A, s.b)), 1e-12);
    // Segments between products; the first holds b.b and beta, the last the
    // two norms of the true-residual test.
    std::vector<int64_t> dots;
    for (const auto& r : o.requests) {
      if (r[0] == 1) dots.push_back(0);
      if (r[0] == 4 && !dots.empty()) dots.back() += 1;
    }
    ASSERT_GE(dots.size(), 3u);
    EXPECT_EQ(dots.back(), 2);
    int64_t most = 0;
    for (size_t j = 1; j < dots.size(); ++j) {  // dots[j - 1]: step j
      const int64_t per_sweep = ortho == 1 ? static_cast<int64_t>(j) + 1 : 2;
      SCOPED_TRACE("step " + std::to_string(j));
      ASSERT_EQ(dots[j - 1] % per_sweep, 0);
      const int64_t sweeps = dots[j - 1] / per_sweep;
      EXPECT_GE(sweeps, 1);
      EXPECT_LE(sweeps, 3);
      most = std::max(most, sweeps);
    }
    EXPECT_GE(most, 2);
  }
}

// Exact breakdown: A = 49 I and b = e1 make the new basis vector exactly zero
// in the first step, and 49 * fl(1/49) != 1 leaves a true residual above a
// zero tolerance. The step is decided by its true residual and the cycle ends
// there; nothing divides by zero, so x stays finite and right.
TEST(GmresEngine, ExactBreakdownEndsTheCycleWithoutNaN) {
  const int64_t n = 4;
  for (int64_t strategy = 0; strategy <= 1; ++strategy)
    for (int64_t ortho = 0; ortho <= 3; ++ortho) {
      SCOPED_TRACE("strategy " + std::to_string(strategy) + " ortho " + std::to_string(ortho));
      Solve s;
      s.A = identity(n);
      for (auto& e : s.A.a) e *= 49.0;
      s.b.assign(n, 0.0);
      s.b[0] = 1.0;
      s.N = s.NLOC = n;
      s.M = 3;
      s.icontrol = {6, 0, 6, 0, ortho, 0, 4, strategy};
      s.rcontrol = {0.0, 0, 0, 0, 0};
      const Outcome o = run(s);
      ASSERT_TRUE(o.faults.empty()) << o.faults.front();
      for (double e : o.x) ASSERT_TRUE(std::isfinite(e));
      EXPECT_NEAR(o.x[0], 1.0 / 49.0, 1e-17);
      EXPECT_EQ(o.x[1], 0.0);
      EXPECT_TRUE(std::isfinite(o.rinfo[0]) && std::isfinite(o.rinfo[1]));
      EXPECT_EQ(o.info[0], o.rinfo[0] <= 0.0 ? 0 : -4);
      const auto hist = history(o.log);
      ASSERT_FALSE(hist.empty());
      EXPECT_TRUE(hist[0].has_true);  // decided by the true residual at once
      EXPECT_EQ(o.log.find("NaN"), std::string::npos) << o.log;
    }
}

// A NaN or an infinity never ends as success, and the solve stops at the first
// norm that is not finite instead of running to its iteration limit: in the
// right-hand side, in a product, in the preconditioner, on a restart.
TEST(GmresEngine, NonFiniteResidualStopsTheSolve) {
  const int64_t n = 5;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    int64_t row, col;  // entry of A set to `value` (-1: none)
    double value;
    int64_t b_entry;   // entry of b set to infinity (-1: none)
    bool right_precond_nan;
    int64_t max_products;
  };
  const Case cases[] = {
      {"NaN in A", 2, 3, nan, -1, false, 1},
      {"infinity in A", 0, 4, inf, -1, false, 1},
      {"infinity in b", -1, -1, 0.0, 1, false, 0},
      {"NaN from the preconditioner", -1, -1, 0.0, -1, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Solve s;
    s.A = shifted_random(n, 3.0, 1.0, 71);
    if (c.row >= 0) s.A(c.row, c.col) = c.value;
    s.b = random_vector(n, 72);
    if (c.b_entry >= 0) s.b[c.b_entry] = inf;
    s.N = s.NLOC = n;
    s.M = 2;
    s.icontrol = {6, 0, 6, c.right_precond_nan ? 2 : 0, 0, 0, 500, 1};
    if (c.right_precond_nan) {
      s.MR = identity(n);
      s.MR(1, 1) = nan;
    }
    const Outcome o = run(s);
    ASSERT_TRUE(o.faults.empty()) << o.faults.front();
    EXPECT_EQ(o.info[0], elastobem::GMRES_NOT_FINITE);
    EXPECT_FALSE(std::isfinite(o.rinfo[0]));
    int64_t products = 0;
    for (auto k : kinds(o)) products += k == 1;
    EXPECT_LE(products, c.max_products);
    EXPECT_NE(o.log.find(" ERROR GMRES : \n      Residual not finite at iteration"), std::string::npos) << o.log;
    // The iterate returned is the zero start: nothing was accepted.
    for (double e : o.x) EXPECT_EQ(e, 0.0);
  }
}

// Strategy 0 updates the residual from the Arnoldi relation without a product
// at a restart; with m = 1 every step is a restart and the basis has two
// columns. The products per restart tell the strategies apart.
TEST(GmresEngine, ArnoldiResidualAtRestartNeedsNoProduct) {
  const int64_t n = 6;
  const Dense A = shifted_random(n, 4.0, 1.0, 81);
  const auto b = random_vector(n, 82);
  int64_t products[2] = {0, 0};
  size_t steps[2] = {0, 0};
  for (int64_t strategy = 0; strategy <= 1; ++strategy) {
    Solve s;
    s.A = A;
    s.b = b;
    s.N = s.NLOC = n;
    s.M = 1;
    s.icontrol = {6, 0, 6, 0, 0, 0, 500, strategy};
    s.rcontrol = {1e-12, 0, 0, 0, 0};
    const Outcome o = run(s);
    ASSERT_TRUE(o.faults.empty()) << o.faults.front();
    EXPECT_EQ(o.info[0], 0);
    EXPECT_LE(max_diff(o.x, lu_solve(A, b)), 1e-10);
    for (auto k : kinds(o)) products[strategy] += k == 1;
    steps[strategy] = history(o.log).size();
  }
  // One product per step and one for the final test; strategy 1 adds one per restart.
  EXPECT_EQ(products[0], static_cast<int64_t>(steps[0]) + 1);
  EXPECT_EQ(products[1], 2 * static_cast<int64_t>(steps[1]));
}

// A restart whose recomputed residual is exactly zero: the rounded Arnoldi
// estimate stayed above a zero tolerance although the update solved A = I
// exactly. The solve ends there with x intact instead of dividing by zero.
TEST(GmresEngine, ZeroResidualAtRestartEndsTheSolve) {
  Solve s;
  s.A = identity(2);
  s.b = {1.0, 2.0};
  s.N = s.NLOC = 2;
  s.M = 1;
  s.icontrol = {6, 0, 6, 0, 0, 0, 6, 1};
  s.rcontrol = {0.0, 0, 0, 0, 0};
  const Outcome o = run(s);
  ASSERT_TRUE(o.faults.empty()) << o.faults.front();
  EXPECT_EQ(o.x, s.b);
  EXPECT_EQ(o.info[0], 0);
  EXPECT_EQ(o.rinfo[0], 0.0);
  EXPECT_EQ(o.rinfo[1], 0.0);
  const auto hist = history(o.log);
  ASSERT_FALSE(hist.empty());
  EXPECT_FALSE(hist.back().has_true);  // ended by the restart, not by the test
  EXPECT_LT(hist.size(), 6u);
}

// When the Arnoldi estimate passes but the true residual does not, the line
// shows the true backward error, the iteration goes on, and from then on every
// restart recomputes the residual by a product, also under strategy 0.
TEST(GmresEngine, FailedTrueResidualTestSwitchesToRecomputedResiduals) {
  Solve s;
  s.A = shifted_random(6, 0.2, 1.0, 1);
  s.b = random_vector(6, 1001);
  s.N = s.NLOC = s.M = 6;
  s.icontrol = {6, 0, 6, 0, 0, 0, 60, 0};
  s.rcontrol = {1e-15, 0, 0, 0, 0};
  const Outcome o = run(s);
  ASSERT_TRUE(o.faults.empty()) << o.faults.front();
  EXPECT_LE(max_diff(o.x, lu_solve(s.A, s.b)), 1e-12 * norm(lu_solve(s.A, s.b)));
  const auto hist = history(o.log);
  ASSERT_GE(hist.size(), 2u);
  bool early_true = false;
  int64_t want = 0;
  bool flipped = false;
  for (size_t k = 1; k <= hist.size(); ++k) {
    want += 1;  // the step's product
    if (hist[k - 1].has_true) {
      want += 1;  // the true residual
      flipped = true;
      if (k < hist.size()) early_true = true;
    }
    if (k % 6 == 0 && k < hist.size() && flipped) want += 1;  // the product of x
  }
  ASSERT_TRUE(early_true) << "this matrix no longer shows the case:\n" << o.log;
  int64_t products = 0;
  for (const auto& r : o.requests) products += r[0] == 1;
  EXPECT_EQ(products, want);
}
