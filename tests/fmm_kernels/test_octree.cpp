#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <tuple>

#include "fmm_kernels/octree.hpp"
#include "mesh_fixture.hpp"
#include "meshgen.hpp"
#include "point_sets.hpp"

using namespace elastobem;
using namespace elastobem::testing;

namespace {

// Brute-force oracle: every element's cell coordinates at every level by comparing with
// the cell centres level by level, then which cells exist and which are leaves.
struct Oracle {
  std::map<std::pair<int64_t, int64_t>, int64_t> count;  // (level, id) -> elements
  std::vector<std::vector<int64_t>> path;                 // [e][level] -> id
  std::set<std::pair<int64_t, int64_t>> cells, leaves;

  Oracle(const PointSet& s, int64_t maxl, int64_t maxlev) {
    std::array<double, 3> corner;
    double size;
    root_cube(s, corner, size);
    path.resize(s.n());
    for (int64_t e = 0; e < s.n(); ++e) {
      int64_t i[3] = {0, 0, 0};
      for (int64_t l = 0; l <= maxlev; ++l) {
        const int64_t D = int64_t{1} << l;
        path[e].push_back(i[0] + i[1] * D + i[2] * D * D);
        ++count[{l, path[e].back()}];
        for (int a = 0; a < 3; ++a) {
          const double centre = corner[a] + size * (i[a] + 0.5) / D;
          i[a] = 2 * i[a] + (s.xyz[3 * e + a] > centre ? 1 : 0);
        }
      }
    }
    auto split = [&](int64_t l, int64_t n) { return l < maxlev && (n > maxl || l <= 1); };
    for (int64_t e = 0; e < s.n(); ++e) {
      for (int64_t l = 0; l <= maxlev; ++l) {
        cells.insert({l, path[e][l]});
        if (!split(l, count[{l, path[e][l]}])) {
          if (l >= 2) leaves.insert({l, path[e][l]});
          break;
        }
      }
    }
  }
};

struct TreeCase {
  PointSet set;
  int64_t maxl, maxlev;
};

std::vector<TreeCase> tree_cases() {
  return {
      {random_points(2000, 1), 20, 8},      {clustered_points(3000, 2), 15, 10},
      {planar_points(1000, 3), 10, 6},      {duplicated_points(500, 4), 8, 7},
      {random_points(300, 5), 0, 4},        {clustered_points(5, 6), 30, 5},
  };
}

}  // namespace

