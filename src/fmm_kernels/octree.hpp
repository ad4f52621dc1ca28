// Adaptive octree of the element centroids: cells numbered level by level (root = 1),
// elements of every cell contiguous in ELEM_ORDER, the leaf table iwork with the
// reservation of every leaf's dense block in rwork, and the interaction-list records.
// Stored indices (cells, elements, rwork offsets) keep their 1-based values; the
// accessors below are the one place where they become offsets.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/read_model.hpp"
#include "elastobem/leaf_table.hpp"

namespace elastobem {

// What the caller allows the tree to grow to. The capacities are the parameter-file
// limits; BUILD_TREE stops with its texts when one is exceeded.
struct TreeLimits {
  int64_t maxl = 1;     // largest element count of a leaf
  int64_t maxlev = 2;   // deepest level; a cell there is a leaf
  int64_t ncellmx = std::numeric_limits<int64_t>::max();
  int64_t nleafmx = std::numeric_limits<int64_t>::max();
  int64_t rworkmx = 200000000;
};

// Deepest level whose cell ids still fit in 64 bits.
inline constexpr int64_t MAX_TREE_LEVEL = 21;

// The one leaf rule of the tree, of its root's placement, its lists and its passes:
// levels 0 and 1 are always split; deeper, a cell of n elements is a leaf when n is
// at most maxl or it lies at maxlev.
inline bool is_leaf_cell(int64_t L, int64_t n, int64_t maxl, int64_t maxlev) {
  return L >= 2 && (n <= maxl || L == maxlev);
}

// Wide elements: those that reach out of their leaf by more than a share (the reach
// limit) of its width. An expansion about a cell's centre does not converge where
// such an element stands beside the cells it is sent to, so its moments are formed
// in the deepest ancestor of its leaf that it fits (none when that lies above level
// 2), and the cells that the levels between send their waves to take it directly
// instead.
struct WideElements {
  double limit = 0;           // the reach limit they were found at
  std::vector<uint8_t> WIDE;  // per tree position: 1 for a wide element (empty: none)
  // Per cell c, runs of tree positions laid back to back, ascending:
  // WIDE_MOMENTS[WIDE_MOMENTS_START[c-1] .. WIDE_MOMENTS_START[c]) are the wide elements
  // whose moments c forms (wide_moments(c)); DIRECT_SOURCES likewise those that c takes
  // directly as sources, its whole range the targets (direct_sources(c)).
  std::vector<int64_t> WIDE_MOMENTS_START, WIDE_MOMENTS, DIRECT_SOURCES_START, DIRECT_SOURCES;

  bool wide(int64_t pos) const { return !WIDE.empty() && WIDE[pos - 1] != 0; }
  std::span<const int64_t> wide_moments(int64_t c) const { return run(WIDE_MOMENTS_START, WIDE_MOMENTS, c); }
  std::span<const int64_t> direct_sources(int64_t c) const { return run(DIRECT_SOURCES_START, DIRECT_SOURCES, c); }
  // Run c (1-based) of per-cell runs laid back to back; empty when there are none.
  static std::span<const int64_t> run(const std::vector<int64_t>& start, const std::vector<int64_t>& v, int64_t c) {
    if (start.empty()) return {};
    return {v.data() + start[c - 1], static_cast<size_t>(start[c] - start[c - 1])};
  }
};

struct Octree {
  int64_t NELEM = 0;
  int64_t maxl = 0, maxlev = 0;
  int64_t nlev = 0;     // deepest level holding a cell
  int64_t ncell = 0;
  int64_t nleaf = 0;
  int64_t nrwork = 0;   // doubles reserved for the leaf blocks
  int64_t longest = 0;  // length of the longest record of CELL_LISTS
  std::array<double, 3> ROOT_CORNER{};
  double ROOT_SIZE = 0;

  std::vector<int64_t> ELEM_ORDER;   // tree position -> element number (1-based values)
  std::vector<int64_t> LEVEL_START;  // levels 0 .. nlev+1, indexed from level 0
  std::vector<int64_t> CELL_ID, CELL_FIRST, CELL_COUNT, CELL_PARENT;  // per cell
  // The leaf table (leaf_table.hpp) with one word past the pivots.
  std::vector<int64_t> iwork;
  // The records of the cells from LEVEL_START(1) on, back to back (the root has
  // none); LIST_START(r) is where record r begins, LIST_START(nrec) the end. Not
  // padded to the longest: records range from a few words to some 200.
  std::vector<int64_t> CELL_LISTS;
  std::vector<int64_t> LIST_START;

  // The wide elements of the products (at REACH_LIMIT), built only when BUILD_TREE is
  // given the elements' boxes.
  WideElements WIDE_ELEMENTS;

