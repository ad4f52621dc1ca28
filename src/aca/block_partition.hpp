// Block partition of the hierarchical matrix: for a pair of cluster-tree cells
// (row cell of collocation elements, column cell of source elements), decide
// which blocks cover their coupling: an admissible pair becomes one low-rank
// block (nine component blocks by cross approximation), a pair that cannot be
// refined further becomes one dense block, and any other pair is refined
// through the children of the cells that may still be split.
//
// The partition only decides; it returns the blocks in the order the recursion
// meets them, and the caller builds each block (and its right-hand-side part)
// in that order.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "aca/cluster_tree.hpp"
#include "elastobem/model.hpp"

namespace elastobem {

// Centre (mean of the element centroids) and radius of one cell: the largest
// distance from the centre to a centroid, plus that element's extent (the
// largest distance from its centroid to one of its vertices) when extents are
// given, so that the ball holds the elements themselves.
struct CellBall {
  std::array<double, 3> centre{};
  double radius = 0;
};

// The ball of cell c. ELEM_EXTENT (per element, element order) may be empty:
// then the ball holds the centroids only.
CellBall CELL_BALL(const ClusterTree& tree, std::span<const double> ELEM_CENTROID, int64_t c,
                   std::span<const double> ELEM_EXTENT = {});
// The balls of all cells, index c - 1 for cell c. A cell's ball is the same in
// every pair, so it is computed once, not once per pair.
std::vector<CellBall> CELL_BALLS(const ClusterTree& tree, std::span<const double> ELEM_CENTROID,
                                 std::span<const double> ELEM_EXTENT = {});

// The extent of every element of the model: the largest distance from its
// centroid to one of its vertices.
std::vector<double> ELEM_EXTENTS(const Model& model);

// The elements' area of every cell and the smallest of them, index c - 1 for
// cell c.
struct CellArea {
  double area = 0;
  double min_area = 0;
};
std::vector<CellArea> CELL_AREAS(const ClusterTree& tree, const Model& model);

// Factor of the stop tolerance of the low-rank blocks of an admissible pair
// (row cell of M elements). Where a small body stands beside a much larger
// one, the large body's terms in the small body's equations are far larger
// than the small body's own, and cancel down to them: a block error of a
// given fraction of the block grows by their ratio in the solution. That
// ratio is about the column cell's area over D times the distance of the
// centres, D the smaller of the row cell's diameter (its ball's) and the
// longest diameter of a 2:1 ellipse of M times its smallest element's area
// (the scale of a graded row cell's finest part). The factor is
// min(1, 0.5 rho), rho = D dist / area, a ratio of lengths: the same in any
// units and place. It is 1 for the pairs of uniform meshes (spheres of 5,120
// to 81,920 elements with leaves of 30 to 100: every pair).
double ACA_TOL_FACTOR(const CellBall& row, int64_t M, double row_min_area, const CellBall& col,
                      double col_area);

// Admissibility parameter: a pair is admissible when the smaller of its two
// diameters is at most ACA_ETA times the gap between its bounding balls.
// Chosen by measurement on spheres and cubes of 1,280 to 5,120 elements with
// leaves of 30 to 100: 3 stores 10 % less than 2 with the same agreement with
// the dense method (3e-5); at 4 the cross approximation starts to miss near
// blocks (2e-4 on a cube).
inline constexpr double ACA_ETA = 3.0;

// Admissibility: the bounding balls are apart, gap = d - r_R - r_C > 0 (d the
// distance of the centres), and min(2 r_R, 2 r_C) <= ACA_ETA * gap. Balls that
// touch or overlap are never admissible.
bool ADMISSIBLE(const CellBall& row, const CellBall& col);

struct BlockPair {
  int64_t ROW_CELL = 0;
  int64_t COL_CELL = 0;
  int64_t row_level = 0;  // levels as the recursion carries them
  int64_t col_level = 0;
  bool lowrank = false;   // true: admissible, nine low-rank blocks; false: one dense block
  int64_t KMAX = 0;       // min(m, n): the largest rank of the cross approximation
};

// A cell is split by the partition when it has more than maxl elements and its
// level is not the deepest level of the tree.
bool SPLITTABLE(const ClusterTree& tree, int64_t c, int64_t level, int64_t maxl);

// Partitions the pair (row cell R at row_level, column cell C at col_level) and
// appends its blocks to `blocks`, in the order of the recursion: both cells
// split -> (R1,C1), (R1,C2), (R2,C1), (R2,C2); only one split -> its two
// children against the other cell; a missing second child gives no pair.
// `balls` is CELL_BALLS of the same tree. Safe to call from several threads at
// once with separate `blocks`; running out of memory stops the run.
void BLOCK_PARTITION(int64_t R, int64_t C, int64_t row_level, int64_t col_level,
                     const ClusterTree& tree, std::span<const CellBall> balls, int64_t maxl,
                     std::vector<BlockPair>& blocks) noexcept;

}  // namespace elastobem
