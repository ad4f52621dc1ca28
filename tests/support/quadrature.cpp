#include "quadrature.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace elastobem::test {
namespace {

constexpr double PI = std::numbers::pi;

double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Point sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Point lerp(const Point& a, const Point& b, double t) {
  return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}

// The rule in doubles.
struct Gauss : GaussLegendre<double> {
  explicit Gauss(int n) : GaussLegendre<double>(n, PI, 1e-16) {}
};

void add_scaled(KernelBlocks& acc, const KernelBlocks& k, double w) {
  for (int i = 0; i < 9; ++i) {
    acc.U[i] += w * k.U[i];
    acc.T[i] += w * k.T[i];
    acc.K[i] += w * k.K[i];
    acc.H[i] += w * k.H[i];
  }
}

struct Tri {
  Point a, b, c;
};

struct OffPlane {
  const Point &x, &m, &n;
  double nu, mu;
  Gauss g{8};
  std::array<double, 4> tol{};

  KernelBlocks rule(const Tri& t) const {
    KernelBlocks acc;
    const double area2 = std::sqrt(dot(cross(sub(t.b, t.a), sub(t.c, t.a)), cross(sub(t.b, t.a), sub(t.c, t.a))));
    for (size_t i = 0; i < g.x.size(); ++i) {
      const double xi = 0.5 * (1 + g.x[i]);
      for (size_t j = 0; j < g.x.size(); ++j) {
        const double eta = 0.5 * (1 + g.x[j]);
        // Collapsed square: y = a + xi ((b - a) + eta (c - b)), dA = 2 area xi dxi deta.
        const Point y = lerp(t.a, lerp(t.b, t.c, eta), xi);
        add_scaled(acc, kernels_at(x, m, y, n, nu, mu), 0.25 * g.w[i] * g.w[j] * area2 * xi);
      }
    }
    return acc;
  }

  static std::array<Tri, 4> split(const Tri& t) {
    const Point ab = lerp(t.a, t.b, 0.5), bc = lerp(t.b, t.c, 0.5), ca = lerp(t.c, t.a, 0.5);
    return {Tri{t.a, ab, ca}, Tri{ab, t.b, bc}, Tri{ca, bc, t.c}, Tri{ab, bc, ca}};
  }

  KernelBlocks children(const Tri& t) const {
    KernelBlocks acc;
    for (const Tri& c : split(t)) add_scaled(acc, rule(c), 1.0);
    return acc;
  }

  KernelBlocks adapt(const Tri& t, const KernelBlocks& coarse, int depth) const {
    const KernelBlocks fine = children(t);
    double err[4] = {};
    for (int i = 0; i < 9; ++i) {
      err[0] = std::max(err[0], std::fabs(fine.U[i] - coarse.U[i]));
      err[1] = std::max(err[1], std::fabs(fine.T[i] - coarse.T[i]));
      err[2] = std::max(err[2], std::fabs(fine.K[i] - coarse.K[i]));
      err[3] = std::max(err[3], std::fabs(fine.H[i] - coarse.H[i]));
    }
    if (depth >= 30 || (err[0] <= tol[0] && err[1] <= tol[1] && err[2] <= tol[2] && err[3] <= tol[3]))
      return fine;
    KernelBlocks acc;
    for (const Tri& c : split(t)) add_scaled(acc, adapt(c, rule(c), depth + 1), 1.0);
    return acc;
  }
};

double max_abs(const std::array<double, 9>& a) {
  double s = 0;
  for (double v : a) s = std::max(s, std::fabs(v));
  return s;
}

}  // namespace

KernelBlocks kernels_at(const Point& x, const Point& m, const Point& y, const Point& n, double nu,
                        double mu) {
  const Point r = sub(y, x);
  const double R = std::sqrt(dot(r, r));
  const Point d = {r[0] / R, r[1] / R, r[2] / R};
  const double a = dot(d, n), b = dot(d, m), c = dot(n, m);
  const double cu = 1 / (16 * PI * mu * (1 - nu) * R);
  const double ct = 1 / (8 * PI * (1 - nu) * R * R);
  const double ch = mu / (4 * PI * (1 - nu) * R * R * R);
  KernelBlocks k;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double dij = i == j ? 1 : 0;
      const int p = i + 3 * j;
      k.U[p] = cu * ((3 - 4 * nu) * dij + d[i] * d[j]);
      k.T[p] = -ct * (((1 - 2 * nu) * dij + 3 * d[i] * d[j]) * a - (1 - 2 * nu) * (d[i] * n[j] - d[j] * n[i]));
      k.K[p] = ct * ((1 - 2 * nu) * (dij * b + d[i] * m[j] - d[j] * m[i]) + 3 * d[i] * d[j] * b);
      k.H[p] = ch * (((1 - 2 * nu) * c + 3 * nu * a * b) * dij + 3 * (1 - 2 * nu) * a * m[i] * d[j] +
                     3 * nu * a * m[j] * d[i] - (15 * a * b - 3 * nu * c) * d[i] * d[j] -
                     (1 - 4 * nu) * m[i] * n[j] + (1 - 2 * nu) * m[j] * n[i] + 3 * (1 - 2 * nu) * b * d[i] * n[j] +
                     3 * nu * b * d[j] * n[i]);
    }
  return k;
}