TEST(Octree, MatchesBruteForceOracle) {
  for (const auto& tc : tree_cases()) {
    SCOPED_TRACE(tc.set.name + " maxl=" + std::to_string(tc.maxl));
    const Octree t = build(tc.set, tc.maxl, tc.maxlev);
    const Oracle o(tc.set, tc.maxl, tc.maxlev);
    const int64_t n = tc.set.n();

    // Level table.
    ASSERT_EQ(t.LEVEL_START.size(), static_cast<size_t>(t.nlev + 2));
    EXPECT_EQ(t.level_start(0), 1);
    EXPECT_EQ(t.level_start(1), 2);
    EXPECT_EQ(t.level_end(t.nlev), t.ncell + 1);
    EXPECT_LE(t.nlev, tc.maxlev);
    for (int64_t L = 0; L <= t.nlev; ++L) EXPECT_LT(t.level_start(L), t.level_end(L)) << L;

    // Cells: the oracle's, with its counts, numbered by parent then octant.
    std::set<std::pair<int64_t, int64_t>> cells, leaves;
    for (int64_t L = 0; L <= t.nlev; ++L) {
      for (int64_t c = t.level_start(L); c < t.level_end(L); ++c) {
        EXPECT_EQ(t.level_of(c), L);
        cells.insert({L, t.id(c)});
        EXPECT_EQ(t.count(c), (o.count.at({L, t.id(c)})));
        if (t.is_leaf(c, L)) leaves.insert({L, t.id(c)});
        for (int64_t pos = t.first(c); pos < t.first(c) + t.count(c); ++pos)
          ASSERT_EQ(o.path[t.elem_at(pos) - 1][L], t.id(c));
        if (L == 0) continue;
        const int64_t P = t.parent(c);
        EXPECT_EQ(t.level_of(P), L - 1);
        const auto ic = cell_coords(t.id(c), L);
        EXPECT_EQ(t.id(P), cell_id_of(ic[0] / 2, ic[1] / 2, ic[2] / 2, L - 1));
        if (c > t.level_start(L)) {
          const int64_t prev = c - 1;
          const int64_t oct = (ic[0] & 1) + 2 * (ic[1] & 1) + 4 * (ic[2] & 1);
          const auto ip = cell_coords(t.id(prev), L);
          const int64_t oprev = (ip[0] & 1) + 2 * (ip[1] & 1) + 4 * (ip[2] & 1);
          EXPECT_TRUE(t.parent(prev) < P || (t.parent(prev) == P && oprev < oct));
          // Siblings' ranges follow one another.
          if (t.parent(prev) == P) {
            EXPECT_EQ(t.first(c), t.first(prev) + t.count(prev));
          } else {
            EXPECT_EQ(t.first(c), t.first(P));
          }
        } else {
          EXPECT_EQ(t.first(c), t.first(P));
        }
      }
    }
    EXPECT_EQ(cells, o.cells);
    EXPECT_EQ(leaves, o.leaves);
    // Each split cell's children cover its range.
    std::vector<int64_t> child_sum(t.ncell + 1, 0);
    for (int64_t c = 2; c <= t.ncell; ++c) child_sum[t.parent(c)] += t.count(c);
    for (int64_t c = 1; c <= t.ncell; ++c)
      if (!t.is_leaf(c, t.level_of(c))) {
        EXPECT_EQ(child_sum[c], t.count(c)) << c;
      }

    // ELEM_ORDER is a permutation; every element lies in exactly one leaf.
    std::vector<int64_t> order = t.ELEM_ORDER;
    std::sort(order.begin(), order.end());
    std::vector<int64_t> iota(n);
    std::iota(iota.begin(), iota.end(), 1);
    EXPECT_EQ(order, iota);
    std::vector<int> in_leaf(n, 0);

    // Leaf table, at the positions of its documented layout, and block reservation.
    ASSERT_EQ(t.iwork.size(), static_cast<size_t>(3 * (t.nleaf + n) + 2));
    EXPECT_EQ(t.iwork[0], t.nleaf);
    EXPECT_EQ(t.nleaf, static_cast<int64_t>(o.leaves.size()));
    int64_t k = 0, reserved = 0;
    for (int64_t c = 1; c <= t.ncell; ++c) {
      if (!t.is_leaf(c, t.level_of(c))) continue;
      ++k;
      ASSERT_LE(k, t.nleaf);
      EXPECT_EQ(t.iwork[3 * k - 2], c);
      EXPECT_EQ(t.iwork[3 * k - 1], reserved + 1);
      EXPECT_EQ(t.leaf_table().state(k), LeafState::empty);  // reserved, not yet integrated
      reserved += 3 * t.count(c) * (3 * t.count(c) + 1);
      for (int64_t pos = t.first(c); pos < t.first(c) + t.count(c); ++pos) ++in_leaf[pos - 1];
    }
    EXPECT_EQ(k, t.nleaf);
    EXPECT_EQ(t.nrwork, reserved);
    EXPECT_TRUE(std::all_of(in_leaf.begin(), in_leaf.end(), [](int v) { return v == 1; }));
    EXPECT_TRUE(std::all_of(t.iwork.begin() + 3 * t.nleaf + 1, t.iwork.end(), [](int64_t v) { return v == 0; }));
  }
}

TEST(Octree, SingleElement) {
  const double x[3] = {0.3, 0.2, 0.9};
  TreeLimits lim;
  lim.maxl = 5;
  lim.maxlev = 6;
  Octree t;
  BUILD_TREE(1, x, {0.0, 0.0, 0.0}, 1.0, lim, t);
  EXPECT_EQ(t.nlev, 2);
  EXPECT_EQ(t.ncell, 3);
  EXPECT_EQ(t.nleaf, 1);
  EXPECT_EQ(t.nrwork, 12);
  EXPECT_EQ(t.leaf_table().cell(1), 3);
  EXPECT_EQ(t.iwork.size(), 3u * 2 + 2);
}

