#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "elastobem/records.hpp"
#include "fmm/preconditioner.hpp"

namespace elastobem {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double SLACK = 12345.0;
constexpr int64_t PIVOT_SENTINEL = -99;

// A small tree's leaf table in the octree layout: cells 1 and 2 are inner cells,
// cells 3..6 leaves of 2, 1, 4 and 3 elements (tree positions 1-2, 3, 4-7, 8-10),
// entered in the table in the order 5, 3, 6, 4 so that table order, cell order and
// tree order all differ. Each leaf reserves 3n(3n+1) words of rwork.
struct LeafFixture {
  int64_t NELEM = 10;
  std::vector<int64_t> CELL_FIRST{1, 1, 1, 3, 4, 8};
  std::vector<int64_t> CELL_COUNT{10, 10, 2, 1, 4, 3};
  std::vector<int64_t> table_cells{5, 3, 6, 4};
  std::vector<int64_t> iwork;
  std::vector<double> rwork;
  std::vector<std::vector<double>> blocks;  // the assembled blocks, per table entry

  int64_t nleaf() const { return static_cast<int64_t>(table_cells.size()); }
  int64_t N() const { return 3 * NELEM; }
  int64_t cell(int64_t k) const { return table_cells[k - 1]; }
  int64_t first(int64_t k) const { return CELL_FIRST[cell(k) - 1]; }
  int64_t order(int64_t k) const { return 3 * CELL_COUNT[cell(k) - 1]; }
  int64_t offset(int64_t k) const { return iwork[3 * k - 1]; }
  int64_t state(int64_t k) const { return iwork[3 * k]; }
  const int64_t* pivots(int64_t k) const { return &iwork[3 * nleaf() + 3 * first(k) - 2]; }
  const double* lu(int64_t k) const { return &rwork[offset(k) - 1]; }

  explicit LeafFixture(uint64_t seed = 7) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    iwork.assign(3 * (nleaf() + NELEM) + 2, PIVOT_SENTINEL);
    iwork[0] = nleaf();
    int64_t q = 1;
    for (int64_t k = 1; k <= nleaf(); ++k) {
      const int64_t m = order(k);
      iwork[3 * k - 2] = cell(k);
      iwork[3 * k - 1] = q;
      iwork[3 * k] = 1;
      rwork.resize(q - 1 + m * (m + 1), SLACK);
      // Random entries need row interchanges; a shifted diagonal keeps them well
      // conditioned without making them diagonally dominant.
      std::vector<double> a(m * m);
      for (int64_t j = 0; j < m; ++j)
        for (int64_t i = 0; i < m; ++i) a[i + m * j] = u(gen) + (i == j ? 1.5 : 0.0);
      std::copy(a.begin(), a.end(), rwork.begin() + (q - 1));
      blocks.push_back(a);
      q += m * (m + 1);
    }
  }

  std::vector<double> random_vector(uint64_t seed) const {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::vector<double> v(N());
    for (double& e : v) e = u(gen);
    return v;
  }

  void apply(const std::vector<double>& x, std::vector<double>& z) {
    LEAF_PRECOND(N(), x, z, rwork, iwork, CELL_FIRST, CELL_COUNT);
  }
};

// Checks block_k * z_k = x_k for every leaf with the assembled blocks.
void expect_block_solution(const LeafFixture& t, const std::vector<double>& x, const std::vector<double>& z) {
  for (int64_t k = 1; k <= t.nleaf(); ++k) {
    const int64_t m = t.order(k), s = 3 * (t.first(k) - 1);
    const std::vector<double>& a = t.blocks[k - 1];
    for (int64_t i = 0; i < m; ++i) {
      double r = -x[s + i], scale = std::abs(x[s + i]);
      for (int64_t j = 0; j < m; ++j) {
        r += a[i + m * j] * z[s + j];
        scale += std::abs(a[i + m * j] * z[s + j]);
      }
      EXPECT_LE(std::abs(r), 1e-14 * scale) << "leaf " << k << " row " << i;
    }
  }
}

// Rebuilds P*L*U from the factors and pivots held for leaf k.
std::vector<double> rebuild(const LeafFixture& t, int64_t k) {
  const int64_t m = t.order(k);
  const double* lu = t.lu(k);
  const int64_t* piv = t.pivots(k);
  std::vector<double> a(m * m, 0.0);
  for (int64_t j = 0; j < m; ++j)
    for (int64_t i = 0; i < m; ++i)
      for (int64_t l = 0; l <= std::min(i, j); ++l) {
        const double lil = l == i ? 1.0 : lu[i + m * l];
        a[i + m * j] += lil * lu[l + m * j];
      }
  for (int64_t i = m - 1; i >= 0; --i) {
    const int64_t p = piv[i] - 1;
    EXPECT_GE(p, i);
    EXPECT_LT(p, m);
    if (p != i)
      for (int64_t j = 0; j < m; ++j) std::swap(a[i + m * j], a[p + m * j]);
  }
  return a;
}