KernelBlocks quadrature_off_plane(const Point& x, const Point& m, const Point& P1, const Point& P2,
                                  const Point& P3, const Point& n, double nu, double mu, double rel_tol) {
  OffPlane q{x, m, n, nu, mu};
  const Tri t{P1, P2, P3};
  // Sizes of the blocks from a uniform subdivision, for the tolerances.
  KernelBlocks rough;
  for (const Tri& c : OffPlane::split(t))
    for (const Tri& cc : OffPlane::split(c)) add_scaled(rough, q.rule(cc), 1.0);
  q.tol = {rel_tol * max_abs(rough.U), rel_tol * max_abs(rough.T), rel_tol * max_abs(rough.K),
           rel_tol * max_abs(rough.H)};
  return q.adapt(t, q.rule(t), 0);
}

KernelBlocks quadrature_in_plane(const Point& x, const Point& m, const Point& P1, const Point& P2,
                                 const Point& P3, const Point& n, double nu, double mu) {
  // In-plane basis about x, independent of the triangle's vertex order.
  Point f1 = std::fabs(n[0]) < 0.9 ? Point{1, 0, 0} : Point{0, 1, 0};
  const double dn = dot(f1, n);
  f1 = {f1[0] - dn * n[0], f1[1] - dn * n[1], f1[2] - dn * n[2]};
  const double l1 = std::sqrt(dot(f1, f1));
  f1 = {f1[0] / l1, f1[1] / l1, f1[2] / l1};
  const Point f2 = cross(n, f1);
  const Point P[3] = {P1, P2, P3};
  static const Gauss g(24);
  constexpr int panels = 64;
  KernelBlocks acc;
  for (int e = 0; e < 3; ++e) {
    const Point da = sub(P[e], x), db = sub(P[(e + 1) % 3], x);
    const double a1 = dot(da, f1), a2 = dot(da, f2), b1 = dot(db, f1), b2 = dot(db, f2);
    const double e1 = b1 - a1, e2 = b2 - a2;
    const double area = a1 * e2 - a2 * e1;  // twice the signed area of (x, Va, Vb)
    if (std::fabs(area) < 1e-14 * (e1 * e1 + e2 * e2)) continue;  // x on this edge's line
    const double ta = std::atan2(a2, a1);
    double span = std::atan2(b2, b1) - ta;
    if (span > PI) span -= 2 * PI;
    if (span < -PI) span += 2 * PI;
    const double hw = 0.5 * span / panels;
    for (int p = 0; p < panels; ++p) {
      const double mid = ta + (2 * p + 1) * hw;
      for (size_t i = 0; i < g.x.size(); ++i) {
        const double th = mid + hw * g.x[i];
        const double c = std::cos(th), s = std::sin(th);
        const double rho = area / (c * e2 - s * e1);  // distance to the edge's line along th
        const Point y = {x[0] + c * f1[0] + s * f2[0], x[1] + c * f1[1] + s * f2[1], x[2] + c * f1[2] + s * f2[2]};
        // The kernels at unit distance; U ~ 1/rho, T, K ~ 1/rho^2, H ~ 1/rho^3.
        const KernelBlocks k = kernels_at(x, m, y, n, nu, mu);
        const double w = hw * g.w[i];
        for (int q = 0; q < 9; ++q) {
          acc.U[q] += w * k.U[q] * rho;
          acc.T[q] += w * k.T[q] * std::log(rho);
          acc.K[q] += w * k.K[q] * std::log(rho);
          acc.H[q] -= w * k.H[q] / rho;
        }
      }
    }
  }
  return acc;
}

