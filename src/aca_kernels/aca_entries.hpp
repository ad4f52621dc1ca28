// Entries of the BEM matrix on demand: element pair blocks, scalar entries of
// one component pair, and dense blocks. All 1-based element numbers; all
// arrays column-major. Re-entrant; ALPHA and BETA are the model's.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "elastobem/model.hpp"

namespace elastobem {

// The element integration of source element J at the collocation point of I:
// UNKNOWN_BLOCK (3 x 3) exactly as ELEMENT_COEF gives it, and RHS_BLOCK (3 x 3)
// with RHS_BLOCK * g = ELEMENT_COEF's RHS_PART for J's prescribed values g.
void ACA_ELEMENT_COEF(int64_t I, int64_t J, double* UNKNOWN_BLOCK, double* RHS_BLOCK,
                      const Model& model);

// ENTRIES (NR x NC): entry (ROW_COMP, COL_COMP) of the UNKNOWN_BLOCK (MODE
// "MAT") or the RHS_BLOCK (MODE "RHS") of each pair (ROWS(r), COLS(c)). Any
// other MODE gives zeros; NC < 1 writes nothing.
void ACA_ENTRIES(int64_t ROW_COMP, int64_t COL_COMP, std::string_view MODE,
                 const int64_t* ROWS, const int64_t* COLS, int64_t NR, int64_t NC,
                 double* ENTRIES, const Model& model);

// BLOCK (3M x 3N): the UNKNOWN_BLOCKs of every pair (ROWS(j), COLS(i)) at rows
// 3(j-1)+1..3j and columns 3(i-1)+1..3i. ROW_RHS (3 x M) is added to, never
// overwritten: ROW_RHS(:, j) += sum_i RHS_BLOCK(j, i) * COL_VALUES(:, i).
void ACA_DENSE_BLOCK(const int64_t* ROWS, const int64_t* COLS, int64_t M, int64_t N,
                     double* BLOCK, const double* COL_VALUES, double* ROW_RHS,
                     const Model& model);

// ENTRIES (NC): entry (ROW_COMP, COL_COMP) of the scalar matrix of MODE for a
// collocation point x with unit normal m that is not an element (no free term)
// and each source element COLS(c); zeros for another MODE.
void ACA_POINT_ENTRIES(int64_t ROW_COMP, int64_t COL_COMP, std::string_view MODE,
                       const double* x, const double* m, const int64_t* COLS, int64_t NC,
                       double* ENTRIES, const Model& model);

// The rows and columns of element blocks that the cross approximations of one
// cell pair have asked for. One element integration gives all nine component
// pairs of both modes, and the eighteen approximations of a pair often pick
// the same pivots (all of them start with row 1), so each row or column is
// integrated once and kept, up to a limit of stored words. The entries are
// the same bits as ACA_ENTRIES gives. Used by one thread at a time; reset()
// moves it on to the next pair and keeps its memory.
class PairEntryCache {
 public:
  explicit PairEntryCache(size_t max_words = size_t(1) << 22) : max_words_(max_words) {}
  PairEntryCache(const int64_t* ROWS, int64_t M, const int64_t* COLS, int64_t N, const Model& model,
                 size_t max_words = size_t(1) << 22)
      : max_words_(max_words) {
    reset(ROWS, M, COLS, N, model);
  }
  // Forgets every line and takes the pair ROWS (M) x COLS (N).
  void reset(const int64_t* ROWS, int64_t M, const int64_t* COLS, int64_t N, const Model& model);
  // out(j) = entry (ROW_COMP, COL_COMP) of MODE for row i and column j, j = 1..N.
  void row(int64_t ROW_COMP, int64_t COL_COMP, std::string_view MODE, int64_t i, double* out);
  // out(i) = the same for column j, i = 1..M.
  void col(int64_t ROW_COMP, int64_t COL_COMP, std::string_view MODE, int64_t j, double* out);
  // Element integrations since the last reset (for the tests and benchmarks).
  int64_t integrations() const { return integrations_; }

 private:
  // The n partners of one row (or column) element, 18 values each: the nine
  // entries of UNKNOWN_BLOCK, then the nine of RHS_BLOCK.
  const double* line(bool is_row, int64_t index);
  void take(int64_t ROW_COMP, int64_t COL_COMP, std::string_view MODE, bool is_row,
            int64_t index, double* out);
  const int64_t* ROWS_ = nullptr;
  const int64_t* COLS_ = nullptr;
  int64_t M_ = 0, N_ = 0;
  const Model* model_ = nullptr;
  size_t max_words_, used_ = 0, capacity_ = 0, scratch_capacity_ = 0;
  int64_t integrations_ = 0;
  std::vector<size_t> row_at_, col_at_;  // 1 + offset of the line in store_, 0 when absent
  std::unique_ptr<double[]> store_;
  std::unique_ptr<double[]> scratch_;  // a line that does not fit
};

// The scalar block of one component pair and mode as an entry source for the
// cross approximation.
struct ElementEntrySource {
  int64_t ROW_COMP, COL_COMP;
  std::string_view MODE;
  const int64_t* ROWS;
  int64_t M;
  const int64_t* COLS;
  int64_t N;
  const Model& model;
  PairEntryCache* cache = nullptr;  // when given, entries come from there
  void row(int64_t i, double* out) const {
    if (cache)
      cache->row(ROW_COMP, COL_COMP, MODE, i, out);
    else
      ACA_ENTRIES(ROW_COMP, COL_COMP, MODE, &ROWS[i - 1], COLS, 1, N, out, model);
  }
  void col(int64_t j, double* out) const {
    if (cache)
      cache->col(ROW_COMP, COL_COMP, MODE, j, out);
    else
      ACA_ENTRIES(ROW_COMP, COL_COMP, MODE, ROWS, &COLS[j - 1], M, 1, out, model);
  }
};

}  // namespace elastobem
