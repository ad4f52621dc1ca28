#include "core/element_integration.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "elastobem/finite.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {
namespace {

constexpr double PI = std::numbers::pi;
// A collocation point closer to the plane than this fraction of the element's
// size lies in it: its computed height is rounding.
constexpr double HEIGHT_CUT = 1e-12;
// Two distinct elements are coincident (the faces of a crack) when their
// centroids agree to this fraction of the smaller element's extent.
constexpr double COINCIDENT_RELATIVE = 1e-10;
// The solid angle takes its vertex-vector form where that form's rounding, some
// eps * |N| R1 R2 R3 / (N^2 + D^2), stays below this many eps (see solid_angle).
constexpr double VERTEX_FORM_ERROR = 0.5;

inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Surface moments of one power k of 1/R: f[p][q] = integral of rho_1^(p-q) rho_2^q R^-k
// over the triangle (p in-plane factors, q of them along the second in-plane axis).
struct Moments {
  double f[4][4] = {};
};

// 3-D moments from the in-plane ones: the normal component of r = y - x is -h.
// mh[c] = (-h)^c.
inline double mom1(const Moments& F, const double* mh, int i) {
  return i == 2 ? mh[1] * F.f[0][0] : F.f[1][i];
}
inline double mom2(const Moments& F, const double* mh, int i, int j) {
  const int c = (i == 2) + (j == 2);
  const int q = (i == 1) + (j == 1);
  return mh[c] * F.f[2 - c][q];
}
inline double mom3(const Moments& F, const double* mh, int i, int j, int k) {
  const int c = (i == 2) + (j == 2) + (k == 2);
  const int q = (i == 1) + (j == 1) + (k == 1);
  return mh[c] * F.f[3 - c][q];
}

// A_global = F^T A_local F, F with rows e1, e2, e3; the result column-major.
inline void to_global(const double (&A)[3][3], const double (&E)[3][3], double* out) {
  double t[3][3];
  for (int i = 0; i < 3; ++i)
    for (int q = 0; q < 3; ++q) t[i][q] = A[i][0] * E[0][q] + A[i][1] * E[1][q] + A[i][2] * E[2][q];
  for (int q = 0; q < 3; ++q)
    for (int p = 0; p < 3; ++p) out[p + 3 * q] = E[0][p] * t[0][q] + E[1][p] * t[1][q] + E[2][p] * t[2][q];
}

// The source triangle in its own frame: e1 along its first edge, e3 its stored
// normal, origin P1; the foot p0 and height h of x, and the distances from x to
// the vertices.
struct LocalFrame {
  double E[3][3];  // rows e1, e2, e3
  double V[3][2];
  double p0[2];
  double h;
  double Rv[3];
};

inline LocalFrame local_frame(const double* x, const double* P1, const double* P2, const double* P3,
                              const double* n, bool in_plane) {
  LocalFrame f;
  double(&E)[3][3] = f.E;
  const double d12[3] = {P2[0] - P1[0], P2[1] - P1[1], P2[2] - P1[2]};
  const double len12 = std::sqrt(dot3(d12, d12));
  for (int k = 0; k < 3; ++k) {
    E[0][k] = d12[k] / len12;
    E[2][k] = n[k];
  }
  E[1][0] = n[1] * E[0][2] - n[2] * E[0][1];
  E[1][1] = n[2] * E[0][0] - n[0] * E[0][2];
  E[1][2] = n[0] * E[0][1] - n[1] * E[0][0];

  const double d13[3] = {P3[0] - P1[0], P3[1] - P1[1], P3[2] - P1[2]};
  const double dx[3] = {x[0] - P1[0], x[1] - P1[1], x[2] - P1[2]};
  f.V[0][0] = 0.0;
  f.V[0][1] = 0.0;
  f.V[1][0] = len12;
  f.V[1][1] = 0.0;
  f.V[2][0] = dot3(d13, E[0]);
  f.V[2][1] = dot3(d13, E[1]);
  f.p0[0] = dot3(dx, E[0]);
  f.p0[1] = dot3(dx, E[1]);
  const double size = std::fmax(len12, std::hypot(f.V[2][0], f.V[2][1]));
  double h = in_plane ? 0.0 : dot3(dx, E[2]);
  if (std::fabs(h) < HEIGHT_CUT * size) h = 0.0;
  f.h = h;
  for (int k = 0; k < 3; ++k) {
    const double a = f.V[k][0] - f.p0[0], b = f.V[k][1] - f.p0[1];
    f.Rv[k] = std::sqrt(a * a + b * b + h * h);
  }
  return f;
}

// Edge a -> b (b the successor of vertex a) of the triangle, seen from the foot p0
// of x: its length, unit tangent tau and in-plane normal nue (out of the
// triangle), the tangential coordinates sa, sb of its ends measured from the foot
// of the perpendicular from p0, the signed distance u of p0 from its line
// (positive on the inner side) and d2 = u^2 + h^2. The solid angle and the kernel
// integrals read their edges here, so both see the same bits.
struct Edge {
  int a, b;
  double len;
  double tau[2], nue[2];
  double sa, sb, u, d2;
};

inline Edge edge(const LocalFrame& f, int a) {
  Edge g;
  g.a = a;
  g.b = a == 2 ? 0 : a + 1;
  const double(&V)[3][2] = f.V;
  const double ex = V[g.b][0] - V[a][0], ey = V[g.b][1] - V[a][1];
  g.len = std::sqrt(ex * ex + ey * ey);
  g.tau[0] = ex / g.len;
  g.tau[1] = ey / g.len;
  g.nue[0] = g.tau[1];
  g.nue[1] = -g.tau[0];
  const double wa[2] = {V[a][0] - f.p0[0], V[a][1] - f.p0[1]};
  const double wb[2] = {V[g.b][0] - f.p0[0], V[g.b][1] - f.p0[1]};
  g.sa = wa[0] * g.tau[0] + wa[1] * g.tau[1];
  g.sb = wb[0] * g.tau[0] + wb[1] * g.tau[1];
  g.u = wa[0] * g.nue[0] + wa[1] * g.nue[1];
  g.d2 = g.u * g.u + f.h * f.h;
  return g;
}

// R_a R_b + s_a s_b of an edge (d2 = u^2 + h^2): small only when the ends lie on
// opposite sides of the foot of the perpendicular, and then formed from the
// identity (R_a R_b)^2 - (s_a s_b)^2 = d2 (s_a^2 + s_b^2 + d2), all of whose
// terms are positive.
inline double ends_sum(double RR, double sa, double sb, double d2) {
  const double sab = sa * sb;
  return sab >= 0.0 ? RR + sab : d2 * (sa * sa + sb * sb + d2) / (RR - sab);
}

// The signed solid angle W = integral of h/R^3 over the triangle, for h != 0.
//
// From the vertex vectors (r_k = y_k - x), tan(W/2) = N / D with N = h * twice
// the area and D = R1 R2 R3 + sum (r_a . r_b) R_c. D carries a rounding error of
// some eps * R1 R2 R3, which moves W by about 2 |N| eps R1 R2 R3 / (N^2 + D^2):
// negligible unless x is near the triangle and its plane, where the terms of D
// cancel (a foot on or beside an edge of a long thin element). There W is the
// sum of the three triangles (foot, V_a, V_b) with their signs, each from its
// own vertex vectors: tan(W_e/2) = u len / (R_a R_b + s_a s_b + d2 + |h| (R_a +
// R_b)), every term of the denominator positive, the numerator twice the signed
// area of (foot, V_a, V_b). A foot on an edge's line or on a vertex makes a term
// exactly 0 with no branch to flip, and the two forms agree to rounding
// wherever the choice between them falls.
inline double solid_angle(const LocalFrame& f) {
  const double(&V)[3][2] = f.V;
  const double* p0 = f.p0;
  const double* Rv = f.Rv;
  const double h = f.h, h2 = h * h;
  const double P = Rv[0] * Rv[1] * Rv[2];
  double D = P;
  for (int a = 0; a < 3; ++a) {
    const int b = a == 2 ? 0 : a + 1, c = 3 - a - b;
    D += ((V[a][0] - p0[0]) * (V[b][0] - p0[0]) + (V[a][1] - p0[1]) * (V[b][1] - p0[1]) + h2) * Rv[c];
  }
  const double N = h * (V[1][0] * V[2][1]);
  if (std::fabs(N) * P <= VERTEX_FORM_ERROR * (N * N + D * D)) return 2.0 * std::atan2(N, D);

  const double ah = std::fabs(h);
  double W = 0.0;
  for (int a = 0; a < 3; ++a) {
    const Edge g = edge(f, a);
    W += std::atan2(g.u * g.len, ends_sum(Rv[a] * Rv[g.b], g.sa, g.sb, g.d2) + g.d2 + ah * (Rv[a] + Rv[g.b]));
  }
  return h > 0.0 ? 2.0 * W : -2.0 * W;
}

}  // namespace

