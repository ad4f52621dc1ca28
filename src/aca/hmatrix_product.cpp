#include "aca/hmatrix_product.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "aca/loop_errors.hpp"
#include "core/lu_product.hpp"
#include "elastobem/blas.hpp"
#include "elastobem/leaf_table.hpp"
#include "elastobem/records.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {
namespace {

constexpr int64_t kOwnLoopLimit = 200;  // rows (rebuild) or columns (product) done by our loops
constexpr int64_t kTile = 125;

// A (R x R) := L U, L unit lower and U upper as held in place in LU. A is zero
// on entry. Only the terms that can be non-zero are summed.
void lu_product_small(const double* LU, int64_t R, double* A) {
#pragma omp parallel for schedule(static) if (!omp_in_parallel())
  for (int64_t jt = 0; jt < (R + kTile - 1) / kTile; ++jt) {
    const int64_t j0 = jt * kTile, j1 = std::min(R, j0 + kTile);
    for (int64_t p0 = 0; p0 < R; p0 += kTile) {
      const int64_t p1 = std::min(R, p0 + kTile);
      for (int64_t j = j0; j < j1; ++j) {
        double* a = A + j * R;
        // U(p, j) = 0 for p > j.
        const int64_t pe = std::min(p1, j + 1);
        for (int64_t p = p0; p < pe; ++p) {
          const double u = LU[p + j * R];
          const double* l = LU + p * R;
          a[p] += u;  // the unit diagonal of L
          for (int64_t i = p + 1; i < R; ++i) a[i] += l[i] * u;
        }
      }
    }
  }
}

// A := L U by the library for a large block: L and U spelt out in full.
void lu_product_blas(const double* LU, int64_t R, double* A) {
  std::vector<double> L(size_t(R * R), 0.0), U(size_t(R * R), 0.0);
  for (int64_t j = 0; j < R; ++j) {
    for (int64_t i = 0; i <= j; ++i) U[size_t(i + j * R)] = LU[i + j * R];
    L[size_t(j + j * R)] = 1.0;
    for (int64_t i = j + 1; i < R; ++i) L[size_t(i + j * R)] = LU[i + j * R];
  }
  const double one = 1.0, zero = 0.0;
  dgemm_("N", "N", &R, &R, &R, &one, L.data(), &R, U.data(), &R, &zero, A, &R);
}

// Rows exchanged back from the last interchange to the first: A becomes P L U.
void undo_interchanges(double* A, int64_t R, const int64_t* IPIV) {
  for (int64_t i = R; i >= 1; --i) {
    const int64_t p = IPIV[i - 1];
    if (p == i) continue;
    for (int64_t j = 0; j < R; ++j) std::swap(A[(i - 1) + j * R], A[(p - 1) + j * R]);
  }
}

void rebuild(const double* LU, int64_t R, double* A, const int64_t* IPIV) {
  std::fill_n(A, R * R, 0.0);
  if (R > kOwnLoopLimit)
    lu_product_blas(LU, R, A);
  else
    lu_product_small(LU, R, A);
  undo_interchanges(A, R, IPIV);
}

}  // namespace

void ACA_GETCOEF(const double* LU, int64_t N, double* A, const int64_t* IPIV) {
  if (N < 1) return;
  rebuild(LU, N, A, IPIV);
}

void MATVECPROD(int64_t ROW_CELL, int64_t COL_CELL, int64_t M, int64_t N, const double* BLOCK,
                int64_t ROW_START, int64_t COL_START, const double* x, double* y,
                const int64_t* IPIV, int64_t PRECOND_KIND) {
  const int64_t R = 3 * M, C = 3 * N;
  if (R < 1 || C < 1) return;
  const double* A = BLOCK;
  const double* xs = x + 3 * (COL_START - 1);
  double* ys = y + 3 * (ROW_START - 1);
  if (ROW_CELL == COL_CELL && PRECOND_KIND != 0) {
    add_factored_matvec(BLOCK, R, IPIV, xs, ys);
    return;
  }
  if (C > kOwnLoopLimit) {
    const double one = 1.0;
    const int64_t inc = 1;
    dgemv_("N", &R, &C, &one, A, &R, xs, &inc, &one, ys, &inc);
    return;
  }
  for (int64_t j = 0; j < C; ++j) {
    const double xj = xs[j];
    const double* a = A + j * R;
    for (int64_t i = 0; i < R; ++i) ys[i] = a[i] * xj + ys[i];
  }
}

