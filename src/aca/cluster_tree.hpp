// Binary cluster tree of the ACA method: every cell is cut in two by the plane
// through the mean of its element centroids, normal to their principal axis.
//
// Layout shared with the octree: cells numbered level by level from 1 (the
// root), every cell's elements contiguous in ELEM_ORDER, LEVEL_START indexed
// from level 0, and the leaf table iwork with the rwork offset of every leaf's
// dense 3n x 3n block (9n^2 words per leaf, packed without gaps).
//
// Stored values that are indices (element numbers, cell numbers, positions,
// offsets) keep their 1-based values; the accessors below take 1-based
// arguments and are the one place where they become vector offsets.
#pragma once
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "elastobem/leaf_table.hpp"

namespace elastobem {

struct ClusterTree {
  int64_t NELEM = 0;
  int64_t nlev = 0;    // deepest level that holds cells (1 when only the root exists)
  int64_t ncell = 0;   // number of cells
  int64_t nleaf = 0;   // number of leaves
  int64_t nrwork = 0;  // words of rwork reserved for the leaf blocks: sum of 9n^2

  std::vector<int64_t> ELEM_ORDER;   // NELEM: tree position -> element number
  std::vector<int64_t> LEVEL_START;  // nlevmx + 2 entries, levels 0 .. nlevmx + 1
  // Per cell (ncell entries each).
  std::vector<int64_t> CELL_CODE;    // heap code: root 0, children 2k+1 and 2k+2
  std::vector<int64_t> CELL_FIRST;   // first tree position
  std::vector<int64_t> CELL_COUNT;   // number of elements
  std::vector<int64_t> CELL_PARENT;  // parent cell; the root is its own parent
  // First and second child of every cell (2 x ncell, 0 where there is none), so
  // that children are found without searching by code.
  std::vector<int64_t> CELL_CHILD;
  // The leaf table (leaf_table.hpp), nothing past the pivots.
  std::vector<int64_t> iwork;

  int64_t elem_at(int64_t p) const { return ELEM_ORDER[p - 1]; }
  int64_t level_start(int64_t l) const { return LEVEL_START[l]; }  // indexed from level 0
  int64_t level_end(int64_t l) const { return LEVEL_START[l + 1]; }  // one past the last cell
  int64_t code(int64_t c) const { return CELL_CODE[c - 1]; }
  int64_t first(int64_t c) const { return CELL_FIRST[c - 1]; }
  int64_t count(int64_t c) const { return CELL_COUNT[c - 1]; }
  int64_t parent(int64_t c) const { return CELL_PARENT[c - 1]; }
  int64_t first_child(int64_t c) const { return CELL_CHILD[2 * (c - 1)]; }
  int64_t second_child(int64_t c) const { return CELL_CHILD[2 * (c - 1) + 1]; }
  // The other child of c's parent, 0 when there is none (and for the root).
  // A first child (odd code) has its sibling at c + 1, a second child at c - 1.
  int64_t sibling(int64_t c) const {
    if (c == 1) return 0;
    const int64_t p = parent(c);
    return first_child(p) == c ? second_child(p) : first_child(p);
  }
  LeafTable leaf_table() { return {iwork}; }
  ConstLeafTable leaf_table() const { return {iwork}; }
  // Level of cell c (0 for the root), from the ranges of LEVEL_START.
  int64_t level_of(int64_t c) const;
  bool is_leaf(int64_t c) const;
};

// Deepest level number of the ACA tree.
inline constexpr int64_t NLEVMX = 100;

// What the caller allows the tree to grow to (the parameter-file limits).
struct ClusterLimits {
  int64_t maxl = 1;         // largest element count of a leaf
  int64_t nlevmx = NLEVMX;  // deepest level; a cell there is a leaf; at least 2
  int64_t ncellmx = std::numeric_limits<int64_t>::max();
  int64_t nleafmx = std::numeric_limits<int64_t>::max();
  int64_t rworkmx = std::numeric_limits<int64_t>::max();
};

// Builds the cluster tree of the NELEM centroids (3 x NELEM, column-major).
// Cells with more than maxl elements are cut, and so are the cells of levels 0
// and 1 whenever they hold an element; leaves lie on levels 2 to nlevmx.
// Exceeding ncellmx cells, nleafmx leaves or rworkmx block words writes its
// message to the console and output.log and stops the run.
void BUILD_CLUSTER_TREE(int64_t NELEM, std::span<const double> ELEM_CENTROID,
                        const ClusterLimits& limits, ClusterTree& tree);

// The same cut for a list of element numbers: reorders list(1..count) so that
// the first part comes first and returns in split the position of the first
// element of the second part (count + 1 when the second part is empty). With
// count < 1 it does nothing and split keeps its value.
void SPLIT_CLUSTER(std::span<const double> ELEM_CENTROID, std::span<int64_t> list, int64_t count,
                   int64_t& split);

// Which of the three eigenvectors is the principal axis: the column (1..3) of
// the largest real part, ties to the lower column, and column 3 when a NaN
// spoils the comparisons.
int64_t PRINCIPAL_COLUMN(const double WR[3]);

// Eigenvalues w and eigenvectors (columns of V, 3 x 3 column-major) of the
// symmetric 3 x 3 matrix A, by Jacobi rotations. No library call: the same
// bits on every machine.
void SYM3_EIGEN(const double A[9], double w[3], double V[9]);

// Relative gap below which the two largest eigenvalues of a cell's scatter
// matrix count as equal. Rounding perturbs the matrix by about u |x| / h of
// its size (u = 1.1e-16, |x| the distance from the origin, h the cell's
// extent: 1e-11 for a cell of 0.01 at 1e3); the axis turns by that over the
// gap, so 1e-3 keeps the turn near 1e-8, inside the band below.
inline constexpr double AXIS_GAP = 1e-3;
// Elements whose projection on the split axis is at most this fraction of the
// cell's extent (its longest bounding-box edge) go to the first part, so that
// elements on the cutting plane do not change sides with rounding.
inline constexpr double CUT_BAND = 1e-8;

// Split axis of the elements list[0..n) about their mean m: the eigenvector
// of the largest eigenvalue of the scatter matrix; when the two largest
// eigenvalues are within AXIS_GAP (relative), the longest edge of the
// bounding box (ties to the lowest axis). Signed so that its first component
// of largest magnitude (to a relative 1e-6) is positive. extent, when given,
// receives the longest bounding-box edge.
void PRINCIPAL_AXIS(std::span<const double> ELEM_CENTROID, const int64_t* list, int64_t n,
                    const double m[3], double v[3], double* extent = nullptr);

}  // namespace elastobem
