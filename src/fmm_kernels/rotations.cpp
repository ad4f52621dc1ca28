/*
 * Builds and applies the rotation matrices that carry four-component harmonic expansions into the
 * frames of the six axis directions. ROTATE_SETUP fills the six ROTMAT blocks by calling ROTATE
 * once per direction. ROTATE_MPOLE and UNROTATE_LOCAL read one block to turn a multipole into that
 * frame, or to add a local back into the global frame. HALF_TURN and ROTATE_SHIFT handle the cheap
 * exact cases. Only orders m >= 0 are stored, and signed_term rebuilds the negative ones.
 */
#include "fmm_kernels/rotations.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "fmm_kernels/harmonics.hpp"

namespace elastobem {
namespace {

// Below this order one block costs less than a fork.
constexpr int64_t kParallelOrder = 4;

// Offset of term (n, m), m >= 0, in an expansion of four components per term.
inline int64_t term_at(int64_t n, int64_t m) { return 4 * term_offset(n, m); }

// Component q of term (n, m) for any sign of m.
inline cplx signed_term(const cplx* E, int64_t n, int64_t m, int64_t q) {
  // A negative order is rebuilt as E(n,-m) = (-1)^m conj E(n,m); for m = -3 that is the conjugate
  // of term (n,3), negated.
  if (m >= 0) return E[term_at(n, m) + q];
  const cplx v = std::conj(E[term_at(n, -m) + q]);
  return (m & 1) ? -v : v;
}

}  // namespace

void ROTATE(const int64_t axis[3], double theta, int64_t p, cplx* D) {
  const double half = theta * 0.5;
  const double s = std::sin(half);
  const double c = std::cos(half);
  const double ax = static_cast<double>(axis[0]);
  const double ay = static_cast<double>(axis[1]);
  const double az = static_cast<double>(axis[2]);
  // The four values built from the half angle enter each matrix entry as a finite sum of products
  // of their powers, taken over k.
  const cplx k1(c, az * s);
  const cplx k2(ay * s, ax * s);
  const cplx k3(-ay * s, ax * s);
  const cplx k4(c, -az * s);

#pragma omp parallel for schedule(static) if (p >= kParallelOrder)
  // Each degree n writes its own entries of D, so the threads never write the same element.
  for (int64_t n = 0; n <= p; ++n) {
    for (int64_t m2 = -n; m2 <= n; ++m2) {
      for (int64_t m1 = -n; m1 <= n; ++m1) {
        // These bounds keep all four exponents and factorial arguments non-negative. For n = 1, m1
        // = 1, m2 = -1, kmin = 0 and kmax = min(0, 0) = 0, leaving a single term.
        const int64_t kmin = std::max<int64_t>(0, m2 - m1);
        const int64_t kmax = std::min(n - m1, n + m2);
        cplx sum(0.0, 0.0);
        for (int64_t k = kmin; k <= kmax; ++k) {
          const cplx num = cpow_int(k1, n + m2 - k) * cpow_int(k2, m1 - m2 + k) *
                           cpow_int(k3, k) * cpow_int(k4, n - m1 - k);
          const double den =
              FACTORIAL(n + m2 - k) * FACTORIAL(m1 - m2 + k) * FACTORIAL(k) * FACTORIAL(n - m1 - k);
          sum += num / den;
        }
        const double sign = ((m1 + m2) & 1) ? -1.0 : 1.0;
        D[rotmat_index(p, m1, m2, n)] = sign * FACTORIAL(n + m1) * FACTORIAL(n - m1) * sum;
      }
    }
  }
}

void ROTATE_SETUP(int64_t p, cplx* ROTMAT) {
  constexpr double pi = std::numbers::pi;
  static constexpr int64_t axes[6][3] = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0},
                                         {1, 0, 0}, {0, 1, 0}, {0, 1, 0}};
  // Block 1 is the identity (angle 0) and block 2 a half turn about x. Blocks 3 to 6 are quarter
  // turns about x or y, matching the direction codes 3 to 6.
  const double angles[6] = {0.0, pi, pi / 2, -pi / 2, -pi / 2, pi / 2};
  for (int64_t d = 1; d <= 6; ++d) ROTATE(axes[d - 1], angles[d - 1], p, rotmat_block(ROTMAT, p, d));
}

