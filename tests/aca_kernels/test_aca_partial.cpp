// Cross approximation on synthetic blocks, where the exact answer is known.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "aca_kernels/aca_partial.hpp"

namespace elastobem {
namespace {

struct AcaRun {
  int64_t M, N, KMAX;
  std::vector<double> U, V;
  int64_t RANK = -1;
  double REL_CHANGE = 0, NORM2_EST = 0;

  // Runs on B (column-major M x N); the factors start with garbage cleared.
  AcaRun(const std::vector<double>& B, int64_t m, int64_t n, int64_t kmax,
         std::string_view method = "MAX", double eps = ACA_EPS)
      : M(m), N(n), KMAX(kmax), U(m * kmax, 0.0), V(kmax * n, 0.0) {
    DenseEntrySource src{B.data(), M, N};
    ACA_PARTIAL(method, src, M, N, KMAX, U.data(), V.data(), RANK, REL_CHANGE, NORM2_EST, nullptr, eps);
  }
  // Entry (i, j), 0-based, of U(:, 1:r) * V(1:r, :).
  double approx(int64_t i, int64_t j, int64_t r) const {
    double s = 0;
    for (int64_t l = 0; l < r; ++l) s += U[i + l * M] * V[l + j * KMAX];
    return s;
  }
  double frob2_of_product() const {
    double s = 0;
    for (int64_t j = 0; j < N; ++j)
      for (int64_t i = 0; i < M; ++i) s += std::pow(approx(i, j, KMAX), 2);
    return s;
  }
  double rel_error(const std::vector<double>& B) const {
    double e = 0, b = 0;
    for (int64_t j = 0; j < N; ++j)
      for (int64_t i = 0; i < M; ++i) {
        e += std::pow(B[i + j * M] - approx(i, j, RANK), 2);
        b += std::pow(B[i + j * M], 2);
      }
    return std::sqrt(e / b);
  }
  bool zero_beyond_rank() const {
    for (int64_t l = RANK; l < KMAX; ++l) {
      for (int64_t i = 0; i < M; ++i)
        if (U[i + l * M] != 0.0) return false;
      for (int64_t j = 0; j < N; ++j)
        if (V[l + j * KMAX] != 0.0) return false;
    }
    return true;
  }
};

std::vector<double> random_rank(int64_t M, int64_t N, int64_t r, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> a(M * r), b(r * N), B(M * N, 0.0);
  for (auto& x : a) x = d(gen);
  for (auto& x : b) x = d(gen);
  for (int64_t j = 0; j < N; ++j)
    for (int64_t i = 0; i < M; ++i)
      for (int64_t l = 0; l < r; ++l) B[i + j * M] += a[i + l * M] * b[l + j * r];
  return B;
}

TEST(AcaPartial, ExactLowRankIsReproduced) {
  struct Case { int64_t M, N, r; unsigned seed; };
  for (const Case& t : {Case{40, 30, 1, 1}, Case{40, 30, 3, 2}, Case{25, 60, 6, 3},
                        Case{50, 50, 10, 4}}) {
    SCOPED_TRACE(testing::Message() << t.M << "x" << t.N << " rank " << t.r);
    const auto B = random_rank(t.M, t.N, t.r, t.seed);
    const int64_t kmax = std::min(t.M, t.N);
    for (std::string_view method : {"MAX", "UNI"}) {
      if (method == "UNI" && t.r > 1) continue;  // uniform rows may miss the column space
      AcaRun run(B, t.M, t.N, kmax, method);
      // "MAX" finds the residual at rounding level and takes no term of it;
      // "UNI" takes that term and stops on its size.
      EXPECT_EQ(run.RANK, method == "MAX" ? t.r : t.r + 1) << method;
      EXPECT_LT(run.rel_error(B), 1e-12) << method;
      EXPECT_TRUE(run.zero_beyond_rank());
      // The running estimate is the exact squared norm of the product.
      EXPECT_NEAR(run.NORM2_EST, run.frob2_of_product(), 1e-12 * run.NORM2_EST);
    }
  }
}

// Smooth kernels between separated clusters: the error of the result follows
// the tolerance it states, and the rank grows only slowly as the clusters
// come closer (a brute-force Frobenius error of the product, not the estimate).
TEST(AcaPartial, SeparatedKernelBlocksMeetTheTolerance) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  const int64_t M = 120, N = 90;
  std::vector<std::array<double, 3>> x(M), y(N);
  for (auto& p : x) p = {u(gen), u(gen), u(gen)};
  for (auto& p : y) p = {u(gen), u(gen), u(gen)};
  for (double dist : {2.0, 4.0, 10.0}) {
    SCOPED_TRACE(testing::Message() << "distance " << dist);
    std::vector<double> B(M * N);
    for (int64_t j = 0; j < N; ++j)
      for (int64_t i = 0; i < M; ++i) {
        const double dx = x[i][0] - y[j][0] - dist, dy = x[i][1] - y[j][1], dz = x[i][2] - y[j][2];
        const double r2 = dx * dx + dy * dy + dz * dz;
        B[i + j * M] = dx * dy / (r2 * std::sqrt(r2));  // a Kelvin-like off-diagonal term
      }
    AcaRun run(B, M, N, std::min(M, N));
    EXPECT_LT(run.rel_error(B), 3 * ACA_EPS);
    EXPECT_LT(run.RANK, 40);
    EXPECT_NEAR(run.NORM2_EST, run.frob2_of_product(), 1e-10 * run.NORM2_EST);
  }
}

TEST(AcaPartial, OneByOne) {
  AcaRun run({-2.5}, 1, 1, 1);
  EXPECT_EQ(run.RANK, 1);
  EXPECT_EQ(run.U[0], -2.5);
  EXPECT_EQ(run.V[0], 1.0);
  EXPECT_EQ(run.NORM2_EST, 6.25);
}

// A block of zeros has rank 0 and zero factors, whatever the code.
TEST(AcaPartial, AllZeroBlockHasRankZero) {
  for (std::string_view method : {"MAX", "UNI"}) {
    AcaRun run(std::vector<double>(7 * 5, 0.0), 7, 5, 5, method);
    EXPECT_EQ(run.RANK, 0) << method;
    EXPECT_EQ(run.NORM2_EST, 0.0);
    for (double x : run.U) EXPECT_EQ(x, 0.0);
    for (double x : run.V) EXPECT_EQ(x, 0.0);
  }
}

// Rows that are zero give no term; the rows that still carry the block are
// found, whether the zero rows come first or the residual column runs out.
TEST(AcaPartial, ZeroRowsAreSetAsideUntilTheBlockIsFound) {
  struct Case {
    const char* name;
    int64_t M, N;
    std::vector<double> B;
    int64_t rank;
  };
  std::vector<double> late(6 * 4, 0.0);  // only row 6 non-zero
  for (int64_t j = 0; j < 4; ++j) late[5 + j * 6] = 1.0 + double(j);
  const std::vector<Case> cases = {
      {"[[0,0],[0,1]]", 2, 2, {0, 0, 0, 1}, 1},
      {"diagonal", 3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3}, 3},
      {"rank one", 3, 2, {1, 2, 4, 2, 4, 8}, 1},
      {"only the last row", 6, 4, late, 1},
  };
  for (const Case& c : cases) {
    AcaRun run(c.B, c.M, c.N, std::min(c.M, c.N));
    EXPECT_EQ(run.RANK, c.rank) << c.name;
    EXPECT_EQ(run.rel_error(c.B), 0.0) << c.name;
    EXPECT_TRUE(run.zero_beyond_rank()) << c.name;
  }
}

