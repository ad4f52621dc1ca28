#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "fmm_kernels/lists.hpp"
#include "fmm_kernels/octree.hpp"
#include "mesh_fixture.hpp"
#include "meshgen.hpp"
#include "point_sets.hpp"

using namespace elastobem;
using namespace elastobem::testing;

namespace {

// Independent geometry: the closed boxes of two cells, in units of the finer level.
struct Box {
  int64_t lo[3], hi[3];
};
Box box_at(const Octree& t, int64_t c, int64_t level) {
  const int64_t L = t.level_of(c);
  const auto i = cell_coords(t.id(c), L);
  const int64_t s = int64_t{1} << (level - L);
  Box b;
  for (int a = 0; a < 3; ++a) {
    b.lo[a] = i[a] * s;
    b.hi[a] = (i[a] + 1) * s;
  }
  return b;
}
bool touching(const Octree& t, int64_t a, int64_t b) {
  const int64_t lev = std::max(t.level_of(a), t.level_of(b));
  const Box A = box_at(t, a, lev), B = box_at(t, b, lev);
  for (int k = 0; k < 3; ++k)
    if (A.hi[k] < B.lo[k] || B.hi[k] < A.lo[k]) return false;
  return true;
}
// Side of target T on which a separated cell C lies: first axis z, y, x with a gap.
int side_code(const Octree& t, int64_t T, int64_t C) {
  const int64_t lev = std::max(t.level_of(T), t.level_of(C));
  const Box A = box_at(t, T, lev), B = box_at(t, C, lev);
  for (int a = 2; a >= 0; --a) {
    if (B.lo[a] > A.hi[a]) return 1 + 2 * (2 - a);
    if (B.hi[a] < A.lo[a]) return 2 + 2 * (2 - a);
  }
  return 0;
}
bool under(const Octree& t, int64_t B, int64_t X) {
  return t.level_of(B) >= t.level_of(X) && t.first(B) >= t.first(X) && t.first(B) < t.first(X) + t.count(X);
}

struct ListCase {
  PointSet set;
  int64_t maxl, maxlev;
};
std::vector<ListCase> list_cases() {
  return {
      {random_points(1500, 21), 12, 7},     {clustered_points(1200, 22), 10, 9},
      {planar_points(800, 23), 8, 6},       {duplicated_points(300, 24), 6, 6},
      {random_points(40, 25), 100, 5},      // NELEM <= maxl: every leaf at level 2
      {clustered_points(600, 26), 40, 8},   // large level-1 cells beside small ones
  };
}

}  // namespace

