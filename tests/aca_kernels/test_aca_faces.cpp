// Cross approximation of blocks between clusters that lie on two faces of a
// body each, against the blocks' dense entries. Between elements of one plane
// the in-plane components of the traction kernel, and the off-diagonal ones of
// the displacement kernel, vanish: part of such a block is exactly zero, and
// the part that couples the other face's rows with the common face's columns
// is reached only through those rows. And blocks whose columns hold both
// kinds of kernel (traction and displacement unknowns), in any units.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "aca_kernels/aca_block.hpp"
#include "aca_kernels/aca_entries.hpp"
#include "aca_kernels/aca_partial.hpp"
#include "elastobem/model.hpp"
#include "patch_mesh.hpp"

namespace elastobem {
namespace {

// Appends a flat nx x ny grid of triangles spanning origin + s e1 + t e2,
// s, t in [0, 1], with normal e1 x e2. The inner nodes are moved in the plane
// by up to a fifth of a cell (a fixed pattern), so that the grid is not regular.
void add_face(Model& m, const double origin[3], const double e1[3], const double e2[3], int64_t nx,
              int64_t ny) {
  testing_patch::add_grid(m, nx, ny, [&](int64_t i, int64_t j) {
    double s = double(i) / double(nx), t = double(j) / double(ny);
    if (i > 0 && i < nx && j > 0 && j < ny) {
      s += 0.2 / double(nx) * std::sin(2.1 * double(i) + 3.7 * double(j));
      t += 0.2 / double(ny) * std::cos(1.3 * double(i) - 2.9 * double(j));
    }
    std::array<double, 3> p;
    for (int k = 0; k < 3; ++k) p[k] = origin[k] + s * e1[k] + t * e2[k];
    return p;
  });
}

// Two clusters on the faces of the block x < 2.1 + h, y > 0, z < 2, all
// lengths times `scale`. Rows 1..48: 36 elements of the top face z = 2 near
// its edge with the face y = 0, then a strip of 12 elements of that face
// along the edge. Columns 49..96: 36 elements of the top face near its edge
// with the face x = 2.1 + h, then a strip of 12 elements of that face. A strip
// one element wide is what a cell of the cluster tree takes of a face next to
// the one it mostly lies on. BC_TYPE: `types` 1 or 2 for every component, 3
// for the two types alternating over elements and components.
Model edge_strips(double h, double scale, int types) {
  Model m;
  m.ALPHA = 1.0;
  m.BETA = 0.0;
  auto face = [&](const double o[3], const double a[3], const double b[3], int64_t nx, int64_t ny) {
    double so[3], sa[3], sb[3];
    for (int k = 0; k < 3; ++k) {
      so[k] = scale * o[k];
      sa[k] = scale * a[k];
      sb[k] = scale * b[k];
    }
    add_face(m, so, sa, sb, nx, ny);
  };
  const double x = 2.1;
  {
    const double o[3] = {0, 0, 2}, a[3] = {0.6, 0, 0}, b[3] = {0, h, 0};
    face(o, a, b, 6, 3);  // normal +z
  }
  {
    const double o[3] = {0, 0, 1.9}, a[3] = {0.6, 0, 0}, b[3] = {0, 0, 0.1};
    face(o, a, b, 6, 1);  // normal -y
  }
  {
    const double o[3] = {x, 0.2, 2}, a[3] = {h, 0, 0}, b[3] = {0, 0.6, 0};
    face(o, a, b, 3, 6);  // normal +z
  }
  {
    const double o[3] = {x + h, 0.2, 1.9}, a[3] = {0, 0.6, 0}, b[3] = {0, 0, 0.1};
    face(o, a, b, 6, 1);  // normal +x
  }
  testing_patch::set_geometry(m);
  for (int64_t e = 1; e <= m.NELEM; ++e)
    for (int k = 0; k < 3; ++k) {
      m.BC_TYPE.push_back(types == 3 ? 1 + (e + k) % 2 : types);
      m.BC_VALUE.push_back(0.0);
    }
  m.SOLUTION.assign(size_t(3 * m.NELEM), 0.0);
  return m;
}

std::vector<int64_t> range(int64_t first, int64_t last) {
  std::vector<int64_t> v;
  for (int64_t e = first; e <= last; ++e) v.push_back(e);
  return v;
}

// The centroid balls of the two clusters are apart, the smaller diameter within
// three gaps: the block partition takes such a pair as admissible.
bool admissible(const Model& m, const std::vector<int64_t>& rows, const std::vector<int64_t>& cols) {
  auto ball = [&](const std::vector<int64_t>& els, double* c) {
    c[0] = c[1] = c[2] = 0;
    for (int64_t e : els)
      for (int k = 0; k < 3; ++k) c[k] += m.centroid(e)[k] / double(els.size());
    double r = 0;
    for (int64_t e : els)
      r = std::max(r, std::hypot(m.centroid(e)[0] - c[0], m.centroid(e)[1] - c[1], m.centroid(e)[2] - c[2]));
    return r;
  };
  double cr[3], cc[3];
  const double rr = ball(rows, cr), rc = ball(cols, cc);
  const double gap = std::hypot(cc[0] - cr[0], cc[1] - cr[1], cc[2] - cr[2]) - rr - rc;
  return gap > 0 && 2 * std::min(rr, rc) <= 3 * gap;
}

// The block (column-major, M x N) and its approximation by the entry point.
struct Approximated {
  std::vector<double> B, A;
  int64_t rank = 0;
};
Approximated approximate(const Model& m, const std::vector<int64_t>& rows, const std::vector<int64_t>& cols,
                         int a, int b, const char* mode) {
  const int64_t M = int64_t(rows.size()), N = int64_t(cols.size()), KMAX = std::min(M, N);
  std::vector<double> U(size_t(M * KMAX)), V(size_t(KMAX * N));
  Approximated r;
  r.B.resize(size_t(M * N));
  r.A.assign(size_t(M * N), 0.0);
  const double centre[3] = {0, 0, 0};
  ACA_BLOCK(a, b, mode, KMAX, rows.data(), M, cols.data(), N, m, U.data(), V.data(), r.rank, centre,
            centre);
  for (int64_t j = 0; j < N; ++j) {
    ACA_ENTRIES(a, b, mode, rows.data(), &cols[size_t(j)], M, 1, &r.B[size_t(j * M)], m);
    for (int64_t l = 0; l < r.rank; ++l)
      for (int64_t i = 0; i < M; ++i) r.A[size_t(i + j * M)] += U[size_t(i + l * M)] * V[size_t(l + j * KMAX)];
  }
  return r;
}

// The traction kernel (MAT with tractions prescribed, RHS with displacements
// prescribed) and the displacement kernel (the other two), all component
// pairs, each cluster with its top face first and with its strip first.
// Stopping on the first small term and the least represented row alone takes
// every pivot row from the top face and leaves the strip's rows against the
// top face's columns out (errors up to 1.4e-3).
TEST(AcaFaces, TwoFaceClustersWithAVanishingCoplanarPart) {
  set_material_constants(1.0, 0.3);
  double worst = 0;
  for (const auto& [mode, types] : {std::pair{"MAT", 2}, std::pair{"RHS", 1}, std::pair{"MAT", 1}, std::pair{"RHS", 2}})
    for (double h : {0.3, 0.5}) {
      const Model m = edge_strips(h, 1.0, types);
      for (bool strip_first : {false, true}) {
        std::vector<int64_t> rows = range(1, 48), cols = range(49, 96);
        if (strip_first) {
          std::rotate(rows.begin(), rows.begin() + 36, rows.end());
          std::rotate(cols.begin(), cols.begin() + 36, cols.end());
        }
        ASSERT_TRUE(admissible(m, rows, cols));
        for (int a = 1; a <= 3; ++a)
          for (int b = 1; b <= 3; ++b) {
            const Approximated r = approximate(m, rows, cols, a, b, mode);
            double err = 0, norm = 0;
            for (size_t q = 0; q < r.B.size(); ++q) {
              err += (r.B[q] - r.A[q]) * (r.B[q] - r.A[q]);
              norm += r.B[q] * r.B[q];
            }
            const double rel = std::sqrt(err / norm);
            worst = std::max(worst, rel);
            EXPECT_LT(rel, 2 * ACA_EPS) << mode << " types " << types << " h " << h << " comps " << a << b
                                        << (strip_first ? ", strips first" : "");
          }
      }
    }
  std::printf("[ measured ] two-face clusters: worst relative Frobenius error %.2e\n", worst);
}

// Columns of both kinds in one block, with E from 1 to 1e12 and the model
// scaled by 1e-3 to 1e3. What the block does in the system is its product
// with the boundary values, tractions of size E eps against displacements of
// size eps times a length: each kind's error in the product with the values
// of a uniform strain field, relative to the size of the whole product,
// stays at the tolerance whatever the units. Where the tolerance and the
// rounding cut see the block as it is, the smaller kind is lost: up to 7e-4
// at E = 1 with lengths of order 1, 5e-3 with lengths in thousands, 0.1 (all
// of it) at E = 2.1e5 in millimetres and at E = 2.1e11.
TEST(AcaFaces, MixedColumnKindsInAnyUnits) {
  const double eps[3][3] = {{1.0e-3, 0.3e-3, 0.2e-3}, {0.3e-3, -0.5e-3, 0.4e-3}, {0.2e-3, 0.4e-3, 0.7e-3}};
  const double nu = 0.3;
  double worst = 0;
  for (double E : {1.0, 2.1e5, 2.1e11, 1e12})
    for (double scale : {1e-3, 1.0, 1e3}) {
      set_material_constants(E, nu);
      const double mu = E / (2 * (1 + nu)), lambda = E * nu / ((1 + nu) * (1 - 2 * nu));
      const Model m = edge_strips(0.5, scale, 3);
      const std::vector<int64_t> rows = range(1, 48), cols = range(49, 96);
      const int64_t M = 48, N = 48;
      for (const char* mode : {"MAT", "RHS"})
        for (int a = 1; a <= 3; ++a)
          for (int b = 1; b <= 3; ++b) {
            const Approximated r = approximate(m, rows, cols, a, b, mode);
            // Component b of the field's boundary values at each column.
            std::vector<double> x(static_cast<size_t>(N));
            std::vector<int> traction(static_cast<size_t>(N));
            for (int64_t j = 0; j < N; ++j) {
              const int64_t e = cols[size_t(j)];
              const double *c = m.centroid(e), *n = m.normal(e);
              traction[size_t(j)] = (m.bc_type(e, b - 1) == 1) == (std::string_view(mode) == "MAT");
              double v = 0;
              for (int k = 0; k < 3; ++k) {
                const double sigma = 2 * mu * eps[b - 1][k] + (b - 1 == k ? lambda * (eps[0][0] + eps[1][1] + eps[2][2]) : 0.0);
                v += traction[size_t(j)] ? sigma * n[k] : eps[b - 1][k] * c[k];
              }
              x[size_t(j)] = v;
            }
            double size = 0, err[2] = {0, 0};
            for (int64_t i = 0; i < M; ++i) {
              double s = 0, d[2] = {0, 0};
              for (int64_t j = 0; j < N; ++j) {
                const size_t q = size_t(i + j * M);
                s += std::fabs(r.B[q] * x[size_t(j)]);
                d[traction[size_t(j)]] += (r.B[q] - r.A[q]) * x[size_t(j)];
              }
              size += s * s;
              for (int k = 0; k < 2; ++k) err[k] += d[k] * d[k];
            }
            for (int k = 0; k < 2; ++k) {
              const double rel = std::sqrt(err[k] / size);
              worst = std::max(worst, rel);
              EXPECT_LT(rel, 2 * ACA_EPS) << "E " << E << " scale " << scale << " " << mode << " comps " << a << b
                                          << (k ? " traction columns" : " displacement columns");
            }
          }
    }
  set_material_constants(1.0, 0.3);
  std::printf("[ measured ] mixed column kinds: worst relative error of a kind's product %.2e\n", worst);
}

}  // namespace
}  // namespace elastobem