// Singular values 1, 0.1, ..., 1e-11 on random orthonormal vectors: the terms
// follow them down, and the loop stops soon after they fall below the
// tolerance (1e-5 < ACA_EPS; 1e-8 below a tolerance a thousand times
// tighter), not at the full rank of twelve.
TEST(AcaPartial, StopsWhenTheTermsFallBelowTheTolerance) {
  const int64_t M = 40, N = 36, r = 12;
  std::mt19937_64 gen(11);
  std::normal_distribution<double> g;
  auto orthonormal = [&](int64_t n) {
    std::vector<double> q(size_t(n * r));
    for (double& x : q) x = g(gen);
    for (int64_t l = 0; l < r; ++l) {  // Gram-Schmidt, twice
      for (int pass = 0; pass < 2; ++pass)
        for (int64_t p = 0; p < l; ++p) {
          double d = 0;
          for (int64_t i = 0; i < n; ++i) d += q[size_t(i + l * n)] * q[size_t(i + p * n)];
          for (int64_t i = 0; i < n; ++i) q[size_t(i + l * n)] -= d * q[size_t(i + p * n)];
        }
      double nn = 0;
      for (int64_t i = 0; i < n; ++i) nn += q[size_t(i + l * n)] * q[size_t(i + l * n)];
      for (int64_t i = 0; i < n; ++i) q[size_t(i + l * n)] /= std::sqrt(nn);
    }
    return q;
  };
  const auto u = orthonormal(M), v = orthonormal(N);
  std::vector<double> B(size_t(M * N), 0.0);
  for (int64_t l = 0; l < r; ++l)
    for (int64_t j = 0; j < N; ++j)
      for (int64_t i = 0; i < M; ++i)
        B[size_t(i + j * M)] += std::pow(10.0, -double(l)) * u[size_t(i + l * M)] * v[size_t(j + l * N)];
  for (const auto& [eps, lo, hi] : {std::tuple{ACA_EPS, 5, 8}, std::tuple{1e-3 * ACA_EPS, 8, 11}}) {
    SCOPED_TRACE(eps);
    AcaRun run(B, M, N, std::min(M, N), "MAX", eps);
    EXPECT_GE(run.RANK, lo);
    EXPECT_LE(run.RANK, hi);
    EXPECT_LT(run.rel_error(B), eps);
    EXPECT_TRUE(run.zero_beyond_rank());
  }
}

