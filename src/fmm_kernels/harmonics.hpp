// Solid harmonics of the expansions: regular R(n,m) = r^n P_n^m(cos t) e^{im phi}/(n+m)!
// and irregular S(n,m) = (n-m)! P_n^m(cos t) e^{im phi}/r^{n+1}, P_n^m without the
// Condon-Shortley phase. Term (n,m), 0 <= m <= n, sits at position n(n+1)/2 + m + 1
// (offset n(n+1)/2 + m); negative orders follow E(n,-m) = (-1)^m conj(E(n,m)).
// An expansion of one cell is E(4, nterm): component 0 scalar, 1..3 the x, y, z
// components, the four values of one term adjacent.
#pragma once
#include <complex>
#include <cstdint>

namespace elastobem {

using cplx = std::complex<double>;

// Number of terms of an expansion of order p.
inline int64_t nterms(int64_t p) { return p < 0 ? 0 : (p + 1) * (p + 2) / 2; }
// 0-based offset of term (n, m), m >= 0.
inline int64_t term_offset(int64_t n, int64_t m) { return n * (n + 1) / 2 + m; }
// 1-based position of term (n, m), m >= 0.
inline int64_t term_position(int64_t n, int64_t m) { return term_offset(n, m) + 1; }
// a*b by the textbook formula, and its real part. For finite values this is what the
// library's product gives, bit for bit, without its check for infinities on every
// call, which dominates the expansion loops and keeps them from being vectorised.
inline cplx cmul(cplx a, cplx b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline double cmul_re(cplx a, cplx b) { return a.real() * b.real() - a.imag() * b.imag(); }

// Degree n of the term at 0-based offset t.
int64_t term_degree(int64_t t);

// z^k for integer k, by repeated squaring; z^0 = 1 also for z = 0 (std::pow gives NaN
// there). Negative k gives 1/z^|k|.
cplx cpow_int(cplx z, int64_t k);
double ipow_real(double x, int64_t k);

// n! as a double, 1 for n < 2.
double FACTORIAL(int64_t n);

// R(n,m) = g * R_{n,m}(x - c) for n = 0..p.
void REG_HARMONICS(int64_t p, cplx* R, const double x[3], const double c[3], double g);
// S(n,m) = s * S_{n,m}(x - y) for n = 0..N; x != y.
void IRREG_HARMONICS(int64_t N, cplx* S, const double x[3], const double y[3], double s);
// D(n,m) = (v . grad) R(n,m) for a regular set R of order p.
void DERIV_HARMONICS(cplx* D, const cplx* R, int64_t p, const double v[3]);

}  // namespace elastobem