double solid_angle(const double* x, const double* P1, const double* P2, const double* P3, const double* n) {
  const LocalFrame f = local_frame(x, P1, P2, P3, n, false);
  return f.h == 0.0 ? 0.0 : solid_angle(f);
}

void ELEMENT_INTEGRALS(const double* x, const double* m, const double* P1, const double* P2,
                       const double* P3, const double* n, bool in_plane, IntegralParts parts,
                       KernelIntegrals& out) {
  if (!parts.ut && !parts.kh) return;
  const double nu = MATERIAL_CONSTANTS.POISSONS_RATIO;
  const double mu = MATERIAL_CONSTANTS.SHEAR_MODULUS;

  const LocalFrame f = local_frame(x, P1, P2, P3, n, in_plane);
  const double(&E)[3][3] = f.E;
  const double* Rv = f.Rv;
  const double h = f.h;
  const double h2 = h * h;
  const bool off_plane = h != 0.0;

  // What the requested kernels need: the R^-5 moments for T off the plane and for
  // K, H; the R^-7 moments only for H off the plane.
  const bool need5 = (parts.ut && off_plane) || parts.kh;
  const bool need7 = parts.kh && off_plane;

  // Edge sums of the divergence-theorem recursion.
  double sUL = 0;                        // sum u L
  double s31[2] = {}, s32[3] = {};       // -> F3[g], F3[a g]
  double sU3 = 0, s51[2] = {}, s52[3] = {}, s53[4] = {};  // -> F3, F5[..]
  double sU5 = 0, s71[2] = {}, s72[3] = {}, s73[4] = {};  // -> F7[..]
  // (a, g) pairs of the order-2 sums and (a, b, g) of the order-3 ones.
  static constexpr int A2[3][2] = {{0, 0}, {0, 1}, {1, 1}};
  static constexpr int A3[4][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}};

  for (int e = 0; e < 3; ++e) {
    const Edge g = edge(f, e);
    const double len = g.len, sa = g.sa, sb = g.sb, u = g.u, d2 = g.d2;
    const double* tau = g.tau;
    const double* nue = g.nue;
    const double Ra = Rv[g.a], Rb = Rv[g.b];
    const double RR = Ra * Rb;
    const double sab = sa * sb;
    // Differences of f(b) - f(a) are written without cancellation: R_b^2 - R_a^2 =
    // len (s_a + s_b).
    const double dR = len * (sa + sb) / (Ra + Rb);
    const double RRs = ends_sum(RR, sa, sb, d2);
    const double L = std::log1p(len * (Ra + Rb + len) / (d2 + RRs));
    const double E31 = dR / RR;
    double E30 = 0.0;
    if (d2 != 0.0) E30 = sab > 0.0 ? len * (sa + sb) / ((sb * Ra + sa * Rb) * RR) : (sb / Rb - sa / Ra) / d2;

    sUL += u * L;
    for (int g = 0; g < 2; ++g) s31[g] += nue[g] * L;
    for (int t = 0; t < 3; ++t) {
      const int ia = A2[t][0], g = A2[t][1];
      s32[t] += nue[g] * (u * nue[ia] * L + tau[ia] * dR);
    }
    sU3 += u * E30;
    if (!need5) continue;
    for (int g = 0; g < 2; ++g) s51[g] += nue[g] * E30;
    for (int t = 0; t < 3; ++t) {
      const int ia = A2[t][0], g = A2[t][1];
      s52[t] += nue[g] * (u * nue[ia] * E30 + tau[ia] * E31);
    }
    if (!parts.kh) continue;
    const double D = sab > 0.0 ? d2 * E30 : sb / Rb - sa / Ra;
    const double E32 = L - D;
    for (int t = 0; t < 4; ++t) {
      const int ia = A3[t][0], ib = A3[t][1], g = A3[t][2];
      s53[t] += nue[g] * (u * u * nue[ia] * nue[ib] * E30 + u * (nue[ia] * tau[ib] + tau[ia] * nue[ib]) * E31 +
                          tau[ia] * tau[ib] * E32);
    }
    if (!need7) continue;
    const double ta = sa / Ra, tb = sb / Rb;
    const double q = sab > 0.0 ? (sa * sa + sb * sb + d2) / (RR * RRs) : (1.0 - ta * tb) / d2;
    const double E50 = E30 * (1.0 / (Ra * Ra) + 1.0 / (Rb * Rb) + q) / 3.0;
    const double E51 = dR * (Ra * Ra + RR + Rb * Rb) / (3.0 * RR * RR * RR);
    const double E52 = E30 * (ta * ta + ta * tb + tb * tb) / 3.0;
    sU5 += u * E50;
    for (int g = 0; g < 2; ++g) s71[g] += nue[g] * E50;
    for (int t = 0; t < 3; ++t) {
      const int ia = A2[t][0], g = A2[t][1];
      s72[t] += nue[g] * (u * nue[ia] * E50 + tau[ia] * E51);
    }
    for (int t = 0; t < 4; ++t) {
      const int ia = A3[t][0], ib = A3[t][1], g = A3[t][2];
      s73[t] += nue[g] * (u * u * nue[ia] * nue[ib] * E50 + u * (nue[ia] * tau[ib] + tau[ia] * nue[ib]) * E51 +
                          tau[ia] * tau[ib] * E52);
    }
  }

  double F1, F3;
  if (off_plane) {
    const double W = solid_angle(f);
    F1 = sUL - h * W;
    F3 = W / h;
  } else {
    F1 = sUL;
    F3 = -sU3;  // finite part
  }

  Moments M3, M5, M7;
  M3.f[0][0] = F3;
  M3.f[1][0] = -s31[0];
  M3.f[1][1] = -s31[1];
  M3.f[2][0] = F1 - s32[0];
  M3.f[2][1] = -s32[1];
  M3.f[2][2] = F1 - s32[2];
  if (need5) {
    M5.f[0][0] = off_plane ? (sU3 + F3) / (3.0 * h2) : 0.0;
    M5.f[1][0] = -s51[0] / 3.0;
    M5.f[1][1] = -s51[1] / 3.0;
    M5.f[2][0] = (F3 - s52[0]) / 3.0;
    M5.f[2][1] = -s52[1] / 3.0;
    M5.f[2][2] = (F3 - s52[2]) / 3.0;
    if (parts.kh) {
      M5.f[3][0] = (2.0 * M3.f[1][0] - s53[0]) / 3.0;
      M5.f[3][1] = -s53[1] / 3.0;
      M5.f[3][2] = (M3.f[1][0] - s53[2]) / 3.0;
      M5.f[3][3] = (2.0 * M3.f[1][1] - s53[3]) / 3.0;
    }
  }
  if (need7) {
    M7.f[0][0] = (sU5 + 3.0 * M5.f[0][0]) / (5.0 * h2);
    M7.f[1][0] = -s71[0] / 5.0;
    M7.f[1][1] = -s71[1] / 5.0;
    M7.f[2][0] = (M5.f[0][0] - s72[0]) / 5.0;
    M7.f[2][1] = -s72[1] / 5.0;
    M7.f[2][2] = (M5.f[0][0] - s72[2]) / 5.0;
    M7.f[3][0] = (2.0 * M5.f[1][0] - s73[0]) / 5.0;
    M7.f[3][1] = -s73[1] / 5.0;
    M7.f[3][2] = (M5.f[1][0] - s73[2]) / 5.0;
    M7.f[3][3] = (2.0 * M5.f[1][1] - s73[3]) / 5.0;
  }

  const double mh[4] = {1.0, -h, h2, -h * h2};
  const double nl[3] = {0.0, 0.0, 1.0};
  const double c12 = 1.0 - 2.0 * nu;

  if (parts.ut) {
    const double cU = 1.0 / (16.0 * PI * mu * (1.0 - nu));
    const double cT = 1.0 / (8.0 * PI * (1.0 - nu));
    const double rn3 = mom1(M3, mh, 2);  // integral of (r.n) R^-3
    double Ul[3][3], Tl[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double dij = i == j ? 1.0 : 0.0;
        Ul[i][j] = cU * ((3.0 - 4.0 * nu) * dij * F1 + mom2(M3, mh, i, j));
        const double t5 = off_plane ? mom3(M5, mh, 2, i, j) : 0.0;
        Tl[i][j] = -cT * (c12 * dij * rn3 + 3.0 * t5 -
                          c12 * (nl[j] * mom1(M3, mh, i) - nl[i] * mom1(M3, mh, j)));
      }
    to_global(Ul, E, out.U);
    to_global(Tl, E, out.T);
  }

  if (parts.kh) {
    const double ml[3] = {dot3(m, E[0]), dot3(m, E[1]), dot3(m, E[2])};
    const double c = ml[2];
    const double cT = 1.0 / (8.0 * PI * (1.0 - nu));
    const double cH = mu / (4.0 * PI * (1.0 - nu));
    double r3[3];
    for (int i = 0; i < 3; ++i) r3[i] = mom1(M3, mh, i);
    const double rm3 = ml[0] * r3[0] + ml[1] * r3[1] + ml[2] * r3[2];  // (r.m) R^-3
    double A5[3], B5[3];  // (r.n) r_j R^-5 and (r.m) r_i R^-5
    for (int i = 0; i < 3; ++i) {
      A5[i] = mom2(M5, mh, 2, i);
      B5[i] = ml[0] * mom2(M5, mh, 0, i) + ml[1] * mom2(M5, mh, 1, i) + ml[2] * mom2(M5, mh, 2, i);
    }
    const double anb = ml[0] * A5[0] + ml[1] * A5[1] + ml[2] * A5[2];  // (r.n)(r.m) R^-5
    double Kl[3][3], Hl[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double dij = i == j ? 1.0 : 0.0;
        const double m5 = ml[0] * mom3(M5, mh, 0, i, j) + ml[1] * mom3(M5, mh, 1, i, j) +
                          ml[2] * mom3(M5, mh, 2, i, j);
        Kl[i][j] = cT * (c12 * (dij * rm3 + ml[j] * r3[i] - ml[i] * r3[j]) + 3.0 * m5);
        // (r.n)(r.m) r_i r_j R^-7; zero in the plane.
        const double d7 = need7 ? mh[1] * (ml[0] * mom3(M7, mh, 0, i, j) + ml[1] * mom3(M7, mh, 1, i, j) +
                                           ml[2] * mom3(M7, mh, 2, i, j))
                                : 0.0;
        Hl[i][j] = cH * ((c12 * c * F3 + 3.0 * nu * anb) * dij + 3.0 * c12 * ml[i] * A5[j] +
                         3.0 * nu * ml[j] * A5[i] - 15.0 * d7 + 3.0 * nu * c * mom2(M5, mh, i, j) -
                         (1.0 - 4.0 * nu) * ml[i] * nl[j] * F3 + c12 * ml[j] * nl[i] * F3 +
                         3.0 * c12 * nl[j] * B5[i] + 3.0 * nu * nl[i] * B5[j]);
      }
    to_global(Kl, E, out.K);
    to_global(Hl, E, out.H);
  }
}

