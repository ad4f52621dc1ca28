// Point sets shared by the benchmarks.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace elastobem::bench {

// Centroids spread over a sphere surface, as a boundary mesh would place them.
inline std::vector<double> sphere_centroids(int64_t n) {
  std::mt19937_64 rng(2024);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> x(static_cast<size_t>(3 * n));
  for (int64_t i = 0; i < n; ++i) {
    double v[3] = {g(rng), g(rng), g(rng)};
    const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int a = 0; a < 3; ++a) x[3 * i + a] = v[a] / r;
  }
  return x;
}

}  // namespace elastobem::bench