// Two parts that share no row and no column: the residual columns of the
// first never reach the rows of the second. The check after the first part
// (the least represented row) finds the second, even when it is 100 times
// smaller, and so it does across a zero row and column between the parts,
// which the terms represent less than any row of the second part. The parts
// are exactly of low rank, or smooth kernels of separated clusters.
TEST(AcaPartial, FindsAPartTheResidualColumnsNeverReach) {
  const int64_t m1 = 20, n1 = 15, m2 = 12, n2 = 10;
  std::mt19937_64 gen(23);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  // 1/|x - y| between two clusters of unit size `dist` apart.
  auto kernel = [&](int64_t m, int64_t n, double dist) {
    std::vector<std::array<double, 3>> x(static_cast<size_t>(m)), y(static_cast<size_t>(n));
    for (auto& p : x) p = {u(gen), u(gen), u(gen)};
    for (auto& p : y) p = {u(gen) + dist, u(gen), u(gen)};
    std::vector<double> B(size_t(m * n));
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i)
        B[size_t(i + j * m)] = 1.0 / std::hypot(x[i][0] - y[j][0], x[i][1] - y[j][1], x[i][2] - y[j][2]);
    return B;
  };
  const auto smooth1 = kernel(m1, n1, 3.0), smooth2 = kernel(m2, n2, 4.0);
  struct Case {
    const char* name;
    std::vector<double> B1, B2;
    int64_t gap;  // zero rows and columns between the parts
    int64_t rank;  // 0: not checked (smooth parts)
    double bound;
  };
  const std::vector<Case> cases = {
      {"low rank", random_rank(m1, n1, 3, 21), random_rank(m2, n2, 2, 22), 0, 5, 1e-12},
      {"low rank across a zero row and column", random_rank(m1, n1, 3, 21), random_rank(m2, n2, 2, 22), 1, 5,
       1e-12},
      {"smooth", smooth1, smooth2, 0, 0, ACA_EPS},
      {"smooth across a zero row and column", smooth1, smooth2, 1, 0, ACA_EPS},
  };
  for (const Case& t : cases) {
    const int64_t M = m1 + t.gap + m2, N = n1 + t.gap + n2;
    std::vector<double> B(size_t(M * N), 0.0);
    for (int64_t j = 0; j < n1; ++j)
      for (int64_t i = 0; i < m1; ++i) B[size_t(i + j * M)] = t.B1[size_t(i + j * m1)];
    for (int64_t j = 0; j < n2; ++j)
      for (int64_t i = 0; i < m2; ++i)
        B[size_t((m1 + t.gap + i) + (n1 + t.gap + j) * M)] = 0.01 * t.B2[size_t(i + j * m2)];
    AcaRun run(B, M, N, std::min(M, N));
    if (t.rank > 0) {
      EXPECT_EQ(run.RANK, t.rank) << t.name;
    }
    EXPECT_LT(run.rel_error(B), t.bound) << t.name << ", rank " << run.RANK;
  }
}

