#include "fmm_kernels/harmonics.hpp"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace elastobem {

int64_t term_degree(int64_t t) {
  int64_t n = static_cast<int64_t>((std::sqrt(8.0 * static_cast<double>(t) + 1.0) - 1.0) / 2.0);
  while (term_offset(n + 1, 0) <= t) ++n;
  while (n > 0 && term_offset(n, 0) > t) --n;
  return n;
}

cplx cpow_int(cplx z, int64_t k) {
  if (k < 0) return 1.0 / cpow_int(z, -k);
  cplx result = 1.0;
  while (k > 0) {
    if (k & 1) result *= z;
    k >>= 1;
    if (k > 0) z *= z;
  }
  return result;
}

double ipow_real(double x, int64_t k) {
  if (k < 0) return 1.0 / ipow_real(x, -k);
  double result = 1.0;
  while (k > 0) {
    if (k & 1) result *= x;
    k >>= 1;
    if (k > 0) x *= x;
  }
  return result;
}

double FACTORIAL(int64_t n) {
  double f = 1.0;
  for (int64_t k = 2; k <= n; ++k) f *= static_cast<double>(k);
  return f;
}

namespace {

// 1/k for the recurrence below, so that it multiplies: divisions dominated the
// harmonics formed at every quadrature point of every product.
constexpr int64_t kMaxInverse = 1024;
const double* inverses() {
  static const std::vector<double> inv = [] {
    std::vector<double> v(kMaxInverse + 1, 0.0);
    for (int64_t k = 1; k <= kMaxInverse; ++k) v[static_cast<size_t>(k)] = 1.0 / static_cast<double>(k);
    return v;
  }();
  return inv.data();
}

}  // namespace

// Orders below 1 get only the terms that fit (the (0,0) term for p = 0, nothing below).
void REG_HARMONICS(int64_t p, cplx* R, const double x[3], const double c[3], double g) {
  if (p < 0) return;
  if (2 * p > kMaxInverse) throw std::invalid_argument("REG_HARMONICS: order too high");
  const double* inv = inverses();
  const double dx = x[0] - c[0], dy = x[1] - c[1], dz = x[2] - c[2];
  const double r2 = dx * dx + dy * dy + dz * dz;
  const cplx w(dx, dy);
  R[0] = g;
  if (p < 1) return;
  // R(n,m) = ((2n-1) dz R(n-1,m) - r^2 R(n-2,m)) / ((n+m)(n-m)), from R(m,m) = R(m-1,m-1) w / 2m
  // and R(m+1,m) = dz R(m,m).
  for (int64_t m = 0; m <= p; ++m) {
    const int64_t tm = term_offset(m, m);
    if (m > 0) R[tm] = cmul(R[term_offset(m - 1, m - 1)], w) * (0.5 * inv[m]);
    if (m == p) break;
    cplx r1 = dz * R[tm], r0 = R[tm];
    R[term_offset(m + 1, m)] = r1;
    for (int64_t n = m + 2; n <= p; ++n) {
      const double q = inv[n + m] * inv[n - m];
      const cplx r = (static_cast<double>(2 * n - 1) * q * dz) * r1 - (q * r2) * r0;
      R[term_offset(n, m)] = r;
      r0 = r1;
      r1 = r;
    }
  }
}

void IRREG_HARMONICS(int64_t N, cplx* S, const double x[3], const double y[3], double s) {
  if (N < 0) return;
  const double dx = x[0] - y[0], dy = x[1] - y[1], dz = x[2] - y[2];
  const double r2 = dx * dx + dy * dy + dz * dz;
  const double r = std::sqrt(r2);
  const cplx w(dx, dy);
  S[0] = s / r;
  if (N < 1) return;
  const double theta = std::atan2(std::sqrt(dx * dx + dy * dy), dz);
  S[term_offset(1, 0)] = s * std::cos(theta) / r2;
  for (int64_t n = 2; n <= N; ++n) {
    S[term_offset(n, 0)] = ((2.0 * n - 1.0) * dz * S[term_offset(n - 1, 0)] -
                            static_cast<double>((n - 1) * (n - 1)) * S[term_offset(n - 2, 0)]) / r2;
  }
  for (int64_t m = 1; m <= N; ++m) {
    S[term_offset(m, m)] = cmul((2.0 * m - 1.0) * w, S[term_offset(m - 1, m - 1)]) / r2;
    if (m < N) S[term_offset(m + 1, m)] = (2.0 * m + 1.0) * dz * S[term_offset(m, m)] / r2;
    for (int64_t n = m + 2; n <= N; ++n) {
      S[term_offset(n, m)] = ((2.0 * n - 1.0) * dz * S[term_offset(n - 1, m)] -
                              static_cast<double>((n + m - 1) * (n - m - 1)) * S[term_offset(n - 2, m)]) /
                             r2;
    }
  }
}

void DERIV_HARMONICS(cplx* D, const cplx* R, int64_t p, const double v[3]) {
  if (p < 0) return;
  const cplx h(0.5 * v[0], 0.5 * v[1]);
  const cplx hc = std::conj(h);
  D[0] = 0.0;
  if (p < 1) return;
  D[term_offset(1, 0)] = v[2] * R[0];
  D[term_offset(1, 1)] = cmul(h, R[0]);
  for (int64_t n = 2; n <= p; ++n) {
    const cplx* Rp = R + term_offset(n - 1, 0);  // the terms of degree n-1
    cplx* Dn = D + term_offset(n, 0);
    // m = 0: the two neighbours are conjugate partners, so the correction is real.
    Dn[0] = v[2] * Rp[0] - cmul_re(cplx(v[0], -v[1]), Rp[1]);
    for (int64_t m = 1; m <= n; ++m) {
      cplx d = cmul(h, Rp[m - 1]);
      if (m + 1 <= n - 1) d -= cmul(hc, Rp[m + 1]);
      if (m <= n - 1) d += v[2] * Rp[m];
      Dn[m] = d;
    }
  }
}

}  // namespace elastobem
