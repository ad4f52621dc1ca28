// The one entry point for the low-rank approximation of a scalar block.
#pragma once
#include <cstdint>
#include <string_view>

#include "aca_kernels/aca_entries.hpp"
#include "elastobem/model.hpp"

namespace elastobem {

// The columns of a scalar block hold two kinds of entries: a traction column
// (a traction unknown in MODE "MAT", a prescribed traction in "RHS") holds
// the displacement kernel, of size r / mu against the traction kernel's 1 at
// a distance r. A block that holds both is approximated with its traction
// columns multiplied by this weight, mu / L rounded to a power of two (L the
// distance of the centroid means of ROWS and COLS, or the sum of their radii
// where the means coincide), so that both kinds count alike whatever the
// units of stress and length; the factors are divided back. 1 for a block of
// one kind.
double TRACTION_COLUMN_WEIGHT(int64_t COL_COMP, std::string_view MODE, const int64_t* ROWS,
                              int64_t M, const int64_t* COLS, int64_t N, const Model& model);

// Approximates the M x N block of component pair (ROW_COMP, COL_COMP) in MODE
// ("MAT" or "RHS") between the collocation elements ROWS and the source
// elements COLS: ACA_U (M x KMAX) and ACA_V (KMAX x N) are cleared, then
// ACA_U(:, 1:RANK) * ACA_V(1:RANK, :) approximates the block (its traction
// columns weighted as above) to about ACA_EPS, with 0 <= RANK <= KMAX (0 for
// a block of zeros) and zeros beyond RANK.
// ROW_CENTRE and COL_CENTRE (3 each) are the cell centres; only the geometric
// pivot lists read them, so the method used here does not. With a cache (of
// the same ROWS and COLS), the entries come from there: the same factors,
// fewer element integrations. TOL_FACTOR (at most 1) scales ACA_EPS in the
// stop of partial pivoting.
void ACA_BLOCK(int64_t ROW_COMP, int64_t COL_COMP, std::string_view MODE, int64_t KMAX,
               const int64_t* ROWS, int64_t M, const int64_t* COLS, int64_t N,
               const Model& model, double* ACA_U, double* ACA_V, int64_t& RANK,
               const double* ROW_CENTRE, const double* COL_CENTRE,
               PairEntryCache* cache = nullptr, double TOL_FACTOR = 1.0);

// The same with an explicit method code: "MAX" (weighting the traction
// columns as ACA_BLOCK does) and "UNI" (partial pivoting),
// "GCA" and "GMA" (pivot lists from the cell geometry, pseudo-inverse by SVD),
// "HEU" (heuristic cross approximation). RANK = 0 with zero factors for a code
// outside the method table, or when no pivot is found (a block of zeros, an
// empty list, a block whose entries are all below 1e-14 for "HEU").
void ACA_BLOCK_METHOD(std::string_view ACA_METHOD, int64_t ROW_COMP, int64_t COL_COMP,
                      std::string_view MODE, int64_t KMAX, const int64_t* ROWS, int64_t M,
                      const int64_t* COLS, int64_t N, const Model& model, double* ACA_U,
                      double* ACA_V, int64_t& RANK, const double* ROW_CENTRE,
                      const double* COL_CENTRE, PairEntryCache* cache = nullptr,
                      double TOL_FACTOR = 1.0);

}  // namespace elastobem