TEST(Lists, StructuralRules) {
  for (const auto& lc : list_cases()) {
    SCOPED_TRACE(lc.set.name + " maxl=" + std::to_string(lc.maxl));
    const Octree t = build(lc.set, lc.maxl, lc.maxlev);
    // The records lie back to back, each exactly as long as its counts say.
    ASSERT_EQ(t.LIST_START.size(), static_cast<size_t>(t.ncell));
    for (int64_t T = 2; T <= t.ncell; ++T)
      ASSERT_EQ(t.LIST_START[T - 1] - t.LIST_START[T - 2], cell_record(t, T).length());
    ASSERT_EQ(t.CELL_LISTS.size(), static_cast<size_t>(t.LIST_START.back()));
    int64_t longest = 0;
    for (int64_t L = 1; L <= t.nlev; ++L) {
      for (int64_t T = t.level_start(L); T < t.level_end(L); ++T) {
        const CellRecord r = cell_record(t, T);
        const bool leafT = t.is_leaf(T, L);
        longest = std::max(longest, r.length());
        ASSERT_LE(r.length(), t.longest);
        int64_t dsum = 0;
        for (int d = 1; d <= 6; ++d) dsum += r.dcount(d);
        EXPECT_EQ(dsum, r.c2());
        if (L == 1) {
          EXPECT_EQ(r.length(), 10) << T;
        }

        std::set<int64_t> seen;
        auto unique = [&](int64_t c) { EXPECT_TRUE(seen.insert(c).second) << "duplicate " << c << " in " << T; };
        // List 1: adjacent leaves of a leaf target, itself included.
        bool self = false;
        for (int64_t c : r.list1()) {
          unique(c);
          EXPECT_GE(t.level_of(c), 2);
          EXPECT_TRUE(t.is_leaf(c, t.level_of(c)));
          EXPECT_TRUE(touching(t, T, c));
          self |= c == T;
        }
        EXPECT_EQ(self, leafT) << T;
        if (!leafT) {
          EXPECT_EQ(r.c1() + r.c3(), 0) << T;
        }
        // Directional lists: separated cells of the same level whose parents touch,
        // coded by the first separated axis z, y, x; each lists the other under the
        // opposite code (a cell sends its waves to the cells of its own lists).
        for (int d = 1; d <= 6; ++d)
          for (int64_t c : r.dir(d)) {
            unique(c);
            EXPECT_EQ(t.level_of(c), L) << T << " " << c;
            EXPECT_FALSE(touching(t, T, c));
            EXPECT_TRUE(touching(t, t.parent(T), t.parent(c))) << T << " " << c;
            EXPECT_EQ(side_code(t, T, c), d) << T << " " << c;
            const auto back = cell_record(t, c).dir(d % 2 == 1 ? d + 1 : d - 1);
            EXPECT_NE(std::find(back.begin(), back.end(), T), back.end()) << T << " " << c;
          }
        // List 3: finer cells separated from a leaf target.
        for (int64_t c : r.list3()) {
          unique(c);
          EXPECT_GT(t.level_of(c), L);
          EXPECT_FALSE(touching(t, T, c));
        }
        // List 4: coarser leaves separated from the target.
        for (int64_t c : r.list4()) {
          unique(c);
          const int64_t h = t.level_of(c);
          EXPECT_GE(h, 2);
          EXPECT_LT(h, L);
          EXPECT_TRUE(t.is_leaf(c, h));
          EXPECT_FALSE(touching(t, T, c));
        }
      }
    }
    EXPECT_EQ(longest, t.longest);
  }
}

// Every pair of leaves (target A, source B) is covered exactly once by what the downward
// pass reads: B in list 1 of A, B under an entry of list 3 of A, B an entry of list 4 of
// A or of an ancestor of A, or B under a directional entry of A or of an ancestor.
TEST(Lists, EveryLeafPairIsCoveredExactlyOnce) {
  for (const auto& lc : list_cases()) {
    SCOPED_TRACE(lc.set.name + " maxl=" + std::to_string(lc.maxl));
    const Octree t = build(lc.set, lc.maxl, lc.maxlev);
    std::vector<int64_t> leaves;
    for (int64_t k = 1; k <= t.nleaf; ++k) leaves.push_back(t.leaf_table().cell(k));
    // Leaf holding each tree position: the leaves under X tile X's range.
    std::vector<int64_t> leaf_at(t.NELEM + 1, 0);
    for (int64_t B : leaves)
      for (int64_t pos = t.first(B); pos < t.first(B) + t.count(B); ++pos) leaf_at[pos] = B;
    std::vector<int> cover(t.ncell + 1);
    for (int64_t A : leaves) {
      std::fill(cover.begin(), cover.end(), 0);
      auto add_under = [&](int64_t X) {
        for (int64_t pos = t.first(X); pos < t.first(X) + t.count(X); pos += t.count(leaf_at[pos])) {
          ASSERT_TRUE(under(t, leaf_at[pos], X));
          ++cover[leaf_at[pos]];
        }
      };
      const CellRecord ra = cell_record(t, A);
      for (int64_t B : ra.list1()) ++cover[B];
      for (int64_t X : ra.list3()) add_under(X);
      for (int64_t Y = A; Y != 1; Y = t.parent(Y)) {
        const CellRecord ry = cell_record(t, Y);
        for (int64_t X : ry.list4()) add_under(X);
        for (int64_t X : ry.dirs_all()) add_under(X);
      }
      for (int64_t B : leaves) ASSERT_EQ(cover[B], 1) << "target " << A << " source " << B;
    }
  }
}

