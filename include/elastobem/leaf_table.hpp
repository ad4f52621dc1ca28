// The leaf table iwork of both fast methods, 64-bit words at 1-based positions:
//   1                                 nleaf
//   3k-1, 3k, 3k+1                    leaf k (k = 1..nleaf, in creation order): its
//                                     cell, the 1-based offset of its dense 3n x 3n
//                                     block in rwork, and what the block holds
//   3 nleaf + 3p - 1 .. 3 nleaf + 3p + 1  the pivot words of tree position p
//                                     (p = 1..NELEM), written where a block is
//                                     factored: a leaf's 3n pivots start at its
//                                     first position
// The octree's table ends with one word more, the kind of the latest pass of
// DOWNWARD (set_latest_pass), which nothing reads. LeafTableView is the one
// place that turns these positions into offsets.
#pragma once
#include <cstdint>
#include <span>
#include <type_traits>

namespace elastobem {

// What a leaf's dense block holds: the state word of its record.
enum class LeafState : int64_t {
  empty = 0,      // nothing yet (the fast multipole method integrates the self pair meanwhile)
  assembled = 1,  // the block as integrated
  factored = 2,   // its LU factors in place, the pivots in the table
};

// A leaf table, read and written (Word = int64_t) or only read (const int64_t).
template <class Word>
struct LeafTableView {
  std::span<Word> iwork;

  int64_t nleaf() const { return iwork.empty() ? 0 : iwork[0]; }
  int64_t cell(int64_t k) const { return iwork[static_cast<size_t>(3 * k - 2)]; }
  int64_t offset(int64_t k) const { return iwork[static_cast<size_t>(3 * k - 1)]; }
  LeafState state(int64_t k) const { return static_cast<LeafState>(iwork[static_cast<size_t>(3 * k)]); }
  // The pivot words from tree position p on.
  Word* pivots(int64_t p) const { return iwork.data() + (3 * nleaf() + 3 * p - 2); }

  void set_state(int64_t k, LeafState s) const
    requires(!std::is_const_v<Word>)
  {
    iwork[static_cast<size_t>(3 * k)] = static_cast<int64_t>(s);
  }
  // Word 1 and the record of leaf k, as a tree builder writes them.
  void set_nleaf(int64_t n) const
    requires(!std::is_const_v<Word>)
  {
    iwork[0] = n;
  }
  // The octree's last word, past the pivots of nelem tree positions: 1 after the
  // right-hand side's pass, 2 after a product's.
  void set_latest_pass(int64_t nelem, int64_t kind) const
    requires(!std::is_const_v<Word>)
  {
    iwork[static_cast<size_t>(3 * nleaf() + 3 * nelem + 1)] = kind;
  }
  void set_leaf(int64_t k, int64_t cell, int64_t offset, LeafState s) const
    requires(!std::is_const_v<Word>)
  {
    iwork[static_cast<size_t>(3 * k - 2)] = cell;
    iwork[static_cast<size_t>(3 * k - 1)] = offset;
    set_state(k, s);
  }
};
using LeafTable = LeafTableView<int64_t>;
using ConstLeafTable = LeafTableView<const int64_t>;

// Words of a table of nleaf leaves over nelem tree positions, with `after` words
// past the pivots (1 for the octree's, 0 for the cluster tree's).
inline int64_t leaf_table_words(int64_t nleaf, int64_t nelem, int64_t after) {
  return 1 + 3 * nleaf + 3 * nelem + after;
}

}  // namespace elastobem