TEST(Octree, ChildIdsMidPlanesAndSmallLeafBlock) {
  // The eight level-2 children of the level-1 cell (1,1,1) of the unit root cube.
  std::vector<double> x;
  for (int b2 = 0; b2 < 2; ++b2)
    for (int b1 = 0; b1 < 2; ++b1)
      for (int b0 = 0; b0 < 2; ++b0) {
        // Fill in reverse order: octant order must come from the split, not the input.
        x.insert(x.begin(), {0.625 + 0.25 * b0, 0.625 + 0.25 * b1, 0.625 + 0.25 * b2});
      }
  TreeLimits lim;
  lim.maxl = 1;
  lim.maxlev = 5;
  Octree t;
  BUILD_TREE(8, x.data(), {0.0, 0.0, 0.0}, 1.0, lim, t);
  ASSERT_EQ(t.nlev, 2);
  std::vector<int64_t> ids;
  for (int64_t c = t.level_start(2); c < t.level_end(2); ++c) ids.push_back(t.id(c));
  EXPECT_EQ(ids, (std::vector<int64_t>{42, 43, 46, 47, 58, 59, 62, 63}));
  EXPECT_EQ(t.id(2), 7);

  // A centroid on a mid-plane goes to the low side, in z, y and x alike; two elements in
  // one leaf reserve 42 words.
  const double planes[2][3] = {{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}};
  lim.maxl = 2;
  BUILD_TREE(2, &planes[0][0], {0.0, 0.0, 0.0}, 1.0, lim, t);
  EXPECT_EQ(t.id(2), 0);
  EXPECT_EQ(t.id(3), cell_id_of(1, 1, 1, 2));  // low half of (0,0,0), high quarter
  EXPECT_EQ(t.nleaf, 1);
  EXPECT_EQ(t.nrwork, 42);
}

TEST(Octree, EveryCellAtMaxlevIsALeaf) {
  const PointSet s = duplicated_points(200, 11);
  const Octree t = build(s, 3, 4);
  EXPECT_EQ(t.nlev, 4);
  for (int64_t c = t.level_start(4); c < t.level_end(4); ++c) EXPECT_TRUE(t.is_leaf(c, 4));
  bool big_leaf = false;
  for (int64_t c = t.level_start(4); c < t.level_end(4); ++c) big_leaf |= t.count(c) > 3;
  EXPECT_TRUE(big_leaf);
}

// The box of a triangle's vertices, per axis the least and the greatest coordinate
// whichever vertex holds it.
TEST(Octree, ElementBoxesSpanTheVertices) {
  const double v[2][3][3] = {{{0.5, -2.0, 3.0}, {1.5, 4.0, -1.0}, {-0.5, 1.0, 2.0}},
                             {{7.0, 7.0, 7.0}, {7.0, 7.0, 7.0}, {7.0, 7.0, 8.0}}};
  const std::vector<double> box = element_boxes(2, [&](int64_t e, int k) { return v[e - 1][k]; });
  const std::vector<double> want = {-0.5, -2.0, -1.0, 1.5, 4.0, 3.0, 7.0, 7.0, 7.0, 7.0, 7.0, 8.0};
  EXPECT_EQ(box, want);
}

