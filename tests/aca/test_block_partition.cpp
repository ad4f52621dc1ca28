#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "aca/block_partition.hpp"
#include "aca/cluster_tree.hpp"
#include "aca/hmatrix_setup.hpp"
#include "../fmm/near_model.hpp"
#include "mesh_fixture.hpp"
#include "meshgen.hpp"
#include "tree_oracles.hpp"

namespace elastobem {
namespace {

using test::Pts;

CellBall ball(double x, double y, double z, double r) { return CellBall{{x, y, z}, r}; }

TEST(BlockPartition, AdmissibilityTest) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double eta = ACA_ETA;
  struct Case {
    const char* name;
    CellBall row, col;
    bool admissible;
  } cases[] = {
      {"balls touch: no gap", ball(0, 0, 0, 1), ball(3, 0, 0, 2), false},
      {"small ball deep inside a large one", ball(0, 0, 0, 0.1), ball(0.5, 0, 0, 2), false},
      {"balls overlap", ball(0, 0, 0, 1), ball(1.5, 0, 0, 1), false},
      {"two single points", ball(0, 0, 0, 0), ball(0, 0, 1e-3, 0), true},
      {"two single points at one place", ball(1, 2, 3, 0), ball(1, 2, 3, 0), false},
      {"diameter just within eta gaps", ball(0, 0, 0, 0.5), ball(1 + 1.01 / eta, 0, 0, 0.5), true},
      {"diameter just beyond eta gaps", ball(0, 0, 0, 0.5), ball(0, 1 + 0.99 / eta, 0, 0.5), false},
      {"the smaller diameter decides", ball(0, 0, 0, 0.1), ball(0, 0, 3 + 0.21 / eta, 2.9), true},
      {"far apart", ball(-10, 0, 0, 1), ball(10, 0, 0, 1), true},
      {"equal centres", ball(0, 0, 0, 1), ball(0, 0, 0, 1), false},
      {"infinite distance", ball(0, 0, 0, 1), ball(inf, 0, 0, 1), true},
      {"NaN radius", ball(0, 0, 0, nan), ball(10, 0, 0, 1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ADMISSIBLE(c.row, c.col), c.admissible) << c.name;
    EXPECT_EQ(ADMISSIBLE(c.col, c.row), c.admissible) << c.name << " (swapped)";
  }
}

// Independent centre and radius, in long double, straight from the elements.
struct RefBall {
  long double c[3] = {0, 0, 0};
  long double r = 0;
};
RefBall ref_ball(const ClusterTree& t, const Pts& x, int64_t cell) {
  RefBall b;
  const auto el = test::cell_elems(t, cell);
  for (int64_t e : el)
    for (int i = 0; i < 3; ++i) b.c[i] += x[3 * (e - 1) + i];
  for (int i = 0; i < 3; ++i) b.c[i] /= el.size();
  for (int64_t e : el) {
    long double s = 0;
    for (int i = 0; i < 3; ++i) s += (x[3 * (e - 1) + i] - b.c[i]) * (x[3 * (e - 1) + i] - b.c[i]);
    b.r = std::max(b.r, std::sqrt(s));
  }
  return b;
}

// The admissibility margin: eta times the gap between the balls less the
// smaller diameter (admissible when positive or zero with a positive gap), or
// NaN when the balls touch or overlap.
long double ref_margin(const RefBall& a, const RefBall& b) {
  long double d2 = 0;
  for (int i = 0; i < 3; ++i) d2 += (a.c[i] - b.c[i]) * (a.c[i] - b.c[i]);
  const long double gap = std::sqrt(d2) - a.r - b.r;
  if (!(gap > 0)) return std::numeric_limits<long double>::quiet_NaN();
  return ACA_ETA * gap - std::min(2 * a.r, 2 * b.r);
}

// The block-pair list of the single-processor setup: every sibling pair of the
// tree, in both orders; together with the leaf blocks it must cover the matrix.
std::vector<std::pair<int64_t, int64_t>> sibling_pairs(const ClusterTree& t) {
  std::vector<std::pair<int64_t, int64_t>> pairs;
  for (int64_t v = 2; v <= t.ncell; ++v) {
    // The sibling by the parity rule of the codes; the tree tests check that it
    // is the parent's other child.
    const int64_t s = t.code(v) % 2 != 0 ? v + 1 : v - 1;
    if (s <= t.ncell && t.parent(s) == t.parent(v) && s != v) pairs.push_back({v, s});
  }
  return pairs;
}

struct Partition {
  ClusterTree tree;
  std::vector<BlockPair> blocks;
};

Partition partition_all(const Pts& x, int64_t maxl) {
  Partition P;
  BUILD_CLUSTER_TREE(int64_t(x.size() / 3), x, {.maxl = maxl}, P.tree);
  const auto balls = CELL_BALLS(P.tree, x);
  for (auto [r, c] : sibling_pairs(P.tree)) {
    const int64_t l = P.tree.level_of(r);
    BLOCK_PARTITION(r, c, l, l, P.tree, balls, maxl, P.blocks);
  }
  return P;
}

// Every (row, column) element pair in exactly one block; every low-rank block
// admissible and every dense block neither admissible nor refinable, all by
// independent computation.
void check_partition(const Partition& P, const Pts& x, int64_t maxl) {
  const ClusterTree& t = P.tree;
  const int64_t N = t.NELEM;
  std::vector<uint8_t> cover(size_t(N * N), 0);
  auto mark = [&](int64_t r, int64_t c) {
    for (int64_t i = t.first(r); i < t.first(r) + t.count(r); ++i)
      for (int64_t j = t.first(c); j < t.first(c) + t.count(c); ++j) ++cover[(i - 1) * N + (j - 1)];
  };
  for (int64_t k = 1; k <= t.nleaf; ++k) mark(t.leaf_table().cell(k), t.leaf_table().cell(k));
  for (const auto& b : P.blocks) {
    ASSERT_NE(b.ROW_CELL, b.COL_CELL);
    ASSERT_EQ(b.row_level, test::brute_level(t, b.ROW_CELL));
    ASSERT_EQ(b.col_level, test::brute_level(t, b.COL_CELL));
    EXPECT_EQ(b.KMAX, std::min(t.count(b.ROW_CELL), t.count(b.COL_CELL)));
    mark(b.ROW_CELL, b.COL_CELL);
    const RefBall rb = ref_ball(t, x, b.ROW_CELL), cb = ref_ball(t, x, b.COL_CELL);
    const long double margin = ref_margin(rb, cb);
    const bool borderline = std::fabs(margin) < 1e-9L * (1 + rb.r + cb.r);
    if (!borderline) {
      EXPECT_EQ(b.lowrank, margin >= 0)
          << "block " << b.ROW_CELL << " x " << b.COL_CELL << " margin " << double(margin);
    }
    if (!b.lowrank) {
      for (auto [c, l] : {std::pair{b.ROW_CELL, b.row_level}, std::pair{b.COL_CELL, b.col_level}})
        EXPECT_FALSE(t.count(c) > maxl && l != t.nlev) << "dense block with a refinable cell " << c;
    }
  }
  for (int64_t i = 0; i < N * N; ++i)
    ASSERT_EQ(cover[i], 1) << "element pair (" << i / N + 1 << ", " << i % N + 1 << ") covered "
                           << int(cover[i]) << " times";
}

TEST(BlockPartition, CoversEveryElementPairOnce) {
  meshgen::Mesh cube = meshgen::cube(1.0, 8);
  meshgen::translate(cube, {-5e3, 2e3, 1e4});
  Pts dup = test::random_cloud(400, 3.0, 1.0, 0.5, 4);
  for (int i = 0; i < 15; ++i) dup.insert(dup.end(), {0.25, -1.5, 2.1});  // one point, 15 times
  struct Case {
    const char* name;
    Pts x;
    int64_t maxl;
  } cases[] = {
      {"sphere", test::mesh_centroids(meshgen::sphere(1.0, 3)), 10},
      {"translated cube", test::mesh_centroids(cube), 6},
      {"plate", test::mesh_centroids(meshgen::plate(5.0, 1.0, 30, 6)), 4},
      {"cloud with a duplicated point", dup, 5},
      {"maxl 1", test::random_cloud(150, 2.0, 1.0, 1.0, 8), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Partition P = partition_all(c.x, c.maxl);
    check_partition(P, c.x, c.maxl);
    int64_t lowrank = 0, one_sided = 0;
    for (const auto& b : P.blocks) {
      lowrank += b.lowrank;
      one_sided += b.row_level != b.col_level;
    }
    EXPECT_GT(lowrank, 0);
    if (c.maxl > 1) {
      EXPECT_GT(one_sided, 0) << "no pair was refined on one side only";
    }
  }
}

TEST(BlockPartition, CellBallsMatchTheElements) {
  Pts x = test::random_cloud(300, 2.0, 1.0, 0.1, 13);
  ClusterTree t;
  BUILD_CLUSTER_TREE(300, x, {.maxl = 7}, t);
  const auto balls = CELL_BALLS(t, x);
  ASSERT_EQ(int64_t(balls.size()), t.ncell);
  for (int64_t c = 1; c <= t.ncell; ++c) {
    RefBall r = ref_ball(t, x, c);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(balls[c - 1].centre[i], double(r.c[i]), 1e-13);
    EXPECT_NEAR(balls[c - 1].radius, double(r.r), 1e-13);
  }
}

TEST(BlockPartition, SmallModelGivesDenseBlocksAtLevelOne) {
  // NELEM <= maxl: the level-1 cells are not refined although the tree cut them.
  Pts x = test::random_cloud(9, 1.0, 0.5, 0.5, 2);
  Partition P;
  BUILD_CLUSTER_TREE(9, x, {.maxl = 20}, P.tree);
  const auto balls = CELL_BALLS(P.tree, x);
  ASSERT_FALSE(ADMISSIBLE(balls[1], balls[2]));
  BLOCK_PARTITION(2, 3, 1, 1, P.tree, balls, 20, P.blocks);
  ASSERT_EQ(P.blocks.size(), 1u);
  EXPECT_EQ(P.blocks[0].ROW_CELL, 2);
  EXPECT_EQ(P.blocks[0].COL_CELL, 3);
  EXPECT_FALSE(P.blocks[0].lowrank);
  check_partition(partition_all(x, 20), x, 20);
}

// The tolerance factor of every admissible pair of cells, by row and column.
struct Factors {
  ClusterTree tree;
  std::vector<double> f;  // (r - 1) * ncell + (c - 1); 0 where not admissible
};
Factors pair_factors(const meshgen::Mesh& mesh, int64_t maxl) {
  const Model m = near_fixture::model_of(mesh, 1.0, 0.0);
  Factors F;
  BUILD_CLUSTER_TREE(m.NELEM, m.ELEM_CENTROID, {.maxl = maxl}, F.tree);
  const int64_t n = F.tree.ncell;
  const auto balls = CELL_BALLS(F.tree, m.ELEM_CENTROID, ELEM_EXTENTS(m));
  const auto areas = CELL_AREAS(F.tree, m);
  F.f.assign(size_t(n * n), 0.0);
  for (int64_t r = 1; r <= n; ++r)
    for (int64_t c = 1; c <= n; ++c)
      if (ADMISSIBLE(balls[r - 1], balls[c - 1]))
        F.f[size_t((r - 1) * n + c - 1)] =
            ACA_TOL_FACTOR(balls[r - 1], F.tree.count(r), areas[r - 1].min_area, balls[c - 1], areas[c - 1].area);
  return F;
}

// A sphere of radius 1 beside one of radius 10 (a gap of 1): the small
// sphere's cells against the large one's get factors far below 1 (their
// areas over the small cell's diameter times the distance), and the factors
// are the same in other units and at another place (the tree is).
TEST(BlockPartition, ToleranceFactorIsTheSameInAnyUnitsAndPlace) {
  meshgen::Mesh pair = meshgen::sphere(1.0, 2);
  meshgen::append(pair, meshgen::translated(meshgen::sphere(10.0, 2), {12.0, 0, 0}));
  const Factors base = pair_factors(pair, 10);
  double smallest = 1;
  for (double f : base.f)
    if (f > 0) smallest = std::min(smallest, f);
  EXPECT_LT(smallest, 0.02);
  for (const auto& [s, d] : {std::pair{1e-3, meshgen::Vec3{0, 0, 0}}, std::pair{1e3, meshgen::Vec3{0, 0, 0}},
                             std::pair{1.0, meshgen::Vec3{3e4, -2e4, 1e4}}, std::pair{1e-3, meshgen::Vec3{-70, 20, 90}}}) {
    SCOPED_TRACE(s);
    SCOPED_TRACE(d[0]);
    const Factors other = pair_factors(elastobem::test::scaled(pair, s, d), 10);
    ASSERT_EQ(other.tree.ELEM_ORDER, base.tree.ELEM_ORDER);
    ASSERT_EQ(other.tree.CELL_COUNT, base.tree.CELL_COUNT);
    ASSERT_EQ(other.f.size(), base.f.size());
    for (size_t q = 0; q < base.f.size(); ++q) {
      ASSERT_EQ(other.f[q] > 0, base.f[q] > 0) << "pair " << q;
      EXPECT_NEAR(other.f[q], base.f[q], 1e-9 * base.f[q]) << "pair " << q;
    }
  }
}

// On a uniform sphere every low-rank block of the partition keeps the plain
// tolerance (measured from 5,120 to 81,920 elements with leaves of 30 to 100).
TEST(BlockPartition, ToleranceFactorIsOneOnAUniformSphere) {
  const Model m = near_fixture::model_of(meshgen::sphere(1.0, 4), 1.0, 0.0);
  const int64_t maxl = 50;
  ClusterTree t;
  BUILD_CLUSTER_TREE(m.NELEM, m.ELEM_CENTROID, {.maxl = maxl}, t);
  const auto balls = CELL_BALLS(t, m.ELEM_CENTROID, ELEM_EXTENTS(m));
  const auto areas = CELL_AREAS(t, m);
  std::vector<BlockPair> blocks;
  // The work lists of every processor count.
  for (int64_t L = 0; L <= 2; ++L)
    for (const auto& [r, c] : BUILD_BLOCK_LIST(t, L))
      BLOCK_PARTITION(r, c, t.level_of(r), t.level_of(c), t, balls, maxl, blocks);
  int64_t lowrank = 0;
  for (const BlockPair& b : blocks) {
    if (!b.lowrank) continue;
    ++lowrank;
    EXPECT_EQ(ACA_TOL_FACTOR(balls[b.ROW_CELL - 1], t.count(b.ROW_CELL), areas[b.ROW_CELL - 1].min_area,
                             balls[b.COL_CELL - 1], areas[b.COL_CELL - 1].area),
              1.0)
        << b.ROW_CELL << " x " << b.COL_CELL;
  }
  EXPECT_GT(lowrank, 100);
}

TEST(BlockPartition, RecursionOrderFollowsTheChildren) {
  // Two lines of points, close enough that the top pair fails the test: the
  // blocks appear child pair by child pair, row children outer.
  Pts x;
  for (int i = 0; i < 16; ++i) x.insert(x.end(), {double(i), 0.0, 0.0});
  for (int i = 0; i < 16; ++i) x.insert(x.end(), {double(i), 1.0, 0.0});
  Partition P = partition_all(x, 2);
  check_partition(P, x, 2);
  const auto balls = CELL_BALLS(P.tree, x);
  const ClusterTree& t = P.tree;
  // Take the first pair of split cells that fails the test, and check that its
  // blocks' row cells descend from its first child before its second.
  for (auto [r, c] : sibling_pairs(t)) {
    const int64_t l = t.level_of(r);
    if (ADMISSIBLE(balls[r - 1], balls[c - 1]) || !SPLITTABLE(t, r, l, 2) || !SPLITTABLE(t, c, l, 2))
      continue;
    std::vector<BlockPair> blocks;
    BLOCK_PARTITION(r, c, l, l, t, balls, 2, blocks);
    auto under = [&](int64_t cell, int64_t anc) {
      while (cell != anc && cell != 1) cell = t.parent(cell);
      return cell == anc;
    };
    const int64_t r1 = t.first_child(r), r2 = t.second_child(r);
    const int64_t c1 = t.first_child(c), c2 = t.second_child(c);
    if (r2 == 0 || c2 == 0) continue;
    size_t k = 0;
    const int64_t want[4][2] = {{r1, c1}, {r1, c2}, {r2, c1}, {r2, c2}};
    for (const auto& w : want)
      while (k < blocks.size() && under(blocks[k].ROW_CELL, w[0]) && under(blocks[k].COL_CELL, w[1])) ++k;
    EXPECT_EQ(k, blocks.size()) << "blocks of pair " << r << " x " << c << " out of order";
    return;
  }
  FAIL() << "no refined pair found";
}

}  // namespace
}  // namespace elastobem
