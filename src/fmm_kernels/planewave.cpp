#include "fmm_kernels/planewave.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <omp.h>

#include "elastobem/stop.hpp"
#include "fmm_kernels/harmonics.hpp"

namespace elastobem {
namespace {

// Loops with less work than this many inner iterations (one sine-cosine pair and
// a few complex multiply-adds each, some 20-30 ns) run on the calling thread: a
// fork and join would eat most of the gain.
constexpr int64_t kParallelWork = 8192;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The quadrature tables, as published for cells of edge 1.
constexpr double NODES8[8] = {
    0.10934746769000449, 0.5176974101534122, 1.1330659161119163,
    1.8813501511074042, 2.717854096012054, 3.616502749074491,
    4.562710533038213, 5.549008853485283,
};

constexpr double WEIGHTS8[8] = {
    0.27107502662773547, 0.5276915884394642, 0.6915150441387948,
    0.7983440040645204, 0.8716416012135397, 0.9264383911692414,
    0.9729462225948308, 1.0241386584468555,
};

constexpr int64_t NSAMPLES8[8] = {
    4, 8, 16, 16, 24, 24, 8, 4,
};

constexpr double NODES17[17] = {
    0.05599002531749104, 0.2848513810196803, 0.6653536706585306,
    1.1666790480529627, 1.764430274134308, 2.4402983223638,
    3.1803218099151462, 3.9737171577719277, 4.812167994106338,
    5.689323145114875, 6.600404794443774, 7.541904974699105,
    8.511365692980993, 9.507232427591278, 10.528748096509672,
    11.575870196028841, 12.650781639685203,
};

constexpr double WEIGHTS17[17] = {
    0.14239483712193726, 0.31017671029270805, 0.4455751668370854,
    0.5530338399415872, 0.6394490336352265, 0.7099791121401913,
    0.7682825394973222, 0.8171320114170744, 0.8587219162333706,
    0.8948078958239042, 0.9268018941731726, 0.9558628270809555,
    0.9829914500822954, 1.00913395385703, 1.0353177460050846,
    1.0631842791396344, 1.1023210952108835,
};

constexpr int64_t NSAMPLES17[17] = {
    8, 8, 16, 16, 24, 32, 32, 32, 48, 48, 48, 48, 48,
    48, 48, 8, 4,
};

constexpr double NODES26[26] = {
    0.03705701953815949, 0.19219683859954906, 0.460459712148969,
    0.8280513010142214, 1.2812122994478714, 1.8079201927629729,
    2.398147280743331, 3.0435901230658176, 3.73732742924096,
    4.473547689402116, 5.247355181694665, 6.0546294862094365,
    6.891916487959721, 7.756338607088382, 8.645519151959942,
    9.55751929613924, 10.490787606167046, 11.444122623412685,
    12.416649553950448, 13.407813117883242, 14.417390388944725,
    15.445530168678836, 16.492828612411703, 17.560456489260993,
    18.650464841062735, 19.768476866194163,
};

constexpr double WEIGHTS26[26] = {
    0.09473396337900108, 0.21384206006426126, 0.3203152854398948,
    0.4125492939071024, 0.49176691815620643, 0.5599830903717365,
    0.6190931403670805, 0.6706435198274111, 0.7158656703206606,
    0.7557611855309637, 0.7911688549229494, 0.8228055621247718,
    0.8512901226943299, 0.8771590992811005, 0.9008798152039846,
    0.9228628293614924, 0.9434747153597919, 0.9630516648915596,
    0.9819147877373665, 1.0003889128129098, 1.0188284918868633,
    1.0376578150755358, 1.0574411346568342, 1.0790382469712219,
    1.1043433786820813, 1.1448816650689648,
};

constexpr int64_t NSAMPLES26[26] = {
    8, 16, 16, 16, 24, 32, 32, 32, 48, 48, 48, 64, 64,
    64, 64, 72, 72, 80, 80, 88, 88, 88, 88, 72, 32, 4,
};

// Runs body(i) for i = lo..hi: a static-schedule parallel loop when the work is
// large enough, otherwise a plain loop on the calling thread. Deciding outside
// the region matters: even a region whose if clause is false costs a team set-up
// (about a microsecond), which is more than many of these loops take.
// Called from a pass that already works on several cells at once, the loop stays on
// the calling thread.
template <class Body>
inline void static_loop(int64_t lo, int64_t hi, int64_t work, Body&& body) {
  if (work >= kParallelWork && !omp_in_parallel()) {
#pragma omp parallel for schedule(static)
    for (int64_t i = lo; i <= hi; ++i) body(i);
  } else {
    for (int64_t i = lo; i <= hi; ++i) body(i);
  }
}

// (-i)^m, exact.
cplx minus_i_power(int64_t m) {
  switch (((m % 4) + 4) % 4) {
    case 0: return {1.0, 0.0};
    case 1: return {0.0, -1.0};
    case 2: return {-1.0, 0.0};
    default: return {0.0, 1.0};
  }
}

// Offset of term (n, m), m >= 0, in an expansion of four components per term.
inline int64_t term_at(int64_t n, int64_t m) { return 4 * term_offset(n, m); }

// Per-call work array of the calling thread, grown as needed and kept, so the
// kernels allocate nothing in steady state.
cplx* work_array(int64_t size) {
  thread_local std::vector<cplx> work;
  if (static_cast<int64_t>(work.size()) < size) work.resize(static_cast<std::size_t>(size));
  return work.data();
}
double* real_pair_work_array(int64_t size) {
  thread_local std::vector<double> work;
  if (static_cast<int64_t>(work.size()) < size) work.resize(static_cast<std::size_t>(size));
  return work.data();
}
double* real_work_array(int64_t size) {
  thread_local std::vector<double> work;
  if (static_cast<int64_t>(work.size()) < size) work.resize(static_cast<std::size_t>(size));
  return work.data();
}

// x^0..x^p as running products.
void real_powers(double x, int64_t p, double* out) {
  double v = 1.0;
  for (int64_t n = 0; n <= p; ++n) {
    out[n] = v;
    v *= x;
  }
}

int64_t total_samples(const PlaneWaveTables& t) {
  int64_t s = 0;
  for (int64_t k = 0; k < t.nout; ++k) s += t.PW_NSAMPLES[k];
  return s;
}

// e^{-i m alpha_j} for every sample of every node and m = 0..order, from one
// sine-cosine evaluation of ((j 2 pi) / M_k) m each. The values are the same on
// every call of a run, so each thread keeps them and rebuilds them only for
// other tables or a higher order.
struct AngleTable {
  int64_t nout = -1;
  int64_t order = -1;
  int64_t counts[PW_MAX_NOUT] = {};
  int64_t first[PW_MAX_NOUT] = {};  // index of the first sample of node k
  std::vector<cplx> e;              // e[(first[k] + j - 1) * (order + 1) + m]
  // (-i)^m e^{-i m alpha_j} for m = -order..order, the factors of M2X:
  // f[(first[k] + j - 1) * (2 order + 1) + order + m].
  std::vector<cplx> f;

