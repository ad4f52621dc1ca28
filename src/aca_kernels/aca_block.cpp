#include "aca_kernels/aca_block.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "aca_kernels/aca_entries.hpp"
#include "aca_kernels/aca_cross_svd.hpp"
#include "aca_kernels/aca_heuristic.hpp"
#include "aca_kernels/aca_partial.hpp"

namespace elastobem {

namespace {

// A traction column: one that multiplies a traction, unknown in MODE "MAT"
// (its displacement prescribed), prescribed in "RHS".
bool traction_column(const Model& model, int64_t col, int64_t COL_COMP, bool mat) {
  return (model.bc_type(col, int(COL_COMP - 1)) == 1) == mat;
}

}  // namespace

double TRACTION_COLUMN_WEIGHT(int64_t COL_COMP, std::string_view MODE, const int64_t* ROWS,
                              int64_t M, const int64_t* COLS, int64_t N, const Model& model) {
  const bool mat = MODE == "MAT";
  if ((!mat && MODE != "RHS") || M < 1 || N < 1) return 1.0;
  int64_t traction = 0;
  for (int64_t j = 0; j < N; ++j)
    if (traction_column(model, COLS[j], COL_COMP, mat)) ++traction;
  if (traction == 0 || traction == N) return 1.0;
  // The distance of the two clusters' centroid means; their radii for
  // clusters that share a centre.
  double cr[3] = {0, 0, 0}, cc[3] = {0, 0, 0};
  for (int64_t i = 0; i < M; ++i)
    for (int k = 0; k < 3; ++k) cr[k] += model.centroid(ROWS[i])[k];
  for (int64_t j = 0; j < N; ++j)
    for (int k = 0; k < 3; ++k) cc[k] += model.centroid(COLS[j])[k];
  for (int k = 0; k < 3; ++k) {
    cr[k] /= double(M);
    cc[k] /= double(N);
  }
  double L = std::hypot(cr[0] - cc[0], cr[1] - cc[1], cr[2] - cc[2]);
  if (!(L > 0)) {
    auto radius = [&](const int64_t* els, int64_t n, const double* centre) {
      double r = 0;
      for (int64_t q = 0; q < n; ++q) {
        const double* x = model.centroid(els[q]);
        r = std::max(r, std::hypot(x[0] - centre[0], x[1] - centre[1], x[2] - centre[2]));
      }
      return r;
    };
    L = radius(ROWS, M, cr) + radius(COLS, N, cc);
  }
  const double w = std::exp2(std::round(std::log2(std::fabs(MATERIAL_CONSTANTS.SHEAR_MODULUS) / L)));
  // Coincident clusters, or a weight out of range: the columns as they are.
  return std::isfinite(w) && w > 0 ? w : 1.0;
}

void ACA_BLOCK(int64_t ROW_COMP, int64_t COL_COMP, std::string_view MODE, int64_t KMAX,
               const int64_t* ROWS, int64_t M, const int64_t* COLS, int64_t N,
               const Model& model, double* ACA_U, double* ACA_V, int64_t& RANK,
               const double* ROW_CENTRE, const double* COL_CENTRE, PairEntryCache* cache,
               double TOL_FACTOR) {
  constexpr std::string_view ACA_METHOD = "MAX";
  ACA_BLOCK_METHOD(ACA_METHOD, ROW_COMP, COL_COMP, MODE, KMAX, ROWS, M, COLS, N, model, ACA_U,
                   ACA_V, RANK, ROW_CENTRE, COL_CENTRE, cache, TOL_FACTOR);
}

namespace {

// The block with its traction columns multiplied by a weight (a power of two,
// so that the product and the division afterwards are exact).
struct WeightedEntrySource {
  const ElementEntrySource& base;
  const std::vector<double>& weight;  // per column
  void row(int64_t i, double* out) const {
    base.row(i, out);
    for (int64_t j = 0; j < base.N; ++j) out[j] *= weight[size_t(j)];
  }
  void col(int64_t j, double* out) const {
    base.col(j, out);
    const double w = weight[size_t(j - 1)];
    for (int64_t i = 0; i < base.M; ++i) out[i] *= w;
  }
};

template <AcaEntrySource Source>
void approximate(std::string_view ACA_METHOD, Source& source, int64_t M, int64_t N, int64_t KMAX,
                 double* ACA_U, double* ACA_V, int64_t& RANK, const PivotGeometry& geo,
                 double eps) {
  double REL_CHANGE = 0, NORM2_EST = 0;
  if (ACA_METHOD == "GCA" || ACA_METHOD == "GMA")
    ACA_CROSS_SVD(ACA_METHOD, source, M, N, KMAX, ACA_U, ACA_V, RANK, REL_CHANGE, NORM2_EST,
                  &geo);
  if (ACA_METHOD == "UNI" || ACA_METHOD == "MAX")
    ACA_PARTIAL(ACA_METHOD, source, M, N, KMAX, ACA_U, ACA_V, RANK, REL_CHANGE, NORM2_EST, &geo,
                eps);
  if (ACA_METHOD == "HEU")
    ACA_HEURISTIC(source, M, N, KMAX, ACA_U, ACA_V, RANK, REL_CHANGE, NORM2_EST);
}

}  // namespace

void ACA_BLOCK_METHOD(std::string_view ACA_METHOD, int64_t ROW_COMP, int64_t COL_COMP,
                      std::string_view MODE, int64_t KMAX, const int64_t* ROWS, int64_t M,
                      const int64_t* COLS, int64_t N, const Model& model, double* ACA_U,
                      double* ACA_V, int64_t& RANK, const double* ROW_CENTRE,
                      const double* COL_CENTRE, PairEntryCache* cache, double TOL_FACTOR) {
  if (KMAX > 0) {
    std::fill_n(ACA_U, std::max<int64_t>(M, 0) * KMAX, 0.0);
    std::fill_n(ACA_V, KMAX * std::max<int64_t>(N, 0), 0.0);
  }
  RANK = 0;
  const ElementEntrySource source{ROW_COMP, COL_COMP, MODE, ROWS, M, COLS, N, model, cache};
  const PivotGeometry geo{model, ROW_COMP, COL_COMP, MODE,       ROWS,
                          M,     COLS,     N,        ROW_CENTRE, COL_CENTRE};
  // The weight serves the tolerance and the rounding cut of partial pivoting;
  // the other codes take the block as it is.
  const double eps = ACA_EPS * std::min(TOL_FACTOR, 1.0);
  const double w = ACA_METHOD == "MAX" ? TRACTION_COLUMN_WEIGHT(COL_COMP, MODE, ROWS, M, COLS, N, model) : 1.0;
  if (w == 1.0) {
    approximate(ACA_METHOD, source, M, N, KMAX, ACA_U, ACA_V, RANK, geo, eps);
    return;
  }
  const bool mat = MODE == "MAT";
  std::vector<double> weight(size_t(N), 1.0);
  for (int64_t j = 0; j < N; ++j)
    if (traction_column(model, COLS[j], COL_COMP, mat)) weight[size_t(j)] = w;
  WeightedEntrySource weighted{source, weight};
  approximate(ACA_METHOD, weighted, M, N, KMAX, ACA_U, ACA_V, RANK, geo, eps);
  for (int64_t j = 0; j < N; ++j)
    if (weight[size_t(j)] != 1.0)
      for (int64_t l = 0; l < KMAX; ++l) ACA_V[size_t(l + j * KMAX)] /= weight[size_t(j)];
}

}  // namespace elastobem