// The first root: twice the centroids' largest extent, holding them all, with the
// centre of their box a third of a cell from every cell face at levels 2 and deeper
// along every axis, and along the longest axis the box's faces too. Under every
// other fraction of ROOT_FRACTIONS those planes keep a fifth of a cell. Boxes of
// several shapes, at the origin and a million away.
TEST(Octree, RootKeepsTheModelsPlanesOffCellFaces) {
  struct Case {
    std::array<double, 3> lo, extent;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0}, {2, 2, 2}},          {{-1, -1, -1}, {2, 1, 0.5}},    {{0.3, -7, 2}, {0.1, 3, 0.01}},
      {{1e6, -2e6, 3e6}, {4, 5, 3}}, {{0, 0, 0}, {1, 1, 0}},        {{-5, 2, 1}, {0, 0, 10}},
  };
  const double eps = std::numeric_limits<double>::epsilon();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lo[0]);
    // The box's corners and centre, and points inside.
    std::vector<double> x;
    for (int k = 0; k < 8; ++k)
      for (int a = 0; a < 3; ++a) x.push_back(c.lo[a] + ((k >> a) & 1) * c.extent[a]);
    for (int a = 0; a < 3; ++a) x.push_back(c.lo[a] + 0.5 * c.extent[a]);
    for (int a = 0; a < 3; ++a) x.push_back(c.lo[a] + 0.3 * c.extent[a]);
    const int64_t n = static_cast<int64_t>(x.size()) / 3;
    const RootCube root = PLACE_ROOT(n, x.data());
    const double E = std::max({c.extent[0], c.extent[1], c.extent[2]});
    EXPECT_NEAR(root.size, 2 * E, 1e-15 * E);
    for (int64_t e = 0; e < n; ++e)
      for (int a = 0; a < 3; ++a) {
        const double round = 1e-12 * (std::abs(c.lo[a]) + E);
        EXPECT_GE(x[3 * e + a] - root.corner[a], E / 6 - round);
        EXPECT_LE(x[3 * e + a] - root.corner[a], root.size - E / 6 + round);
      }
    for (size_t k = 0; k < ROOT_FRACTIONS.size(); ++k) {
      // The first fraction is the root above; the others as PLACE_ROOT forms them.
      const double share = k == 0 ? 1.0 / 3.0 : 0.2;
      std::array<double, 3> corner = root.corner;
      for (int a = 0; a < 3 && k > 0; ++a)
        corner[a] = (c.lo[a] + 0.5 * c.extent[a]) - root.size * ROOT_FRACTIONS[k][0] / ROOT_FRACTIONS[k][1];
      // Distance of the plane at coordinate v (axis a) from the nearest face of the
      // cells of level L, in widths of those cells.
      auto from_faces = [&](int a, double v, int64_t L) {
        const double w = root.size / static_cast<double>(int64_t{1} << L);
        const double f = (v - corner[a]) / w;
        return std::abs(f - std::round(f));
      };
      for (int64_t L = 2; L <= 16; ++L)
        for (int a = 0; a < 3; ++a) {
          SCOPED_TRACE(::testing::Message() << "fraction " << k << ", axis " << a << ", level " << L);
          // The rounding of the coordinates and the corner, in widths of the level's cells.
          const double slack = 8 * eps * static_cast<double>(int64_t{1} << L) * (2 + std::abs(c.lo[a]) / E);
          EXPECT_GT(from_faces(a, c.lo[a] + 0.5 * c.extent[a], L), share - slack) << "centre";
          if (c.extent[a] == E) {
            EXPECT_GT(from_faces(a, c.lo[a], L), share - slack) << "low face";
            EXPECT_GT(from_faces(a, c.lo[a] + E, L), share - slack) << "high face";
          }
          EXPECT_GE(corner[a], std::min(c.lo[a], c.lo[a] + c.extent[a] - E) - root.size);
          EXPECT_LE(corner[a], c.lo[a] - 0.1 * E + 1e-12 * (std::abs(c.lo[a]) + E));
        }
    }
  }
  // Centroids that coincide: a cube of edge 0 at them.
  const double same[6] = {1, 2, 3, 1, 2, 3};
  const RootCube point = PLACE_ROOT(2, same);
  EXPECT_EQ(point.size, 0.0);
  EXPECT_EQ(point.corner, (std::array<double, 3>{1, 2, 3}));
  const double weights[6] = {1, 0, 0, 1, 0, 0};
  EXPECT_EQ(PLACE_ROOT(2, same, weights).corner, point.corner);
}

