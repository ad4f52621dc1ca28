#include "aca_kernels/aca_entries.hpp"

#include <algorithm>

#include "core/element_integration.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {

void ACA_ELEMENT_COEF(int64_t I, int64_t J, double* UNKNOWN_BLOCK, double* RHS_BLOCK,
                      const Model& model) {
  // The shared core already returns the known side as a matrix; keeping this
  // a pass-through is what makes the entries agree bit for bit with ELEMENT_COEF.
  ELEMENT_BLOCKS(I, J, UNKNOWN_BLOCK, RHS_BLOCK, model);
}

void ACA_ENTRIES(int64_t ROW_COMP, int64_t COL_COMP, std::string_view MODE,
                 const int64_t* ROWS, const int64_t* COLS, int64_t NR, int64_t NC,
                 double* ENTRIES, const Model& model) {
  if (NC < 1) return;
  const int64_t nr = std::max<int64_t>(NR, 0);
  std::fill_n(ENTRIES, nr * NC, 0.0);
  const bool mat = MODE == "MAT", rhs = MODE == "RHS";
  if (!mat && !rhs) return;
  const int64_t pick = (ROW_COMP - 1) + 3 * (COL_COMP - 1);
  for (int64_t c = 0; c < NC; ++c)
    for (int64_t r = 0; r < nr; ++r) {
      double UNKNOWN_BLOCK[9], RHS_BLOCK[9];
      ACA_ELEMENT_COEF(ROWS[r], COLS[c], UNKNOWN_BLOCK, RHS_BLOCK, model);
      ENTRIES[r + c * nr] = mat ? UNKNOWN_BLOCK[pick] : RHS_BLOCK[pick];
    }
}

void ACA_POINT_ENTRIES(int64_t ROW_COMP, int64_t COL_COMP, std::string_view MODE,
                       const double* x, const double* m, const int64_t* COLS, int64_t NC,
                       double* ENTRIES, const Model& model) {
  if (NC < 1) return;
  std::fill_n(ENTRIES, NC, 0.0);
  const bool mat = MODE == "MAT", rhs = MODE == "RHS";
  const double alpha = model.ALPHA, beta = model.BETA;
  // A NaN coupling constant counts as non-zero, as in the element blocks.
  const IntegralParts parts{alpha != 0.0, beta != 0.0};
  if ((!mat && !rhs) || (!parts.ut && !parts.kh)) return;
  const int64_t a = ROW_COMP - 1, b = COL_COMP - 1, pick = a + 3 * b;
  for (int64_t c = 0; c < NC; ++c) {
    const int64_t J = COLS[c];
    for (int k = 0; k < 3; ++k) {
      const int64_t t = model.bc_type(J, k);
      if (t != 1 && t != 2) fatal_stop(WRONG_BC_TEXT);
    }
    KernelIntegrals A;
    ELEMENT_INTEGRALS(x, m, model.vertex(J, 0), model.vertex(J, 1), model.vertex(J, 2),
                      model.normal(J), false, parts, A);
    // The same sums, in the same order, as the element blocks of a regular pair.
    const bool type1 = model.bc_type(J, static_cast<int>(b)) == 1;
    double e = 0.0;
    if (parts.ut) {
      if (mat) e = type1 ? -alpha * A.U[pick] : alpha * A.T[pick];
      else e = type1 ? -alpha * A.T[pick] : alpha * A.U[pick];
    }
    if (parts.kh) {
      if (mat) e = type1 ? e - beta * A.K[pick] : e + beta * A.H[pick];
      else e = type1 ? e - beta * A.H[pick] : e + beta * A.K[pick];
    }
    ENTRIES[c] = e;
  }
}