namespace {

// The tree of a surface mesh as the solver builds it: the centroids in the solver's
// root cube, the boxes of the elements' vertices, and the wide elements of the
// right-hand side's pass beside the products'.
struct SurfaceTree {
  std::string name;
  Octree tree;
  std::vector<double> box;  // 6 x NELEM
  WideElements rhs;
};
SurfaceTree surface_tree(const std::string& name, const meshgen::Mesh& m, int64_t maxl) {
  SurfaceTree st{name + " maxl=" + std::to_string(maxl), {}, {}, {}};
  const int64_t n = m.nelem();
  std::vector<double> cen(static_cast<size_t>(3 * n));
  st.box = element_boxes(n, [&](int64_t e, int v) { return m.nodes[m.elems[e - 1][v] - 1].data(); });
  for (int64_t e = 1; e <= n; ++e) {
    const meshgen::Vec3 c = meshgen::centroid(m, e);
    for (int a = 0; a < 3; ++a) cen[3 * (e - 1) + a] = c[a];
  }
  const RootCube root = PLACE_ROOT(n, cen.data());
  TreeLimits lim;
  lim.maxl = maxl;
  lim.maxlev = 12;
  BUILD_TREE(n, cen.data(), root.corner, root.size, lim, st.tree, st.box.data());
  st.rhs = MARK_WIDE_ELEMENTS(st.tree, st.box.data(), RHS_REACH_LIMIT, &st.tree.WIDE_ELEMENTS);
  return st;
}

// Graded meshes (a face 8 times finer than the others; a gmsh block graded towards
// one face) and uniform ones, at leaves small and wide.
std::vector<SurfaceTree> surface_trees() {
  std::vector<SurfaceTree> v;
  const meshgen::Mesh graded = meshgen::cube(1.0, 4, 32), block = elastobem::test::mesh_fixture("graded_block.mesh"),
                      sphere = meshgen::sphere(1.0, 3), cube = meshgen::cube(1.0, 10);
  for (const int64_t maxl : {10, 50}) {
    v.push_back(surface_tree("graded cube", graded, maxl));
    v.push_back(surface_tree("graded gmsh block", block, maxl));
    v.push_back(surface_tree("sphere", sphere, maxl));
    v.push_back(surface_tree("cube", cube, maxl));
  }
  return v;
}

// How far the element with box b reaches out of cell c, in widths of c: from the
// cell's faces, independently of the tree's own arithmetic.
double reach(const Octree& t, int64_t c, const double* b) {
  const int64_t L = t.level_of(c);
  const auto i = cell_coords(t.id(c), L);
  const double h = t.ROOT_SIZE / static_cast<double>(int64_t{1} << L);
  double r = -1.0;
  for (int a = 0; a < 3; ++a) {
    const double lo = t.ROOT_CORNER[a] + static_cast<double>(i[a]) * h;
    r = std::max({r, (lo - b[a]) / h, (b[3 + a] - (lo + h)) / h});
  }
  return r;
}

}  // namespace

