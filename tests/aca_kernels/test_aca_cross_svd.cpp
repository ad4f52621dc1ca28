// Cross approximation with the pseudo-inverse of the pivot submatrix, on
// synthetic blocks whose rows and columns sit at chosen points.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "aca_kernels/aca_cross_svd.hpp"
#include "svd_ref.hpp"

namespace elastobem {
namespace {

using testing_ref::product;
using testing_ref::random_rank;
using testing_ref::rel_frobenius;
using testing_ref::singular_values;

// M row points and N column points (elements 1..M and M+1..M+N), each set
// random in its own box, and the block B as the entry source.
struct SyntheticBlock {
  Model m;
  std::vector<int64_t> rows, cols;
  double rc[3] = {0.5, 0.5, 0.5}, cc[3] = {5.5, 0.5, 0.5};
  std::vector<double> B;
  int64_t M, N;

  SyntheticBlock(std::vector<double> b, int64_t M_, int64_t N_, unsigned seed) : B(std::move(b)), M(M_), N(N_) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> d(0.0, 1.0);
    for (int64_t i = 0; i < M + N; ++i) {
      const double shift = i < M ? 0.0 : 5.0;
      m.ELEM_CENTROID.insert(m.ELEM_CENTROID.end(), {shift + d(gen), d(gen), d(gen)});
      (i < M ? rows : cols).push_back(i + 1);
    }
    m.NELEM = M + N;
  }
  struct Run {
    std::vector<double> U, V;
    int64_t RANK = -1;
    double REL_CHANGE = -7, NORM2_EST = -7;
  };
  Run run(std::string_view method, int64_t KMAX) const {
    Run r;
    r.U.assign(M * KMAX, 0.0);
    r.V.assign(KMAX * N, 0.0);
    DenseEntrySource src{B.data(), M, N};
    const PivotGeometry geo{m, 1, 1, "MAT", rows.data(), M, cols.data(), N, rc, cc};
    ACA_CROSS_SVD(method, src, M, N, KMAX, r.U.data(), r.V.data(), r.RANK, r.REL_CHANGE,
                  r.NORM2_EST, &geo);
    return r;
  }
  std::vector<int64_t> list(std::string_view method, bool of_rows, int64_t KMAX) const {
    std::vector<int64_t> l(KMAX, 0);
    if (method == "GCA")
      GRID_PIVOTS(m.ELEM_CENTROID.data(), of_rows ? M : N, of_rows ? rows.data() : cols.data(),
                  l.data(), KMAX);
    else
      PLANE_GRID_PIVOTS(of_rows ? cc : rc, of_rows ? rc : cc, m.ELEM_CENTROID.data(),
                        of_rows ? M : N, of_rows ? rows.data() : cols.data(), l.data(), KMAX);
    return l;
  }
};

TEST(AcaCrossSvd, ExactLowRankIsReproducedWithTheBlocksSingularValues) {
  struct Case { int64_t M, N, r, KMAX; };
  for (const Case& t : {Case{50, 40, 1, 10}, Case{50, 40, 3, 10}, Case{60, 45, 6, 12}}) {
    for (std::string_view method : {"GCA", "GMA"}) {
      SCOPED_TRACE(testing::Message() << method << " rank " << t.r);
      const SyntheticBlock blk(random_rank(t.M, t.N, t.r, unsigned(t.r)), t.M, t.N, 7 + unsigned(t.r));
      const auto run = blk.run(method, t.KMAX);
      EXPECT_EQ(run.RANK, t.KMAX);  // every gathered pair counts, kept or not
      EXPECT_EQ(run.NORM2_EST, 0.0);
      EXPECT_EQ(run.REL_CHANGE, -7.0);  // not written
      const auto P = product(run.U, run.V, t.M, t.N, t.KMAX, run.RANK);
      EXPECT_LT(rel_frobenius(P, blk.B), 1e-12);
      // Singular values of the approximation against an independent SVD of B.
      const auto sb = singular_values(blk.B, t.M, t.N), sp = singular_values(P, t.M, t.N);
      for (int64_t l = 0; l < t.r; ++l) EXPECT_NEAR(sp[l], sb[l], 1e-12 * sb[0]) << l;
      for (std::size_t l = t.r; l < sp.size(); ++l) EXPECT_LT(sp[l], 1e-12 * sb[0]) << l;
      // Only the terms of the r singular values above the bound are kept.
      for (int64_t l = t.r; l < t.KMAX; ++l) {
        for (int64_t i = 0; i < t.M; ++i) ASSERT_EQ(run.U[i + l * t.M], 0.0);
        for (int64_t j = 0; j < t.N; ++j) ASSERT_EQ(run.V[l + j * t.KMAX], 0.0);
      }
    }
  }
}

TEST(AcaCrossSvd, FullRankPivotBlockReproducesThePivotRowsAndColumns) {
  const int64_t M = 30, N = 25, KMAX = 6;
  for (std::string_view method : {"GCA", "GMA"}) {
    SCOPED_TRACE(method);
    const SyntheticBlock blk(random_rank(M, N, N, 3), M, N, 4);
    const auto run = blk.run(method, KMAX);
    ASSERT_EQ(run.RANK, KMAX);
    const auto P = product(run.U, run.V, M, N, KMAX, run.RANK);
    for (int64_t i : blk.list(method, true, KMAX))
      for (int64_t j = 0; j < N; ++j) EXPECT_NEAR(P[(i - 1) + j * M], blk.B[(i - 1) + j * M], 1e-11);
    for (int64_t j : blk.list(method, false, KMAX))
      for (int64_t i = 0; i < M; ++i) EXPECT_NEAR(P[i + (j - 1) * M], blk.B[i + (j - 1) * M], 1e-11);
    // Elsewhere it is only an approximation of a full-rank block.
    EXPECT_GT(rel_frobenius(P, blk.B), 1e-3);
  }
}

// diag(1, s): the bound 1e-10 is absolute and strict.
TEST(AcaCrossSvd, SingularValuesAtTheBoundAreDropped) {
  struct Case { double s; bool kept; };
  for (const Case& t : {Case{1e-10, false}, Case{1.0000001e-10, true}, Case{0.0, false}}) {
    SyntheticBlock blk({1.0, 0.0, 0.0, t.s}, 2, 2, 1);
    // Rows at opposite corners of their box, columns too: two grid cells each.
    blk.m.ELEM_CENTROID = {0, 0, 0, 1, 1, 1, 5, 0, 0, 6, 1, 1};
    const auto run = blk.run("GCA", 2);
    EXPECT_EQ(run.RANK, 2) << t.s;
    const auto P = product(run.U, run.V, 2, 2, 2, 2);
    EXPECT_NEAR(P[0], 1.0, 1e-15);
    EXPECT_EQ(P[1], 0.0);
    EXPECT_EQ(P[2], 0.0);
    if (t.kept) EXPECT_NEAR(P[3], t.s, 1e-22) << t.s;
    else EXPECT_EQ(P[3], 0.0) << t.s;
    // The dropped term is the last one and is zero.
    if (!t.kept) {
      EXPECT_TRUE(run.U[2] == 0.0 && run.U[3] == 0.0 && run.V[1] == 0.0 && run.V[3] == 0.0);
    }
  }
}

TEST(AcaCrossSvd, ShortListsAndSingleElementCells) {
  // Row points in three tight clusters: three occupied cells, so three pairs.
  const int64_t M = 9, N = 12, KMAX = 5;
  SyntheticBlock blk(random_rank(M, N, 5, 8), M, N, 2);
  for (int64_t i = 0; i < M; ++i) {
    const double corner = i % 3 == 0 ? 0.0 : (i % 3 == 1 ? 0.5 : 1.5);  // cells 1, 2, 4 per axis
    for (int a = 0; a < 3; ++a) blk.m.ELEM_CENTROID[3 * i + a] = corner + 1e-3 * (i + a);
  }
  const auto run = blk.run("GCA", KMAX);
  EXPECT_EQ(run.RANK, 3);
  for (int64_t l = 3; l < KMAX; ++l) {
    for (int64_t i = 0; i < M; ++i) EXPECT_EQ(run.U[i + l * M], 0.0);
    for (int64_t j = 0; j < N; ++j) EXPECT_EQ(run.V[l + j * KMAX], 0.0);
  }
  // A row cell of one element gives its row exactly.
  for (std::string_view method : {"GCA", "GMA"}) {
    const SyntheticBlock one(random_rank(1, 7, 1, 5), 1, 7, 3);
    const auto r1 = one.run(method, 1);
    EXPECT_EQ(r1.RANK, 1) << method;
    const auto P = product(r1.U, r1.V, 1, 7, 1, 1);
    EXPECT_LT(rel_frobenius(P, one.B), 1e-15) << method;
  }
}

}  // namespace
}  // namespace elastobem
