// Adaptive cross approximation with partial pivoting of one scalar block, and
// its pivot rules. The block's entries come from an entry source, so the same
// algorithm runs on element entries and on plain matrices.
#pragma once
#include <cmath>
#include <concepts>
#include <cstdint>
#include <string_view>
#include <vector>

#include "aca_kernels/aca_pivots.hpp"
#include "elastobem/blas.hpp"

namespace elastobem {

// A source of the entries of an M x N block B. Indices are 1-based.
//   row(i, out): out[j-1] = B(i, j) for j = 1..N
//   col(j, out): out[i-1] = B(i, j) for i = 1..M
template <class S>
concept AcaEntrySource = requires(S& s, int64_t i, double* out) {
  s.row(i, out);
  s.col(i, out);
};

// Row pivot of step k (1-based) by the method code: "MAX", "UNI", and the
// geometric lists "GCA", "GMA", "GRA" (which read `geo` and give 0 when the
// list has no further pivot, or without `geo`). PIVOT holds the previous row
// pivot on entry and the new one on return; ROW_LIST (KMAX entries) records
// the rows chosen so far, entry k is written. c is the residual column of step
// k-1 (M values; not read at k = 1). Other codes write nothing.
void ROW_PIVOT(std::string_view ACA_METHOD, int64_t M, int64_t KMAX, int64_t& PIVOT,
               int64_t* ROW_LIST, int64_t k, const double* c,
               const PivotGeometry* geo = nullptr);

// Column pivot of step k. "MAX", "UNI" and "GRA": the unused column with the
// largest residual magnitude in r (N values), column 1 when none qualifies.
// "GCA", "GMA": the geometric lists. COL_LIST as above.
void COL_PIVOT(std::string_view ACA_METHOD, int64_t N, int64_t& PIVOT, int64_t* COL_LIST,
               int64_t k, const double* r, const PivotGeometry* geo = nullptr,
               int64_t KMAX = 0);

// Builds ACA_U (M x KMAX) and ACA_V (KMAX x N), both column-major and zero on
// entry, with B ~ ACA_U(:, 1:RANK) * ACA_V(1:RANK, :). Stops when the norm
// estimate changes by less than 1e-4 relative, or at KMAX terms. NORM2_EST is
// the squared Frobenius norm of the approximation, REL_CHANGE its relative
// change at the last step. `geo` is passed to the pivot rules; a rule that
// gives no pivot ends the approximation with the terms found so far.
template <AcaEntrySource Source>
void ACA_PARTIAL(std::string_view ACA_METHOD, Source& source, int64_t M, int64_t N,
                 int64_t KMAX, double* ACA_U, double* ACA_V, int64_t& RANK,
                 double& REL_CHANGE, double& NORM2_EST, const PivotGeometry* geo = nullptr) {
  NORM2_EST = 0;
  REL_CHANGE = 0;
  double s = 0;
  // An empty block has nothing to approximate; its rows must not be read.
  if (KMAX < 1 || M < 1 || N < 1) {
    RANK = 0;
    return;
  }
  std::vector<int64_t> ROW_LIST(KMAX, 0), COL_LIST(KMAX, 0);
  std::vector<double> r(N), c(M);
  int64_t row_pivot = 0, col_pivot = 0;
  const int64_t one = 1;
  auto U = [&](int64_t i, int64_t l) -> double& { return ACA_U[(i - 1) + (l - 1) * M]; };
  auto V = [&](int64_t l, int64_t j) -> double& { return ACA_V[(l - 1) + (j - 1) * KMAX]; };

  for (int64_t k = 1; k <= KMAX; ++k) {
    ROW_PIVOT(ACA_METHOD, M, KMAX, row_pivot, ROW_LIST.data(), k, c.data(), geo);
    const int64_t ip = row_pivot;
    // An unknown code, or a list that has run out, gives no row to read.
    if (ip < 1 || ip > M) {
      RANK = k - 1;
      return;
    }

    source.row(ip, r.data());
    for (int64_t l = 1; l < k; ++l) {
      const double u = U(ip, l);
      for (int64_t j = 1; j <= N; ++j) r[j - 1] -= u * V(l, j);
    }

    COL_PIVOT(ACA_METHOD, N, col_pivot, COL_LIST.data(), k, r.data(), geo, KMAX);
    const int64_t jp = col_pivot;
    if (jp < 1 || jp > N) {
      RANK = k - 1;
      return;
    }

    // A zero pivot keeps the previous scale (a NaN is taken as non-zero).
    const double p = r[jp - 1];
    if (p != 0.0) s = 1.0 / p;

    source.col(jp, c.data());
    for (int64_t l = 1; l < k; ++l) {
      const double v = V(l, jp);
      const double* ul = &U(1, l);
      for (int64_t i = 0; i < M; ++i) c[i] -= ul[i] * v;
    }

    double* uk = &U(1, k);
    for (int64_t i = 0; i < M; ++i) uk[i] = c[i];
    for (int64_t j = 1; j <= N; ++j) V(k, j) = s * r[j - 1];

    const double S_old = NORM2_EST;
    for (int64_t l = 1; l < k; ++l) {
      const double uu = ddot_(&M, uk, &one, &U(1, l), &one);
      const double vv = ddot_(&N, &V(k, 1), &KMAX, &V(l, 1), &KMAX);
      NORM2_EST += 2.0 * uu * vv;
    }
    double su = 0, sv = 0;
    for (int64_t i = 0; i < M; ++i) su += uk[i] * uk[i];
    for (int64_t j = 1; j <= N; ++j) sv += V(k, j) * V(k, j);
    const double nu = std::sqrt(su), nv = std::sqrt(sv);
    NORM2_EST += (nu * nu) * (nv * nv);

    REL_CHANGE = std::fabs(std::sqrt(S_old) - std::sqrt(NORM2_EST)) / std::sqrt(S_old);
    // A zero term never stops the loop; a NaN change does not either.
    if (REL_CHANGE < 1e-4 && nu != 0.0 && nv != 0.0) {
      RANK = k;
      return;
    }
  }
  RANK = KMAX;
}

// A plain column-major M x N matrix as an entry source (tests, benchmarks).
struct DenseEntrySource {
  const double* B;
  int64_t M, N;
  void row(int64_t i, double* out) const {
    for (int64_t j = 0; j < N; ++j) out[j] = B[(i - 1) + j * M];
  }
  void col(int64_t j, double* out) const {
    for (int64_t i = 0; i < M; ++i) out[i] = B[i + (j - 1) * M];
  }
};

}  // namespace elastobem
