// Setup of the hierarchical matrix: the dense diagonal block of every leaf
// straight into rwork, every other block into the calling thread's lists by
// the block partition of a work list of cell pairs, and the right-hand side b
// (tree order) from the prescribed values of every block's column cell.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "aca/block_records.hpp"
#include "aca/cluster_tree.hpp"
#include "elastobem/model.hpp"

namespace elastobem {

// Level (0 = root) at which the cell-pair work list starts: more processors,
// more and smaller entries.
int64_t START_LEVEL(int64_t nprocs);

// The cell-pair work list for start level L: for every ordered pair (u, w) of
// distinct cells of level L, the pairs of their children (u1,w1), (u1,w2),
// (u2,w1), (u2,w2), missing second children left out (at L = 0 there is no
// such pair); then (v, sibling of v) for every cell v below level L that has a
// sibling, in cell order. A cell of level L without children (a leaf of level
// 2) stands for itself among the children. With the leaf blocks this covers
// every element pair exactly once.
std::vector<std::array<int64_t, 2>> BUILD_BLOCK_LIST(const ClusterTree& tree, int64_t L);

// Builds all blocks and b. rwork holds tree.nrwork words; lists has at least
// one list pair (threads beyond the number of lists are not used). b (3*NELEM,
// tree order) is overwritten. nprocs chooses the start level of the work list.
void ACA_SETUP(const Model& model, const ClusterTree& tree, int64_t maxl, int64_t nprocs,
               std::span<double> rwork, BlockLists& lists, std::span<double> b);

}  // namespace elastobem