namespace {
inline double max2(double a, double b) { return a > b ? a : b; }
inline double min2(double a, double b) { return a < b ? a : b; }

// Largest extent of a triangle along a coordinate axis.
inline double axis_extent(const double* P1, const double* P2, const double* P3) {
  double L = 0.0;
  for (int k = 0; k < 3; ++k) L = max2(L, max2(P1[k], max2(P2[k], P3[k])) - min2(P1[k], min2(P2[k], P3[k])));
  return L;
}

// The decision on the vertices, for the few pairs whose stored centroids come
// close: taken relative to a vertex of J, the sums round with the elements' own
// size only, wherever the model stands.
[[gnu::noinline]] PairKind coincident_or_regular(int64_t I, const Model& model, const double* Q1,
                                                const double* Q2, const double* Q3) {
  const double* P1 = model.vertex(I, 0);
  const double* P2 = model.vertex(I, 1);
  const double* P3 = model.vertex(I, 2);
  const double L = min2(axis_extent(P1, P2, P3), axis_extent(Q1, Q2, Q3));
  double d = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double q = Q1[k];
    const double si = ((P1[k] - q) + (P2[k] - q)) + (P3[k] - q);
    const double sj = (Q2[k] - q) + (Q3[k] - q);
    d = max2(d, std::fabs(si - sj) / 3.0);
  }
  return d <= COINCIDENT_RELATIVE * L ? PairKind::coincident : PairKind::regular;
}

