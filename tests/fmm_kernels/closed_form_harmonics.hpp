// Solid harmonics from their closed forms (associated Legendre functions
// without the Condon-Shortley phase), as an independent reference for the
// rotation and plane-wave tests; nothing here shares code with the library.
#pragma once
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace closed_form {

using cplx = std::complex<double>;

inline double fact(int64_t n) { return n < 2 ? 1.0 : std::tgamma(static_cast<double>(n) + 1.0); }

// std::assoc_legendre has no Condon-Shortley phase.
inline double legendre(int64_t n, int64_t m, double t) {
  return std::assoc_legendre(static_cast<unsigned>(n), static_cast<unsigned>(m), t);
}

struct Spherical {
  double r, cos_theta, phi;
};
inline Spherical spherical(const double v[3]) {
  const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {r, r > 0 ? v[2] / r : 1.0, std::atan2(v[1], v[0])};
}

// R_{n,m}(v) = r^n P_n^m(cos theta) e^{i m phi} / (n+m)!, any sign of m.
inline cplx R(int64_t n, int64_t m, const double v[3]) {
  if (m < 0) {
    const cplx c = std::conj(R(n, -m, v));
    return (m & 1) ? -c : c;
  }
  if (m > n) return 0.0;
  const Spherical s = spherical(v);
  if (s.r == 0) return n == 0 ? 1.0 : 0.0;
  return std::pow(s.r, static_cast<double>(n)) * legendre(n, m, s.cos_theta) *
         std::polar(1.0, static_cast<double>(m) * s.phi) / fact(n + m);
}

// S_{n,m}(v) = (n-m)! P_n^m(cos theta) e^{i m phi} / r^{n+1}, any sign of m.
inline cplx S(int64_t n, int64_t m, const double v[3]) {
  if (m < 0) {
    const cplx c = std::conj(S(n, -m, v));
    return (m & 1) ? -c : c;
  }
  if (m > n) return 0.0;
  const Spherical s = spherical(v);
  return fact(n - m) * legendre(n, m, s.cos_theta) *
         std::polar(1.0, static_cast<double>(m) * s.phi) / std::pow(s.r, static_cast<double>(n + 1));
}

inline int64_t nterm(int64_t p) { return (p + 1) * (p + 2) / 2; }
inline int64_t term(int64_t n, int64_t m) { return n * (n + 1) / 2 + m; }

// An expansion E(4, nterm) with every component equal to f(n, m), m >= 0.
template <class F>
std::vector<cplx> expansion_of(int64_t p, F f) {
  std::vector<cplx> E(static_cast<std::size_t>(4 * nterm(p)));
  for (int64_t n = 0; n <= p; ++n)
    for (int64_t m = 0; m <= n; ++m)
      for (int64_t q = 0; q < 4; ++q) E[4 * term(n, m) + q] = f(n, m);
  return E;
}

}  // namespace closed_form
