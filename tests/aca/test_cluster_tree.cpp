#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numeric>
#include <optional>
#include <string>

#include "aca/block_partition.hpp"
#include "aca/cluster_tree.hpp"
#include "elastobem/records.hpp"
#include "run_binary.hpp"
#include "tree_oracles.hpp"

namespace elastobem {
namespace {

using test::check_tree;
using test::Pts;

constexpr int64_t kBig = std::numeric_limits<int64_t>::max() / 4;

ClusterTree build(const Pts& x, int64_t maxl, int64_t ncellmx = kBig, int64_t nleafmx = kBig,
                  int64_t rworkmx = kBig) {
  ClusterTree t;
  BUILD_CLUSTER_TREE(int64_t(x.size() / 3), x, {maxl, NLEVMX, ncellmx, nleafmx, rworkmx}, t);
  return t;
}

TEST(ClusterTree, StructureAndCutsOnMeshesAndClouds) {
  struct Case {
    const char* name;
    Pts x;
    int64_t maxl;
  };
  meshgen::Mesh cube = meshgen::cube(2.0, 6);
  meshgen::translate(cube, {1e4, -3e3, 7.0});  // far from the origin
  const std::vector<Case> cases = {
      {"sphere, maxl 8", test::mesh_centroids(meshgen::sphere(1.0, 3)), 8},
      {"sphere, maxl 1", test::mesh_centroids(meshgen::sphere(1.0, 2)), 1},
      {"translated cube", test::mesh_centroids(cube), 5},
      {"plate", test::mesh_centroids(meshgen::plate(4.0, 1.0, 20, 5)), 6},
      {"anisotropic cloud", test::random_cloud(2000, 5.0, 2.0, 0.5, 7), 12},
      {"small cloud, maxl above NELEM", test::random_cloud(9, 1.0, 0.7, 0.2, 3), 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterTree t = build(c.x, c.maxl);
    check_tree(t, c.x, c.maxl, NLEVMX);
    EXPECT_LE(t.nlev, NLEVMX);
  }
}

// Icospheres are isotropic: their scatter matrices have equal eigenvalues up
// to rounding, so a split axis taken from the eigenvector alone would hang on
// the last bits (of the machine, or of the coordinates). A model moved far
// from the origin must give the same tree and the same blocks.
TEST(ClusterTree, SymmetricMeshesGiveTheSameTreeAfterATranslation) {
  struct Case {
    const char* name;
    meshgen::Mesh mesh;
    int64_t maxl;
  };
  const std::vector<Case> cases = {
      {"icosphere", meshgen::sphere(1.0, 3), 10},
      {"two concentric spheres", meshgen::hollow_sphere(1.0, 2.0, 3), 30},
      {"cube", meshgen::cube(1.0, 8), 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    meshgen::Mesh moved = c.mesh;
    meshgen::translate(moved, {2e4, 0, 0});
    const Pts x = test::mesh_centroids(c.mesh), y = test::mesh_centroids(moved);
    const ClusterTree a = build(x, c.maxl), b = build(y, c.maxl);
    check_tree(a, x, c.maxl, NLEVMX);
    EXPECT_EQ(a.ELEM_ORDER, b.ELEM_ORDER);
    EXPECT_EQ(a.CELL_COUNT, b.CELL_COUNT);
    EXPECT_EQ(a.CELL_CODE, b.CELL_CODE);
    // And the same blocks: the partition of every sibling pair.
    const auto ba = CELL_BALLS(a, x), bb = CELL_BALLS(b, y);
    std::vector<BlockPair> pa, pb;
    for (int64_t v = 2; v <= a.ncell; ++v) {
      if (a.sibling(v) == 0) continue;
      BLOCK_PARTITION(v, a.sibling(v), a.level_of(v), a.level_of(v), a, ba, c.maxl, pa);
      BLOCK_PARTITION(v, b.sibling(v), b.level_of(v), b.level_of(v), b, bb, c.maxl, pb);
    }
    ASSERT_EQ(pa.size(), pb.size());
    int64_t lowrank = 0;
    for (size_t q = 0; q < pa.size(); ++q) {
      ASSERT_EQ(pa[q].ROW_CELL, pb[q].ROW_CELL);
      ASSERT_EQ(pa[q].COL_CELL, pb[q].COL_CELL);
      ASSERT_EQ(pa[q].lowrank, pb[q].lowrank);
      lowrank += pa[q].lowrank;
    }
    EXPECT_GT(lowrank, 0);
  }
}

TEST(ClusterTree, SmallModelsAreCutDownToLevelTwo) {
  // One element: root and cell 2 are cut anyway, cell 3 is the only leaf.
  {
    Pts x = {0.3, -1.0, 2.0};
    ClusterTree t = build(x, 1);
    check_tree(t, x, 1, NLEVMX);
    EXPECT_EQ(t.ncell, 3);
    EXPECT_EQ(t.nleaf, 1);
    EXPECT_EQ(t.nlev, 2);
    EXPECT_EQ(t.CELL_CODE, (std::vector<int64_t>{0, 1, 3}));
    EXPECT_EQ(t.leaf_table().cell(1), 3);
    EXPECT_EQ(t.nrwork, 9);
  }
  // NELEM <= maxl but above 3: levels 0 and 1 cut, every level-2 cell a leaf.
  {
    Pts x = test::random_cloud(7, 3.0, 1.0, 0.3, 11);
    ClusterTree t = build(x, 50);
    check_tree(t, x, 50, NLEVMX);
    EXPECT_EQ(t.nlev, 2);
    EXPECT_EQ(t.nleaf, t.level_start(3) - t.level_start(2));
    EXPECT_EQ(t.ncell, 3 + t.nleaf);
  }
}

TEST(ClusterTree, EqualCentroidsChainToTheDeepestLevel) {
  // Every projection is zero or rounding noise of one sign, so each cut keeps
  // the whole cell as its first child, down to level 100. Some of these values
  // have a rounded mean below the centroid, which puts every projection above
  // zero: the cut must still give a first child.
  int64_t mean_below = 0;
  for (double v : {0.1, 0.3, 1.0 / 3.0, 0.7, 1e5 + 0.1, -2.9, 5.0}) {
    for (int64_t n : {3, 5, 7, 11}) {
      SCOPED_TRACE(testing::Message() << "value " << v << " count " << n);
      Pts x;
      for (int64_t i = 0; i < n; ++i) x.insert(x.end(), {v, v, v});
      double s = 0;
      for (int64_t i = 0; i < n; ++i) s += v;
      if (s / double(n) < v) ++mean_below;
      ClusterTree t = build(x, 2);
      check_tree(t, x, 2, NLEVMX);
      ASSERT_EQ(t.ncell, NLEVMX + 1);
      EXPECT_EQ(t.nlev, NLEVMX);
      EXPECT_EQ(t.nleaf, 1);
      EXPECT_EQ(t.leaf_table().cell(1), NLEVMX + 1);
      EXPECT_EQ(t.count(NLEVMX + 1), n);
      EXPECT_EQ(t.nrwork, 9 * n * n);
      for (int64_t c = 2; c <= t.ncell; ++c) {
        EXPECT_EQ(t.parent(c), c - 1);
        EXPECT_EQ(t.code(c) % 2 != 0, true) << "cell " << c << " is not a first child";
        if (c <= 63) {
          EXPECT_EQ(t.code(c), (int64_t(1) << (c - 1)) - 1);
        }
      }
      std::vector<int64_t> order(static_cast<size_t>(n));
      std::iota(order.begin(), order.end(), 1);
      EXPECT_EQ(t.ELEM_ORDER, order);
    }
  }
  EXPECT_GT(mean_below, 0) << "no case exercises an empty first side";
}

TEST(ClusterTree, CollinearCellsAreIntervalsOfTheLine) {
  std::mt19937_64 g(5);
  std::uniform_real_distribution<double> u(-3, 4);
  const int64_t n = 300;
  std::vector<double> s(n);
  Pts x;
  for (int64_t i = 0; i < n; ++i) {
    s[i] = u(g);
    x.insert(x.end(), {1.0 + s[i], -2.0 + 2.0 * s[i], 0.5 - 0.5 * s[i]});
  }
  ClusterTree t = build(x, 4);
  check_tree(t, x, 4, NLEVMX);
  std::vector<int64_t> rank(n);  // element -> rank along the line
  std::vector<int64_t> by_s(n);
  std::iota(by_s.begin(), by_s.end(), 0);
  std::sort(by_s.begin(), by_s.end(), [&](int64_t a, int64_t b) { return s[a] < s[b]; });
  for (int64_t r = 0; r < n; ++r) rank[by_s[r]] = r;
  for (int64_t c = 1; c <= t.ncell; ++c) {
    int64_t lo = n, hi = -1;
    for (int64_t e : test::cell_elems(t, c)) {
      lo = std::min(lo, rank[e - 1]);
      hi = std::max(hi, rank[e - 1]);
    }
    EXPECT_EQ(hi - lo + 1, t.count(c)) << "cell " << c << " is not an interval of the line";
  }
}

TEST(ClusterTree, MaxlZeroCutsEverySingleElementDownToTheDeepestLevel) {
  Pts x = {0, 0, 0, 1, 0.2, 0, 3, -0.1, 0.4};
  ClusterTree t = build(x, 0);
  check_tree(t, x, 0, NLEVMX);
  EXPECT_EQ(t.nlev, NLEVMX);
  EXPECT_EQ(t.nleaf, 3);
  for (int64_t k = 1; k <= 3; ++k) {
    EXPECT_EQ(t.count(t.leaf_table().cell(k)), 1);
    EXPECT_EQ(t.level_of(t.leaf_table().cell(k)), NLEVMX);
  }
  EXPECT_EQ(t.nrwork, 27);
}

TEST(ClusterTree, ShallowDeepestLevelMakesLargeLeaves) {
  Pts x = test::random_cloud(200, 2.0, 1.0, 0.5, 17);
  ClusterTree t;
  BUILD_CLUSTER_TREE(200, x, {.maxl = 1, .nlevmx = 4}, t);
  check_tree(t, x, 1, 4);
  EXPECT_EQ(t.nlev, 4);
  EXPECT_EQ(t.nleaf, 16);  // every cut of 200 scattered points leaves both sides full
  for (int64_t k = 1; k <= t.nleaf; ++k) EXPECT_EQ(t.level_of(t.leaf_table().cell(k)), 4);
}

TEST(ClusterTree, PrincipalColumnChoice) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double wr[3];
    int64_t col;
  } cases[] = {
      {{1, 1, 1}, 1}, {{1, 2, 2}, 2}, {{3, 1, 2}, 1}, {{1, 1, 2}, 3}, {{2, 1, 2}, 1},
      {{0, 5, 1}, 2}, {{nan, 1, 2}, 3}, {{1, nan, 0}, 3}, {{2, 1, nan}, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(PRINCIPAL_COLUMN(c.wr), c.col) << c.wr[0] << c.wr[1] << c.wr[2];
}

TEST(ClusterTree, SplitClusterKeepsTheFirstPartInOrder) {
  // Five points on the x axis at -1, 0, 1 (and 2, -2): mean 0, axis x; the
  // element exactly on the plane belongs to the first part.
  Pts x = {-1, 0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, -2, 0, 0};
  std::vector<int64_t> list = {3, 2, 4, 1, 5};
  int64_t split = -7;
  SPLIT_CLUSTER(x, list, 5, split);
  EXPECT_EQ(split, 4);
  EXPECT_EQ(std::vector<int64_t>(list.begin(), list.begin() + 3), (std::vector<int64_t>{2, 1, 5}));
  EXPECT_EQ(std::set<int64_t>(list.begin() + 3, list.end()), (std::set<int64_t>{3, 4}));

  // Count below one: nothing changes.
  std::vector<int64_t> one = {1};
  split = -7;
  SPLIT_CLUSTER(x, one, 0, split);
  EXPECT_EQ(split, -7);

  // Equal centroids whose rounded mean lies below them: all in the first part.
  double v = 0;
  for (double cand : {0.1, 0.3, 0.7, 1e5 + 0.1, 5.0, 0.6, 0.9})
    if ((cand + cand + cand) / 3.0 < cand) v = cand;
  ASSERT_NE(v, 0.0);
  Pts same = {v, v, v, v, v, v, v, v, v};
  std::vector<int64_t> l3 = {2, 3, 1};
  SPLIT_CLUSTER(same, l3, 3, split);
  EXPECT_EQ(split, 4);
  EXPECT_EQ(l3, (std::vector<int64_t>{2, 3, 1}));
}

TEST(ClusterTree, SplitClusterMatchesTheTreeCut) {
  Pts x = test::random_cloud(400, 3.0, 1.5, 0.4, 21);
  ClusterTree t = build(x, 10);
  // The root's cut, repeated on a list in input order, gives the same children.
  std::vector<int64_t> list(400);
  std::iota(list.begin(), list.end(), 1);
  int64_t split = 0;
  SPLIT_CLUSTER(x, list, 400, split);
  const int64_t c1 = t.first_child(1), c2 = t.second_child(1);
  EXPECT_EQ(split, t.count(c1) + 1);
  EXPECT_EQ(std::set<int64_t>(list.begin(), list.begin() + (split - 1)),
            std::set<int64_t>(t.ELEM_ORDER.begin(), t.ELEM_ORDER.begin() + t.count(c1)));
  EXPECT_EQ(t.count(c1) + t.count(c2), 400);
}

// Runs the builder in a death-test child with the console and the log on files.
struct Captured {
  std::string console, log;
};

// The child of a threadsafe death test runs in a fresh process; it finds the
// parent's folder through the environment.
class ClusterTreeDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!std::getenv("ELASTOBEM_TEST_CAPTURE_DIR")) {
      dir.emplace();
      setenv("ELASTOBEM_TEST_CAPTURE_DIR", dir->path().c_str(), 1);
    }
  }
  void TearDown() override {
    if (dir) unsetenv("ELASTOBEM_TEST_CAPTURE_DIR");
  }
  std::optional<test::TempDir> dir;  // made by the parent only
  static std::string path(const char* n) {
    return (std::filesystem::path(std::getenv("ELASTOBEM_TEST_CAPTURE_DIR")) / n).string();
  }
  void run(const Pts& x, int64_t maxl, int64_t ncellmx, int64_t nleafmx, int64_t rworkmx) {
    attach_unit(CONSOLE, std::fopen(path("console").c_str(), "w"));
    attach_unit(LOG, std::fopen(path("log").c_str(), "w"));
    build(x, maxl, ncellmx, nleafmx, rworkmx);
    std::exit(0);
  }
  Captured captured() { return {test::read_file(path("console")), test::read_file(path("log"))}; }
};

TEST_F(ClusterTreeDeathTest, CapacitiesStopJustPastTheirLimits) {
  Pts x = test::random_cloud(300, 2.0, 1.0, 0.5, 9);
  ClusterTree t = build(x, 6);
  // The limits exactly met build the same tree without a message.
  ClusterTree exact = build(x, 6, t.ncell, t.nleaf, t.nrwork);
  EXPECT_EQ(exact.ELEM_ORDER, t.ELEM_ORDER);
  EXPECT_EQ(exact.iwork, t.iwork);

  // A capacity says what the whole tree needs, on standard error too.
  const auto needs = [&](const char* what, int64_t ncellmx, int64_t nleafmx) {
    return std::string(what) + ": this tree needs " + std::to_string(t.ncell) + " cells and " +
           std::to_string(t.nleaf) + " leaves; input.fmm gives ncellmx " + std::to_string(ncellmx) +
           " and nleafmx " + std::to_string(nleafmx);
  };
  struct Case {
    int64_t ncellmx, nleafmx, rworkmx;
    std::string record, err;
  } cases[] = {
      {t.ncell - 1, t.nleaf, t.nrwork, "  " + needs("ncellmx error", t.ncell - 1, t.nleaf) + "\n",
       needs("ncellmx error", t.ncell - 1, t.nleaf)},
      {3, 1, t.nrwork, "  " + needs("ncellmx error", 3, 1) + "\n", needs("ncellmx error", 3, 1)},
      {t.ncell, t.nleaf - 1, t.nrwork, "  " + needs("nleafmx error", t.ncell, t.nleaf - 1) + "\n",
       needs("nleafmx error", t.ncell, t.nleaf - 1)},
      {t.ncell, t.nleaf, t.nrwork - 1, " exceed rwork's maximum size\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EXIT(run(x, 6, c.ncellmx, c.nleafmx, c.rworkmx), ::testing::ExitedWithCode(1),
                "^" + c.err + (c.err.empty() ? "$" : "\n$"));
    Captured out = captured();
    EXPECT_EQ(out.console, c.record);
    EXPECT_EQ(out.log, c.record);
  }
}

}  // namespace
}  // namespace elastobem