KernelBlocks quadrature_polar_off_plane(const Point& x, const Point& m, const Point& P1, const Point& P2,
                                        const Point& P3, const Point& n, double nu, double mu) {
  Point f1 = sub(P2, P1);
  const double l1 = std::sqrt(dot(f1, f1));
  f1 = {f1[0] / l1, f1[1] / l1, f1[2] / l1};
  const Point f2 = cross(n, f1);
  const Point P[3] = {P1, P2, P3};
  // In-plane coordinates with the foot of x at the origin; h the height of x.
  const double h = dot(sub(x, P1), n);
  double W[3][2];
  for (int k = 0; k < 3; ++k) {
    const Point d = sub(P[k], x);
    W[k][0] = dot(d, f1);
    W[k][1] = dot(d, f2);
  }
  auto cross2 = [](double a0, double a1, double b0, double b1) { return a0 * b1 - a1 * b0; };
  const double orient = cross2(W[1][0] - W[0][0], W[1][1] - W[0][1], W[2][0] - W[0][0], W[2][1] - W[0][1]);
  // The centre c: the foot itself when it lies in the triangle, else the nearest
  // point of the triangle.
  double c[2] = {0, 0};
  bool inside = true;
  for (int e = 0; e < 3; ++e)
    if (orient * cross2(W[e][0], W[e][1], W[(e + 1) % 3][0], W[(e + 1) % 3][1]) < 0) inside = false;
  if (!inside) {
    double best = INFINITY;
    for (int e = 0; e < 3; ++e) {
      const double* a = W[e];
      const double* b = W[(e + 1) % 3];
      const double ex = b[0] - a[0], ey = b[1] - a[1];
      const double t = std::clamp(-(a[0] * ex + a[1] * ey) / (ex * ex + ey * ey), 0.0, 1.0);
      const double q[2] = {a[0] + t * ex, a[1] + t * ey};
      if (q[0] * q[0] + q[1] * q[1] < best) best = q[0] * q[0] + q[1] * q[1], c[0] = q[0], c[1] = q[1];
    }
  }
  const double s = std::max(std::fabs(h), std::hypot(c[0], c[1]));
  static const Gauss g(16);
  KernelBlocks acc;
  // The triangle as signed sectors (c, Wa, Wb). Along a sector's edge the angle
  // seen from c is taken through x = d sinh(tau) (d the distance of c from the
  // edge's line, x measured from the perpendicular's foot), so a sector as thin
  // as rounding still has a smooth integrand; along each ray rho = s sinh(t)
  // resolves the peak of the kernels next to x.
  for (int e = 0; e < 3; ++e) {
    const double a0 = W[e][0] - c[0], a1 = W[e][1] - c[1];
    const double b0 = W[(e + 1) % 3][0] - c[0], b1 = W[(e + 1) % 3][1] - c[1];
    const double len = std::hypot(b0 - a0, b1 - a1);
    const double tt[2] = {(b0 - a0) / len, (b1 - a1) / len};
    const double nn[2] = {tt[1], -tt[0]};
    double d = a0 * nn[0] + a1 * nn[1];  // c + d nn lies on the edge's line
    const double sector = cross2(a0, a1, b0, b1);
    if (d == 0.0 || sector == 0.0) continue;
    const double sgn = (sector > 0) == (orient > 0) ? 1.0 : -1.0;
    double dir_n[2] = {nn[0], nn[1]};
    if (d < 0) d = -d, dir_n[0] = -nn[0], dir_n[1] = -nn[1];
    const double xa = a0 * tt[0] + a1 * tt[1], xb = b0 * tt[0] + b1 * tt[1];
    const double ta = std::asinh(xa / d), tb = std::asinh(xb / d);
    const int panels_tau = 4 + int(std::ceil(2.0 * (tb - ta)));
    const double uw = 0.5 * (tb - ta) / panels_tau;
    for (int p = 0; p < panels_tau; ++p) {
      const double umid = ta + (2 * p + 1) * uw;
      for (size_t i = 0; i < g.x.size(); ++i) {
        const double tau = umid + uw * g.x[i];
        const double ch = std::cosh(tau), sh = std::sinh(tau);
        const double dir[2] = {(dir_n[0] + sh * tt[0]) / ch, (dir_n[1] + sh * tt[1]) / ch};
        const double rmax = d * ch;
        const double tmax = std::asinh(rmax / s);
        const int panels_t = 4 + int(std::ceil(tmax));
        const double tw = 0.5 * tmax / panels_t;
        for (int pt = 0; pt < panels_t; ++pt) {
          const double tmid = (2 * pt + 1) * tw;
          for (size_t j = 0; j < g.x.size(); ++j) {
            const double t = tmid + tw * g.x[j];
            const double rho = s * std::sinh(t);
            const double u1 = c[0] + rho * dir[0], u2 = c[1] + rho * dir[1];
            // r = y - x from the local components, free of the model's position.
            const Point r = {u1 * f1[0] + u2 * f2[0] - h * n[0], u1 * f1[1] + u2 * f2[1] - h * n[1],
                             u1 * f1[2] + u2 * f2[2] - h * n[2]};
            // d theta = d tau / cosh(tau); rho d rho = rho s cosh(t) dt.
            add_scaled(acc, kernels_at(Point{0, 0, 0}, m, r, n, nu, mu),
                       sgn * uw * g.w[i] / ch * tw * g.w[j] * rho * s * std::cosh(t));
          }
        }
      }
    }
  }
  return acc;
}

}  // namespace elastobem::test
