#include "fmm_kernels/l2p.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include "elastobem/model.hpp"

namespace elastobem {
namespace {

// The eleven harmonic sets of one point, reused across calls, one set per thread.
struct L2PScratch {
  std::vector<cplx> buf;
};

}  // namespace

void L2P(int64_t p, double y[3], const double x[3], const cplx* L, const double c[3], double ALPHA, double BETA,
         const double n[3]) {
  const double mu = MATERIAL_CONSTANTS.SHEAR_MODULUS;
  const double lambda = MATERIAL_CONSTANTS.LAME_LAMBDA;
  const double C = 1.0 / (8.0 * std::numbers::pi * mu);
  const double a = (lambda + 3.0 * mu) / (lambda + 2.0 * mu);
  const double b = (lambda + mu) / (lambda + 2.0 * mu);

  const int64_t nt = nterms(p);
  thread_local L2PScratch s;
  s.buf.resize(static_cast<size_t>(11 * nt));
  cplx* R = s.buf.data();
  cplx* G[3] = {R + nt, R + 2 * nt, R + 3 * nt};
  cplx* Gn = R + 4 * nt;
  cplx* D[3] = {R + 5 * nt, R + 6 * nt, R + 7 * nt};
  cplx* N[3] = {R + 8 * nt, R + 9 * nt, R + 10 * nt};
  static constexpr double unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  REG_HARMONICS(p, R, x, c, 1.0);
  for (int k = 0; k < 3; ++k) DERIV_HARMONICS(G[k], R, p, unit[k]);
  // The second derivatives serve only the traction.
  const bool traction = BETA != 0.0;
  if (traction) {
    DERIV_HARMONICS(Gn, R, p, n);
    for (int k = 0; k < 3; ++k) DERIV_HARMONICS(D[k], G[k], p, unit[k]);
    for (int k = 0; k < 3; ++k) DERIV_HARMONICS(N[k], Gn, p, unit[k]);
  }

  // Real sums <Z, q> over all orders: m = 0 once, m > 0 twice (the negative partner).
  double Phi[4] = {}, PhiK[4][3] = {}, PhiN[4] = {}, PhiNK[4][3] = {}, Lam[4] = {};
  for (int64_t sdeg = 0; sdeg <= p; ++sdeg) {
    for (int64_t m = 0; m <= sdeg; ++m) {
      const int64_t t = term_offset(sdeg, m);
      const double wgt = m == 0 ? 1.0 : 2.0;
      const cplx* Lt = L + 4 * t;
      for (int q = 0; q < 4; ++q) {
        const cplx l = Lt[q];
        Phi[q] += wgt * cmul_re(R[t], l);
        for (int k = 0; k < 3; ++k) PhiK[q][k] += wgt * cmul_re(G[k][t], l);
        if (!traction) continue;
        PhiN[q] += wgt * cmul_re(Gn[t], l);
        for (int k = 0; k < 3; ++k) {
          PhiNK[q][k] += wgt * cmul_re(N[k][t], l);
          Lam[q] += wgt * cmul_re(D[k][t], l);
        }
      }
    }
  }

  const double r[3] = {x[0] - c[0], x[1] - c[1], x[2] - c[2]};
  double u[3] = {0, 0, 0}, t[3] = {0, 0, 0};
  if (ALPHA != 0.0) {
    for (int i = 0; i < 3; ++i) {
      double rphi = 0.0;
      for (int j = 0; j < 3; ++j) rphi += r[j] * PhiK[1 + j][i];
      u[i] = C * (a * Phi[1 + i] - b * (rphi - PhiK[0][i]));
    }
  }
  if (BETA != 0.0) {
    double trace = 0.0, rlam = 0.0;
    for (int k = 0; k < 3; ++k) {
      trace += PhiK[1 + k][k];
      rlam += r[k] * Lam[1 + k];
    }
    const double divu = C * (a * trace - b * (trace + rlam - Lam[0]));
    for (int i = 0; i < 3; ++i) {
      double nphi = 0.0, rphin = 0.0;
      for (int k = 0; k < 3; ++k) {
        nphi += n[k] * PhiK[1 + k][i];
        rphin += r[k] * PhiNK[1 + k][i];
      }
      const double dn_ui = C * (a * PhiN[1 + i] - b * (nphi + rphin - PhiNK[0][i]));
      const double di_un = C * (a * nphi - b * (PhiN[1 + i] + rphin - PhiNK[0][i]));
      t[i] = lambda * n[i] * divu + mu * (dn_ui + di_un);
    }
  }
  for (int i = 0; i < 3; ++i) y[i] = y[i] + ALPHA * u[i] - BETA * t[i];
}

}  // namespace elastobem
