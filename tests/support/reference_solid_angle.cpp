#include "reference_solid_angle.hpp"

#include "quadrature.hpp"

#include <array>
#include <cmath>
#include <vector>

namespace elastobem::test {
namespace {

using LD = long double;
using V3 = std::array<LD, 3>;

LD dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V3 unit(const V3& a) {
  const LD l = std::sqrt(dot(a, a));
  return {a[0] / l, a[1] / l, a[2] / l};
}

// The rule in long double.
struct GaussLD : GaussLegendre<LD> {
  explicit GaussLD(int n) : GaussLegendre<LD>(n, 3.141592653589793238462643383279502884L, 1e-30L) {}
};

}  // namespace

long double reference_solid_angle(const Point& x, const Point& P1, const Point& P2, const Point& P3) {
  const V3 X{x[0], x[1], x[2]};
  const V3 P[3] = {{P1[0], P1[1], P1[2]}, {P2[0], P2[1], P2[2]}, {P3[0], P3[1], P3[2]}};
  // The normal from the edges at the largest angle (opposite the longest edge):
  // at a needle's tip they are nearly parallel and would cost it the precision
  // that the heights close to the plane need.
  int o = 0;
  LD longest = -1;
  for (int k = 0; k < 3; ++k) {
    const V3 e = sub(P[(k + 2) % 3], P[(k + 1) % 3]);
    if (dot(e, e) > longest) longest = dot(e, e), o = k;
  }
  const V3 n = unit(cross(sub(P[(o + 1) % 3], P[o]), sub(P[(o + 2) % 3], P[o])));
  const V3 f1 = unit(sub(P[1], P[0]));
  const V3 f2 = cross(n, f1);
  const LD h = dot(sub(X, P[0]), n), ah = std::fabs(h);
  // The vertices seen from the foot of x.
  LD w[3][2];
  for (int k = 0; k < 3; ++k) {
    const V3 d = sub(P[k], X);
    w[k][0] = dot(d, f1);
    w[k][1] = dot(d, f2);
  }
  static const GaussLD g(16);
  // Sector (foot, Va, Vb): at distance s along the edge from the foot of the
  // perpendicular of length |u|, the ray's integral of |h| rho / R^3 is
  // 1 - |h| / sqrt(h^2 + u^2 + s^2); with s = |u| sinh t the angle is dt / cosh t
  // and the integrand is smooth on the scale of 1 in t.
  LD total = 0;
  for (int e = 0; e < 3; ++e) {
    const LD* a = w[e];
    const LD* b = w[(e + 1) % 3];
    const LD len = std::hypot(b[0] - a[0], b[1] - a[1]);
    const LD tau[2] = {(b[0] - a[0]) / len, (b[1] - a[1]) / len};
    const LD u = a[0] * tau[1] - a[1] * tau[0];  // > 0: the foot on the inner side
    if (u == 0) continue;
    const LD au = std::fabs(u);
    const LD ta = std::asinh((a[0] * tau[0] + a[1] * tau[1]) / au);
    const LD tb = std::asinh((b[0] * tau[0] + b[1] * tau[1]) / au);
    const int panels = 2 + static_cast<int>(std::ceil(2 * (tb - ta)));
    const LD hw = (tb - ta) / (2 * panels);
    LD sector = 0;
    for (int p = 0; p < panels; ++p) {
      const LD mid = ta + (2 * p + 1) * hw;
      for (size_t i = 0; i < g.x.size(); ++i) {
        const LD t = mid + hw * g.x[i];
        const LD c = std::cosh(t), q = au * c, S = std::sqrt(h * h + q * q);
        sector += g.w[i] * q * q / (S * (S + ah)) / c;
      }
    }
    total += (u > 0 ? hw : -hw) * sector;
  }
  return h > 0 ? total : -total;
}

}  // namespace elastobem::test
