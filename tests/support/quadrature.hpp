// An independent numerical reference for the element integrals: the kernels
// evaluated point by point in global components, integrated by adaptive
// subdivision off the plane of the triangle, and in polar coordinates about the
// collocation point in the plane (principal value of T and K, finite part of H).
#pragma once
#include <array>
#include <cmath>
#include <vector>

namespace elastobem::test {

// Gauss-Legendre nodes and weights on [-1, 1] in the precision of Real, by Newton
// iteration from the usual guesses until a step falls below tol.
template <class Real>
struct GaussLegendre {
  std::vector<Real> x, w;
  GaussLegendre(int n, Real pi, Real tol) : x(n), w(n) {
    for (int i = 0; i < n; ++i) {
      Real z = std::cos(pi * (i + Real(0.75)) / (n + Real(0.5))), dp = 0;
      for (int it = 0; it < 100; ++it) {
        Real p0 = 1, p1 = 0;
        for (int k = 1; k <= n; ++k) {
          const Real p2 = p1;
          p1 = p0;
          p0 = ((2 * Real(k) - 1) * z * p1 - (Real(k) - 1) * p2) / k;
        }
        dp = n * (z * p0 - p1) / (z * z - 1);
        const Real dz = p0 / dp;
        z -= dz;
        if (std::fabs(dz) < tol) break;
      }
      x[i] = z;
      w[i] = 2 / ((1 - z * z) * dp * dp);
    }
  }
};

using Point = std::array<double, 3>;

// Four 3 x 3 blocks, column-major: [i + 3 j], i = component at x, j = at y.
struct KernelBlocks {
  std::array<double, 9> U{}, T{}, K{}, H{};
};

// The displacement, traction and traction-equation kernels at the source point y
// with normal n, for the collocation point x with normal m.
KernelBlocks kernels_at(const Point& x, const Point& m, const Point& y, const Point& n, double nu,
                        double mu);

// x off the plane of the triangle: adaptive 4-way subdivision with a collapsed
// Gauss rule until each block changes by less than rel_tol times its size.
KernelBlocks quadrature_off_plane(const Point& x, const Point& m, const Point& P1, const Point& P2,
                                  const Point& P3, const Point& n, double nu, double mu,
                                  double rel_tol = 1e-11);

// x off the plane, any foot: polar coordinates about the point of the triangle
// nearest to the foot of x, with the radius stretched on the scale of the
// distance from x to that point (rho = s sinh t), so a point at a tiny height
// above a vertex, an edge or just beside them is resolved without subdivision.
KernelBlocks quadrature_polar_off_plane(const Point& x, const Point& m, const Point& P1, const Point& P2,
                                        const Point& P3, const Point& n, double nu, double mu);

// x in the plane of the triangle (inside, outside or on an edge's line, not on
// the closed edges): polar integration about x, with the divergent term of the
// small circle dropped.
KernelBlocks quadrature_in_plane(const Point& x, const Point& m, const Point& P1, const Point& P2,
                                 const Point& P3, const Point& n, double nu, double mu);

}  // namespace elastobem::test