namespace {

struct Surface {
  std::vector<double> centroid, weight;
  int64_t n() const { return static_cast<int64_t>(centroid.size()) / 3; }
};
Surface surface_of(const meshgen::Mesh& m) {
  Surface s;
  for (int64_t e = 1; e <= m.nelem(); ++e) {
    const auto c = meshgen::centroid(m, e);
    s.centroid.insert(s.centroid.end(), c.begin(), c.end());
  }
  s.weight = plane_weights(m.nelem(), [&](int64_t e, int v) { return m.nodes[m.elems[e - 1][v] - 1].data(); });
  return s;
}

// The centre's fraction of the edge along every axis.
std::array<double, 3> fractions(const Surface& s, const RootCube& root) {
  std::array<double, 3> lo, hi, f;
  for (int a = 0; a < 3; ++a) {
    lo[a] = hi[a] = s.centroid[a];
    for (int64_t e = 1; e < s.n(); ++e) {
      lo[a] = std::min(lo[a], s.centroid[3 * e + a]);
      hi[a] = std::max(hi[a], s.centroid[3 * e + a]);
    }
    f[a] = (0.5 * (lo[a] + hi[a]) - root.corner[a]) / root.size;
  }
  return f;
}

}  // namespace

// A needle's weights, whichever vertex is listed first: taken at its tip, the two
// long edges' cross product would keep some 1e-7 of the normal's direction. The
// reference is formed at the right angle, in extended precision.
TEST(Octree, PlaneWeightsOfANeedleInAnyVertexOrder) {
  // The tip, then two points 1e-9 apart across the needle.
  const double u[3] = {0.3, -0.7, 0.2}, v[3] = {0.5, 0.1, -0.4}, d = 1e-9;
  std::array<std::array<double, 3>, 3> V = {{{0.123456789, -0.987654321, 0.5555555}}};
  for (int a = 0; a < 3; ++a) {
    V[1][a] = V[0][a] + u[a];
    V[2][a] = V[1][a] + d * v[a];
  }
  long double e[2][3], c[3];
  for (int a = 0; a < 3; ++a) {
    e[0][a] = static_cast<long double>(V[2][a]) - V[1][a];
    e[1][a] = static_cast<long double>(V[0][a]) - V[1][a];
  }
  for (int a = 0; a < 3; ++a) c[a] = e[0][(a + 1) % 3] * e[1][(a + 2) % 3] - e[0][(a + 2) % 3] * e[1][(a + 1) % 3];
  const long double norm = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  for (int first = 0; first < 3; ++first) {
    SCOPED_TRACE(first);
    const auto w = plane_weights(1, [&](int64_t, int k) { return V[(first + k) % 3].data(); });
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(w[a], static_cast<double>(0.5L * c[a] * (c[a] / norm)), 1e-12 * static_cast<double>(norm)) << a;
  }
}

// A box two thirds as wide as it is high has its side faces E/3 from the centre, on
// cell faces of the first root from level 1 down: those axes move until no face of
// the box lies within ROOT_FACE_BAND of a cell face, the height's stays; the same
// in other units and places. Spheres, whose scores differ only by chance, keep the
// first root on every axis.
TEST(Octree, RootMovesOnlyTheAxesWhosePlanesLieOnCellFaces) {
  meshgen::Mesh box = meshgen::cube(1.0, 6);
  for (auto& x : box.nodes) x[2] *= 1.5;
  TreeLimits lim;
  lim.maxl = 10;
  lim.maxlev = 12;
  std::array<double, 3> chosen{};
  for (const double s : {1.0, 1e-3, 25.4}) {
    for (const double shift : {0.0, 1e5}) {
      SCOPED_TRACE(::testing::Message() << "scale " << s << ", shift " << shift);
      meshgen::Mesh m = box;
      for (auto& x : m.nodes)
        for (double& v : x) v = v * s + shift;
      const Surface sf = surface_of(m);
      const RootCube first = PLACE_ROOT(sf.n(), sf.centroid.data());
      const RootCube root = PLACE_ROOT(sf.n(), sf.centroid.data(), sf.weight.data(), lim);
      EXPECT_EQ(root.size, first.size);
      EXPECT_NE(root.corner[0], first.corner[0]);
      EXPECT_NE(root.corner[1], first.corner[1]);
      EXPECT_EQ(root.corner[2], first.corner[2]);
      const auto levels = leaf_levels(sf.n(), sf.centroid.data(), root.corner, root.size, lim);
      for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(root_plane_score(sf.n(), sf.centroid.data(), sf.weight.data(), levels.data(), a, root.corner[a],
                                   root.size),
                  0.0)
            << a;
      }
      EXPECT_GT(root_plane_score(sf.n(), sf.centroid.data(), sf.weight.data(), levels.data(), 0, first.corner[0],
                                 first.size),
                0.0);
      const auto f = fractions(sf, root);
      if (s == 1.0 && shift == 0.0) chosen = f;
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(f[a], chosen[a], 1e-6) << a;
    }
  }
  for (const int level : {2, 3, 4, 5}) {
    SCOPED_TRACE(level);
    const Surface sf = surface_of(meshgen::sphere(1.0, level));
    lim.maxl = 50;
    EXPECT_EQ(PLACE_ROOT(sf.n(), sf.centroid.data(), sf.weight.data(), lim).corner,
              PLACE_ROOT(sf.n(), sf.centroid.data()).corner);
  }
}