void LOWRANK_MATVEC(int64_t ROW_COMP, int64_t COL_COMP, double* y, const double* x, int64_t M,
                    int64_t N, int64_t ROW_START, int64_t COL_START, const double* U,
                    const double* V, int64_t K) {
  if (K < 1) return;
  // K is at most min(M, N): a small vector, kept on the stack when it fits.
  double t_small[64];
  std::vector<double> t_large;
  double* t = t_small;
  if (K > 64) {
    t_large.resize(size_t(K));
    t = t_large.data();
  }
  std::fill_n(t, K, 0.0);
  for (int64_t j = 1; j <= N; ++j) {
    const double xj = x[3 * (COL_START + j - 2) + COL_COMP - 1];
    const double* v = V + (j - 1) * K;
    for (int64_t h = 0; h < K; ++h) t[h] += v[h] * xj;
  }
  for (int64_t h = 0; h < K; ++h) {
    const double th = t[h];
    const double* u = U + h * M;
    for (int64_t i = 1; i <= M; ++i) y[3 * (ROW_START + i - 2) + ROW_COMP - 1] += u[i - 1] * th;
  }
}

void ACA_MATVEC(const double* x, double* y, int64_t NELEM, std::span<const int64_t> CELL_FIRST,
                std::span<const int64_t> CELL_COUNT, std::span<const int64_t> iwork,
                int64_t PRECOND_KIND, std::span<const double> rwork, const BlockLists& lists) {
  const int64_t n = 3 * NELEM;
  std::fill_n(y, n, 0.0);
  const ConstLeafTable table{iwork};
  const int64_t nleaf = table.nleaf();
  LoopErrors errors;

  // Leaves: each leaf owns its rows of y, so the threads add into y itself.
#pragma omp parallel for schedule(dynamic, 1)
  for (int64_t k = 1; k <= nleaf; ++k) {
    errors.run([&] {
      const int64_t c = table.cell(k);
      const int64_t o = table.offset(k);
      const int64_t f = CELL_FIRST[size_t(c - 1)], m = CELL_COUNT[size_t(c - 1)];
      MATVECPROD(c, c, m, m, &rwork[size_t(o - 1)], f, f, x, y, table.pivots(f), PRECOND_KIND);
    });
  }
  errors.rethrow();

  // Lists: several lists add to the same rows, so every list adds into its
  // own copy of y, and the copies are summed in list order: the same bits
  // whichever thread walked a list, and at any thread count.
  const int64_t nlists = lists.nlists();
  std::vector<int64_t> busy;  // the lists that hold blocks
  for (int64_t l = 0; l < nlists; ++l)
    if (lists.DENSE_HEADS[size_t(l)].VALID || lists.LOWRANK_HEADS[size_t(l)].VALID) busy.push_back(l);
  const int64_t nbusy = int64_t(busy.size());
  std::vector<double> partial(size_t(nbusy) * size_t(n));
  const int nthreads = int(std::max<int64_t>(1, std::min<int64_t>(omp_get_max_threads(), nbusy)));
#pragma omp parallel for schedule(static) num_threads(nthreads)
  for (int64_t q = 0; q < nbusy; ++q) {
    errors.run([&] {
      const int64_t l = busy[size_t(q)];
      double* yl = &partial[size_t(q) * size_t(n)];
      std::fill_n(yl, n, 0.0);
      for (const DENSE_NODE* d = &lists.DENSE_HEADS[size_t(l)]; d && d->VALID; d = d->NEXT.get())
        MATVECPROD(d->ROW_CELL, d->COL_CELL, d->NROW, d->NCOL, d->BLOCK.data(), d->ROW_START,
                   d->COL_START, x, yl, table.pivots(d->ROW_START), PRECOND_KIND);
      for (const LOWRANK_NODE* r = &lists.LOWRANK_HEADS[size_t(l)]; r && r->VALID && r->HAS_UV;
           r = r->NEXT.get())
        LOWRANK_MATVEC(r->ROW_COMP, r->COL_COMP, yl, x, r->NROW, r->NCOL, r->ROW_START,
                       r->COL_START, r->U.data(), r->V.data(), r->RANK);
    });
  }
  errors.rethrow();
#pragma omp parallel for schedule(static)
  for (int64_t i = 0; i < n; ++i) {
    double s = y[i];
    for (int64_t q = 0; q < nbusy; ++q) s += partial[size_t(q) * size_t(n) + size_t(i)];
    y[i] = s;
  }

  for (int64_t e = 1; e <= NELEM; ++e)
    for (int64_t k = 1; k <= 3; ++k)
      if (std::isnan(y[3 * (e - 1) + k - 1])) {
        list_write(CONSOLE, {" off Diagonal block nan", e, k});
        fatal_stop();
      }
}

}  // namespace elastobem
