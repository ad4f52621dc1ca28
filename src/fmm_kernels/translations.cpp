#include "fmm_kernels/translations.hpp"

#include <algorithm>
#include <vector>

namespace elastobem {
namespace {

// Offset of term (n, m), -n <= m <= n, in a table that holds the negative orders too.
inline int64_t full_offset(int64_t n, int64_t m) { return n * n + n + m; }

inline double sign_of(int64_t m) { return (m & 1) ? -1.0 : 1.0; }

// Scratch reused across calls, one set per thread, so the translations allocate only
// when the order grows.
struct Scratch {
  std::vector<cplx> harm, harm_full, src_full;
};
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Expands a stored expansion of order p, coupled with shift sign s and vector d, to all
// orders: out[4*full_offset(n,m) + k].
void couple_full(int64_t p, const cplx* E, double s, const double d[3], std::vector<cplx>& out) {
  out.resize(static_cast<size_t>(4 * (p + 1) * (p + 1)));
  for (int64_t n = 0; n <= p; ++n) {
    for (int64_t m = 0; m <= n; ++m) {
      const cplx* e = E + 4 * term_offset(n, m);
      const cplx c0 = e[0] + s * (d[0] * e[1] + d[1] * e[2] + d[2] * e[3]);
      cplx* pos = &out[static_cast<size_t>(4 * full_offset(n, m))];
      pos[0] = c0;
      pos[1] = e[1];
      pos[2] = e[2];
      pos[3] = e[3];
      if (m > 0) {
        const double sg = sign_of(m);
        cplx* neg = &out[static_cast<size_t>(4 * full_offset(n, -m))];
        for (int k = 0; k < 4; ++k) neg[k] = sg * std::conj(pos[k]);
      }
    }
  }
}

// A harmonic set of order p expanded to all orders; conjugated when conj_values.
void harmonics_full(int64_t p, const cplx* H, bool conj_values, std::vector<cplx>& out) {
  out.resize(static_cast<size_t>((p + 1) * (p + 1)));
  for (int64_t n = 0; n <= p; ++n) {
    for (int64_t m = 0; m <= n; ++m) {
      const cplx v = conj_values ? std::conj(H[term_offset(n, m)]) : H[term_offset(n, m)];
      out[static_cast<size_t>(full_offset(n, m))] = v;
      if (m > 0) out[static_cast<size_t>(full_offset(n, -m))] = sign_of(m) * std::conj(v);
    }
  }
}

// a[0..7] (four complex sums) += r_j * c_j over `count` terms: r steps one complex
// number, c one group of four by `cstep` groups. Written on the doubles, the complex
// products spelt out as cmul does, so that the compiler packs the four sums.
[[gnu::always_inline]] inline void quad_sums(double* a, const cplx* rp, const cplx* cp, int64_t count,
                                             int64_t cstep) {
  const double* r = reinterpret_cast<const double*>(rp);
  const double* c = reinterpret_cast<const double*>(cp);
  for (int64_t j = 0; j < count; ++j, r += 2, c += 8 * cstep) {
    const double rr = r[0], ri = r[1];
    for (int q = 0; q < 8; q += 2) {
      a[q] += rr * c[q] - ri * c[q + 1];
      a[q + 1] += rr * c[q + 1] + ri * c[q];
    }
  }
}

[[gnu::always_inline]] inline void add_sums(cplx* t, const double* a) {
  for (int q = 0; q < 4; ++q) t[q] += cplx(a[2 * q], a[2 * q + 1]);
}

}  // namespace

__attribute__((target_clones("avx2", "default")))
void M2M(int64_t p, cplx* Mp, const double cp[3], const cplx* Mc, const double cc[3]) {
  Scratch& w = scratch();
  const double d[3] = {cc[0] - cp[0], cc[1] - cp[1], cc[2] - cp[2]};
  w.harm.resize(static_cast<size_t>(nterms(p)));
  REG_HARMONICS(p, w.harm.data(), cc, cp, 1.0);
  harmonics_full(p, w.harm.data(), false, w.harm_full);
  couple_full(p, Mc, +1.0, d, w.src_full);
  const cplx* Rf = w.harm_full.data();
  const cplx* Cf = w.src_full.data();
  for (int64_t n = 0; n <= p; ++n) {
    for (int64_t m = 0; m <= n; ++m) {
      double a[8] = {};
      for (int64_t k = 0; k <= n; ++k) {
        const int64_t nn = n - k;
        // |m - j| <= nn  <=>  m - nn <= j <= m + nn
        const int64_t jlo = std::max(-k, m - nn), jhi = std::min(k, m + nn);
        if (jlo <= jhi) quad_sums(a, Rf + full_offset(k, jlo), Cf + 4 * full_offset(nn, m - jlo), jhi - jlo + 1, -1);
      }
      add_sums(Mp + 4 * term_offset(n, m), a);
    }
  }
}

void M2L(int64_t p, cplx* Lt, const double ct[3], const cplx* Ms, const double cs[3]) {
  Scratch& w = scratch();
  const double e[3] = {ct[0] - cs[0], ct[1] - cs[1], ct[2] - cs[2]};
  w.harm.resize(static_cast<size_t>(nterms(2 * p)));
  IRREG_HARMONICS(2 * p, w.harm.data(), ct, cs, 1.0);
  harmonics_full(2 * p, w.harm.data(), true, w.harm_full);
  couple_full(p, Ms, -1.0, e, w.src_full);
  const cplx* Sf = w.harm_full.data();
  const cplx* Cf = w.src_full.data();
  for (int64_t n = 0; n <= p; ++n) {
    const double sg = sign_of(n);
    for (int64_t m = 0; m <= n; ++m) {
      cplx a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
      for (int64_t k = 0; k <= p; ++k) {
        const cplx* srow = Sf + full_offset(n + k, m);
        const cplx* crow = Cf + 4 * full_offset(k, 0);
        for (int64_t j = -k; j <= k; ++j) {
          const cplx s = srow[j];
          const cplx* c = crow + 4 * j;
          a0 += cmul(s, c[0]);
          a1 += cmul(s, c[1]);
          a2 += cmul(s, c[2]);
          a3 += cmul(s, c[3]);
        }
      }
      cplx* t = Lt + 4 * term_offset(n, m);
      t[0] += sg * a0;
      t[1] += sg * a1;
      t[2] += sg * a2;
      t[3] += sg * a3;
    }
  }
}

__attribute__((target_clones("avx2", "default")))
void L2L(int64_t p, cplx* Lc, const double cc[3], const cplx* Lp, const double cp[3]) {
  Scratch& w = scratch();
  const double d[3] = {cc[0] - cp[0], cc[1] - cp[1], cc[2] - cp[2]};
  w.harm.resize(static_cast<size_t>(nterms(p)));
  REG_HARMONICS(p, w.harm.data(), cc, cp, 1.0);
  harmonics_full(p, w.harm.data(), false, w.harm_full);
  couple_full(p, Lp, -1.0, d, w.src_full);
  const cplx* Rf = w.harm_full.data();
  const cplx* Cf = w.src_full.data();
  for (int64_t n = 0; n <= p; ++n) {
    for (int64_t m = 0; m <= n; ++m) {
      double a[8] = {};
      for (int64_t k = n; k <= p; ++k) {
        const int64_t kk = k - n;
        // |j - m| <= kk
        const int64_t jlo = std::max(-k, m - kk), jhi = std::min(k, m + kk);
        if (jlo <= jhi) quad_sums(a, Rf + full_offset(kk, jlo - m), Cf + 4 * full_offset(k, jlo), jhi - jlo + 1, 1);
      }
      add_sums(Lc + 4 * term_offset(n, m), a);
    }
  }
}

}  // namespace elastobem