// The terms of each degree are first written out for both signs of the order, so
// that the sums run over plain doubles that the compiler packs.
__attribute__((target_clones("avx2", "default")))
void ROTATE_MPOLE(const cplx* E, cplx* F, int64_t p, const cplx* D) {
  // This buffer belongs to one thread, so concurrent calls never share it, and it only reallocates
  // when p grows.
  thread_local std::vector<double> full;
  full.resize(static_cast<size_t>(8 * (2 * p + 1)));
  for (int64_t n = 0; n <= p; ++n) {
    double* e = full.data();
    for (int64_t mp = -n; mp <= n; ++mp)
      for (int64_t q = 0; q < 4; ++q) {
        const cplx v = signed_term(E, n, mp, q);
        e[8 * (mp + n) + 2 * q] = v.real();
        e[8 * (mp + n) + 2 * q + 1] = v.imag();
      }
    for (int64_t m = 0; m <= n; ++m) {
      // r starts at entry (m1 = -n, m2 = m). Because m1 runs fastest, r[2j] is D(-n+j, m, n),
      // which gives F(n,m) = sum over m' of D(m', m, n) E(n, m').
      const double* r = reinterpret_cast<const double*>(D + rotmat_index(p, -n, m, n));
      double a[8] = {};
      for (int64_t j = 0; j <= 2 * n; ++j) {
        const double rr = r[2 * j], ri = r[2 * j + 1];
        const double* t = e + 8 * j;
        for (int q = 0; q < 8; q += 2) {
          a[q] += rr * t[q] - ri * t[q + 1];
          a[q + 1] += rr * t[q + 1] + ri * t[q];
        }
      }
      for (int64_t q = 0; q < 4; ++q) F[term_at(n, m) + q] = cplx(a[2 * q], a[2 * q + 1]);
    }
  }
}

// The block is stored with m1 running fastest, so each source term is taken into all
// the orders m at once (each sum still runs over mp in ascending order).
__attribute__((target_clones("avx2", "default")))
void UNROTATE_LOCAL(const cplx* G, cplx* L, int64_t p, const cplx* D) {
  thread_local std::vector<double> acc;
  acc.resize(static_cast<size_t>(8 * (p + 1)));
  double* a = acc.data();
  for (int64_t n = 0; n <= p; ++n) {
    // Only the n+1 orders of this degree are cleared and used.
    std::fill(a, a + 8 * (n + 1), 0.0);
    for (int64_t mp = -n; mp <= n; ++mp) {
      double t[8];
      for (int64_t q = 0; q < 4; ++q) {
        const cplx v = signed_term(G, n, mp, q);
        t[2 * q] = v.real();
        t[2 * q + 1] = v.imag();
      }
      // r starts at (m1 = 0, m2 = mp), so r[2m] is D(m, mp, n). Each source term mp is therefore
      // added into every output order m.
      const double* r = reinterpret_cast<const double*>(D + rotmat_index(p, 0, mp, n));
      for (int64_t m = 0; m <= n; ++m) {
        const double rr = r[2 * m], ri = r[2 * m + 1];
        double* am = a + 8 * m;
        for (int q = 0; q < 8; q += 2) {
          am[q] += rr * t[q] - ri * t[q + 1];
          am[q + 1] += rr * t[q + 1] + ri * t[q];
        }
      }
    }
    for (int64_t m = 0; m <= n; ++m)
      for (int64_t q = 0; q < 4; ++q) L[term_at(n, m) + q] += cplx(a[8 * m + 2 * q], a[8 * m + 2 * q + 1]);
  }
}

// Each element is read before the same index is written, which is why F may be E.
void HALF_TURN(const cplx* E, cplx* F, int64_t p, int axis) {
  for (int64_t n = 0; n <= p; ++n)
    for (int64_t m = 0; m <= n; ++m) {
      // Axis 1 uses the sign (-1)^(n+m), and any other axis value uses (-1)^n.
      const bool odd = axis == 1 ? ((n + m) & 1) : (n & 1);
      const int64_t t = term_at(n, m);
      for (int64_t q = 0; q < 4; ++q) {
        const cplx c = std::conj(E[t + q]);
        F[t + q] = odd ? -c : c;
      }
    }
}

void ROTATE_SHIFT(double v[3], int64_t d) {
  // The components are copied first so the permutation can overwrite v in place. Code 1 falls
  // through to the default case unchanged.
  const double x = v[0], y = v[1], z = v[2];
  switch (d) {
    case 2: v[0] = x; v[1] = -y; v[2] = -z; break;
    case 3: v[0] = x; v[1] = -z; v[2] = y; break;
    case 4: v[0] = x; v[1] = z; v[2] = -y; break;
    case 5: v[0] = -z; v[1] = y; v[2] = x; break;
    case 6: v[0] = z; v[1] = y; v[2] = -x; break;
    default: break;
  }
}

}  // namespace elastobem