// A centroid on a cell face within the rounding of its coordinates goes to the low
// side in any units: the grid of the octant cube (s/8 squares) puts centroids at
// s/12, on a face of the cells from level 3 on. One a millionth of a cell above the
// face goes high.
TEST(Octree, CentroidWithinRoundingOfAFaceGoesLowInAnyUnits) {
  TreeLimits lim;
  lim.maxl = 0;
  lim.maxlev = 4;
  for (const double s : {1.0, 0.05, 0.04, 0.3, 7.0, 25.4, 1e3, 0.0254, 3.7, 1e-3}) {
    SCOPED_TRACE(s);
    const double h = s / 8;
    const double on = ((0.0 + h) + h) / 3.0;  // as the reader forms a centroid
    std::vector<double> x = {0, 0, 0, s, s, s, on, on, on};
    const RootCube root = PLACE_ROOT(3, x.data());
    ASSERT_NEAR((on - root.corner[0]) / (root.size / 16), 2.0, 1e-12);
    auto coords_of = [&](const std::vector<double>& pts) {
      Octree t;
      BUILD_TREE(3, pts.data(), root.corner, root.size, lim, t);
      for (int64_t c = t.level_start(4); c < t.level_end(4); ++c)
        for (int64_t pos = t.first(c); pos < t.first(c) + t.count(c); ++pos)
          if (t.elem_at(pos) == 3) return cell_coords(t.id(c), 4);
      return std::array<int64_t, 3>{-1, -1, -1};
    };
    EXPECT_EQ(coords_of(x), (std::array<int64_t, 3>{1, 1, 1}));
    const double above = on + 1e-6 * root.size / 16;
    EXPECT_EQ(coords_of({0, 0, 0, s, s, s, above, above, above}), (std::array<int64_t, 3>{2, 2, 2}));
  }
}

// The root's placement and the capacity messages walk the tree depth first
// (leaf_levels, tree_size) where BUILD_TREE builds it level by level: both must find
// the same leaves, on graded, refined and cracked meshes whose leaves lie on many
// levels, also where maxlev cuts them short, and in site coordinates.
TEST(Octree, DepthFirstWalkFindsTheLeavesOfTheTree) {
  meshgen::Mesh crack = elastobem::test::crack_faces(elastobem::test::mesh_fixture("penny_0.1.mesh"));
  meshgen::append(crack, meshgen::cube(3.0, 3));
  struct Case {
    const char* name;
    meshgen::Mesh mesh;
  };
  const Case meshes[] = {{"graded cube", meshgen::cube(1.0, 4, 32)},
                         {"point-refined block", elastobem::test::mesh_fixture("point_refined_block.mesh")},
                         {"graded block at a site", meshgen::translated(elastobem::test::mesh_fixture("graded_block.mesh"),
                                                                         {3.1e5, -2.7e6, 1.3e5})},
                         {"crack in a box", crack}};
  for (const Case& c : meshes) {
    const Surface sf = surface_of(c.mesh);
    for (const int64_t maxl : {1, 10, 50}) {
      for (const int64_t maxlev : {4, 20}) {
        SCOPED_TRACE(::testing::Message() << c.name << ", maxl " << maxl << ", maxlev " << maxlev);
        TreeLimits lim;
        lim.maxl = maxl;
        lim.maxlev = maxlev;
        const RootCube root = PLACE_ROOT(sf.n(), sf.centroid.data(), sf.weight.data(), lim);
        Octree t;
        BUILD_TREE(sf.n(), sf.centroid.data(), root.corner, root.size, lim, t);
        const TreeSize size = tree_size(sf.n(), sf.centroid.data(), root.corner, root.size, lim);
        EXPECT_EQ(size.ncell, t.ncell);
        EXPECT_EQ(size.nleaf, t.nleaf);
        const auto level = leaf_levels(sf.n(), sf.centroid.data(), root.corner, root.size, lim);
        int64_t differ = 0;
        for (int64_t k = 1; k <= t.nleaf; ++k) {
          const int64_t leaf = t.leaf_table().cell(k), L = t.level_of(leaf);
          for (int64_t pos = t.first(leaf); pos < t.first(leaf) + t.count(leaf); ++pos)
            differ += level[static_cast<size_t>(t.elem_at(pos) - 1)] != L;
        }
        EXPECT_EQ(differ, 0);
      }
    }
  }
}

