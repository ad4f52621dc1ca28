// Cross approximation of element blocks between two well-separated patches,
// against the brute-force block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "aca_kernels/aca_block.hpp"
#include "aca_kernels/aca_entries.hpp"
#include "aca_kernels/aca_partial.hpp"
#include "patch_mesh.hpp"

namespace elastobem {
namespace {

TEST(AcaBlock, SeparatedPatchesAllComponentPairsBothModes) {
  set_material_constants(1.0, 0.3);
  const int64_t nx = 6, ny = 5, half = 2 * nx * ny;
  const Model m = testing_patch::patches(nx, ny, true, 1.0, 0.5);
  // Rows on the first patch, columns on the second, in a shuffled order.
  std::vector<int64_t> rows(half), cols(half);
  for (int64_t e = 0; e < half; ++e) {
    rows[e] = e + 1;
    cols[e] = half + 1 + (7 * e) % half;
  }
  const int64_t M = half, N = half - 11, KMAX = std::min(M, N);

  // The pair passes the block partition's admissibility test (centroid balls
  // apart, the smaller diameter within 3 gaps).
  auto centre_radius = [&](const std::vector<int64_t>& els, int64_t n, double* c) {
    c[0] = c[1] = c[2] = 0;
    for (int64_t e = 0; e < n; ++e)
      for (int k = 0; k < 3; ++k) c[k] += m.centroid(els[e])[k] / n;
    double r = 0;
    for (int64_t e = 0; e < n; ++e)
      r = std::max(r, std::hypot(m.centroid(els[e])[0] - c[0], m.centroid(els[e])[1] - c[1],
                                 m.centroid(els[e])[2] - c[2]));
    return r;
  };
  double cr[3], cc[3];
  const double rr = centre_radius(rows, M, cr), rc = centre_radius(cols, N, cc);
  const double d = std::hypot(cc[0] - cr[0], cc[1] - cr[1], cc[2] - cr[2]);
  ASSERT_GT(d - rr - rc, 0.0);
  ASSERT_LE(std::min(2 * rr, 2 * rc), 3.0 * (d - rr - rc));

  // Brute force: both 3 x 3 blocks of every pair, once.
  std::vector<double> UB(9 * M * N), RB(9 * M * N);
  for (int64_t j = 0; j < N; ++j)
    for (int64_t i = 0; i < M; ++i)
      ACA_ELEMENT_COEF(rows[i], cols[j], &UB[9 * (i + j * M)], &RB[9 * (i + j * M)], m);

  const double centre[3] = {0, 0, 0};
  double worst = 0, worst_weighted = 0;
  int64_t max_rank = 0;
  // One cache for the eighteen approximations of the pair, as the setup uses it.
  PairEntryCache cache(rows.data(), M, cols.data(), N, m);
  for (const char* mode : {"MAT", "RHS"})
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) {
        SCOPED_TRACE(testing::Message() << mode << " " << a << b);
        const auto& src = std::string_view(mode) == "MAT" ? UB : RB;
        auto B = [&](int64_t i, int64_t j) { return src[9 * (i + j * M) + (a - 1) + 3 * (b - 1)]; };

        std::vector<double> U(M * KMAX, 7.0), V(KMAX * N, 7.0);
        int64_t RANK = -1;
        ACA_BLOCK(a, b, mode, KMAX, rows.data(), M, cols.data(), N, m, U.data(), V.data(), RANK,
                  centre, centre);
        ASSERT_GE(RANK, 1);
        ASSERT_LE(RANK, KMAX);
        max_rank = std::max(max_rank, RANK);

        // The entries from the pair's cache give the same factors.
        std::vector<double> Uc(M * KMAX, 7.0), Vc(KMAX * N, 7.0);
        int64_t RANKc = -1;
        ACA_BLOCK(a, b, mode, KMAX, rows.data(), M, cols.data(), N, m, Uc.data(), Vc.data(), RANKc,
                  centre, centre, &cache);
        EXPECT_EQ(RANKc, RANK);
        EXPECT_EQ(Uc, U);
        EXPECT_EQ(Vc, V);

        // The patches mix the conditions, so every block holds both kinds of
        // column; the weight of the traction columns is mu / L to the nearest
        // power of two, L the distance of the patches' centroid means.
        const double w = TRACTION_COLUMN_WEIGHT(b, mode, rows.data(), M, cols.data(), N, m);
        int exponent = 0;
        EXPECT_EQ(std::frexp(w, &exponent), 0.5) << w;
        const double ratio = w / (MATERIAL_CONSTANTS.SHEAR_MODULUS / d);
        EXPECT_GE(ratio, 1 / std::sqrt(2.0)) << w;
        EXPECT_LE(ratio, std::sqrt(2.0)) << w;
        // A traction column: a traction unknown (displacement prescribed) in
        // the matrix, a prescribed traction in the right-hand side.
        auto traction = [&](int64_t j) { return (m.bc_type(cols[j], b - 1) == 1) == (std::string_view(mode) == "MAT"); };

        double err = 0, norm = 0, werr = 0, wnorm = 0;
        for (int64_t j = 0; j < N; ++j)
          for (int64_t i = 0; i < M; ++i) {
            double s = 0;
            for (int64_t l = 0; l < KMAX; ++l) s += U[i + l * M] * V[l + j * KMAX];
            const double w2 = traction(j) ? w * w : 1.0;
            err += std::pow(B(i, j) - s, 2);
            norm += std::pow(B(i, j), 2);
            werr += w2 * std::pow(B(i, j) - s, 2);
            wnorm += w2 * std::pow(B(i, j), 2);
          }
        const double rel = std::sqrt(err / norm), wrel = std::sqrt(werr / wnorm);
        worst = std::max(worst, rel);
        worst_weighted = std::max(worst_weighted, wrel);
        // Measured worst 6.6e-5: the error of the displacement-kernel
        // columns, which dominate the unweighted norm here.
        EXPECT_LT(rel, 1e-4);
        // In the weighting that the approximation follows: measured worst 1.8e-5.
        EXPECT_LT(wrel, 3e-5);
        for (int64_t l = RANK; l < KMAX; ++l) {
          for (int64_t i = 0; i < M; ++i) ASSERT_EQ(U[i + l * M], 0.0);
          for (int64_t j = 0; j < N; ++j) ASSERT_EQ(V[l + j * KMAX], 0.0);
        }
      }
  std::printf("[ measured ] %lld x %lld blocks: worst relative Frobenius error %.3e (%.3e weighted), "
              "largest rank %lld of %lld\n",
              (long long)M, (long long)N, worst, worst_weighted, (long long)max_rank, (long long)KMAX);
  // Each row and column integrated once for all eighteen approximations.
  EXPECT_LT(cache.integrations(), 18 * max_rank * (M + N) / 4);
}

// A block of zeros has rank 0 and no factors: components whose kernel
// vanishes between elements of one plane (the in-plane traction kernel).
TEST(AcaBlock, ZeroBlockHasRankZero) {
  set_material_constants(1.0, 0.3);
  Model m = testing_patch::patches(4, 4, false, 1.0, 0.0);
  // Flatten the patch onto z = 0 and take every displacement as prescribed:
  // the known side is then the traction kernel, zero in the plane.
  for (int64_t i = 0; i < m.NNODE; ++i) m.NODE_COORD[size_t(3 * i + 2)] = 0.0;
  testing_patch::finish(m);
  std::fill(m.BC_TYPE.begin(), m.BC_TYPE.end(), 1);
  std::vector<int64_t> rows, cols;
  for (int64_t e = 1; e <= m.NELEM; ++e) (e <= 8 ? rows : cols).push_back(e);
  const int64_t M = int64_t(rows.size()), N = int64_t(cols.size()), KMAX = std::min(M, N);
  const double centre[3] = {0, 0, 0};
  std::vector<double> U(M * KMAX, 7.0), V(KMAX * N, 7.0);
  int64_t RANK = -1;
  for (int a : {1, 2})
    for (int b : {1, 2}) {
      ACA_BLOCK(a, b, "RHS", KMAX, rows.data(), M, cols.data(), N, m, U.data(), V.data(), RANK,
                centre, centre);
      EXPECT_EQ(RANK, 0) << a << b;
      for (double x : U) ASSERT_EQ(x, 0.0);
      for (double x : V) ASSERT_EQ(x, 0.0);
    }
  // The out-of-plane components are not zero.
  ACA_BLOCK(1, 3, "RHS", KMAX, rows.data(), M, cols.data(), N, m, U.data(), V.data(), RANK, centre,
            centre);
  EXPECT_GE(RANK, 1);
}

TEST(AcaBlock, SingleElementCellsAndUniformRows) {
  set_material_constants(1.0, 0.3);
  const Model m = testing_patch::patches(2, 2, true);
  const double centre[3] = {0, 0, 0};
  // 1 x 1: one term, the entry itself.
  const int64_t I = 1, J = 12;
  for (const char* mode : {"MAT", "RHS"}) {
    double U = 3, V = 3, entry = 0;
    int64_t RANK = 0;
    ACA_BLOCK(2, 3, mode, 1, &I, 1, &J, 1, m, &U, &V, RANK, centre, centre);
    ACA_ENTRIES(2, 3, mode, &I, &J, 1, 1, &entry, m);
    EXPECT_EQ(RANK, 1);
    EXPECT_EQ(U, entry);
    EXPECT_EQ(V, 1.0);
  }
  // The uniform rows method runs through the same entry point.
  const int64_t rows[4] = {1, 2, 3, 4}, cols[5] = {9, 10, 11, 12, 13};
  std::vector<double> U(4 * 4), V(4 * 5);
  int64_t RANK = 0;
  ACA_BLOCK_METHOD("UNI", 1, 1, "MAT", 4, rows, 4, cols, 5, m, U.data(), V.data(), RANK, centre,
                   centre);
  EXPECT_GE(RANK, 1);
  EXPECT_LE(RANK, 4);
  // A code outside the method table approximates nothing.
  ACA_BLOCK_METHOD("XYZ", 1, 1, "MAT", 4, rows, 4, cols, 5, m, U.data(), V.data(), RANK, centre,
                   centre);
  EXPECT_EQ(RANK, 0);
  for (double x : U) EXPECT_EQ(x, 0.0);
}

}  // namespace
}  // namespace elastobem

