// Direct near-field interaction of a target cell with one of the sources it takes
// directly (its own elements, another cell's, or one wide element), and the store of
// its coefficient blocks.
//
// NEAR_STORE layout: 9 words per element pair, the block row by row (6 words, the
// upper triangle row by row, where sym marks the source: its block is symmetric,
// -ALPHA times the integral of U, when all three of its components are
// displacement-prescribed and BETA is 0); within a pair of target and source the
// source element in the outer loop, the target element in the inner loop (tree
// order); the pairs in the order of the downward traversal. The words are
// doubles, or single-precision reals where the expansions are coarser than their
// rounding (half the memory and half the traffic of every product); the leaf
// blocks then are single-precision words as well.
#pragma once
#include <cstdint>
#include <span>

#include "elastobem/model.hpp"
#include "elastobem/leaf_table.hpp"

namespace elastobem {

// What a target cell takes directly, element by element.
enum class NearKind : uint8_t {
  self,  // its own elements (a leaf): the leaf's block in rwork, never in the store
  cell,  // the elements of another cell of its lists 1, 3 or 4
  wide,  // one wide element that the expansions reaching the cell leave out
};

// Words that one target element takes for n source elements whose symmetric flags
// are sym (empty: none symmetric): 6 per symmetric block, 9 per other. A pair's
// words are the target's element count times these; the pass, its counters and the
// store plan all count them here.
inline int64_t near_source_words(std::span<const uint8_t> sym, int64_t n) {
  if (sym.empty()) return 9 * n;
  int64_t words = 0;
  for (int64_t i = 0; i < n; ++i) words += sym[static_cast<size_t>(i)] != 0 ? 6 : 9;
  return words;
}

// The two kinds of pass of the operator (DOWNWARD's store flag 0 and 1).
enum class PassKind : int64_t {
  // The right-hand side's: integrates every pair, writes each leaf's own block into
  // rwork and the other pairs into NEAR_STORE as far as the budget goes.
  rhs = 0,
  // A product's: multiplies the stored pairs out of NEAR_STORE, applies each leaf's
  // block as its state says, and integrates again what was not stored.
  product = 1,
};

// Where the pairs of one pass lie in a store of at most `budget` words. Every pair
// of the pass is accounted in traversal order, whether NEAR_FIELD works on it or
// not, so the right-hand side's pass and every product pass find each stored pair
// at the same word.
class NearCounters {
 public:
  explicit NearCounters(int64_t budget) : budget_(budget) {}

  // Whether the next pair, of `words` words, is stored: the words of all pairs so
  // far and its own lie within the budget. A pair is stored entirely or not at all,
  // and the stored pairs are a prefix of the traversal: once one does not fit, no
  // later one does, however small.
  bool stores(NearKind kind, int64_t words) const {
    return kind != NearKind::self && counted_ + words <= budget_;
  }
  // Accounts the next pair: the word of NEAR_STORE where it begins (1-based), or 0
  // when it is not stored.
  int64_t next(NearKind kind, int64_t words) {
    const int64_t at = stores(kind, words) ? stored_ + 1 : 0;
    if (at > 0) stored_ += words;
    counted_ += words;
    return at;
  }
  int64_t stored() const { return stored_; }    // words of the stored pairs so far
  int64_t counted() const { return counted_; }  // words of all pairs so far, stored or not

 private:
  int64_t budget_;
  int64_t stored_ = 0;
  int64_t counted_ = 0;
};

// A target cell and one of its direct sources, with their slices of the pass's
// vectors (tree order).
struct NearPair {
  NearKind kind = NearKind::cell;
  std::span<const int64_t> tlist;  // the target's nt element numbers (its ELEM_ORDER slice)
  std::span<const int64_t> slist;  // the source's ns element numbers
  std::span<double> yt;            // the target's 3 nt entries of the result (added to)
  std::span<const double> xs;      // the source's 3 ns entries of the operand
  std::span<const uint8_t> sym;    // per source element: 1 where its blocks are symmetric (empty: none)
};

// A leaf's 3n x 3n block in rwork (column-major), its 3n pivots and what it holds
// (its record in the leaf table); only the leaf's self pair reads or writes it.
template <class Word>
struct LeafBlock {
  std::span<Word> blk;
  std::span<const int64_t> piv;
  LeafState state = LeafState::empty;
};

// What is the same for every pair of one pass.
struct NearPass {
  PassKind kind = PassKind::rhs;
  double ALPHA = 0, BETA = 0;
};

// Interaction of one direct source on its target cell: yt += the unknown-side
// blocks times xs, as pass.kind says. The counters advance by the pair's words
// whatever is done. A self pair applies the leaf's block on a product pass as
// leaf.state says (integrating the pair while it is empty).
void NEAR_FIELD(const NearPair& pair, const Model& model, const LeafBlock<double>& leaf,
                std::span<double> NEAR_STORE, NearCounters& counters, const NearPass& pass);
void NEAR_FIELD(const NearPair& pair, const Model& model, const LeafBlock<float>& leaf,
                std::span<float> NEAR_STORE, NearCounters& counters, const NearPass& pass);

// A := P L U, the matrix whose LU factors (DGETRF layout: unit lower triangle below
// the diagonal, upper triangle on and above it, pivots 1-based) are in LU. All m x m
// column-major; A is overwritten. Parallel over columns for small m, DGEMM above 200.
void GETCOEF(std::span<const double> LU, int64_t m, std::span<double> A, std::span<const int64_t> piv);

}  // namespace elastobem
