// Small models for the entry and block tests and the benchmark: curved
// triangulated patches, optionally two of them far apart.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "elastobem/model.hpp"

namespace elastobem::testing_patch {

// Appends the (nx+1) x (ny+1) nodes point(i, j) (three coordinates each) of a
// grid, as 2 nx ny triangles.
template <class Point>
void add_grid(Model& m, int64_t nx, int64_t ny, Point&& point) {
  const int64_t base = m.NNODE;
  for (int64_t j = 0; j <= ny; ++j)
    for (int64_t i = 0; i <= nx; ++i) {
      const std::array<double, 3> p = point(i, j);
      m.NODE_COORD.insert(m.NODE_COORD.end(), p.begin(), p.end());
      ++m.NNODE;
    }
  auto node = [&](int64_t i, int64_t j) { return base + 1 + i + j * (nx + 1); };
  for (int64_t j = 0; j < ny; ++j)
    for (int64_t i = 0; i < nx; ++i) {
      m.ELEM_NODES.insert(m.ELEM_NODES.end(), {node(i, j), node(i + 1, j), node(i + 1, j + 1)});
      m.ELEM_NODES.insert(m.ELEM_NODES.end(), {node(i, j), node(i + 1, j + 1), node(i, j + 1)});
      m.NELEM += 2;
    }
}

// Appends an nx x ny grid of the unit square, bulged to z = 0.15 sin(pi x)
// sin(pi y), rotated by `angle` about the y axis and shifted by `shift`, as
// 2 nx ny triangles.
inline void add_patch(Model& m, int64_t nx, int64_t ny, double angle, const double shift[3]) {
  const double pi = std::acos(-1.0);
  const double ca = std::cos(angle), sa = std::sin(angle);
  add_grid(m, nx, ny, [&](int64_t i, int64_t j) {
    const double x = double(i) / nx, y = double(j) / ny;
    const double z = 0.15 * std::sin(pi * x) * std::sin(pi * y);
    return std::array<double, 3>{ca * x + sa * z + shift[0], y + shift[1], -sa * x + ca * z + shift[2]};
  });
}

// Centroids and unit normals (right-hand rule) of every element, from the nodes.
inline void set_geometry(Model& m) {
  m.ELEM_CENTROID.assign(3 * m.NELEM, 0.0);
  m.ELEM_NORMAL.assign(3 * m.NELEM, 0.0);
  for (int64_t e = 1; e <= m.NELEM; ++e) {
    const double *a = m.vertex(e, 0), *b = m.vertex(e, 1), *c = m.vertex(e, 2);
    double u[3], v[3], n[3];
    for (int k = 0; k < 3; ++k) {
      m.ELEM_CENTROID[3 * (e - 1) + k] = (a[k] + b[k] + c[k]) / 3.0;
      u[k] = b[k] - a[k];
      v[k] = c[k] - a[k];
    }
    n[0] = u[1] * v[2] - u[2] * v[1];
    n[1] = u[2] * v[0] - u[0] * v[2];
    n[2] = u[0] * v[1] - u[1] * v[0];
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; ++k) m.ELEM_NORMAL[3 * (e - 1) + k] = n[k] / len;
  }
}

// Centroids and unit normals from the nodes; boundary conditions mixed over
// elements and components, with smooth prescribed values.
inline void finish(Model& m) {
  set_geometry(m);
  m.BC_TYPE.assign(3 * m.NELEM, 1);
  m.BC_VALUE.assign(3 * m.NELEM, 0.0);
  for (int64_t e = 1; e <= m.NELEM; ++e)
    for (int k = 0; k < 3; ++k) {
      m.BC_TYPE[3 * (e - 1) + k] = (e + k) % 3 == 0 ? 2 : 1;
      m.BC_VALUE[3 * (e - 1) + k] = std::cos(1.3 * m.ELEM_CENTROID[3 * (e - 1) + k] + k);
    }
  m.SOLUTION.assign(3 * m.NELEM, 0.0);
}

// One patch of 2 nx ny elements (1 .. 2 nx ny) and, when `far` is set, a
// second one turned by 60 degrees (elements 2 nx ny + 1 .. 4 nx ny), just far
// enough for the hierarchical matrix to take the pair as admissible: the
// centres are 7.5 apart, about 11 times a patch's radius.
inline Model patches(int64_t nx, int64_t ny, bool far, double alpha = 1.0, double beta = 0.5) {
  Model m;
  m.ALPHA = alpha;
  m.BETA = beta;
  const double zero[3] = {0, 0, 0};
  add_patch(m, nx, ny, 0.0, zero);
  if (far) {
    const double shift[3] = {7.2, 0.4, 3.2};
    add_patch(m, nx, ny, std::acos(-1.0) / 3.0, shift);
  }
  finish(m);
  return m;
}

}  // namespace elastobem::testing_patch