namespace elastobem {
namespace {

// Every method code of the entry point on the separated patches, all nine
// component pairs and both modes, against the brute-force block. Measured
// worst relative Frobenius errors over the 18 blocks of 60 x 49 (ranks):
// GCA 2.9e-5 (24), GMA 5.9e-6 (27), HEU 2.4e-6 (12 to 20), and the gradient
// rows with the residual column search 6.5e-5 (9 to 18; MAX gives 6.6e-5).
TEST(AcaBlock, OtherMethodCodesOnSeparatedPatches) {
  set_material_constants(1.0, 0.3);
  const int64_t nx = 6, ny = 5, half = 2 * nx * ny;
  const Model m = testing_patch::patches(nx, ny, true, 1.0, 0.5);
  std::vector<int64_t> rows(half), cols(half);
  for (int64_t e = 0; e < half; ++e) {
    rows[e] = e + 1;
    cols[e] = half + 1 + (7 * e) % half;
  }
  const int64_t M = half, N = half - 11, KMAX = std::min(M, N);
  double rc[3] = {0, 0, 0}, cc[3] = {0, 0, 0};
  for (int64_t e = 0; e < M; ++e)
    for (int k = 0; k < 3; ++k) rc[k] += m.centroid(rows[e])[k] / M;
  for (int64_t e = 0; e < N; ++e)
    for (int k = 0; k < 3; ++k) cc[k] += m.centroid(cols[e])[k] / N;

  std::vector<double> UB(9 * M * N), RB(9 * M * N);
  for (int64_t j = 0; j < N; ++j)
    for (int64_t i = 0; i < M; ++i)
      ACA_ELEMENT_COEF(rows[i], cols[j], &UB[9 * (i + j * M)], &RB[9 * (i + j * M)], m);

  struct Case { const char* code; double bound; };
  for (const Case& t : {Case{"GCA", 1e-4}, Case{"GMA", 3e-5}, Case{"HEU", 1e-5}, Case{"GRA", 1.5e-4}}) {
    double worst = 0;
    int64_t max_rank = 0, min_rank = KMAX;
    for (const char* mode : {"MAT", "RHS"})
      for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b) {
          SCOPED_TRACE(testing::Message() << t.code << " " << mode << " " << a << b);
          const auto& src = std::string_view(mode) == "MAT" ? UB : RB;
          std::vector<double> U(M * KMAX, 7.0), V(KMAX * N, 7.0);
          int64_t RANK = -1;
          if (std::string_view(t.code) == "GRA") {
            // No entry point runs it: the gradient rows with the partial
            // pivoting approximation.
            std::fill(U.begin(), U.end(), 0.0);
            std::fill(V.begin(), V.end(), 0.0);
            ElementEntrySource source{a, b, mode, rows.data(), M, cols.data(), N, m};
            const PivotGeometry geo{m, a, b, mode, rows.data(), M, cols.data(), N, rc, cc};
            double REL_CHANGE = 0, NORM2_EST = 0;
            ACA_PARTIAL("GRA", source, M, N, KMAX, U.data(), V.data(), RANK, REL_CHANGE,
                        NORM2_EST, &geo);
          } else {
            ACA_BLOCK_METHOD(t.code, a, b, mode, KMAX, rows.data(), M, cols.data(), N, m,
                             U.data(), V.data(), RANK, rc, cc);
          }
          ASSERT_GE(RANK, 1);
          ASSERT_LE(RANK, KMAX);
          max_rank = std::max(max_rank, RANK);
          min_rank = std::min(min_rank, RANK);
          double err = 0, norm = 0;
          for (int64_t j = 0; j < N; ++j)
            for (int64_t i = 0; i < M; ++i) {
              double s = 0;
              for (int64_t l = 0; l < KMAX; ++l) s += U[i + l * M] * V[l + j * KMAX];
              const double e = src[9 * (i + j * M) + (a - 1) + 3 * (b - 1)];
              err += (e - s) * (e - s);
              norm += e * e;
            }
          const double rel = std::sqrt(err / norm);
          worst = std::max(worst, rel);
          EXPECT_LT(rel, t.bound);
          for (int64_t l = RANK; l < KMAX; ++l) {
            for (int64_t i = 0; i < M; ++i) ASSERT_EQ(U[i + l * M], 0.0);
            for (int64_t j = 0; j < N; ++j) ASSERT_EQ(V[l + j * KMAX], 0.0);
          }
        }
    std::printf("[ measured ] %s on %lld x %lld blocks: worst relative Frobenius error %.3e, "
                "ranks %lld to %lld of %lld\n",
                t.code, (long long)M, (long long)N, worst, (long long)min_rank,
                (long long)max_rank, (long long)KMAX);
  }
}

}  // namespace
}  // namespace elastobem
