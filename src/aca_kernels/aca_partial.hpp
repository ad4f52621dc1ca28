// Adaptive cross approximation with partial pivoting of one scalar block, and
// its pivot rules. The block's entries come from an entry source, so the same
// algorithm runs on element entries and on plain matrices.
#pragma once
#include <algorithm>
#include <cmath>
#include <concepts>
#include <limits>
#include <cstdint>
#include <string_view>
#include <vector>

#include "aca_kernels/aca_pivots.hpp"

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

// Relative accuracy of a cross approximation: it stops when the new term's
// norm falls below this fraction of the approximation's norm. The blocks are
// then accurate to about this much in the Frobenius norm, and a solution to
// about 3e-5 of the dense method's (1e-4 gives up to 9e-5, for 5 % less memory).
inline constexpr double ACA_EPS = 5e-5;

// A residual entry at most this fraction of the largest entry seen is
// rounding noise of the terms already taken.
inline constexpr double ROUNDING_LEVEL = 1e-12;

// Builds ACA_U (M x KMAX) and ACA_V (KMAX x N), both column-major and zero on
// entry, with B ~ ACA_U(:, 1:RANK) * ACA_V(1:RANK, :). Each step takes the
// residual row of a pivot row and the residual column of its largest entry;
// the loop stops when the new term's norm |u_k| |v_k| is below ACA_EPS times
// the norm estimate sqrt(NORM2_EST), or at KMAX terms. With "MAX" the stop is
// checked first: the next row is then the unused row that the terms represent
// least, and only when its term is small too (or its residual zero) does the
// loop end, so that a part of the block that the residual columns never
// reached is not missed. A residual row that is zero adds no term; before the
// first term the search goes on through the rows (the unused row of largest
// magnitude in the last term's column, else the first unused row), so a block
// of zeros has RANK 0. NORM2_EST is the squared Frobenius norm of the
// approximation, REL_CHANGE the relative change of its norm at the last term.
// `geo` is passed to the pivot rules of the other codes; a rule that gives no
// pivot ends the approximation with the terms found so far.
template <AcaEntrySource Source>
void ACA_PARTIAL(std::string_view ACA_METHOD, Source& source, int64_t M, int64_t N,
                 int64_t KMAX, double* ACA_U, double* ACA_V, int64_t& RANK,
                 double& REL_CHANGE, double& NORM2_EST, const PivotGeometry* geo = nullptr) {
  NORM2_EST = 0;
  REL_CHANGE = 0;
  RANK = 0;
  // An empty block has nothing to approximate; its rows must not be read.
  if (KMAX < 1 || M < 1 || N < 1) return;
  const bool adaptive = ACA_METHOD == "MAX";
  // The other codes take their rows from lists of KMAX entries.
  const int64_t attempts = adaptive ? M : KMAX;
  std::vector<int64_t> ROW_LIST, COL_LIST;
  std::vector<char> row_used, col_used;
  if (adaptive) {
    row_used.assign(size_t(M), 0);
    col_used.assign(size_t(N), 0);
  } else {
    ROW_LIST.assign(size_t(KMAX), 0);
    COL_LIST.assign(size_t(KMAX), 0);
  }
  std::vector<double> r(N), c(M, 0.0), vnorm, raw(adaptive ? N : 0);
  double amax = 0;  // largest entry seen
  if (adaptive) vnorm.reserve(size_t(std::min<int64_t>(KMAX, 64)));
  int64_t row_pivot = 0, col_pivot = 0;
  // Set once a term has met the tolerance: the next row is then the unused
  // row that the approximation represents least, as a check that no part of
  // the block (rows the residual columns never reached) has been missed.
  bool probing = false;
  auto U = [&](int64_t i, int64_t l) -> double& { return ACA_U[(i - 1) + (l - 1) * M]; };
  auto V = [&](int64_t l, int64_t j) -> double& { return ACA_V[(l - 1) + (j - 1) * KMAX]; };
  // The rows of V are strided by KMAX in ACA_V; the loop reads them whole at
  // every step, so it keeps them contiguous here (row l at (l-1) N) and
  // writes them into ACA_V when it ends.
  std::vector<double> Vrows;
  auto Vr = [&](int64_t l) { return &Vrows[size_t((l - 1) * N)]; };

  int64_t k = 0;  // terms so far
  for (int64_t t = 1; t <= attempts && k < KMAX; ++t) {
    if (adaptive) {
      // Row 1 first; then the unused row where the last term's column is
      // largest (strictly: lowest index on a tie, never a NaN); when that
      // column is zero on every unused row, the first unused row.
      int64_t cand = 0;
      if (probing) {
        double w = std::numeric_limits<double>::infinity();
        for (int64_t i = 1; i <= M; ++i) {
          if (row_used[i - 1]) continue;
          double a = 0;
          for (int64_t l = 1; l <= k; ++l) a += std::fabs(U(i, l)) * vnorm[size_t(l - 1)];
          if (a < w) {
            cand = i;
            w = a;
          }
        }
      } else if (t > 1) {
        double w = 0;
        for (int64_t i = 1; i <= M; ++i) {
          const double a = std::fabs(c[i - 1]);
          if (a > w && !row_used[i - 1]) {
            cand = i;
            w = a;
          }
        }
        for (int64_t i = 1; cand == 0 && i <= M; ++i)
          if (!row_used[i - 1]) cand = i;
      } else {
        cand = 1;
      }
      if (cand == 0) break;
      row_pivot = cand;
      row_used[cand - 1] = 1;
    } else {
      ROW_PIVOT(ACA_METHOD, M, KMAX, row_pivot, ROW_LIST.data(), t, c.data(), geo);
    }
    const int64_t ip = row_pivot;
    // An unknown code, or a list that has run out, gives no row to read.
    if (ip < 1 || ip > M) break;

    source.row(ip, r.data());
    if (adaptive) std::copy(r.begin(), r.end(), raw.begin());
    for (int64_t l = 1; l <= k; ++l) {
      const double u = U(ip, l);
      const double* vl = Vr(l);
      for (int64_t j = 0; j < N; ++j) r[j] -= u * vl[j];
    }

    int64_t jp = 0;
    if (adaptive) {
      double w = 0;
      for (int64_t j = 1; j <= N; ++j) {
        const double a = std::fabs(r[j - 1]);
        if (a > w && !col_used[j - 1]) {
          jp = j;
          w = a;
        }
      }
      // Nothing above zero: the first unused column, whose entry is zero (a
      // row without a term) or NaN (which goes on into the factors).
      for (int64_t j = 1; jp == 0 && j <= N; ++j)
        if (!col_used[j - 1]) jp = j;
      if (jp == 0) break;
    } else {
      COL_PIVOT(ACA_METHOD, N, col_pivot, COL_LIST.data(), t, r.data(), geo, KMAX);
      jp = col_pivot;
      if (jp < 1 || jp > N) break;
    }

    // A zero residual row adds nothing (a NaN is taken as non-zero) and the
    // search goes on through the rows; found by the check, it ends the loop.
    // A residual at the level of rounding counts as zero: dividing by it
    // would blow the rounding errors of the other columns up into the factors.
    const double p = r[jp - 1];
    if (adaptive)
      for (int64_t j = 0; j < N; ++j) amax = std::max(amax, std::fabs(raw[j]));
    if (p == 0.0 || std::fabs(p) <= ROUNDING_LEVEL * amax) {
      if (probing) break;
      continue;
    }
    if (adaptive) col_used[jp - 1] = 1;
    const double s = 1.0 / p;

    source.col(jp, c.data());
    if (adaptive)
      for (int64_t i = 0; i < M; ++i) amax = std::max(amax, std::fabs(c[i]));
    for (int64_t l = 1; l <= k; ++l) {
      const double v = Vr(l)[jp - 1];
      const double* ul = &U(1, l);
      for (int64_t i = 0; i < M; ++i) c[i] -= ul[i] * v;
    }

    ++k;
    double* uk = &U(1, k);
    for (int64_t i = 0; i < M; ++i) uk[i] = c[i];
    Vrows.resize(size_t(k * N));
    double* vk = Vr(k);
    for (int64_t j = 0; j < N; ++j) vk[j] = s * r[j];

    // The squared norm of the sum, kept exactly: the cross terms with every
    // earlier term, then the new term's own. Plain sums in a fixed order, so
    // that every machine takes the same ranks.
    const double S_old = NORM2_EST;
    for (int64_t l = 1; l < k; ++l) {
      double uu = 0, vv = 0;
      const double* ul = &U(1, l);
      for (int64_t i = 0; i < M; ++i) uu += uk[i] * ul[i];
      const double* vl = Vr(l);
      for (int64_t j = 0; j < N; ++j) vv += vk[j] * vl[j];
      NORM2_EST += 2.0 * uu * vv;
    }
    double su = 0, sv = 0;
    for (int64_t i = 0; i < M; ++i) su += uk[i] * uk[i];
    for (int64_t j = 0; j < N; ++j) sv += vk[j] * vk[j];
    const double term = std::sqrt(su) * std::sqrt(sv);
    if (adaptive) vnorm.push_back(std::sqrt(sv));
    NORM2_EST += su * sv;
    const double norm = std::sqrt(std::max(NORM2_EST, 0.0));
    REL_CHANGE = std::fabs(std::sqrt(S_old) - norm) / std::sqrt(S_old);
    // A NaN term never stops the loop.
    if (term < ACA_EPS * norm) {
      if (!adaptive || probing) break;
      probing = true;
    } else {
      probing = false;
    }
  }
  for (int64_t l = 1; l <= k; ++l)
    for (int64_t j = 1; j <= N; ++j) V(l, j) = Vr(l)[j - 1];
  RANK = k;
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
