// Direct near-field interaction of two octree cells and the store of its
// coefficient blocks.
//
// On the right-hand-side pass (flag 0) every element pair is integrated; a leaf's
// own block goes into its dense block in rwork, other cell pairs into NEAR_STORE
// while the budget lasts. Product passes (flag 1) multiply stored pairs out of
// NEAR_STORE, apply a leaf's own block from rwork (as its LU factors once the
// preconditioner has factored it, else as assembled), and integrate again what was
// not stored.
//
// NEAR_STORE layout: 9 words per element pair, the block row by row (6 words, the
// upper triangle row by row, where sym marks the source: its block is symmetric,
// -ALPHA times the integral of U, when all three of its components are
// displacement-prescribed and BETA is 0); within a cell
// pair the source element in the outer loop, the target element in the inner loop
// (tree order); cell pairs in the order of the downward traversal. The words are
// doubles, or single-precision reals where the expansions are coarser than their
// rounding (half the memory and half the traffic of every product); the leaf
// blocks then are single-precision words as well.
#pragma once
#include <cstdint>
#include <span>

#include "elastobem/model.hpp"
#include "fmm/leaf_blocks.hpp"

namespace elastobem {

// The two counters of one pass, both starting at 1 at the start of DOWNWARD and
// handed to every NEAR_FIELD call of the pass in traversal order.
struct NearCounters {
  int64_t pos = 1;  // next free word of NEAR_STORE (1-based)
  int64_t w = 1;    // 1 + the words (nt x the source's words) of all earlier calls, stored or not
};

// Interaction of source cell s on target cell c.
//   tlist, slist: the element numbers of the target and source cells (their
//     ELEM_ORDER slices); nt = tlist.size(), ns = slist.size().
//   yt: the target's 3 nt entries of the result (added to); xs: the source's 3 ns
//     entries of the operand (both tree order).
//   blk: the current leaf's 3nt x 3nt block in rwork (column-major), piv: its 3nt
//     pivots, state: what blk holds, as the leaf table says (a product pass
//     integrates the pair while it is empty); used only when c == s (blk and piv
//     may be empty otherwise).
//   NEAR_STORE: budget words; counters: this pass's counters (advanced).
//   flag: 0 on the right-hand-side pass (integrate and store), 1 on product passes.
//   sym: per source element, 1 where its blocks are stored as 6 words (empty: none).
// A cell pair is stored (and reused) exactly when w + words - 1 <= budget at
// entry, so the stored pairs are a prefix of the traversal (list 1, list 3, list 4
// and the direct wide sources of each cell, cells in traversal order). A source
// that is one wide element comes with s = minus its tree position.
void NEAR_FIELD(std::span<const int64_t> tlist, std::span<const int64_t> slist, const Model& model,
                std::span<double> yt, std::span<const double> xs, std::span<double> blk,
                std::span<const int64_t> piv, LeafBlock state, std::span<double> NEAR_STORE, int64_t c, int64_t s,
                NearCounters& counters, int64_t budget, int64_t flag, double ALPHA, double BETA,
                std::span<const uint8_t> sym = {});
void NEAR_FIELD(std::span<const int64_t> tlist, std::span<const int64_t> slist, const Model& model,
                std::span<double> yt, std::span<const double> xs, std::span<float> blk,
                std::span<const int64_t> piv, LeafBlock state, std::span<float> NEAR_STORE, int64_t c, int64_t s,
                NearCounters& counters, int64_t budget, int64_t flag, double ALPHA, double BETA,
                std::span<const uint8_t> sym = {});

// A := P L U, the matrix whose LU factors (DGETRF layout: unit lower triangle below
// the diagonal, upper triangle on and above it, pivots 1-based) are in LU. All m x m
// column-major; A is overwritten. Parallel over columns for small m, DGEMM above 200.
void GETCOEF(std::span<const double> LU, int64_t m, std::span<double> A, std::span<const int64_t> piv);

}  // namespace elastobem
