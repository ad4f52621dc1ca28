// Second half of every application of the fast multipole operator: near field,
// adaptive pairs, plane-wave far field in six directions, local expansions carried
// down and evaluated at the collocation points.
#pragma once
#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "elastobem/model.hpp"
#include "fmm/far_field.hpp"
#include "fmm/upward.hpp"
#include "fmm_kernels/lists.hpp"
#include "fmm_kernels/octree.hpp"

namespace elastobem {

// Everything the passes of one solve share: the tree with its leaf table, the
// expansions, the rotation matrices, the leaf blocks and the near-field store.
struct FmmState {
  Octree tree;
  Expansions ex;
  int64_t nout = 0;
  std::vector<std::complex<double>> ROTMAT;  // 6 blocks, see rotations.hpp
  // Leaf blocks, tree.nrwork words: doubles, or single-precision words with a
  // single-precision store.
  std::vector<double> rwork;
  std::vector<float> rwork_single;
  // Near-field coefficients of cell pairs: the pairs that pass the traversal's test
  // against `budget` words, in doubles or (single) in single-precision words. Left
  // uninitialised: only the written prefix is ever read.
  std::unique_ptr<double[]> NEAR_STORE;
  std::unique_ptr<float[]> NEAR_STORE_SINGLE;
  bool single = false;
  int64_t budget = 0;
  // Set by the right-hand side's pass once it has filled the store; a product pass
  // before it integrates every pair the store would hold. (What each leaf block
  // holds, its state word in the leaf table says.)
  bool store_filled = false;
  int64_t store_words = 0;  // words allocated
  // Per tree position: 1 where the element's blocks are symmetric and stored as 6
  // words (all three components displacement-prescribed, BETA 0); per cell: the
  // words one target element takes for all the cell's elements as sources. Empty:
  // 9 words for every element.
  std::vector<uint8_t> SYMMETRIC;
  std::vector<int64_t> CELL_WORDS;
  FarFieldTables far;  // built by the first pass of each quadrature
};

// The store of a traversal: the word limit of its test and the words the pairs that
// pass it take.
struct NearStorePlan {
  int64_t budget = 0;
  int64_t words = 0;
};
// The largest limit, at most `budget`, whose stored pairs take at most `room` words
// (the pairs are stored as a prefix of the traversal, so the first that does not fit
// ends the store). cell_words and symmetric as FmmState::CELL_WORDS and SYMMETRIC.
NearStorePlan plan_near_store(const Octree& tree, std::span<const int64_t> cell_words,
                              std::span<const uint8_t> symmetric, int64_t budget, int64_t room);

// The leaf blocks (zero, and empty in the leaf table) and a store of store_words,
// both in the precision that st.single names; the arrays of the other precision are
// released.
void ALLOCATE_NEAR_ARRAYS(FmmState& st, int64_t store_words);

// Words of the near-field pair of target cell c and source cell s.
inline int64_t pair_words(const Octree& tree, std::span<const int64_t> cell_words, int64_t c, int64_t s) {
  return tree.count(c) * (cell_words.empty() ? 9 * tree.count(s) : cell_words[static_cast<size_t>(s - 1)]);
}

// A source that a cell takes directly: cell s with the elements at tree positions
// first .. first+n-1, or one wide element with s = minus its tree position, n = 1.
struct NearSource {
  int64_t s, first, n;
};

// The direct sources of cell c in the one order that the pass, its word counter
// and the store plan share: list 1, list 3, list 4, then the wide elements that c
// takes directly (Octree::direct_sources).
template <class F>
void for_each_near_source(const Octree& tree, int64_t c, F&& f) {
  const CellRecord rec = cell_record(tree, c);
  for (const auto list : {rec.list1(), rec.list3(), rec.list4()})
    for (const int64_t s : list) f(NearSource{s, tree.first(s), tree.count(s)});
  for (const int64_t pos : tree.direct_sources(c)) f(NearSource{-pos, pos, 1});
}

// Words of the pair of target cell c and a direct source; cell_words and symmetric
// as FmmState::CELL_WORDS and SYMMETRIC.
inline int64_t near_words(const Octree& tree, std::span<const int64_t> cell_words, std::span<const uint8_t> symmetric,
                          int64_t c, const NearSource& src) {
  if (src.s > 0) return pair_words(tree, cell_words, c, src.s);
  return tree.count(c) * (!symmetric.empty() && symmetric[static_cast<size_t>(src.first - 1)] ? 6 : 9);
}

// Marks the elements whose blocks are symmetric (SYMMETRIC, CELL_WORDS), from the
// real boundary-condition types.
void MARK_SYMMETRIC_BLOCKS(const Model& model, FmmState& st);

// y := the operator applied to x (both 3*NELEM values, tree order). flag 0: the
// right-hand-side pass, which integrates the near field and stores the leaf blocks
// in rwork and other pairs in NEAR_STORE within the budget; flag 1: a product pass,
// which reuses them (each leaf block as its state word says: assembled, or LU
// factors once the preconditioner has run), or integrates them all before the
// right-hand side's pass has stored anything. Besides the pairs of its lists 1, 3
// and 4, every cell takes its direct wide sources (Octree::direct_sources) element
// by element. LOCALEXP must be zero and MPOLE complete on entry, as UPWARD leaves
// them. The last word of the leaf table becomes 2^flag.
void DOWNWARD(const double* x, double* y, const Model& model, FmmState& st, int64_t flag);

}  // namespace elastobem
