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

// Relative accuracy of a cross approximation: the loop ends when a new term's
// norm falls below this fraction of the approximation's norm and the checks
// of the least represented row and column find nothing larger. Measured on
// gmsh boxes of 1,000 to 5,600 elements: every block within 1.6e-4 of its
// norm, nearly all within 1e-4; solutions within 2.6e-5 of the dense
// method's on gmsh bodies of up to 7,600 elements (3e-5: up to 3.8e-5, for
// 1 % to 5 % less memory).
inline constexpr double ACA_EPS = 2e-5;

// A residual entry at most this fraction of the largest entry seen is
// rounding noise of the terms already taken.
inline constexpr double ROUNDING_LEVEL = 1e-12;

// Builds ACA_U (M x KMAX) and ACA_V (KMAX x N), both column-major and zero on
// entry, with B ~ ACA_U(:, 1:RANK) * ACA_V(1:RANK, :). Each step takes the
// residual row of a pivot row and the residual column of its largest entry;
// a step's term is u_k v_k with u_k the residual column and v_k the residual
// row divided by the pivot. NORM2_EST is the squared Frobenius norm of the
// approximation, REL_CHANGE the relative change of its norm at the last term.
//
// With "MAX" the rows after the first follow the largest entry of the last
// term's column, until a term's norm |u_k| |v_k| falls below EPS times
// the norm of the approximation. Then the loop checks that nothing was
// missed: a block can hold parts that these pivots never reach, such as the
// rows of one face of a cluster whose kernel vanishes against the columns the
// pivots came from (the coplanar elements of a flat face). The check crosses
// the unused row that the terms represent least with its largest residual
// column, then the unused column they represent least with its largest
// residual row; a cross above the tolerance is kept and the search goes on
// from there, one below it is dropped. A row (column) whose residual is
// negligible gives way to the next least represented one, once. The block is
// done when both checks find nothing above the tolerance. A residual row that is zero (or at the
// level of rounding) adds no term; before the first term the search goes on
// through the rows, so a block of zeros has RANK 0. The loop also ends at
// KMAX terms.
//
// The other codes take their rows (and "GCA", "GMA" their columns) from
// lists and stop on the tolerance alone; a rule that gives no pivot ends the
// approximation with the terms found so far. `geo` is passed to their pivot
// rules. EPS is the tolerance of the stop (ACA_EPS, or less where the block's
// errors weigh more in the solution); the rounding cut does not depend on it.
template <AcaEntrySource Source>
void ACA_PARTIAL(std::string_view ACA_METHOD, Source& source, int64_t M, int64_t N,
                 int64_t KMAX, double* ACA_U, double* ACA_V, int64_t& RANK,
                 double& REL_CHANGE, double& NORM2_EST, const PivotGeometry* geo = nullptr,
                 double EPS = ACA_EPS) {
  NORM2_EST = 0;
  REL_CHANGE = 0;
  RANK = 0;
  // An empty block has nothing to approximate; its rows must not be read.
  if (KMAX < 1 || M < 1 || N < 1) return;
  const bool adaptive = ACA_METHOD == "MAX";
  std::vector<double> r(N), c(M, 0.0), unorm, vnorm;
  double amax = 0;  // largest entry seen
  auto U = [&](int64_t i, int64_t l) -> double& { return ACA_U[(i - 1) + (l - 1) * M]; };
  auto V = [&](int64_t l, int64_t j) -> double& { return ACA_V[(l - 1) + (j - 1) * KMAX]; };
  // The rows of V are strided by KMAX in ACA_V; the loop reads them whole at
  // every step, so it keeps them contiguous here (row l at (l-1) N) and
  // writes them into ACA_V when it ends.
  std::vector<double> Vrows;
  auto Vr = [&](int64_t l) { return &Vrows[size_t((l - 1) * N)]; };
  int64_t k = 0;  // terms so far

  // out = raw row i (column j) minus the terms so far; with "MAX" the raw
  // entries count towards amax.
  auto residual_row = [&](int64_t i, double* out) {
    source.row(i, out);
    if (adaptive)
      for (int64_t j = 0; j < N; ++j) amax = std::max(amax, std::fabs(out[j]));
    for (int64_t l = 1; l <= k; ++l) {
      const double u = U(i, l);
      const double* vl = Vr(l);
      for (int64_t j = 0; j < N; ++j) out[j] -= u * vl[j];
    }
  };
  auto residual_col = [&](int64_t j, double* out) {
    source.col(j, out);
    if (adaptive)
      for (int64_t i = 0; i < M; ++i) amax = std::max(amax, std::fabs(out[i]));
    for (int64_t l = 1; l <= k; ++l) {
      const double v = Vr(l)[j - 1];
      const double* ul = &U(1, l);
      for (int64_t i = 0; i < M; ++i) out[i] -= ul[i] * v;
    }
  };
  // A residual at the level of rounding counts as zero: dividing by it would
  // blow the rounding errors of the other entries up into the factors (the
  // other codes, which keep no amax, skip only exact zeros). A NaN is taken as
  // non-zero.
  auto negligible = [&](double p) { return p == 0.0 || std::fabs(p) <= ROUNDING_LEVEL * amax; };
  // Appends the term c r / p (c the residual column, r the residual row) and
  // keeps the norm up to date; true when the term is below the tolerance (a
  // NaN term never is).
  auto add_term = [&](double p) {
    const double s = 1.0 / p;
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
    unorm.push_back(std::sqrt(su));
    vnorm.push_back(std::sqrt(sv));
    NORM2_EST += su * sv;
    const double norm = std::sqrt(std::max(NORM2_EST, 0.0));
    REL_CHANGE = std::fabs(std::sqrt(S_old) - norm) / std::sqrt(S_old);
    return term < EPS * norm;
  };

  if (!adaptive) {
    std::vector<int64_t> ROW_LIST(size_t(KMAX), 0), COL_LIST(size_t(KMAX), 0);
    int64_t row_pivot = 0, col_pivot = 0;
    for (int64_t t = 1; t <= KMAX && k < KMAX; ++t) {
      ROW_PIVOT(ACA_METHOD, M, KMAX, row_pivot, ROW_LIST.data(), t, c.data(), geo);
      // An unknown code, or a list that has run out, gives no row to read.
      if (row_pivot < 1 || row_pivot > M) break;
      residual_row(row_pivot, r.data());
      COL_PIVOT(ACA_METHOD, N, col_pivot, COL_LIST.data(), t, r.data(), geo, KMAX);
      if (col_pivot < 1 || col_pivot > N) break;
      // A zero residual row adds nothing.
      const double p = r[size_t(col_pivot - 1)];
      if (negligible(p)) continue;
      residual_col(col_pivot, c.data());
      if (add_term(p)) break;
    }
  } else {
    std::vector<char> row_used(size_t(M), 0), col_used(size_t(N), 0);
    // Takes back the last term (a check's cross below the tolerance), with the
    // norm and its change as they were before it.
    double last_rel_change = 0;
    auto drop_last_term = [&](double S_old) {
      for (int64_t i = 1; i <= M; ++i) U(i, k) = 0.0;
      Vrows.resize(size_t((k - 1) * N));
      unorm.pop_back();
      vnorm.pop_back();
      --k;
      NORM2_EST = S_old;
      REL_CHANGE = last_rel_change;
    };
    // How much the terms carry of row i (column j): 0 for a row the terms
    // do not reach at all.
    auto row_weight = [&](int64_t i) {
      double a = 0;
      for (int64_t l = 1; l <= k; ++l) a += std::fabs(U(i, l)) * vnorm[size_t(l - 1)];
      return a;
    };
    auto col_weight = [&](int64_t j) {
      double a = 0;
      for (int64_t l = 1; l <= k; ++l) a += std::fabs(Vr(l)[j - 1]) * unorm[size_t(l - 1)];
      return a;
    };
    // The unused index of least weight, lowest index on a tie; 0 when every
    // one is used.
    auto least = [](int64_t n, const std::vector<char>& used, auto weight) {
      int64_t best = 0;
      double w = 0;
      for (int64_t q = 1; q <= n; ++q)
        if (!used[size_t(q - 1)])
          if (const double a = weight(q); best == 0 || a < w) best = q, w = a;
      return best;
    };
    // The unused index of largest magnitude in x (strictly: lowest index on a
    // tie, never a NaN), else the first unused index; 0 when every one is used.
    auto largest = [](const std::vector<double>& x, const std::vector<char>& used) {
      int64_t best = 0;
      double w = 0;
      for (size_t q = 0; q < x.size(); ++q)
        if (const double a = std::fabs(x[q]); a > w && !used[q]) best = int64_t(q) + 1, w = a;
      for (size_t q = 0; best == 0 && q < used.size(); ++q)
        if (!used[q]) best = int64_t(q) + 1;
      return best;
    };

    enum class Step { search, check_row, check_col };
    Step step = Step::search;
    // Negligible rows (columns) the current check has met. A zero row, such as
    // one whose kernel vanishes against the whole block, is the least
    // represented of all and would hide the rows of a part the terms never
    // reached: a check takes the next one before it gives up.
    constexpr int CHECK_TRIES = 2;
    int misses = 0;
    while (k < KMAX) {
      if (step == Step::check_col) {
        const int64_t jp = least(N, col_used, col_weight);
        if (jp == 0) break;
        residual_col(jp, c.data());
        const int64_t ip = largest(c, row_used);
        if (ip == 0) break;
        if (negligible(c[size_t(ip - 1)])) {
          if (++misses == CHECK_TRIES) break;
          col_used[size_t(jp - 1)] = 1;
          continue;
        }
        misses = 0;
        row_used[size_t(ip - 1)] = 1;
        col_used[size_t(jp - 1)] = 1;
        residual_row(ip, r.data());
        const double S_old = NORM2_EST;
        last_rel_change = REL_CHANGE;
        if (add_term(r[size_t(jp - 1)])) {
          drop_last_term(S_old);
          break;
        }
        step = Step::search;
        continue;
      }
      // Searching, the unused row where the last term's column is largest
      // (row 1 at the start, when c is zero); checking, the least represented
      // row.
      const int64_t ip = step == Step::check_row ? least(M, row_used, row_weight) : largest(c, row_used);
      if (ip == 0) break;  // every row taken: the terms reproduce the block
      row_used[size_t(ip - 1)] = 1;
      residual_row(ip, r.data());
      // Nothing above zero: the first unused column, whose entry is zero (a
      // row without a term) or NaN (which goes on into the factors).
      const int64_t jp = largest(r, col_used);
      if (jp == 0) break;
      const double p = r[size_t(jp - 1)];
      if (negligible(p)) {
        if (step == Step::check_row && ++misses == CHECK_TRIES) step = Step::check_col, misses = 0;
        continue;
      }
      misses = 0;
      col_used[size_t(jp - 1)] = 1;
      residual_col(jp, c.data());
      const double S_old = NORM2_EST;
      last_rel_change = REL_CHANGE;
      if (!add_term(p)) {
        step = Step::search;
      } else if (step == Step::search) {
        step = Step::check_row;
      } else {
        // The row and the column stay open: their residual is small, not
        // zero, and a later pivot taken past them could be tiny against it.
        drop_last_term(S_old);
        row_used[size_t(ip - 1)] = 0;
        col_used[size_t(jp - 1)] = 0;
        step = Step::check_col;
      }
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
