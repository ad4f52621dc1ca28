// Independent references for the cluster-tree and partition tests: point sets,
// a Jacobi eigensolver in long double, and brute-force checks of the tree.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "aca/cluster_tree.hpp"
#include "meshgen.hpp"

namespace elastobem::test {

using Pts = std::vector<double>;  // 3 x n, column-major

inline Pts mesh_centroids(const meshgen::Mesh& m) {
  Pts p;
  for (int64_t e = 1; e <= m.nelem(); ++e) {
    auto c = meshgen::centroid(m, e);
    p.insert(p.end(), c.begin(), c.end());
  }
  return p;
}

// Points in an ellipsoidal cloud with semi-axes a, b, c, turned off the axes.
inline Pts random_cloud(int64_t n, double a, double b, double c, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  Pts p;
  for (int64_t i = 0; i < n; ++i) {
    double x = a * u(g), y = b * u(g), z = c * u(g);
    p.push_back(0.8 * x - 0.6 * y + 0.3);
    p.push_back(0.6 * x + 0.8 * y - 1.7);
    p.push_back(z + 2.0);
  }
  return p;
}

// Eigen-decomposition of a symmetric 3x3 matrix by cyclic Jacobi rotations.
// Returns the eigenvalues in w and the eigenvectors as columns of v.
inline void jacobi3(std::array<std::array<long double, 3>, 3> a, std::array<long double, 3>& w,
                    std::array<std::array<long double, 3>, 3>& v) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) v[i][j] = (i == j);
  for (int sweep = 0; sweep < 60; ++sweep) {
    long double off = std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]);
    if (off == 0) break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0) continue;
        long double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        long double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        long double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {  // A := A J
          long double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {  // A := J^T A
          long double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          long double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
  }
  for (int i = 0; i < 3; ++i) w[i] = a[i][i];
}

struct Axis {
  std::array<long double, 3> mean{}, v{};
  long double extent = 0;   // longest edge of the bounding box
  bool well_defined = false;  // clear of the thresholds of the axis rule
};

// Mean and split axis of a set of points (element numbers, 1-based): the
// principal axis when the largest eigenvalue of the scatter matrix stands
// clear of the next (relative gap above AXIS_GAP), else the longest edge of
// the bounding box (edges within 1e-8 tied, lowest axis first); signed so that
// the first component of largest magnitude (to 1e-6) is positive. Sets near
// either threshold are not well defined.
inline Axis reference_axis(const Pts& x, const std::vector<int64_t>& elems) {
  Axis ax;
  const long double n = elems.size();
  std::array<long double, 3> lo, hi;
  for (int i = 0; i < 3; ++i) lo[i] = hi[i] = x[3 * (elems[0] - 1) + i];
  for (int64_t e : elems)
    for (int i = 0; i < 3; ++i) {
      ax.mean[i] += x[3 * (e - 1) + i];
      lo[i] = std::min<long double>(lo[i], x[3 * (e - 1) + i]);
      hi[i] = std::max<long double>(hi[i], x[3 * (e - 1) + i]);
    }
  for (int i = 0; i < 3; ++i) ax.mean[i] /= n;
  std::array<std::array<long double, 3>, 3> c{};
  for (int64_t e : elems)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        c[i][j] += (x[3 * (e - 1) + i] - ax.mean[i]) * (x[3 * (e - 1) + j] - ax.mean[j]);
  std::array<long double, 3> w;
  std::array<std::array<long double, 3>, 3> v;
  jacobi3(c, w, v);
  int big = 0;
  for (int i = 1; i < 3; ++i)
    if (w[i] > w[big]) big = i;
  long double second = -1;
  for (int i = 0; i < 3; ++i)
    if (i != big) second = std::max(second, w[i]);
  const long double gap = w[big] > 0 ? (w[big] - second) / w[big] : 0;
  const std::array<long double, 3> edge = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  ax.extent = std::max({edge[0], edge[1], edge[2]});
  if (gap > 2 * AXIS_GAP) {
    ax.well_defined = true;
    for (int i = 0; i < 3; ++i) ax.v[i] = v[i][big];
  } else if (gap < AXIS_GAP / 2) {
    int k = 0;
    while (edge[k] < (1 - 1e-8L) * ax.extent) ++k;
    ax.well_defined = ax.extent > 0;
    for (int i = 0; i < 3; ++i) {
      const long double rel = (ax.extent - edge[i]) / ax.extent;
      if (rel > 0.5e-8L && rel < 2e-8L) ax.well_defined = false;
      ax.v[i] = i == k;
    }
  }
  long double vmax = std::max({std::fabs(ax.v[0]), std::fabs(ax.v[1]), std::fabs(ax.v[2])});
  int k = 0;
  while (k < 2 && std::fabs(ax.v[k]) < (1 - 1e-6L) * vmax) ++k;
  if (ax.v[k] < 0)
    for (auto& t : ax.v) t = -t;
  return ax;
}

