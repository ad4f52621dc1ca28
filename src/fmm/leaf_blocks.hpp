// What the dense self block of a leaf holds. The state word of the leaf's record in
// the leaf table (iwork position 3k+1 for leaf k, Octree) is its one record: the
// right-hand side's pass sets it when it assembles the block, the preconditioner
// when it factors it, and the product passes apply the block as it says.
#pragma once
#include <cstdint>
#include <span>

namespace elastobem {

enum class LeafBlock : int64_t {
  empty = 0,      // nothing yet: a product pass integrates the self pair itself
  assembled = 1,  // the block as the right-hand side's pass integrated it
  factored = 2,   // its LU factors in place, the pivots in iwork
};

// The state of leaf k (1-based) in the leaf table iwork.
inline LeafBlock leaf_block(std::span<const int64_t> iwork, int64_t k) {
  return static_cast<LeafBlock>(iwork[static_cast<size_t>(3 * k)]);
}
inline void set_leaf_block(std::span<int64_t> iwork, int64_t k, LeafBlock state) {
  iwork[static_cast<size_t>(3 * k)] = static_cast<int64_t>(state);
}

}  // namespace elastobem