// A capacity exceeded stops with the size the whole tree needs; those sizes build it.
TEST(OctreeDeathTest, CapacitiesSayTheSizeTheTreeNeeds) {
  const PointSet s = random_points(400, 12);
  std::array<double, 3> corner;
  double size;
  root_cube(s, corner, size);
  TreeLimits lim;
  lim.maxl = 10;
  lim.maxlev = 6;
  Octree whole;
  BUILD_TREE(s.n(), s.xyz.data(), corner, size, lim, whole);
  TreeLimits exact = lim;
  exact.ncellmx = whole.ncell;
  exact.nleafmx = whole.nleaf;
  Octree t;
  BUILD_TREE(s.n(), s.xyz.data(), corner, size, exact, t);
  EXPECT_EQ(t.iwork, whole.iwork);
  const std::string needs = ": this tree needs " + std::to_string(whole.ncell) + " cells and " +
                            std::to_string(whole.nleaf) + " leaves; input.fmm gives ncellmx ";
  for (const auto& [ncellmx, nleafmx, text] :
       {std::tuple{whole.ncell - 1, whole.nleaf, "exceed maximum cell number"},
        std::tuple{whole.ncell, whole.nleaf - 1, "exceed maximum leaf number"},
        std::tuple{int64_t{20}, int64_t{1000}, "exceed maximum cell number"},
        std::tuple{int64_t{1000}, int64_t{5}, "exceed maximum leaf number"}}) {
    TreeLimits c = lim;
    c.ncellmx = ncellmx;
    c.nleafmx = nleafmx;
    EXPECT_EXIT(
        {
          Octree o;
          BUILD_TREE(s.n(), s.xyz.data(), corner, size, c, o);
        },
        ::testing::ExitedWithCode(1),
        "^" + std::string(text) + needs + std::to_string(ncellmx) + " and nleafmx " + std::to_string(nleafmx) + "\n$");
  }
}

TEST(OctreeDeathTest, CapacitiesStopWithTheirTexts) {
  const PointSet s = random_points(400, 12);
  std::array<double, 3> corner;
  double size;
  root_cube(s, corner, size);
  struct Case {
    TreeLimits lim;
    const char* text;
  };
  TreeLimits cells, leaves, words, level;
  cells.maxl = leaves.maxl = words.maxl = level.maxl = 10;
  cells.maxlev = leaves.maxlev = words.maxlev = 6;
  level.maxlev = 1;
  cells.ncellmx = 20;
  leaves.nleafmx = 5;
  words.rworkmx = 1000;
  for (const auto& c : {Case{cells, "exceed maximum cell number"}, Case{leaves, "exceed maximum leaf number"},
                        Case{words, "exceed rwork's maximum size"},
                        Case{level, "maximum tree level must lie between 2 and 21"}}) {
    EXPECT_EXIT(
        {
          Octree t;
          BUILD_TREE(s.n(), s.xyz.data(), corner, size, c.lim, t);
        },
        ::testing::ExitedWithCode(1), c.text);
  }
}
