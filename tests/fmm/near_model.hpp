// Models for the near-field tests: the arrays the model reader would build from a
// generated mesh (centroids, unit normals from the vertex order, the root cube).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "elastobem/model.hpp"
#include "meshgen.hpp"

namespace near_fixture {

inline elastobem::Model model_of(const meshgen::Mesh& mesh, double alpha, double beta) {
  elastobem::Model m;
  m.NELEM = mesh.nelem();
  m.NNODE = mesh.nnode();
  m.ALPHA = alpha;
  m.BETA = beta;
  for (const auto& p : mesh.nodes) m.NODE_COORD.insert(m.NODE_COORD.end(), p.begin(), p.end());
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const auto& e : mesh.elems) {
    m.ELEM_NODES.insert(m.ELEM_NODES.end(), e.begin(), e.end());
    const auto& a = mesh.nodes[e[0] - 1];
    const auto& b = mesh.nodes[e[1] - 1];
    const auto& c = mesh.nodes[e[2] - 1];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; ++k) {
      const double x = (a[k] + b[k] + c[k]) / 3.0;
      m.ELEM_CENTROID.push_back(x);
      m.ELEM_NORMAL.push_back(n[k] / len);
      lo[k] = std::min(lo[k], x);
      hi[k] = std::max(hi[k], x);
    }
  }
  m.ROOT_SIZE = 1.05 * std::max(hi[0] - lo[0], std::max(hi[1] - lo[1], hi[2] - lo[2]));
  for (int k = 0; k < 3; ++k) m.ROOT_CORNER[k] = (lo[k] + hi[k] - m.ROOT_SIZE) / 2.0;
  m.BC_TYPE.assign(3 * m.NELEM, 2);
  m.BC_VALUE.assign(3 * m.NELEM, 0.0);
  m.SOLUTION.assign(3 * m.NELEM, 0.0);
  return m;
}

// Mixed boundary conditions: random types 1/2 and values in [-1, 1].
inline void random_bc(elastobem::Model& m, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> val(-1.0, 1.0);
  for (int64_t i = 0; i < 3 * m.NELEM; ++i) {
    m.BC_TYPE[i] = 1 + static_cast<int64_t>(gen() % 2);
    m.BC_VALUE[i] = val(gen);
  }
}

// The exchange of the right-hand-side pass: 1 <-> 2.
inline void swap_types(elastobem::Model& m) {
  for (auto& t : m.BC_TYPE) t = 2 - t / 2;
}

}  // namespace near_fixture