  const cplx* sample(int64_t k, int64_t j) const { return e.data() + (first[k - 1] + j - 1) * (order + 1); }
  const cplx* phased(int64_t k, int64_t j) const {
    return f.data() + (first[k - 1] + j - 1) * (2 * order + 1) + order;
  }
};

const AngleTable& angle_table(const PlaneWaveTables& tb, int64_t order) {
  thread_local AngleTable at;
  bool same = at.nout == tb.nout && order <= at.order;
  for (int64_t k = 0; same && k < tb.nout; ++k) same = at.counts[k] == tb.PW_NSAMPLES[k];
  if (same) return at;
  at.order = std::max(order, at.nout == tb.nout ? at.order : int64_t{0});
  at.nout = tb.nout;
  int64_t total = 0;
  for (int64_t k = 0; k < tb.nout; ++k) {
    at.counts[k] = tb.PW_NSAMPLES[k];
    at.first[k] = total;
    total += tb.PW_NSAMPLES[k];
  }
  at.e.assign(static_cast<std::size_t>(total * (at.order + 1)), cplx(0.0));
  for (int64_t k = 1; k <= tb.nout; ++k) {
    const int64_t M = tb.PW_NSAMPLES[k - 1];
    for (int64_t j = 1; j <= M; ++j) {
      cplx* row = at.e.data() + (at.first[k - 1] + j - 1) * (at.order + 1);
      const double alpha = (static_cast<double>(j) * kTwoPi) / static_cast<double>(M);
      for (int64_t m = 0; m <= at.order; ++m) {
        const double ang = alpha * static_cast<double>(m);
        row[m] = cplx(std::cos(ang), -std::sin(ang));
      }
    }
  }
  at.f.assign(static_cast<std::size_t>(total * (2 * at.order + 1)), cplx(0.0));
  for (int64_t k = 1; k <= tb.nout; ++k)
    for (int64_t j = 1; j <= tb.PW_NSAMPLES[k - 1]; ++j) {
      const cplx* ej = at.sample(k, j);
      cplx* fj = at.f.data() + (at.first[k - 1] + j - 1) * (2 * at.order + 1) + at.order;
      for (int64_t m = -at.order; m <= at.order; ++m)
        fj[m] = cmul(minus_i_power(m), m >= 0 ? ej[m] : std::conj(ej[-m]));
    }
  return at;
}

// The inner sums of the conversions, on plain doubles of four components so that the
// compiler packs them, with a clone for wider vectors where the processor has them.
// The operations are those of the complex forms, in the same order.

// re[q] = sum over j of Re e_j v_j[q], im[q] = sum of Im e_j v_j[q], j = 0..count-1,
// e_j = e[j * stride], v_j = v + 8 j.
__attribute__((target_clones("avx2", "default")))
void weighted_sums(const cplx* e, int64_t stride, const double* v, int64_t count, double* re, double* im) {
  double r[4] = {}, i4[4] = {};
  for (int64_t j = 0; j < count; ++j) {
    const double er = e[j * stride].real(), ei = e[j * stride].imag();
    const double* vj = v + 8 * j;
    for (int q = 0; q < 4; ++q) {
      r[q] += er * vj[q];
      i4[q] += ei * vj[q];
    }
  }
  for (int q = 0; q < 4; ++q) {
    re[q] = r[q];
    im[q] = i4[q];
  }
}

// even[q] = sum over even m >= 2 of Re(f_m T_m[q]), odd[q] = sum over odd m of
// Im(f_m T_m[q]), with T_m split into its real parts tr + slice m and imaginary
// parts ti + slice m.
__attribute__((target_clones("avx2", "default")))
void order_sums(const cplx* f, const double* tr, const double* ti, int64_t slice, int64_t p, double* even,
                double* odd) {
  double ev[4] = {}, od[4] = {};
  for (int64_t m = 1; m <= p; m += 2) {
    const double fr = f[m].real(), fi = f[m].imag();
    const double* a = tr + slice * m;
    const double* b = ti + slice * m;
    for (int q = 0; q < 4; ++q) od[q] += fr * b[q] + fi * a[q];
  }
  for (int64_t m = 2; m <= p; m += 2) {
    const double fr = f[m].real(), fi = f[m].imag();
    const double* a = tr + slice * m;
    const double* b = ti + slice * m;
    for (int q = 0; q < 4; ++q) ev[q] += fr * a[q] - fi * b[q];
  }
  for (int q = 0; q < 4; ++q) {
    even[q] = ev[q];
    odd[q] = od[q];
  }
}

void x2l_core(double h, const PlaneWaveTables& tb, cplx* out, const cplx* PW, int64_t p, bool add) {
  const int64_t nout = tb.nout;
  const int64_t nexpmax = tb.nexpmax;
  // T(q, k, m) for m = 0..p: q fastest, then the node, then the order.
  cplx* T = work_array(4 * nout * (p + 1));
  const int64_t slice = 4 * nout;
  for (int64_t m = 0; m <= p; ++m) {
    cplx* Tm = T + slice * m;
    static_loop(0, slice - 1, slice, [&](int64_t i) { Tm[i] = 0.0; });
  }

  // Waves of real sources: the sample half a turn on, with the factor (-1)^m
  // e^{-i m a}, is the conjugate of the one kept, so a pair enters as twice the real
  // part of the kept sample for even m and as twice i times its imaginary part for
  // odd m. A node with an odd sample count keeps every sample.
  const int64_t samples = total_samples(tb);
  double* RS = real_pair_work_array(8 * samples);
  int64_t node_first[PW_MAX_NOUT];
  for (int64_t k = 1, f = 0; k <= nout; ++k) {
    node_first[k - 1] = f;
    const int64_t M = tb.PW_NSAMPLES[k - 1];
    if (M < 1 || M % 2 != 0) continue;
    const cplx* node = PW + 4 * nexpmax * (k - 1);
    double* rs = RS + 8 * f;
    for (int64_t j = 0; j < M / 2; ++j)
      for (int64_t q = 0; q < 4; ++q) {
        rs[8 * j + q] = 2.0 * node[4 * j + q].real();
        rs[8 * j + 4 + q] = 2.0 * node[4 * j + q].imag();
      }
    f += M / 2;
  }

  const AngleTable& at = angle_table(tb, p);
  const int64_t work = (p + 1) * samples / 2;
  static_loop(0, p, work, [&](int64_t m) {
    const cplx mi = minus_i_power(m);
    for (int64_t k = 1; k <= nout; ++k) {
      const int64_t M = tb.PW_NSAMPLES[k - 1];
      if (M < 1) continue;
      cplx acc[4] = {};
      if (M % 2 == 0) {
        const double* rs = RS + 8 * node_first[k - 1] + ((m & 1) ? 4 : 0);
        double re[4], im[4];
        weighted_sums(at.sample(k, 1) + m, at.order + 1, rs, M / 2, re, im);
        // Odd m: the sum carries the factor i.
        for (int64_t q = 0; q < 4; ++q) acc[q] = (m & 1) ? cplx(-im[q], re[q]) : cplx(re[q], im[q]);
      } else {
        const cplx* node = PW + 4 * nexpmax * (k - 1);
        for (int64_t j = 1; j <= M; ++j) {
          const cplx e = at.sample(k, j)[m];
          const cplx* sj = node + 4 * (j - 1);
          for (int64_t q = 0; q < 4; ++q) acc[q] += cmul(e, sj[q]);
        }
      }
      cplx* t = T + slice * m + 4 * (k - 1);
      for (int64_t q = 0; q < 4; ++q) t[q] = cmul(mi, acc[q]);
    }
  });

  // Serial, in node order, so the result does not depend on the thread count.
  double* powers = real_work_array(nout * (p + 1));
  for (int64_t k = 1; k <= nout; ++k)
    real_powers(tb.PW_NODES[k - 1] / (-h), p, powers + (k - 1) * (p + 1));
  for (int64_t n = 0; n <= p; ++n) {
    for (int64_t m = 0; m <= n; ++m) {
      cplx acc[4] = {};
      for (int64_t k = 1; k <= nout; ++k) {
        const double pw = powers[(k - 1) * (p + 1) + n];
        const cplx* t = T + slice * m + 4 * (k - 1);
        for (int64_t q = 0; q < 4; ++q) acc[q] += pw * t[q];
      }
      cplx* o = out + term_at(n, m);
      for (int64_t q = 0; q < 4; ++q) {
        if (add)
          o[q] += acc[q];
        else
          o[q] = acc[q];
      }
    }
  }
}

}  // namespace

void vwts(double* PW_NODES, double* PW_WEIGHTS, int64_t* PW_NSAMPLES, int64_t nout) {
  const double* nodes = nullptr;
  const double* weights = nullptr;
  const int64_t* samples = nullptr;
  switch (nout) {
    case 8: nodes = NODES8; weights = WEIGHTS8; samples = NSAMPLES8; break;
    case 17: nodes = NODES17; weights = WEIGHTS17; samples = NSAMPLES17; break;
    case 26: nodes = NODES26; weights = WEIGHTS26; samples = NSAMPLES26; break;
    default: fatal_stop("n out of bounds in vwts()");
  }
  std::copy(nodes, nodes + nout, PW_NODES);
  std::copy(weights, weights + nout, PW_WEIGHTS);
  std::copy(samples, samples + nout, PW_NSAMPLES);
}

PlaneWaveTables plane_wave_tables(int64_t nout) {
  PlaneWaveTables t;
  vwts(t.PW_NODES, t.PW_WEIGHTS, t.PW_NSAMPLES, nout);
  t.nout = nout;
  t.nexpmax = *std::max_element(t.PW_NSAMPLES, t.PW_NSAMPLES + nout);
  return t;
}

namespace {

// The samples of PW from the order sums T(q, k, m), m = 0..p, in real parts TR and
// imaginary parts TI. A sample is T(0) + sum over m > 0 of z_m + (-1)^m conj z_m,
// z_m = f_m T(m) with f_m = (-i)^m e^{-i m a}: twice the real part of z_m for even m,
// twice i times its imaginary part for odd m. Only the kept half is formed.
void m2x_samples(double h, const PlaneWaveTables& tb, const double* TR, const double* TI, cplx* PW, int64_t p) {
  const int64_t nout = tb.nout;
  const int64_t nexpmax = tb.nexpmax;
  const int64_t slice = 4 * nout;
  const AngleTable& at = angle_table(tb, p);
  const int64_t work = (p + 1) * total_samples(tb);
  static_loop(1, nout, work, [&](int64_t k) {
    const int64_t M = tb.PW_NSAMPLES[k - 1];
    cplx* node = PW + 4 * nexpmax * (k - 1);
    const double* tr = TR + 4 * (k - 1);
    const double* ti = TI + 4 * (k - 1);
    const int64_t kept = pw_kept(M);
    const double scale = tb.PW_WEIGHTS[k - 1] / static_cast<double>(M) / h;
    for (int64_t j = 1; j <= kept; ++j) {
      double even[4], odd[4];
      order_sums(at.phased(k, j), tr, ti, slice, p, even, odd);
      cplx* s = node + 4 * (j - 1);
      for (int64_t q = 0; q < 4; ++q) s[q] = (cplx(tr[q], ti[q]) + cplx(2.0 * even[q], 2.0 * odd[q])) * scale;
    }
  });
}

// The waves of E into PW and, when PW2 is given, those of E turned half a turn about
// `axis` into PW2. T(q, k, m) for m = 0..p, in real parts TR and imaginary parts TI:
// q fastest, then the node, then the order; the terms of negative order are
// (-1)^m conj T(q, k, m), as the expansion's own are. The half turn conjugates each
// term and changes the sign of those of odd n (axis 2) or odd n + m (axis 1): its
// sums are (+-1)^m conj(even - odd) of the sums over even and odd degrees.
void m2x_waves(double h, const PlaneWaveTables& tb, const cplx* E, cplx* PW, cplx* PW2, int64_t p, int axis) {
  const int64_t nout = tb.nout;
  const int64_t slice = 4 * nout;
  double* TR = real_pair_work_array(4 * slice * (p + 1));
  double* TI = TR + slice * (p + 1);
  double* TR2 = TI + slice * (p + 1);
  double* TI2 = TR2 + slice * (p + 1);
  double* powers = real_work_array(nout * (p + 1));
  const int64_t sum_work = 4 * nout * (p + 1) * (p + 2) / 2;
  static_loop(1, nout, sum_work, [&](int64_t k) {
    double* pw = powers + (k - 1) * (p + 1);
    real_powers(tb.PW_NODES[k - 1] / h, p, pw);
    for (int64_t m = 0; m <= p; ++m) {
      cplx ev[4] = {}, od[4] = {};
      for (int64_t n = m; n <= p; ++n) {
        const cplx* e = E + term_at(n, m);
        cplx* acc = (n & 1) ? od : ev;
        for (int64_t q = 0; q < 4; ++q) acc[q] += pw[n] * e[q];
      }
      const double sg = (axis == 1 && (m & 1)) ? -1.0 : 1.0;
      const int64_t at_km = slice * m + 4 * (k - 1);
      for (int64_t q = 0; q < 4; ++q) {
        const cplx t = ev[q] + od[q], t2 = sg * std::conj(ev[q] - od[q]);
        TR[at_km + q] = t.real();
        TI[at_km + q] = t.imag();
        TR2[at_km + q] = t2.real();
        TI2[at_km + q] = t2.imag();
      }
    }
  });
  m2x_samples(h, tb, TR, TI, PW, p);
  if (PW2 != nullptr) m2x_samples(h, tb, TR2, TI2, PW2, p);
}

}  // namespace

void M2X(double h, const PlaneWaveTables& tb, const cplx* E, cplx* PW, int64_t p) {
  m2x_waves(h, tb, E, PW, nullptr, p, 1);
}

void M2X_PAIR(double h, const PlaneWaveTables& tb, const cplx* E, cplx* PW, cplx* PW2, int64_t p, int axis) {
  m2x_waves(h, tb, E, PW, PW2, p, axis);
}

int64_t pw_kept_samples(const PlaneWaveTables& t) {
  int64_t s = 0;
  for (int64_t k = 0; k < t.nout; ++k) s += pw_kept(t.PW_NSAMPLES[k]);
  return s;
}

void X2X_FACTORS(const PlaneWaveTables& tb, const double w[3], cplx* F) {
  const AngleTable& at = angle_table(tb, 1);
  for (int64_t k = 1, f = 0; k <= tb.nout; ++k) {
    const int64_t M = tb.PW_NSAMPLES[k - 1];
    const double lam = tb.PW_NODES[k - 1];
    const double decay = std::exp(-lam * w[2]);
    for (int64_t j = 1; j <= pw_kept(M); ++j, ++f) {
      const cplx ea = at.sample(k, j)[1];  // cos a - i sin a
      const double theta = (ea.real() * w[0] - ea.imag() * w[1]) * lam;
      F[f] = decay * cplx(std::cos(theta), std::sin(theta));
    }
  }
}

namespace {

// The commonest operation of a product, on the doubles of each sample: the complex
// products spelt out as cmul does. A wave in single precision is widened exactly.
template <class T>
void x2x_apply_plain(const std::complex<T>* S, cplx* D, const PlaneWaveTables& tb, const cplx* F,
                     const double v[3], int64_t k0, int64_t k1) {
  const int64_t nexpmax = tb.nexpmax;
  const double v0 = v[0], v1 = v[1], v2 = v[2];
  const double* f = reinterpret_cast<const double*>(F);
  for (int64_t k = k0; k <= k1; ++k) {
    const int64_t M = pw_kept(tb.PW_NSAMPLES[k - 1]);
    const int64_t base = 4 * nexpmax * (k - 1);
    const T* sp = reinterpret_cast<const T*>(S + base);
    double* d = reinterpret_cast<double*>(D + base);
    for (int64_t j = 0; j < M; ++j, sp += 8, d += 8, f += 2) {
      const double fr = f[0], fi = f[1];
      double s[8], t[8];
      for (int c = 0; c < 8; ++c) s[c] = static_cast<double>(sp[c]);
      // The scalar moves with the shift: s0 - v . (s1, s2, s3).
      t[0] = s[0] - ((v0 * s[2] + v1 * s[4]) + v2 * s[6]);
      t[1] = s[1] - ((v0 * s[3] + v1 * s[5]) + v2 * s[7]);
      for (int c = 2; c < 8; ++c) t[c] = s[c];
      for (int c = 0; c < 8; c += 2) {
        const double re = fr * t[c] - fi * t[c + 1];
        const double im = fr * t[c + 1] + fi * t[c];
        d[c] += re;
        d[c + 1] += im;
      }
    }
  }
}

// The four components of one sample as two vectors of doubles.
__attribute__((target("avx2"))) inline void load_sample(const double* s, __m256d& a, __m256d& b) {
  a = _mm256_loadu_pd(s);
  b = _mm256_loadu_pd(s + 4);
}
__attribute__((target("avx2"))) inline void load_sample(const float* s, __m256d& a, __m256d& b) {
  const __m256 raw = _mm256_loadu_ps(s);
  a = _mm256_cvtps_pd(_mm256_castps256_ps128(raw));
  b = _mm256_cvtps_pd(_mm256_extractf128_ps(raw, 1));
}

// The same operations in 256-bit vectors: each product and sum rounded as in the
// plain form (no fused multiply-add), so both give the same bits.
template <class T>
__attribute__((target("avx2"))) void x2x_apply_avx2(const std::complex<T>* S, cplx* D, const PlaneWaveTables& tb,
                                                    const cplx* F, const double v[3], int64_t k0, int64_t k1) {
  const int64_t nexpmax = tb.nexpmax;
  const __m128d v0 = _mm_set1_pd(v[0]), v1 = _mm_set1_pd(v[1]), v2 = _mm_set1_pd(v[2]);
  const double* f = reinterpret_cast<const double*>(F);
  for (int64_t k = k0; k <= k1; ++k) {
    const int64_t M = pw_kept(tb.PW_NSAMPLES[k - 1]);
    const int64_t base = 4 * nexpmax * (k - 1);
    const T* s = reinterpret_cast<const T*>(S + base);
    double* d = reinterpret_cast<double*>(D + base);
    for (int64_t j = 0; j < M; ++j, s += 8, d += 8, f += 2) {
      const __m256d fr = _mm256_broadcast_sd(f), fi = _mm256_broadcast_sd(f + 1);
      __m256d a, b;
      load_sample(s, a, b);
      const __m128d s23 = _mm256_extractf128_pd(a, 1), s45 = _mm256_castpd256_pd128(b),
                    s67 = _mm256_extractf128_pd(b, 1);
      const __m128d corr = _mm_add_pd(_mm_add_pd(_mm_mul_pd(v0, s23), _mm_mul_pd(v1, s45)), _mm_mul_pd(v2, s67));
      const __m128d t01 = _mm_sub_pd(_mm256_castpd256_pd128(a), corr);
      const __m256d t = _mm256_insertf128_pd(a, t01, 0);
      const __m256d ra = _mm256_addsub_pd(_mm256_mul_pd(fr, t), _mm256_mul_pd(fi, _mm256_permute_pd(t, 0x5)));
      const __m256d rb = _mm256_addsub_pd(_mm256_mul_pd(fr, b), _mm256_mul_pd(fi, _mm256_permute_pd(b, 0x5)));
      _mm256_storeu_pd(d, _mm256_add_pd(_mm256_loadu_pd(d), ra));
      _mm256_storeu_pd(d + 4, _mm256_add_pd(_mm256_loadu_pd(d + 4), rb));
    }
  }
}

template <class T>
void x2x_apply(const std::complex<T>* S, cplx* D, const PlaneWaveTables& tb, const cplx* F, const double v[3],
               int64_t k0, int64_t k1) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (k1 < 0) k1 = tb.nout;
  if (avx2) {
    x2x_apply_avx2(S, D, tb, F, v, k0, k1);
  } else {
    x2x_apply_plain(S, D, tb, F, v, k0, k1);
  }
}

}  // namespace