// An element's moments enter the expansions of a cell and of its ancestors (down
// to level 2, whose expansions are the coarsest in use): its leaf's, or for a wide
// element those of the deepest ancestor it fits. None of them may carry an element
// beyond its reach limit (a quarter of the cell's width for the products, a tenth
// for the right-hand side's pass); a wide element does not fit the cell below.
TEST(Lists, NoExpansionCarriesAnElementBeyondItsReachLimit) {
  const double slack = 1e-12;  // the tree's rounding of the cell's faces
  for (const SurfaceTree& st : surface_trees()) {
    const Octree& t = st.tree;
    std::vector<int64_t> leaf_of(t.NELEM + 1, 0);
    for (int64_t k = 1; k <= t.nleaf; ++k) {
      const int64_t c = t.leaf_table().cell(k);
      for (int64_t pos = t.first(c); pos < t.first(c) + t.count(c); ++pos) leaf_of[pos] = c;
    }
    for (const auto& [what, limit, wide] :
         {std::tuple{"products", REACH_LIMIT, &t.WIDE_ELEMENTS}, std::tuple{"rhs", RHS_REACH_LIMIT, &st.rhs}}) {
      SCOPED_TRACE(st.name + ", " + what);
      std::vector<int64_t> moments_in(t.NELEM + 1, 0);
      for (int64_t c = 1; c <= t.ncell; ++c)
        for (const int64_t pos : wide->wide_moments(c)) {
          ASSERT_TRUE(wide->wide(pos));
          ASSERT_EQ(moments_in[pos], 0) << pos;
          moments_in[pos] = c;
        }
      int64_t count = 0;
      for (int64_t pos = 1; pos <= t.NELEM; ++pos) {
        const double* b = &st.box[6 * (t.elem_at(pos) - 1)];
        const int64_t carrier = wide->wide(pos) ? moments_in[pos] : leaf_of[pos];
        if (wide->wide(pos)) {
          ++count;
          // Wide for the products means wide for the right-hand side.
          EXPECT_TRUE(st.rhs.wide(pos));
          // The cell below the carrier on the way to the leaf (the leaf itself when
          // no cell carries the element) is one it does not fit.
          int64_t below = leaf_of[pos];
          while (carrier > 0 && t.parent(below) != carrier) below = t.parent(below);
          if (t.level_of(below) >= 2) {
            EXPECT_GT(reach(t, below, b), limit - slack) << pos;
          }
        }
        for (int64_t c = carrier; c > 0 && t.level_of(c) >= 2; c = t.parent(c))
          ASSERT_LE(reach(t, c, b), limit + slack) << pos << " in cell " << c;
      }
      if (st.name.rfind("graded", 0) == 0) {
        EXPECT_GT(count, 0);
      }
    }
  }
}

// Every element pair (target in leaf A, source element) is counted exactly once by
// what the downward pass reads: list 1 of A, list 3 of A, list 4 of A or an
// ancestor, a directional entry of A or an ancestor whose expansion carries the
// source's moments, or the direct sources of A or an ancestor. The right-hand
// side's pass forms the moments of its own wide elements and takes its direct
// sources besides the products'.
TEST(Lists, EveryElementPairIsCoveredExactlyOnceWithWideElements) {
  for (const SurfaceTree& st : surface_trees()) {
    const Octree& t = st.tree;
    for (const bool rhs : {false, true}) {
      SCOPED_TRACE(st.name + (rhs ? ", rhs" : ", products"));
      const WideElements& moments = rhs ? st.rhs : t.WIDE_ELEMENTS;
      // The cell whose moments include a wide element (0: none).
      std::vector<int64_t> carrier(t.NELEM + 1, 0);
      for (int64_t c = 1; c <= t.ncell; ++c)
        for (const int64_t pos : moments.wide_moments(c)) carrier[pos] = c;
      auto carries = [&](int64_t X, int64_t pos) {
        if (!moments.wide(pos)) return true;
        for (int64_t c = carrier[pos]; c > 0; c = c == 1 ? 0 : t.parent(c))
          if (c == X) return true;
        return false;
      };
      std::vector<int> cover(t.NELEM + 1);
      for (int64_t k = 1; k <= t.nleaf; ++k) {
        const int64_t A = t.leaf_table().cell(k);
        std::fill(cover.begin(), cover.end(), 0);
        auto add = [&](int64_t X, bool expansion) {
          for (int64_t pos = t.first(X); pos < t.first(X) + t.count(X); ++pos)
            if (!expansion || carries(X, pos)) ++cover[pos];
        };
        const CellRecord ra = cell_record(t, A);
        for (const int64_t B : ra.list1()) add(B, false);
        for (const int64_t X : ra.list3()) add(X, false);
        for (int64_t Y = A; Y != 1; Y = t.parent(Y)) {
          const CellRecord ry = cell_record(t, Y);
          for (const int64_t X : ry.list4()) add(X, false);
          for (const int64_t X : ry.dirs_all()) add(X, true);
          for (const int64_t pos : t.direct_sources(Y)) ++cover[pos];
          if (rhs)
            for (const int64_t pos : st.rhs.direct_sources(Y)) ++cover[pos];
        }
        for (int64_t pos = 1; pos <= t.NELEM; ++pos) ASSERT_EQ(cover[pos], 1) << "target " << A << " source " << pos;
      }
    }
  }
}

