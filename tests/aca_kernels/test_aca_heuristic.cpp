// Heuristic cross approximation on synthetic blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "aca_kernels/aca_heuristic.hpp"
#include "svd_ref.hpp"

namespace elastobem {
namespace {

using testing_ref::product;
using testing_ref::random_rank;
using testing_ref::rel_frobenius;

struct HeuRun {
  int64_t M, N, KMAX;
  std::vector<double> U, V, P;
  int64_t RANK = -1;
  double REL_CHANGE = -1, NORM2_EST = -1;
  HeuRun(const std::vector<double>& B, int64_t m, int64_t n, int64_t kmax)
      : M(m), N(n), KMAX(kmax), U(m * kmax, 0.0), V(kmax * n, 0.0) {
    DenseEntrySource src{B.data(), M, N};
    ACA_HEURISTIC(src, M, N, KMAX, U.data(), V.data(), RANK, REL_CHANGE, NORM2_EST);
    P = product(U, V, M, N, KMAX, std::max<int64_t>(RANK, 0));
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

TEST(AcaHeuristic, MinNonneg) {
  int64_t pos = -9, value = -9, further = -9, status = -9;
  const std::vector<int64_t> a = {-1, 3, 0, 0};
  MIN_NONNEG(4, a.data(), pos, value, further, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(value, 0);
  const std::vector<int64_t> b = {-1, -1};
  pos = value = -9;
  MIN_NONNEG(2, b.data(), pos, value, further, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(further, 0);
  EXPECT_EQ(pos, -9);
  EXPECT_EQ(value, -9);
}

TEST(AcaHeuristic, ExactLowRankIsReproduced) {
  struct Case { int64_t M, N, r; };
  for (const Case& t : {Case{40, 30, 1}, Case{40, 30, 3}, Case{25, 60, 6}, Case{50, 50, 10}}) {
    SCOPED_TRACE(testing::Message() << t.M << "x" << t.N << " rank " << t.r);
    const auto B = random_rank(t.M, t.N, t.r, unsigned(t.r) + 20);
    const HeuRun run(B, t.M, t.N, std::min(t.M, t.N));
    EXPECT_GE(run.RANK, t.r);
    EXPECT_LE(run.RANK, t.r + 1);
    EXPECT_LT(rel_frobenius(run.P, B), 1e-12);
    EXPECT_TRUE(run.zero_beyond_rank());
    // The estimate is the squared norm of the product (no column steps here).
    double p2 = 0;
    for (double x : run.P) p2 += x * x;
    EXPECT_NEAR(run.NORM2_EST, p2, 1e-12 * p2);
    EXPECT_LE(run.REL_CHANGE, 1e-6);
  }
}

TEST(AcaHeuristic, NegligibleRowsAreSkippedAndThePivotIsShared) {
  // Row 1 is zero: the first term comes from row 2, column 3 (largest), and
  // both factors carry sqrt|p| at the pivot.
  const std::vector<double> B = {0, 1, 2, 0, -2, 1, 0, -4, 3};  // rows (0,0,0), (1,-2,-4), (2,1,3)
  const HeuRun run(B, 3, 3, 3);
  EXPECT_NEAR(std::fabs(run.U[1]), 2.0, 1e-15);
  EXPECT_NEAR(std::fabs(run.V[0 + 2 * 3]), 2.0, 1e-15);
  EXPECT_EQ(run.U[0], 0.0);
  EXPECT_LT(rel_frobenius(run.P, B), 1e-14);

  // All entries below 1e-14: nothing at all.
  const HeuRun tiny(std::vector<double>(12, 1e-15), 3, 4, 3);
  EXPECT_EQ(tiny.RANK, 0);
  for (double x : tiny.U) EXPECT_EQ(x, 0.0);
  for (double x : tiny.V) EXPECT_EQ(x, 0.0);

  // A tie in the column pivot goes to the lower index: column 1, p = 1.
  const std::vector<double> T = {1, 2, -1, 5};  // [[1, -1], [2, 5]]
  const HeuRun tie(T, 2, 2, 2);
  EXPECT_EQ(tie.U[0], 1.0);
  EXPECT_EQ(tie.U[1], 2.0);
  EXPECT_EQ(tie.V[0], 1.0);
  EXPECT_EQ(tie.V[2], -1.0);
}

// diag(2, 0, 1): after the first term no unused row has a non-zero entry in
// its column, so the candidate row would stay on the row just used; the
// search must move on, or row 3 is never seen and the block loses its 1.
TEST(AcaHeuristic, StaleCandidateRowMovesOn) {
  const std::vector<double> D = {2, 0, 0, 0, 0, 0, 0, 0, 1};
  const HeuRun run(D, 3, 3, 3);
  EXPECT_EQ(run.RANK, 2);
  EXPECT_LT(rel_frobenius(run.P, D), 1e-15);
}

// More terms allowed than there are columns: the row step runs out of
// columns instead of reading outside the block.
TEST(AcaHeuristic, KmaxBeyondTheColumnCount) {
  const int64_t M = 6, N = 2;
  const auto B = random_rank(M, N, 2, 31);
  const HeuRun run(B, M, N, M);
  EXPECT_EQ(run.RANK, 2);
  EXPECT_LT(rel_frobenius(run.P, B), 1e-13);
  EXPECT_EQ(run.REL_CHANGE, 0.0);  // the last step found no term
}

}  // namespace
}  // namespace elastobem
