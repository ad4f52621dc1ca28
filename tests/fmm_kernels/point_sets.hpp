// Centroid sets for the octree and list tests.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fmm_kernels/octree.hpp"

namespace elastobem::testing {

struct PointSet {
  std::string name;
  std::vector<double> xyz;  // 3 x n
  int64_t n() const { return static_cast<int64_t>(xyz.size() / 3); }
};

inline PointSet random_points(int64_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  PointSet s{"random", {}};
  for (int64_t i = 0; i < 3 * n; ++i) s.xyz.push_back(u(rng));
  return s;
}

// A few tight clusters plus sparse background: deep, uneven trees.
inline PointSet clustered_points(int64_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  const double centres[3][3] = {{0.1, 0.1, 0.1}, {0.8, 0.3, 0.6}, {0.45, 0.9, 0.2}};
  const double widths[3] = {0.01, 0.04, 0.002};
  PointSet s{"clustered", {}};
  for (int64_t i = 0; i < n; ++i) {
    const int64_t k = i % 5;
    for (int a = 0; a < 3; ++a)
      s.xyz.push_back(k < 3 ? std::clamp(centres[k][a] + widths[k] * g(rng), 0.0, 1.0) : u(rng));
  }
  return s;
}

// Points in the plane z = 0.5, which is the mid-plane of the root and of the level-1 cells
// below it.
inline PointSet planar_points(int64_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  PointSet s{"planar", {}};
  for (int64_t i = 0; i < n; ++i) {
    s.xyz.push_back(u(rng));
    s.xyz.push_back(u(rng));
    s.xyz.push_back(0.5);
  }
  s.xyz[0] = 0.0;  // pin the extent so that the root cube is [0, 1.05]^3 in x
  s.xyz[1] = 0.0;
  s.xyz[3] = 1.0;
  s.xyz[4] = 1.0;
  return s;
}

// Random points with some of them repeated many times: those cells go down to maxlev.
inline PointSet duplicated_points(int64_t n, uint64_t seed) {
  PointSet s = random_points(n, seed);
  s.name = "duplicated";
  for (int64_t i = n / 2; i < n; ++i)
    for (int a = 0; a < 3; ++a) s.xyz[3 * i + a] = s.xyz[3 * (i % 3) + a];
  return s;
}

// Root cube over the points: lower corner at the minimum, edge 1.05 times the extent.
inline void root_cube(const PointSet& s, std::array<double, 3>& corner, double& size) {
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (int64_t i = 0; i < s.n(); ++i)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], s.xyz[3 * i + a]);
      hi[a] = std::max(hi[a], s.xyz[3 * i + a]);
    }
  double ext = 0;
  for (int a = 0; a < 3; ++a) {
    corner[a] = lo[a];
    ext = std::max(ext, hi[a] - lo[a]);
  }
  size = ext > 0 ? 1.05 * ext : 1.0;
}

inline Octree build(const PointSet& s, int64_t maxl, int64_t maxlev) {
  std::array<double, 3> corner;
  double size;
  root_cube(s, corner, size);
  TreeLimits lim;
  lim.maxl = maxl;
  lim.maxlev = maxlev;
  Octree tree;
  BUILD_TREE(s.n(), s.xyz.data(), corner, size, lim, tree);
  return tree;
}

}  // namespace elastobem::testing