TEST(AcaPivots, UniformRows) {
  std::vector<int64_t> list(4, 0);
  int64_t piv = 0;
  std::vector<int64_t> got;
  for (int64_t k = 1; k <= 4; ++k) {
    ROW_PIVOT("UNI", 10, 4, piv, list.data(), k, nullptr);
    got.push_back(piv);
  }
  EXPECT_EQ(got, (std::vector<int64_t>{1, 3, 6, 8}));
  EXPECT_EQ(list, got);
}

TEST(AcaPivots, MaxRowAndColumnRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rows: first step is row 1; then the largest unused |c|, lowest index on a
  // tie, NaN never wins; a used row is skipped even when largest.
  std::vector<int64_t> rows = {1, 0, 0};
  int64_t piv = 1;
  const double c[5] = {9.0, -3.0, nan, 3.0, 1.0};
  ROW_PIVOT("MAX", 5, 3, piv, rows.data(), 2, c);
  EXPECT_EQ(piv, 2);
  EXPECT_EQ(rows[1], 2);

  // Columns: same search, but column 1 when nothing qualifies even if used.
  std::vector<int64_t> cols = {3, 0, 0};
  int64_t cp = 0;
  const double r[4] = {-2.0, 2.0, 5.0, 1.0};
  COL_PIVOT("MAX", 4, cp, cols.data(), 2, r);
  EXPECT_EQ(cp, 1);
  const double z[4] = {0.0, 0.0, 7.0, -0.0};
  COL_PIVOT("MAX", 4, cp, cols.data(), 3, z);
  EXPECT_EQ(cp, 1);
  EXPECT_EQ(cols, (std::vector<int64_t>{3, 1, 1}));

  // No row left with a non-zero residual: the lowest-index unused row.
  std::vector<int64_t> rows2 = {1, 3, 0};
  int64_t p2 = 3;
  const double zc[4] = {0.0, 0.0, 0.0, 0.0};
  ROW_PIVOT("MAX", 4, 3, p2, rows2.data(), 3, zc);
  EXPECT_EQ(p2, 2);
}

}  // namespace
}  // namespace elastobem

namespace elastobem {
namespace {

// A code whose pivot rule gives no row (unknown, or a geometric list without
// geometry or run out) ends the approximation instead of reading row 0.
TEST(AcaPartial, NoPivotEndsWithTheTermsFound) {
  const std::vector<double> B = {1, 2, 3, 4, 5, 6};
  for (std::string_view code : {"XYZ", "GCA", "GMA"}) {
    std::vector<double> U(6, 0.0), V(4, 0.0);
    int64_t RANK = -1;
    double rel = 0, n2 = 0;
    DenseEntrySource src{B.data(), 3, 2};
    ACA_PARTIAL(code, src, 3, 2, 2, U.data(), V.data(), RANK, rel, n2);
    EXPECT_EQ(RANK, 0) << code;
    for (double x : U) EXPECT_EQ(x, 0.0);
  }
  // Rows and columns from grid lists of two occupied cells each: rows 3, 1
  // and columns 2, 1, which meet at the two non-zero pivots.
  Model pts;
  pts.ELEM_CENTROID = {0, 0, 0, 0, 0, 0, 1, 1, 1, 6, 0, 0, 5, 0, 0};
  const int64_t rows[3] = {1, 2, 3}, cols[2] = {4, 5};
  const double centre[3] = {0, 0, 0};
  const PivotGeometry geo{pts, 1, 1, "MAT", rows, 3, cols, 2, centre, centre};
  const std::vector<double> R = {1, 1, 0, 0, 0, 1};  // [[1,0],[1,0],[0,1]]
  std::vector<double> U(9, 0.0), V(6, 0.0);
  int64_t RANK = -1;
  double rel = 0, n2 = 0;
  DenseEntrySource src{R.data(), 3, 2};
  ACA_PARTIAL("GCA", src, 3, 2, 3, U.data(), V.data(), RANK, rel, n2, &geo);
  EXPECT_EQ(RANK, 2);  // the list holds rows 3 and 1 only
  for (int64_t j = 0; j < 2; ++j)
    for (int64_t i = 0; i < 3; ++i) {
      double s = 0;
      for (int64_t l = 0; l < 2; ++l) s += U[i + 3 * l] * V[l + 3 * j];
      EXPECT_EQ(s, R[i + 3 * j]) << i << j;
    }
}

}  // namespace
}  // namespace elastobem