// Q1, Q2, Q3: the vertices of J. The stored centroids carry the rounding of the
// coordinates, which grows with the distance from the origin: far out, the two
// faces of a crack (the same nodes in another order) round apart by more than
// any fixed bound. Almost every pair is told apart by the stored centroids,
// against the largest distance the decision on the vertices could accept
// (r bounds J's extent; the last term their rounding).
inline PairKind classify(int64_t I, int64_t J, const Model& model, const double* Q1, const double* Q2,
                         const double* Q3) {
  if (I == J) return PairKind::self;
  const double* a = model.centroid(I);
  const double* b = model.centroid(J);
  double dist = 0.0, mag = 0.0, r = 0.0;
  for (int k = 0; k < 3; ++k) {
    dist = max2(dist, std::fabs(a[k] - b[k]));
    mag = max2(mag, std::fabs(b[k]));
    r = max2(r, std::fabs(Q2[k] - Q1[k]) + std::fabs(Q3[k] - Q1[k]));
  }
  constexpr double eps = std::numeric_limits<double>::epsilon();
  if (dist > 1.01 * COINCIDENT_RELATIVE * r + 64.0 * eps * (mag + dist + r)) return PairKind::regular;
  return coincident_or_regular(I, model, Q1, Q2, Q3);
}
}  // namespace