void ACA_DENSE_BLOCK(const int64_t* ROWS, const int64_t* COLS, int64_t M, int64_t N,
                     double* BLOCK, const double* COL_VALUES, double* ROW_RHS,
                     const Model& model) {
  if (N < 1 || M < 1) return;
  const int64_t ld = 3 * M;
  for (int64_t i = 0; i < N; ++i)
    for (int64_t j = 0; j < M; ++j) {
      double UNKNOWN_BLOCK[9], RHS_BLOCK[9];
      ACA_ELEMENT_COEF(ROWS[j], COLS[i], UNKNOWN_BLOCK, RHS_BLOCK, model);
      for (int b = 0; b < 3; ++b)
        for (int a = 0; a < 3; ++a)
          BLOCK[(3 * j + a) + (3 * i + b) * ld] = UNKNOWN_BLOCK[a + 3 * b];
      for (int a = 0; a < 3; ++a) {
        double s = 0;
        for (int b = 0; b < 3; ++b) s += RHS_BLOCK[a + 3 * b] * COL_VALUES[3 * i + b];
        ROW_RHS[3 * j + a] += s;
      }
    }
}

void PairEntryCache::reset(const int64_t* ROWS, int64_t M, const int64_t* COLS, int64_t N,
                           const Model& model) {
  ROWS_ = ROWS;
  COLS_ = COLS;
  M_ = std::max<int64_t>(M, 0);
  N_ = std::max<int64_t>(N, 0);
  model_ = &model;
  used_ = 0;
  integrations_ = 0;
  row_at_.assign(size_t(M_), 0);
  col_at_.assign(size_t(N_), 0);
}

const double* PairEntryCache::line(bool is_row, int64_t index) {
  size_t& at = is_row ? row_at_[size_t(index - 1)] : col_at_[size_t(index - 1)];
  if (at != 0) return &store_[at - 1];
  const int64_t n = is_row ? N_ : M_;
  const size_t words = size_t(18 * n);
  double* dst;
  if (used_ + words <= max_words_) {
    // The store grows to what the pairs need, once; later pairs reuse it.
    if (used_ + words > capacity_) {
      const size_t cap = std::min(max_words_, std::max(2 * capacity_, used_ + words));
      std::unique_ptr<double[]> bigger(new double[cap]);
      std::copy_n(store_.get(), used_, bigger.get());
      store_ = std::move(bigger);
      capacity_ = cap;
    }
    dst = &store_[used_];
    at = used_ + 1;
    used_ += words;
  } else {
    if (words > scratch_capacity_) {
      scratch_.reset(new double[words]);
      scratch_capacity_ = words;
    }
    dst = scratch_.get();
  }
  for (int64_t q = 0; q < n; ++q) {
    const int64_t I = is_row ? ROWS_[index - 1] : ROWS_[q];
    const int64_t J = is_row ? COLS_[q] : COLS_[index - 1];
    ACA_ELEMENT_COEF(I, J, dst + 18 * q, dst + 18 * q + 9, *model_);
  }
  integrations_ += n;
  return dst;
}

void PairEntryCache::take(int64_t ROW_COMP, int64_t COL_COMP, std::string_view MODE, bool is_row,
                          int64_t index, double* out) {
  const int64_t n = is_row ? N_ : M_;
  const int64_t slot = (ROW_COMP - 1) + 3 * (COL_COMP - 1) + (MODE == "RHS" ? 9 : 0);
  if (MODE != "MAT" && MODE != "RHS") {
    std::fill_n(out, n, 0.0);
    return;
  }
  const double* src = line(is_row, index) + slot;
  for (int64_t q = 0; q < n; ++q) out[q] = src[18 * q];
}

void PairEntryCache::row(int64_t ROW_COMP, int64_t COL_COMP, std::string_view MODE, int64_t i,
                         double* out) {
  take(ROW_COMP, COL_COMP, MODE, true, i, out);
}

void PairEntryCache::col(int64_t ROW_COMP, int64_t COL_COMP, std::string_view MODE, int64_t j,
                         double* out) {
  take(ROW_COMP, COL_COMP, MODE, false, j, out);
}

}  // namespace elastobem