  // 1-based cell accessors.
  int64_t id(int64_t c) const { return CELL_ID[c - 1]; }
  int64_t first(int64_t c) const { return CELL_FIRST[c - 1]; }
  int64_t count(int64_t c) const { return CELL_COUNT[c - 1]; }
  int64_t parent(int64_t c) const { return CELL_PARENT[c - 1]; }
  int64_t level_start(int64_t L) const { return LEVEL_START[L]; }
  int64_t level_end(int64_t L) const { return LEVEL_START[L + 1]; }  // one past the last cell
  int64_t elem_at(int64_t pos) const { return ELEM_ORDER[pos - 1]; }  // tree position, 1-based
  LeafTable leaf_table() { return {iwork}; }
  ConstLeafTable leaf_table() const { return {iwork}; }

  // Level of cell c (binary search over LEVEL_START).
  int64_t level_of(int64_t c) const;
  // Whether cell c of level L is a leaf (is_leaf_cell).
  bool is_leaf(int64_t c, int64_t L) const { return is_leaf_cell(L, count(c), maxl, maxlev); }
  // Centre of cell c of level L.
  std::array<double, 3> centre(int64_t c, int64_t L) const;
  // Start of the list record of cell c (level >= 1).
  const int64_t* record(int64_t c) const { return &CELL_LISTS[LIST_START[c - LEVEL_START[1]]]; }
  bool wide(int64_t pos) const { return WIDE_ELEMENTS.wide(pos); }
  std::span<const int64_t> wide_moments(int64_t c) const { return WIDE_ELEMENTS.wide_moments(c); }
  std::span<const int64_t> direct_sources(int64_t c) const { return WIDE_ELEMENTS.direct_sources(c); }
};

// How far an element may reach out of a cell whose expansion carries it, by its
// farthest vertex along any axis, as a share of the cell's width.
inline constexpr double REACH_LIMIT = 0.25;
// The same for the one pass that forms the right-hand side, tighter: its kernels are
// those of the prescribed values (the double layer where the displacement is
// prescribed), whose expansions converge more slowly beside an element that reaches
// out, and where the displacement is prescribed the equation magnifies the
// right-hand side's error most at the smallest elements, which are the ones beside
// the widest. This limit makes that one pass integrate some 10 % more element pairs
// on uniform meshes.
inline constexpr double RHS_REACH_LIMIT = 0.1;

// The wide elements of a tree with its lists at reach limit `limit`, from the boxes
// of the elements' vertices (element_boxes). With `looser`, a set at a limit not
// below this one (std::logic_error otherwise), the direct sources are those that a
// cell takes beyond looser's: every element wide in looser is wide here, and the
// levels that take it directly are more.
WideElements MARK_WIDE_ELEMENTS(const Octree& tree, const double* ELEM_BOX, double limit,
                                const WideElements* looser = nullptr);

// Integer coordinates of a cell id at level L.
inline std::array<int64_t, 3> cell_coords(int64_t id, int64_t L) {
  const int64_t mask = (int64_t{1} << L) - 1;
  return {id & mask, (id >> L) & mask, (id >> (2 * L)) & mask};
}
inline int64_t cell_id_of(int64_t ix, int64_t iy, int64_t iz, int64_t L) {
  return ix + (iy << L) + (iz << (2 * L));
}
// Centre of the cell with coordinates i at level L: corner + size*(i + 0.5)/2^L per axis.
std::array<double, 3> cell_centre(const std::array<double, 3>& ROOT_CORNER, double ROOT_SIZE, int64_t L,
                                  const std::array<int64_t, 3>& i);

// (CELL_ID, cell) pairs, each level's slice sorted by id.
struct CellPair {
  int64_t id, cell;
};
void SORT_PAIRS(CellPair* pairs, int64_t n);
// Cell number of the pair with id key, or -1.
int64_t FIND_CELL(const CellPair* pairs, int64_t key, int64_t n);

// Reorders list[0..n), the elements of the cell of level L with coordinates i in the
// tree over the root cube, so that its eight octants are contiguous in octant order
// (x fastest, z slowest); counts gets their 8 sizes. A centroid within some times the
// rounding of the root cube's coordinates of a mid-plane goes to the low side: on a
// plane that is a cell face, rounding would pick the cell, and pick it differently
// in other units or places.
void SPLIT_CELL(const double* ELEM_CENTROID, int64_t* list, int64_t n, const std::array<double, 3>& ROOT_CORNER,
                double ROOT_SIZE, int64_t L, const std::array<int64_t, 3>& i, int64_t counts[8]);

// The root cube of the fast multipole tree for NELEM centroids (3 x NELEM): twice
// their largest extent E, holding them all, with the centre of their bounding box a
// fraction of the edge from the lower corner, chosen per axis among ROOT_FRACTIONS.
// At a cell face the expansions' error jumps from one cell to the next, and a
// first-kind equation magnifies the jump by the cell's width over the element's size
// at the elements beside it. Every fraction keeps the box's mid-plane, and along the
// longest axis its faces, a fifth of a cell or more from the cell faces at every
// level from 2 on; other planes of a model (faces, cracks, the rows of a structured
// grid) fall on cell faces under one fraction and not under another (no two differ
// by a dyadic fraction, so a plane lies on faces under one at most). Each axis keeps
// the first fraction, which holds the mid-plane a third of a cell from the faces,
// unless another scores (root_plane_score) below ROOT_KEEP_SHARE of its score, and
// lower by ROOT_MOVE_SHARE of the score the axis would have with every element on
// a face: the scores of curved surfaces differ by chance, and the roots would
// follow. Then the lowest score wins, ties to the earlier fraction. Without
// PLANE_WEIGHT, or for centroids that all coincide (a cube of edge 0 at them), the
// first fraction on every axis.
struct RootCube {
  std::array<double, 3> corner{};
  double size = 0;
};
inline constexpr int NUM_ROOT_FRACTIONS = 6;
// Numerators and denominators: 1/3, 2/3, 3/10, 7/10, 2/5, 3/5.
inline constexpr std::array<std::array<int, 2>, NUM_ROOT_FRACTIONS> ROOT_FRACTIONS = {
    {{1, 3}, {2, 3}, {3, 10}, {7, 10}, {2, 5}, {3, 5}}};
inline constexpr double ROOT_KEEP_SHARE = 0.85;
inline constexpr double ROOT_MOVE_SHARE = 0.05;
// A centroid closer to a face of a level's cells than this share of their width
// counts as lying on it.
inline constexpr double ROOT_FACE_BAND = 1.0 / 32.0;
// PLANE_WEIGHT, when given, is 3 x NELEM: per element and axis, its area times the
// square of its normal's component (plane_weights); limits give the leaf rule.
RootCube PLACE_ROOT(int64_t NELEM, const double* ELEM_CENTROID, const double* PLANE_WEIGHT = nullptr,
                    const TreeLimits& limits = {});
// The score of a root with lower corner `corner` and edge `size` along axis a: the
// elements' PLANE_WEIGHT on that axis, each counted once for every level, from 2 to
// that of its leaf (LEAF_LEVEL), at which its centroid lies within ROOT_FACE_BAND of
// a cell face. The weight counts a plane parallel to the faces fully and one across
// them not at all: across the faces every plane meets them somewhere.
double root_plane_score(int64_t NELEM, const double* ELEM_CENTROID, const double* PLANE_WEIGHT,
                        const int8_t* LEAF_LEVEL, int a, double corner, double size);
// The level of each element's leaf in the tree over the given root.
std::vector<int8_t> leaf_levels(int64_t NELEM, const double* ELEM_CENTROID, const std::array<double, 3>& ROOT_CORNER,
                                double ROOT_SIZE, const TreeLimits& limits);
// The cells and leaves of that tree, whatever the capacities of the limits.
struct TreeSize {
  int64_t ncell = 0, nleaf = 0;
};
TreeSize tree_size(int64_t NELEM, const double* ELEM_CENTROID, const std::array<double, 3>& ROOT_CORNER,
                   double ROOT_SIZE, const TreeLimits& limits);

// Builds the tree, its leaf table and its interaction lists. ELEM_CENTROID is 3 x NELEM;
// ELEM_BOX, when given, 6 x NELEM: the lower then the upper corner of the box of each
// element's vertices (element_boxes), from which the wide elements are found (without
// it the elements count as points). A capacity exceeded stops the run with its text
// and the size the tree needs (stop_on_capacity).
void BUILD_TREE(int64_t NELEM, const double* ELEM_CENTROID, const std::array<double, 3>& ROOT_CORNER,
                double ROOT_SIZE, const TreeLimits& limits, Octree& tree, const double* ELEM_BOX = nullptr);

// ELEM_BOX of BUILD_TREE for NELEM triangles; vertex(e, v) gives the three coordinates
// of vertex v = 0, 1, 2 of element e = 1..NELEM.
template <class Vertex>
std::vector<double> element_boxes(int64_t NELEM, Vertex&& vertex) {
  std::vector<double> box(static_cast<size_t>(6 * NELEM));
  for (int64_t e = 1; e <= NELEM; ++e) {
    const double *p = vertex(e, 0), *q = vertex(e, 1), *r = vertex(e, 2);
    double* b = &box[static_cast<size_t>(6 * (e - 1))];
    for (int a = 0; a < 3; ++a) {
      b[a] = std::min({p[a], q[a], r[a]});
      b[3 + a] = std::max({p[a], q[a], r[a]});
    }
  }
  return box;
}

// PLANE_WEIGHT of PLACE_ROOT for NELEM triangles (vertex as for element_boxes): with
// c their element_cross, the area |c|/2 times (c_a/|c|)^2.
template <class Vertex>
std::vector<double> plane_weights(int64_t NELEM, Vertex&& vertex) {
  std::vector<double> w(static_cast<size_t>(3 * NELEM), 0.0);
  for (int64_t e = 1; e <= NELEM; ++e) {
    double c[3];
    const double norm = element_cross(vertex(e, 0), vertex(e, 1), vertex(e, 2), c);
    if (!(norm > 0.0)) continue;
    for (int a = 0; a < 3; ++a) w[static_cast<size_t>(3 * (e - 1) + a)] = 0.5 * c[a] * (c[a] / norm);
  }
  return w;
}

}  // namespace elastobem