PairKind pair_kind(int64_t I, int64_t J, const Model& model) {
  return classify(I, J, model, model.vertex(J, 0), model.vertex(J, 1), model.vertex(J, 2));
}

PairKind pair_integrals(int64_t I, int64_t J, const Model& model, IntegralParts parts,
                        KernelIntegrals& out) {
  const double* Q1 = model.vertex(J, 0);
  const double* Q2 = model.vertex(J, 1);
  const double* Q3 = model.vertex(J, 2);
  const PairKind kind = classify(I, J, model, Q1, Q2, Q3);
  ELEMENT_INTEGRALS(model.centroid(I), model.normal(I), Q1, Q2, Q3, model.normal(J), kind != PairKind::regular,
                    parts, out);
  // A collocation point on the boundary of J but not inside it (a T-junction,
  // overlapping elements) has no finite integrals; every method meets it here.
  // The rotation to global components mixes every local entry into every
  // global one (a NaN or an infinity times zero is NaN), so the first entry of
  // each block speaks for all of it.
  const double probe = (parts.ut ? out.U[0] + out.T[0] : 0.0) + (parts.kh ? out.K[0] + out.H[0] : 0.0);
  if (!std::isfinite(probe)) stop_non_finite_coefficient(I, J);
  return kind;
}

void ELEMENT_BLOCKS(int64_t I, int64_t J, double* UNKNOWN_BLOCK, double* RHS_BLOCK,
                    const Model& model) {
  const double alpha = model.ALPHA, beta = model.BETA;
  for (int k = 0; k < 9; ++k) {
    UNKNOWN_BLOCK[k] = 0.0;
    RHS_BLOCK[k] = 0.0;
  }
  // A NaN coupling constant counts as non-zero.
  const IntegralParts parts{alpha != 0.0, beta != 0.0};
  if (!parts.ut && !parts.kh) return;
  KernelIntegrals A;
  const PairKind kind = pair_integrals(I, J, model, parts, A);

  if (parts.ut) {
    if (kind != PairKind::regular)
      for (int i = 0; i < 3; ++i) A.T[4 * i] += 0.5;
    for (int k = 0; k < 3; ++k) {
      const int64_t type = model.bc_type(J, k);
      if (type == 1) {
        for (int i = 0; i < 3; ++i) {
          UNKNOWN_BLOCK[i + 3 * k] = -alpha * A.U[i + 3 * k];
          RHS_BLOCK[i + 3 * k] = -alpha * A.T[i + 3 * k];
        }
      } else if (type == 2) {
        for (int i = 0; i < 3; ++i) {
          UNKNOWN_BLOCK[i + 3 * k] = alpha * A.T[i + 3 * k];
          RHS_BLOCK[i + 3 * k] = alpha * A.U[i + 3 * k];
        }
      } else {
        fatal_stop(WRONG_BC_TEXT);
      }
    }
  }

  if (parts.kh) {
    // Q = K - c_t I
    if (kind == PairKind::self)
      for (int i = 0; i < 3; ++i) A.K[4 * i] -= 0.5;
    else if (kind == PairKind::coincident)
      for (int i = 0; i < 3; ++i) A.K[4 * i] += 0.5;
    for (int k = 0; k < 3; ++k) {
      const int64_t type = model.bc_type(J, k);
      if (type == 1) {
        for (int i = 0; i < 3; ++i) {
          UNKNOWN_BLOCK[i + 3 * k] -= beta * A.K[i + 3 * k];
          RHS_BLOCK[i + 3 * k] -= beta * A.H[i + 3 * k];
        }
      } else if (type == 2) {
        for (int i = 0; i < 3; ++i) {
          UNKNOWN_BLOCK[i + 3 * k] += beta * A.H[i + 3 * k];
          RHS_BLOCK[i + 3 * k] += beta * A.K[i + 3 * k];
        }
      } else {
        fatal_stop(WRONG_BC_TEXT);
      }
    }
  }
}

void ELEMENT_COEF(int64_t I, int64_t J, double* UNKNOWN_BLOCK, double* RHS_PART, const Model& model) {
  double rhs_block[9];
  ELEMENT_BLOCKS(I, J, UNKNOWN_BLOCK, rhs_block, model);
  for (int i = 0; i < 3; ++i) {
    double s = 0.0;
    for (int k = 0; k < 3; ++k) s += rhs_block[i + 3 * k] * model.bc_value(J, k);
    RHS_PART[i] = s;
  }
}

}  // namespace elastobem