inline long double projection(const Pts& x, int64_t e, const Axis& ax) {
  long double s = 0;
  for (int i = 0; i < 3; ++i) s += (x[3 * (e - 1) + i] - ax.mean[i]) * ax.v[i];
  return s;
}

inline std::vector<int64_t> cell_elems(const ClusterTree& t, int64_t c) {
  std::vector<int64_t> e;
  for (int64_t p = t.first(c); p < t.first(c) + t.count(c); ++p) e.push_back(t.elem_at(p));
  return e;
}

inline int64_t brute_level(const ClusterTree& t, int64_t c) {
  int64_t l = 0;
  while (c != 1) {
    c = t.parent(c);
    ++l;
  }
  return l;
}

// Every structural rule of the tree, checked by brute force.
inline void check_tree(const ClusterTree& t, const Pts& x, int64_t maxl, int64_t nlevmx) {
  const int64_t N = t.NELEM;
  ASSERT_EQ(int64_t(t.ELEM_ORDER.size()), N);
  std::vector<int64_t> perm = t.ELEM_ORDER;
  std::sort(perm.begin(), perm.end());
  for (int64_t i = 1; i <= N; ++i) ASSERT_EQ(perm[i - 1], i) << "ELEM_ORDER is not a permutation";

  const int64_t nc = t.ncell;
  for (auto* a : {&t.CELL_CODE, &t.CELL_FIRST, &t.CELL_COUNT, &t.CELL_PARENT})
    ASSERT_EQ(int64_t(a->size()), nc);
  ASSERT_EQ(int64_t(t.LEVEL_START.size()), nlevmx + 2);
  EXPECT_EQ(t.level_start(0), 1);
  EXPECT_EQ(t.level_start(1), 2);
  for (int64_t l = 0; l <= nlevmx; ++l) EXPECT_LE(t.level_start(l), t.level_start(l + 1));
  EXPECT_GT(t.level_start(t.nlev + 1), t.level_start(t.nlev)) << "deepest level is empty";
  for (int64_t l = t.nlev + 1; l <= nlevmx + 1; ++l) EXPECT_EQ(t.level_start(l), nc + 1);
  EXPECT_EQ(t.parent(1), 1);
  EXPECT_EQ(t.code(1), 0);
  EXPECT_EQ(t.count(1), N);
  EXPECT_EQ(t.first(1), 1);

  std::vector<int64_t> child_sum(nc + 1, 0), nchild(nc + 1, 0);
  std::set<int64_t> codes{0};
  for (int64_t c = 2; c <= nc; ++c) {
    const int64_t p = t.parent(c);
    ASSERT_LT(p, c);
    if (c >= 3) {
      EXPECT_LE(t.parent(c - 1), p) << "cells not grouped by parent";
    }
    const int64_t lev = brute_level(t, c);
    ASSERT_EQ(t.level_of(c), lev);
    ASSERT_GE(t.count(c), 1);
    const uint64_t code = uint64_t(t.code(c)), pc = uint64_t(t.code(p));
    if (t.sibling(c) != 0) {
      EXPECT_EQ(t.sibling(c), code % 2 == 1 ? c + 1 : c - 1) << "sibling by code parity";
    }
    if (code % 2 == 1) {
      EXPECT_EQ(code, 2 * pc + 1);
      EXPECT_EQ(t.first_child(p), c);
      EXPECT_EQ(t.first(c), t.first(p)) << "first child holds the front part";
    } else {
      EXPECT_EQ(code, 2 * pc + 2);
      EXPECT_EQ(t.second_child(p), c);
      EXPECT_EQ(t.first_child(p), c - 1) << "second child follows its sibling";
      EXPECT_EQ(t.first(c), t.first(p) + t.count(c - 1));
    }
    if (lev <= 62) {
      EXPECT_TRUE(codes.insert(t.code(c)).second) << "duplicate code";
    }
    child_sum[p] += t.count(c);
    ++nchild[p];
  }
  std::vector<int64_t> leaves;
  for (int64_t c = 1; c <= nc; ++c) {
    const int64_t lev = t.level_of(c);
    if (nchild[c] > 0) {
      EXPECT_EQ(child_sum[c], t.count(c)) << "children do not partition cell " << c;
      EXPECT_TRUE(lev <= 1 || t.count(c) > maxl) << "cell " << c << " should be a leaf";
      EXPECT_NE(t.first_child(c), 0) << "a split cell always has a first child";
    } else if (c > 1) {
      EXPECT_GE(lev, 2) << "levels 0 and 1 are always split";
      EXPECT_TRUE(t.count(c) <= maxl || lev == nlevmx) << "leaf " << c << " too large";
      EXPECT_TRUE(t.is_leaf(c));
      leaves.push_back(c);
    }
  }
  // Leaf table, at the positions of its documented layout.
  ASSERT_EQ(int64_t(t.iwork.size()), 3 * t.nleaf + 3 * N + 1);
  EXPECT_EQ(t.iwork[0], t.nleaf);
  ASSERT_EQ(int64_t(leaves.size()), t.nleaf);
  int64_t total = 0;
  std::vector<int> covered(N + 1, 0);
  for (int64_t k = 1; k <= t.nleaf; ++k) {
    const int64_t c = t.iwork[size_t(3 * k - 2)];
    EXPECT_EQ(c, leaves[k - 1]) << "leaves out of creation order";
    EXPECT_EQ(t.iwork[size_t(3 * k - 1)], total + 1);
    EXPECT_EQ(t.iwork[size_t(3 * k)], 1);  // assembled
    total += 9 * t.count(c) * t.count(c);
    for (int64_t p = t.first(c); p < t.first(c) + t.count(c); ++p) ++covered[p];
  }
  EXPECT_EQ(t.nrwork, total);
  for (int64_t p = 1; p <= N; ++p) ASSERT_EQ(covered[p], 1) << "position " << p << " not in one leaf";
  for (int64_t i = 3 * t.nleaf + 2; i <= 3 * t.nleaf + 3 * N + 1; ++i) ASSERT_EQ(t.iwork[size_t(i - 1)], 0);
  // Every split: the plane through the mean normal to the split axis, moved by
  // the band of CUT_BAND times the extent, separates the first child from the
  // second.
  for (int64_t c = 1; c <= nc; ++c) {
    if (nchild[c] == 0 || t.count(c) < 2) continue;
    std::vector<int64_t> all = cell_elems(t, c);
    Axis ax = reference_axis(x, all);
    if (!ax.well_defined) continue;
    long double radius = 0;
    for (int64_t e : all) radius = std::max(radius, std::fabs(projection(x, e, ax)));
    const long double tol = 1e-9L * radius, band = CUT_BAND * ax.extent;
    for (int64_t e : cell_elems(t, t.first_child(c)))
      ASSERT_LE(projection(x, e, ax), band + tol) << "cell " << c << " element " << e;
    if (t.second_child(c) != 0) {
      for (int64_t e : cell_elems(t, t.second_child(c))) {
        ASSERT_GE(projection(x, e, ax), band - tol) << "cell " << c << " element " << e;
      }
    }
  }
}

}  // namespace elastobem::test