void X2X_APPLY(const cplx* S, cplx* D, const PlaneWaveTables& tb, const cplx* F, const double v[3], int64_t k0,
               int64_t k1) {
  x2x_apply(S, D, tb, F, v, k0, k1);
}
void X2X_APPLY(const std::complex<float>* S, cplx* D, const PlaneWaveTables& tb, const cplx* F,
               const double v[3], int64_t k0, int64_t k1) {
  x2x_apply(S, D, tb, F, v, k0, k1);
}
void X2X_APPLY_PLAIN(const cplx* S, cplx* D, const PlaneWaveTables& tb, const cplx* F, const double v[3],
                     int64_t k0, int64_t k1) {
  x2x_apply_plain(S, D, tb, F, v, k0, k1);
}
void X2X_APPLY_PLAIN(const std::complex<float>* S, cplx* D, const PlaneWaveTables& tb, const cplx* F,
                     const double v[3], int64_t k0, int64_t k1) {
  x2x_apply_plain(S, D, tb, F, v, k0, k1);
}

void X2X(const cplx* S, cplx* D, const PlaneWaveTables& tb, const double vrot[3],
         const double v[3], double h) {
  thread_local std::vector<cplx> factors;
  factors.resize(static_cast<std::size_t>(pw_kept_samples(tb)));
  cplx* F = factors.data();
  const double w[3] = {vrot[0] / h, vrot[1] / h, vrot[2] / h};
  X2X_FACTORS(tb, w, F);
  X2X_APPLY(S, D, tb, F, v);
}

void X2L(double h, const PlaneWaveTables& tables, cplx* G, const cplx* PW, int64_t p) {
  x2l_core(h, tables, G, PW, p, false);
}

void X2LZ(double h, const PlaneWaveTables& tables, cplx* L, const cplx* PW, int64_t p) {
  x2l_core(h, tables, L, PW, p, true);
}

}  // namespace elastobem