TEST(LeafPrecond, FirstApplicationFactorsEveryLeafAndSolvesBlockByBlock) {
  LeafFixture t;
  const std::vector<double> x = t.random_vector(11);
  std::vector<double> z(t.N(), NaN);
  t.apply(x, z);

  expect_block_solution(t, x, z);
  for (int64_t k = 1; k <= t.nleaf(); ++k) {
    SCOPED_TRACE("leaf " + std::to_string(k));
    EXPECT_EQ(t.state(k), 2);
    // The factors stay in place and the pivots sit at the leaf's tree positions.
    const std::vector<double> a = rebuild(t, k), &orig = t.blocks[k - 1];
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], orig[i], 1e-14 * 4);
    const int64_t m = t.order(k);
    for (int64_t w = m * m; w < m * (m + 1); ++w) EXPECT_EQ(t.lu(k)[w], SLACK);
  }
  // Every pivot word of the tree positions is written; the last word is not.
  for (int64_t pos = 3 * t.nleaf() + 2; pos <= 3 * (t.nleaf() + t.NELEM) + 1; ++pos)
    EXPECT_NE(t.iwork[pos - 1], PIVOT_SENTINEL) << pos;
  EXPECT_EQ(t.iwork.back(), PIVOT_SENTINEL);
}

TEST(LeafPrecond, LaterApplicationsReuseTheFactors) {
  LeafFixture t;
  const std::vector<double> x = t.random_vector(11);
  std::vector<double> z1(t.N(), NaN), z2(t.N(), NaN);
  t.apply(x, z1);
  const std::vector<double> factors = t.rwork;
  const std::vector<int64_t> table = t.iwork;

  // Same operand: the same result, and the factors are neither refactored nor moved.
  t.apply(x, z2);
  EXPECT_EQ(z2, z1);
  EXPECT_EQ(t.rwork, factors);
  EXPECT_EQ(t.iwork, table);

  // A new operand is solved with the stored factors.
  const std::vector<double> y = t.random_vector(12);
  t.apply(y, z2);
  expect_block_solution(t, y, z2);
  EXPECT_EQ(t.rwork, factors);

  // x = 0 gives z = 0.
  std::fill(z2.begin(), z2.end(), NaN);
  t.apply(std::vector<double>(t.N(), 0.0), z2);
  for (double v : z2) EXPECT_EQ(v, 0.0);
}

// The operator is block diagonal: an operand confined to one leaf gives a result
// confined to the same leaf.
TEST(LeafPrecond, LeavesDoNotMix) {
  LeafFixture t;
  std::vector<double> z(t.N(), NaN);
  t.apply(t.random_vector(3), z);  // factor once
  for (int64_t k = 1; k <= t.nleaf(); ++k) {
    const int64_t s = 3 * (t.first(k) - 1), m = t.order(k);
    std::vector<double> x(t.N(), 0.0);
    x[s] = 1.0;
    t.apply(x, z);
    for (int64_t i = 0; i < t.N(); ++i)
      if (i < s || i >= s + m) {
        EXPECT_EQ(z[i], 0.0) << "leaf " << k << " entry " << i;
      }
    expect_block_solution(t, x, z);
  }
}

// Runs the preconditioner in a child process with the console sent to a file, and
// returns what it wrote there.
std::string console_of_failed_run(LeafFixture& t, const std::string& tag) {
  const std::string path = ::testing::TempDir() + "leaf_precond_" + tag + ".out";
  std::remove(path.c_str());
  std::vector<double> x = t.random_vector(5), z(t.N(), NaN);
  EXPECT_EXIT(
      {
        attach_unit(CONSOLE, std::fopen(path.c_str(), "w"));
        t.apply(x, z);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "");
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LeafPrecondDeathTest, SingularBlockStopsWithTheIndexOfTheZeroPivot) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LeafFixture t;
  // Leaf 3 (cell 6, 4 elements): column 5 zero, so U(5,5) = 0 after elimination.
  const int64_t m = t.order(3);
  for (int64_t i = 0; i < m; ++i) t.rwork[t.offset(3) - 1 + i + m * 4] = 0.0;
  EXPECT_EQ(console_of_failed_run(t, "dgetrf"), "  DGETRF error, icon =" + std::string(21, ' ') + "5\n");
}

}  // namespace
}  // namespace elastobem
