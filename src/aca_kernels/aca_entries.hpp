// Entries of the BEM matrix on demand: element pair blocks, scalar entries of
// one component pair, and dense blocks. All 1-based element numbers; all
// arrays column-major. Re-entrant; ALPHA and BETA are the model's.
#pragma once
#include <cstdint>
#include <string_view>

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
  void row(int64_t i, double* out) const {
    ACA_ENTRIES(ROW_COMP, COL_COMP, MODE, &ROWS[i - 1], COLS, 1, N, out, model);
  }
  void col(int64_t j, double* out) const {
    ACA_ENTRIES(ROW_COMP, COL_COMP, MODE, ROWS, &COLS[j - 1], M, 1, out, model);
  }
};

}  // namespace elastobem
