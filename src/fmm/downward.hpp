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
#include "fmm/near_field.hpp"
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
  // Near-field coefficients of the pairs of a cell and a direct source that pass
  // the traversal's test against `budget` words (NearCounters::stores), in doubles
  // or (single) in single-precision words. Left uninitialised: only the written
  // prefix is ever read.
  std::unique_ptr<double[]> NEAR_STORE;
  std::unique_ptr<float[]> NEAR_STORE_SINGLE;
  bool single = false;
  // The far field's waves in single precision below the finest plane waves
  // (single_precision_waves).
  bool single_waves = false;
  int64_t budget = 0;
  // Set by the right-hand side's pass once it has filled the store; a product pass
  // before it integrates every pair the store would hold. (What each leaf block
  // holds, its state word in the leaf table says.)
  bool store_filled = false;
  int64_t store_words = 0;  // words allocated
  // Per tree position: 1 where the element's blocks are symmetric and stored as 6
  // words (all three components displacement-prescribed, BETA 0). Empty: 9 words for
  // every element.
  std::vector<uint8_t> SYMMETRIC;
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
// ends the store). symmetric as FmmState::SYMMETRIC.
NearStorePlan plan_near_store(const Octree& tree, std::span<const uint8_t> symmetric, int64_t budget,
                              int64_t room);

// The leaf blocks (zero, and empty in the leaf table) and a store of store_words,
// both in the precision that st.single names; the arrays of the other precision are
// released.
void ALLOCATE_NEAR_ARRAYS(FmmState& st, int64_t store_words);

// A source that a cell takes directly: what it is, and its elements, at tree
// positions first .. first+n-1.
struct NearSource {
  NearKind kind;
  int64_t first, n;
};

// The direct sources of cell c in the one order that the pass, its counters and the
// store plan share: list 1 (with the cell itself, for a leaf), list 3, list 4, then
// the wide elements that c takes directly (Octree::direct_sources).
template <class F>
void for_each_near_source(const Octree& tree, int64_t c, F&& f) {
  const CellRecord rec = cell_record(tree, c);
  for (const int64_t s : rec.list1())
    f(NearSource{s == c ? NearKind::self : NearKind::cell, tree.first(s), tree.count(s)});
  for (const auto list : {rec.list3(), rec.list4()})
    for (const int64_t s : list) f(NearSource{NearKind::cell, tree.first(s), tree.count(s)});
  for (const int64_t pos : tree.direct_sources(c)) f(NearSource{NearKind::wide, pos, 1});
}

// The symmetric flags of a source's elements (empty: none symmetric); symmetric as
// FmmState::SYMMETRIC.
inline std::span<const uint8_t> source_symmetry(std::span<const uint8_t> symmetric, const NearSource& src) {
  if (symmetric.empty()) return {};
  return symmetric.subspan(static_cast<size_t>(src.first - 1), static_cast<size_t>(src.n));
}

// Words of the pair of target cell c and one of its direct sources.
inline int64_t near_words(const Octree& tree, std::span<const uint8_t> symmetric, int64_t c, const NearSource& src) {
  return tree.count(c) * near_source_words(source_symmetry(symmetric, src), src.n);
}

// Marks the elements whose blocks are symmetric (SYMMETRIC), from the real
// boundary-condition types.
void MARK_SYMMETRIC_BLOCKS(const Model& model, FmmState& st);

// y := the operator applied to x (both 3*NELEM values, tree order), the near field
// as the kind of pass says (PassKind); a product pass before the right-hand side's
// has filled the store integrates the pairs the store would hold. Besides the pairs
// of its lists 1, 3 and 4, every cell takes its direct wide sources
// (Octree::direct_sources) element by element, and then, where the moments were
// formed with a tighter set (Expansions::tighter), that set's, which are integrated
// and never stored. LOCALEXP must be zero and MPOLE complete on entry, as UPWARD
// leaves them. The last word of the leaf table becomes 1 after the right-hand side's
// pass, 2 after a product pass.
void DOWNWARD(const double* x, double* y, const Model& model, FmmState& st, PassKind kind);

}  // namespace elastobem
