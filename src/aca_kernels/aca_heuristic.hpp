// Heuristic adaptive cross approximation: negligible rows and columns are
// excluded instead of giving zero terms, the pivot is shared symmetrically
// between the factors, and rows and columns never represented by a term are
// visited once more after the series has converged.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "aca_kernels/aca_partial.hpp"
#include "elastobem/blas.hpp"

namespace elastobem {

// The smallest entry >= 0 of LIST (n values) at its first position: status 0.
// When every entry is negative: status -1 and `further` = 0 (position and value
// untouched).
void MIN_NONNEG(int64_t n, const int64_t* LIST, int64_t& position, int64_t& value,
                int64_t& further, int64_t& status);

// The state that the row and column steps share with the driver.
struct HeuState {
  std::vector<int64_t> ROW_MARK, COL_MARK;  // -1 used or negligible, else term count
  int64_t C = 0;                            // rows and columns consumed
  double REF_SCALE = 1.0;                   // scale of the thresholds
  double T = 0.0;                           // |u_K|^2 |v_K|^2 of the last term
  int64_t I = 1, J = 1;                     // candidate row, candidate column
  int64_t K = 0;                            // terms so far
  std::vector<double> r, c, u, v;           // residual row/column and the new term
};

namespace heu_detail {
// r(j) = B(i, j) - sum_{l <= K} U(i, l) V(l, j), j = 1..N.
template <AcaEntrySource Source>
void residual_row(Source& src, int64_t i, int64_t M, int64_t N, int64_t KMAX, int64_t K,
                  const double* U, const double* V, double* r) {
  src.row(i, r);
  for (int64_t l = 0; l < K; ++l) {
    const double ul = U[(i - 1) + l * M];
    for (int64_t j = 0; j < N; ++j) r[j] -= ul * V[l + j * KMAX];
  }
}
template <AcaEntrySource Source>
void residual_col(Source& src, int64_t j, int64_t M, int64_t KMAX, int64_t K, const double* U,
                  const double* V, double* c) {
  src.col(j, c);
  for (int64_t l = 0; l < K; ++l) {
    const double vl = V[l + (j - 1) * KMAX];
    for (int64_t i = 0; i < M; ++i) c[i] -= U[i + l * M] * vl;
  }
}
// Position (1-based) of the largest |x| over the unmarked entries, strictly
// larger winning; 0 when none is larger than zero.
inline int64_t largest_unmarked(const double* x, const std::vector<int64_t>& mark) {
  double w = 0.0;
  int64_t best = 0;
  for (std::size_t q = 0; q < mark.size(); ++q)
    if (mark[q] >= 0 && std::fabs(x[q]) > w) {
      w = std::fabs(x[q]);
      best = int64_t(q) + 1;
    }
  return best;
}
}  // namespace heu_detail

// One term, row first. Returns false (no term added) when every remaining row
// is negligible. FORMER is the mark the pivot row had before it was used.
template <AcaEntrySource Source>
bool ACA_HEU_ROW(Source& src, int64_t M, int64_t N, int64_t KMAX, double* ACA_U,
                 double* ACA_V, HeuState& st, int64_t& FORMER) {
  using namespace heu_detail;
  double* r = st.r.data();
  int64_t jp = 0;
  double p = 0.0;
  for (;;) {
    if (st.C >= M) return false;
    // A candidate left over from an earlier step may have been used since.
    NEXT_FREE_INDEX(M, st.ROW_MARK.data(), st.I);
    if (st.ROW_MARK[st.I - 1] == -1) return false;
    residual_row(src, st.I, M, N, KMAX, st.K, ACA_U, ACA_V, r);
    jp = largest_unmarked(r, st.COL_MARK);
    if (jp != 0 && !(std::fabs(r[jp - 1]) < 1e-14 * st.REF_SCALE)) {
      p = r[jp - 1];
      break;
    }
    // Negligible (or no usable column left): never fetched again.
    st.ROW_MARK[st.I - 1] = -1;
    ++st.C;
  }
  const double sq = std::sqrt(std::fabs(p)), s = sq / p;
  double nv2 = 0.0;
  for (int64_t j = 0; j < N; ++j) {
    if (st.COL_MARK[j] >= 0) {
      st.v[j] = s * r[j];
      if (std::fabs(st.v[j]) > 1e-8 * st.REF_SCALE * sq) ++st.COL_MARK[j];
      nv2 += st.v[j] * st.v[j];
    } else {
      st.v[j] = r[j];
    }
  }
  double* c = st.c.data();
  residual_col(src, jp, M, KMAX, st.K, ACA_U, ACA_V, c);
  ++st.C;
  FORMER = st.ROW_MARK[st.I - 1];
  st.ROW_MARK[st.I - 1] = -1;
  st.COL_MARK[jp - 1] = -1;
  double nu2 = 0.0, w = 0.0;
  for (int64_t i = 0; i < M; ++i) {
    st.u[i] = c[i] / sq;
    nu2 += st.u[i] * st.u[i];
    if (st.ROW_MARK[i] >= 0) {
      if (std::fabs(st.u[i]) > 1e-8 * sq * st.REF_SCALE) ++st.ROW_MARK[i];
      if (std::fabs(st.u[i]) > w) {
        w = std::fabs(st.u[i]);
        st.I = i + 1;
      }
    }
  }
  ++st.K;
  for (int64_t i = 0; i < M; ++i) ACA_U[i + (st.K - 1) * M] = st.u[i];
  for (int64_t j = 0; j < N; ++j) ACA_V[(st.K - 1) + j * KMAX] = st.v[j];
  st.T = nu2 * nv2;
  return true;
}

// One term, column first, from the candidate column J.
template <AcaEntrySource Source>
bool ACA_HEU_COL(Source& src, int64_t M, int64_t N, int64_t KMAX, double* ACA_U,
                 double* ACA_V, HeuState& st) {
  using namespace heu_detail;
  double* c = st.c.data();
  int64_t ip = 0;
  double p = 0.0;
  for (;;) {
    if (st.C >= N) return false;
    NEXT_FREE_INDEX(N, st.COL_MARK.data(), st.J);
    if (st.COL_MARK[st.J - 1] == -1) return false;
    residual_col(src, st.J, M, KMAX, st.K, ACA_U, ACA_V, c);
    ip = largest_unmarked(c, st.ROW_MARK);
    if (ip != 0 && !(std::fabs(c[ip - 1]) < 1e-14 * st.REF_SCALE)) {
      p = c[ip - 1];
      break;
    }
    st.COL_MARK[st.J - 1] = -1;
    ++st.C;
  }
  const double sq = std::sqrt(std::fabs(p)), s = sq / p;
  double nu2 = 0.0;
  for (int64_t i = 0; i < M; ++i) {
    if (st.ROW_MARK[i] >= 0) {
      st.u[i] = s * c[i];
      if (std::fabs(st.u[i]) > 1e-8 * st.REF_SCALE * sq) ++st.ROW_MARK[i];
      nu2 += st.u[i] * st.u[i];
    } else {
      st.u[i] = c[i];
    }
  }
  double* r = st.r.data();
  residual_row(src, ip, M, N, KMAX, st.K, ACA_U, ACA_V, r);
  ++st.C;
  st.COL_MARK[st.J - 1] = -1;
  st.ROW_MARK[ip - 1] = -1;
  double nv2 = 0.0, w = 0.0;
  for (int64_t j = 0; j < N; ++j) {
    st.v[j] = r[j] / sq;
    nv2 += st.v[j] * st.v[j];
    if (st.COL_MARK[j] >= 0) {
      if (std::fabs(st.v[j]) > 1e-8 * sq * st.REF_SCALE) ++st.COL_MARK[j];
      if (std::fabs(st.v[j]) > w) {
        w = std::fabs(st.v[j]);
        st.J = j + 1;
      }
    }
  }
  ++st.K;
  for (int64_t i = 0; i < M; ++i) ACA_U[i + (st.K - 1) * M] = st.u[i];
  for (int64_t j = 0; j < N; ++j) ACA_V[(st.K - 1) + j * KMAX] = st.v[j];
  st.T = nu2 * nv2;
  return true;
}

// B ~ ACA_U(:, 1:RANK) ACA_V(1:RANK, :) with ACA_U, ACA_V zero on entry.
// NORM2_EST is the squared Frobenius norm of the terms of the row phase,
// REL_CHANGE the relative size sqrt(T / NORM2_EST) of the last term (0 when the
// last step found no term). RANK = 0 when every row is negligible.
template <AcaEntrySource Source>
void ACA_HEURISTIC(Source& src, int64_t M, int64_t N, int64_t KMAX, double* ACA_U,
                   double* ACA_V, int64_t& RANK, double& REL_CHANGE, double& NORM2_EST) {
  NORM2_EST = 0.0;
  REL_CHANGE = 0.0;
  RANK = 0;
  if (KMAX < 1 || M < 1 || N < 1) return;
  HeuState st;
  st.ROW_MARK.assign(M, 0);
  st.COL_MARK.assign(N, 0);
  st.r.assign(N, 0.0);
  st.v.assign(N, 0.0);
  st.c.assign(M, 0.0);
  st.u.assign(M, 0.0);
  int64_t m = -1, c_min = -2, pos = 0, further = 0, status = 0;
  const int64_t one = 1;
  auto finish = [&]() {
    REL_CHANGE = st.T == 0.0 ? 0.0 : std::sqrt(st.T / NORM2_EST);
    RANK = st.K;
  };

  // Row steps until the series has converged and every row is represented.
  while (st.K < KMAX && c_min < m) {
    int64_t former = 0;
    if (!ACA_HEU_ROW(src, M, N, KMAX, ACA_U, ACA_V, st, former)) {
      st.T = 0.0;
      finish();
      return;
    }
    const int64_t K = st.K;
    double* uk = &ACA_U[(K - 1) * M];
    const double* vk = &ACA_V[K - 1];
    for (int64_t l = 1; l < K; ++l) {
      const double uu = ddot_(&M, uk, &one, &ACA_U[(l - 1) * M], &one);
      const double vv = ddot_(&N, vk, &KMAX, &ACA_V[l - 1], &KMAX);
      NORM2_EST += 2.0 * uu * vv;
    }
    NORM2_EST += st.T;
    if (st.T <= 1e-12 * NORM2_EST && m == -1) m = former + 1;
    st.REF_SCALE = std::sqrt(st.T / double(M * N));
    if (m > 0) {
      int64_t value = 0;
      MIN_NONNEG(M, st.ROW_MARK.data(), pos, value, further, status);
      if (status == -1) {
        st.T = 0.0;
        finish();
        return;
      }
      c_min = value;
      if (c_min != K) st.I = pos;
    }
    if (!(st.C <= M)) break;
  }
  if ((st.C == M || st.K == 0) && c_min < m) {
    RANK = st.K;
    return;
  }
  if (st.C > N) {
    finish();
    return;
  }
  // Column steps for the columns that no term represents well enough.
  while (st.K < KMAX) {
    int64_t value = 0;
    MIN_NONNEG(N, st.COL_MARK.data(), pos, value, further, status);
    if (status == -1) {
      st.T = 0.0;
      break;
    }
    c_min = value;
    if (c_min >= m) break;
    st.J = pos;
    if (!ACA_HEU_COL(src, M, N, KMAX, ACA_U, ACA_V, st)) {
      st.T = 0.0;
      break;
    }
    if (!(st.C <= N)) break;
  }
  finish();
}

}  // namespace elastobem