// A "looser" set at a tighter limit would take directly what this one already
// takes: the marking refuses it.
TEST(Lists, WideElementsRefuseALooserSetAtATighterLimit) {
  const SurfaceTree st = surface_tree("graded cube", meshgen::cube(1.0, 4, 32), 10);
  EXPECT_THROW(MARK_WIDE_ELEMENTS(st.tree, st.box.data(), REACH_LIMIT, &st.rhs), std::logic_error);
  EXPECT_NO_THROW(MARK_WIDE_ELEMENTS(st.tree, st.box.data(), RHS_REACH_LIMIT, &st.rhs));
}

TEST(Lists, SeparatedCoarserCellsAreDescendedInto) {
  // Root [0,1]^3 full of points, two levels: every level-1 cell is split, and the
  // level-2 leaf in the corner of cell (0,0,0) lies one width away from the far
  // level-1 cells. They are too close for their expansions, so their children of
  // the target's size take their place: every level-2 cell not touching the corner
  // cell (64 - 8).
  PointSet s = random_points(4000, 31);
  s.xyz[0] = s.xyz[1] = s.xyz[2] = 0.0;
  s.xyz[3] = s.xyz[4] = s.xyz[5] = 1.0 / 1.05;
  const Octree t = build(s, 600, 2);
  ASSERT_EQ(t.nlev, 2);
  ASSERT_EQ(t.level_end(2) - t.level_start(2), 64);
  int64_t T = -1;
  for (int64_t c = t.level_start(2); c < t.level_end(2); ++c)
    if (t.id(c) == 0) T = c;
  ASSERT_GT(T, 0);
  const CellRecord r = cell_record(t, T);
  EXPECT_EQ(r.c2(), 56);
  for (int64_t c : r.dirs_all()) EXPECT_EQ(t.level_of(c), 2);
  EXPECT_EQ(r.c1(), 8);  // the adjacent leaves of its own parent, itself included
  EXPECT_EQ(r.c3() + r.c4(), 0);
}

TEST(Lists, FindCellBinarySearch) {
  const CellPair pairs[] = {{2, 10}, {5, 11}, {9, 12}, {40, 13}};
  EXPECT_EQ(FIND_CELL(pairs, 2, 4), 10);
  EXPECT_EQ(FIND_CELL(pairs, 40, 4), 13);
  EXPECT_EQ(FIND_CELL(pairs, 9, 4), 12);
  EXPECT_EQ(FIND_CELL(pairs, 6, 4), -1);
  EXPECT_EQ(FIND_CELL(pairs, 50, 4), -1);
  EXPECT_EQ(FIND_CELL(pairs, 2, 0), -1);
  CellPair unsorted[] = {{9, 1}, {3, 2}, {7, 3}, {1, 4}};
  SORT_PAIRS(unsorted, 4);
  EXPECT_EQ(unsorted[0].id, 1);
  EXPECT_EQ(unsorted[3].cell, 1);
}
