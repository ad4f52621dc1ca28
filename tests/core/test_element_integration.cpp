// Element integration: reference values, the quadrature oracle, identities on a
// closed surface, the column exchange of ELEMENT_COEF and its stop.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/element_integration.hpp"
#include "core/read_model.hpp"
#include "elastobem/model.hpp"

using namespace elastobem;

namespace {

struct Vec3 {
  double v[3];
};

// nu = 0.25, mu = 1.
void unit_material() { set_material_constants(2.5, 0.25); }

KernelIntegrals integrate(const Vec3& x, const Vec3& m, const Vec3& P1, const Vec3& P2, const Vec3& P3,
                          const Vec3& n, bool in_plane = false) {
  KernelIntegrals A;
  ELEMENT_INTEGRALS(x.v, m.v, P1.v, P2.v, P3.v, n.v, in_plane, IntegralParts{}, A);
  return A;
}

const Vec3 O{{0, 0, 0}}, EX{{1, 0, 0}}, EY{{0, 1, 0}}, EZ{{0, 0, 1}};

// Published values: kernel, row, column (1-based), value.
struct RefValue {
  char kernel;
  int i, j;
  double value;
};

double pick(const KernelIntegrals& A, char kernel, int i, int j) {
  const double* a = kernel == 'U' ? A.U : kernel == 'T' ? A.T : kernel == 'K' ? A.K : A.H;
  return a[(i - 1) + 3 * (j - 1)];
}

// The published values are rounded to `digits` significant digits: agree to half a
// unit of the last one.
void expect_reference(const KernelIntegrals& A, const std::vector<RefValue>& refs, int digits) {
  for (const auto& r : refs) {
    const double got = pick(A, r.kernel, r.i, r.j);
    const double ulp = std::pow(10.0, std::floor(std::log10(std::fabs(r.value))) - (digits - 1));
    EXPECT_NEAR(got, r.value, 0.5 * ulp * (1 + 1e-6)) << r.kernel << r.i << r.j;
  }
}

}  // namespace

TEST(ElementIntegralsReference, PointAboveRightTriangle) {
  unit_material();
  const auto A = integrate({{0.25, 0.25, 1}}, EZ, O, EX, EY, EZ);
  expect_reference(A, {{'U', 1, 1, 2.571969e-02}, {'U', 2, 2, 2.571969e-02}, {'U', 3, 3, 3.641674e-02},
                       {'U', 1, 2, -1.837568e-04}, {'U', 1, 3, -8.293638e-04}, {'U', 3, 1, -8.293638e-04},
                       {'T', 1, 1, 1.441030e-02}, {'T', 3, 3, 7.301429e-02}, {'T', 1, 3, -3.323269e-03},
                       {'T', 3, 1, -4.981997e-03}, {'H', 1, 1, 2.888874e-02}, {'H', 3, 3, -2.726588e-01},
                       {'H', 1, 3, 2.661386e-02}, {'H', 3, 1, 2.661386e-02}},
                   7);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(A.K[i + 3 * j], -A.T[j + 3 * i], 1e-15);
}

TEST(ElementIntegralsReference, InPlaneCentroidAndOutsidePoint) {
  unit_material();
  const auto A = integrate({{1.0 / 3, 1.0 / 3, 0}}, EZ, O, EX, EY, EZ, true);
  expect_reference(A, {{'U', 1, 1, 1.5963439e-01}, {'U', 1, 2, -4.1024964e-03}, {'U', 3, 3, 1.2770751e-01},
                       {'T', 1, 3, -6.5429282e-03}, {'T', 3, 1, 6.5429282e-03}, {'H', 1, 1, -1.6394728e+00},
                       {'H', 1, 2, -8.6082739e-02}, {'H', 3, 3, -1.8736832e+00}},
                   8);
  const auto B = integrate({{2.0 / 3, 2.0 / 3, 0}}, EZ, O, EX, EY, EZ);
  expect_reference(B, {{'U', 1, 1, 6.3632578e-02}, {'U', 1, 2, 6.1316800e-03}, {'T', 1, 3, -3.2072008e-02},
                       {'H', 1, 1, 4.2584803e-01}, {'H', 1, 2, 9.9311139e-02}, {'H', 3, 3, 4.8668346e-01}},
                   8);
}

namespace {

// A model of loose triangles: each element has its own three nodes; centroids and
// unit normals as the mesh reader computes them.
Model triangles_model(const std::vector<std::array<Vec3, 3>>& tris) {
  Model model;
  model.NELEM = static_cast<int64_t>(tris.size());
  model.NNODE = 3 * model.NELEM;
  for (int64_t e = 0; e < model.NELEM; ++e) {
    const auto& t = tris[e];
    for (int v = 0; v < 3; ++v)
      for (int k = 0; k < 3; ++k) model.NODE_COORD.push_back(t[v].v[k]);
    double a[3], b[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = t[1].v[k] - t[0].v[k];
      b[k] = t[2].v[k] - t[0].v[k];
      model.ELEM_CENTROID.push_back((t[0].v[k] + t[1].v[k] + t[2].v[k]) / 3.0);
      model.ELEM_NODES.push_back(3 * e + k + 1);
    }
    const double nx = a[1] * b[2] - a[2] * b[1], ny = a[2] * b[0] - a[0] * b[2], nz = a[0] * b[1] - a[1] * b[0];
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    model.ELEM_NORMAL.insert(model.ELEM_NORMAL.end(), {nx / len, ny / len, nz / len});
  }
  model.BC_TYPE.assign(3 * model.NELEM, 1);
  model.BC_VALUE.assign(3 * model.NELEM, 0.0);
  model.SOLUTION.assign(3 * model.NELEM, 0.0);
  model.ALPHA = 1.0;
  model.BETA = 0.0;
  return model;
}

std::array<Vec3, 3> shifted(const std::array<Vec3, 3>& t, const Vec3& d) {
  std::array<Vec3, 3> s = t;
  for (auto& p : s)
    for (int k = 0; k < 3; ++k) p.v[k] += d.v[k];
  return s;
}

// A tilted triangle (no coordinate plane), its reversed copy (the other face of a
// crack), and a neighbour in a different plane.
const std::array<Vec3, 3> TILTED{{{{0.1, 0.2, 0.3}}, {{1.3, 0.5, 0.1}}, {{0.4, 1.1, 0.9}}}};
const std::array<Vec3, 3> TILTED_REVERSED{{TILTED[0], TILTED[2], TILTED[1]}};
const std::array<Vec3, 3> NEIGHBOUR{{TILTED[1], {{1.5, 1.4, 0.2}}, TILTED[2]}};

}  // namespace

// Self and coincident pairs lie in the plane exactly: a model far from the origin,
// where the computed height would be rounding noise above the height cut (1e-12
// of the element's size), gives the integrals of the model at the origin. Survey coordinates (1e6 and more) round the
// two faces' centroids apart by far more than 1e-10; they stay coincident.
TEST(ElementIntegralsInPlane, TranslationFarFromOriginKeepsSelfAndCrackPairs) {
  unit_material();
  const Model near_model = triangles_model({TILTED, TILTED_REVERSED, NEIGHBOUR});
  // The vertices round to 1e-16 of their coordinates: the bounds follow
  // (measured at most 1.8e-8 at 1e6 and 3e6).
  struct Offset {
    Vec3 far;
    double bound;
  };
  for (const auto& [far, bound] : {Offset{{{2e4, 0, 0}}, 1e-8}, Offset{{{1e6, -2e6, 5e5}}, 5e-8},
                                   Offset{{{3e6, 3e6, 3e6}}, 5e-8}}) {
    SCOPED_TRACE(far.v[0]);
    const Model far_model =
        triangles_model({shifted(TILTED, far), shifted(TILTED_REVERSED, far), shifted(NEIGHBOUR, far)});
    for (int64_t I = 1; I <= 3; ++I)
      for (int64_t J = 1; J <= 3; ++J) {
        KernelIntegrals a, b;
        const PairKind ka = pair_integrals(I, J, near_model, IntegralParts{}, a);
        const PairKind kb = pair_integrals(I, J, far_model, IntegralParts{}, b);
        ASSERT_EQ(ka, kb) << "pair " << I << "," << J;
        const double* pa[4] = {a.U, a.T, a.K, a.H};
        const double* pb[4] = {b.U, b.T, b.K, b.H};
        for (int q = 0; q < 4; ++q) {
          double scale = 0;
          for (int k = 0; k < 9; ++k) scale = std::fmax(scale, std::fabs(pa[q][k]));
          for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(pb[q][k], pa[q][k], bound * scale) << "pair " << I << "," << J << " kernel " << q;
        }
      }
    EXPECT_EQ(pair_kind(1, 1, far_model), PairKind::self);
    EXPECT_EQ(pair_kind(1, 2, far_model), PairKind::coincident);
    EXPECT_EQ(pair_kind(2, 1, far_model), PairKind::coincident);
    EXPECT_EQ(pair_kind(1, 3, far_model), PairKind::regular);
  }
}

// Coincidence is relative to the elements' size: the crack pair of a model
// scaled to micrometres or to kilometres stays coincident, and a triangle moved
// by a small fraction of its size is no longer.
TEST(ElementIntegralsInPlane, CoincidenceIsRelativeToTheElementSize) {
  for (const double scale : {1e-6, 1.0, 1e3}) {
    SCOPED_TRACE(scale);
    auto scaled = [scale](std::array<Vec3, 3> t) {
      for (auto& p : t)
        for (double& c : p.v) c *= scale;
      return t;
    };
    const Vec3 nudge{{0, 0, 1e-6 * scale}};
    const Model model = triangles_model(
        {scaled(TILTED), scaled(TILTED_REVERSED), shifted(scaled(TILTED_REVERSED), nudge)});
    EXPECT_EQ(pair_kind(1, 2, model), PairKind::coincident);
    EXPECT_EQ(pair_kind(1, 3, model), PairKind::regular);
    EXPECT_EQ(pair_kind(3, 1, model), PairKind::regular);
  }
}

// A point just off the plane closer than the cut is treated as lying in it.
TEST(ElementIntegralsInPlane, HeightBelowCutIsZero) {
  unit_material();
  const auto in = integrate({{0.3, 0.2, 0}}, EZ, O, EX, EY, EZ);
  const auto below = integrate({{0.3, 0.2, 0.9e-12}}, EZ, O, EX, EY, EZ);
  const auto forced = integrate({{0.3, 0.2, 0.9e-6}}, EZ, O, EX, EY, EZ, true);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(below.U[k], in.U[k]);
    EXPECT_EQ(below.T[k], in.T[k]);
    EXPECT_EQ(below.H[k], in.H[k]);
    EXPECT_EQ(forced.T[k], in.T[k]);
    EXPECT_EQ(forced.H[k], in.H[k]);
  }
}

// ELEMENT_COEF against the blocks built here from the core's integrals.
TEST(ElementCoef, ColumnExchangeAndFreeTerms) {
  unit_material();
  Model model = triangles_model({TILTED, TILTED_REVERSED, NEIGHBOUR});
  const double g[3] = {0.7, -1.3, 2.1};
  struct Case {
    double alpha, beta;
  };
  for (const Case cs : {Case{1.0, 0.0}, Case{0.0, 0.4}, Case{1.5, -0.3}}) {
    model.ALPHA = cs.alpha;
    model.BETA = cs.beta;
    for (int64_t I = 1; I <= 3; ++I)
      for (int64_t J = 1; J <= 3; ++J) {
        for (int k = 0; k < 3; ++k) {
          model.BC_TYPE[3 * (J - 1) + k] = k == 1 ? 2 : 1;  // (1, 2, 1)
          model.BC_VALUE[3 * (J - 1) + k] = g[k];
        }
        KernelIntegrals A;
        pair_integrals(I, J, model, IntegralParts{}, A);
        const double cu = I == J || (I + J == 3) ? 0.5 : 0.0;     // elements 1 and 2 coincide
        const double ct = I == J ? 0.5 : (I + J == 3 ? -0.5 : 0.0);
        double Gu[9], Gt[9];
        for (int k = 0; k < 9; ++k) {
          const double d = k % 4 == 0 ? 1.0 : 0.0;
          Gu[k] = cs.alpha * (cu * d + A.T[k]) + cs.beta * A.H[k];
          Gt[k] = -cs.alpha * A.U[k] + cs.beta * (ct * d - A.K[k]);
        }
        double unknown[9], rhs[3];
        ELEMENT_COEF(I, J, unknown, rhs, model);
        for (int i = 0; i < 3; ++i) {
          EXPECT_NEAR(unknown[i + 0], Gt[i + 0], 1e-14) << I << J;
          EXPECT_NEAR(unknown[i + 3], Gu[i + 3], 1e-14) << I << J;
          EXPECT_NEAR(unknown[i + 6], Gt[i + 6], 1e-14) << I << J;
          const double want = -(g[0] * Gu[i] + g[1] * Gt[i + 3] + g[2] * Gu[i + 6]);
          EXPECT_NEAR(rhs[i], want, 1e-13) << I << J;
        }
      }
  }
}

TEST(ElementCoefDeathTest, WrongBoundaryConditionStops) {
  unit_material();
  Model model = triangles_model({TILTED, NEIGHBOUR});
  model.BC_TYPE[3 * 1 + 2] = 0;
  double unknown[9], rhs[3];
  for (const double alpha : {1.0, 0.0}) {
    model.ALPHA = alpha;
    model.BETA = alpha == 0.0 ? 1.0 : 0.0;
    EXPECT_EXIT(ELEMENT_COEF(1, 2, unknown, rhs, model), testing::ExitedWithCode(1),
                "^ Wrong boundary condition, check BC type\n$");
  }
  // Only J's types matter.
  ELEMENT_COEF(2, 1, unknown, rhs, model);
}

// ---------------------------------------------------------------------------
// Against the quadrature oracle.
#include "mesh_fixture.hpp"
#include "quadrature.hpp"

namespace {

using test::Point;

struct OracleCase {
  const char* name;
  Point x;
  int m_kind;      // 0: m = n, 1: tilted, 2: m = -n (the other face of a crack)
  bool in_plane;   // x lies in the plane: polar oracle
};

// The triangle (0,0,0), (1.2,0,0), (0.3,0.9,0) with n = e_z; its centroid is (0.5, 0.3, 0).
const Point TA{0, 0, 0}, TB{1.2, 0, 0}, TC{0.3, 0.9, 0}, TN{0, 0, 1};

const OracleCase ORACLE_CASES[] = {
    {"above interior", {0.5, 0.3, 0.4}, 1, false},
    {"close above interior", {0.45, 0.3, 0.05}, 1, false},
    {"below interior", {0.4, 0.2, -0.3}, 0, false},
    {"above a vertex", {1.2, 0.0, 0.3}, 1, false},
    {"above an edge", {0.6, 0.0, 0.2}, 0, false},
    {"above an edge's line extension", {1.7, 0.0, 0.25}, 1, false},
    {"far away", {8.0, -5.0, 6.0}, 1, false},
    {"very far away", {1600.0, -1000.0, 1200.0}, 1, false},
    {"self point", {0.5, 0.3, 0}, 0, true},
    {"self point, tilted m", {0.5, 0.3, 0}, 1, true},
    {"crack face point", {0.5, 0.3, 0}, 2, true},
    {"below interior, opposite m", {0.4, 0.2, -0.3}, 2, false},
    {"in plane inside", {0.2, 0.5, 0}, 1, true},
    {"in plane outside", {1.5, 0.8, 0}, 0, true},
    {"in plane outside, tilted m", {1.5, 0.8, 0}, 1, true},
    {"on an edge's line extension", {-0.6, 0, 0}, 0, true},
    {"on another edge's line extension", {-0.15, 1.35, 0}, 1, true},
};

// A rotation and a shift that put the configuration in general position.
Point place(const Point& p, bool general, bool is_direction = false) {
  if (!general) return p;
  const double a = 0.7, b = -1.1;
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  // Rz(a) * Rx(b)
  const Point q{p[0], cb * p[1] - sb * p[2], sb * p[1] + cb * p[2]};
  Point r{ca * q[0] - sa * q[1], sa * q[0] + ca * q[1], q[2]};
  if (!is_direction)
    for (int k = 0; k < 3; ++k) r[k] += std::array<double, 3>{3.0, -2.0, 5.0}[k];
  return r;
}

void expect_blocks_near(const double* got, const std::array<double, 9>& want, double rel, const std::string& what) {
  double scale = 0;
  for (double v : want) scale = std::fmax(scale, std::fabs(v));
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(got[k], want[k], rel * scale) << what << " entry " << k;
}

}  // namespace

TEST(ElementIntegralsOracle, AgreesWithNumericalQuadrature) {
  unit_material();
  const double nu = 0.25, mu = 1.0;
  const Point m_tilt{0.3, -0.4, std::sqrt(0.75)};
  for (const OracleCase& cs : ORACLE_CASES)
    for (const bool general : {false, true}) {
      const Point x = place(cs.x, general), P1 = place(TA, general), P2 = place(TB, general),
                  P3 = place(TC, general), n = place(TN, general, true);
      const Point m = place(cs.m_kind == 1 ? m_tilt : cs.m_kind == 2 ? Point{0, 0, -1} : TN, general, true);
      const test::KernelBlocks ref = cs.in_plane ? test::quadrature_in_plane(x, m, P1, P2, P3, n, nu, mu)
                                                 : test::quadrature_off_plane(x, m, P1, P2, P3, n, nu, mu);
      KernelIntegrals A;
      ELEMENT_INTEGRALS(x.data(), m.data(), P1.data(), P2.data(), P3.data(), n.data(), false, IntegralParts{}, A);
      const std::string what = std::string(cs.name) + (general ? " (rotated)" : "");
      expect_blocks_near(A.U, ref.U, 1e-10, what + " U");
      expect_blocks_near(A.T, ref.T, 1e-10, what + " T");
      expect_blocks_near(A.K, ref.K, 1e-10, what + " K");
      expect_blocks_near(A.H, ref.H, 1e-10, what + " H");
      if (cs.m_kind == 0) {
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(A.K[i + 3 * j], -A.T[j + 3 * i], 1e-13) << what;
            EXPECT_NEAR(A.H[i + 3 * j], A.H[j + 3 * i], 1e-12) << what;
          }
      }
    }
}

// The parts not asked for are skipped; those asked for are the same.
TEST(ElementIntegralsOracle, PartsAreIndependent) {
  unit_material();
  for (const OracleCase& cs : ORACLE_CASES) {
    const Point m{0.3, -0.4, std::sqrt(0.75)};
    KernelIntegrals all, ut, kh;
    ELEMENT_INTEGRALS(cs.x.data(), m.data(), TA.data(), TB.data(), TC.data(), TN.data(), false, {true, true}, all);
    ELEMENT_INTEGRALS(cs.x.data(), m.data(), TA.data(), TB.data(), TC.data(), TN.data(), false, {true, false}, ut);
    ELEMENT_INTEGRALS(cs.x.data(), m.data(), TA.data(), TB.data(), TC.data(), TN.data(), false, {false, true}, kh);
    for (int k = 0; k < 9; ++k) {
      EXPECT_EQ(ut.U[k], all.U[k]) << cs.name;
      EXPECT_EQ(ut.T[k], all.T[k]) << cs.name;
      EXPECT_EQ(kh.K[k], all.K[k]) << cs.name;
      EXPECT_EQ(kh.H[k], all.H[k]) << cs.name;
    }
  }
}

// ---------------------------------------------------------------------------
// Identities on closed surfaces with outward normals: a rigid translation gives
// no traction, so sum_J (1/2 delta_IJ + T_IJ) = 0 and sum_J H_IJ = 0 for every I.
namespace {

using Triangle = std::array<Vec3, 3>;

// Orients a triangle so that its right-hand normal points away from `inside`.
Triangle outward(Triangle t, const Vec3& inside) {
  double a[3], b[3], c[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = t[1].v[k] - t[0].v[k];
    b[k] = t[2].v[k] - t[0].v[k];
    c[k] = t[0].v[k] - inside.v[k];
  }
  const double nx = a[1] * b[2] - a[2] * b[1], ny = a[2] * b[0] - a[0] * b[2], nz = a[0] * b[1] - a[1] * b[0];
  if (nx * c[0] + ny * c[1] + nz * c[2] < 0) std::swap(t[1], t[2]);
  return t;
}

// Icosahedron with every face split into four, vertices on the unit sphere.
std::vector<Triangle> icosphere() {
  const double p = (1 + std::sqrt(5.0)) / 2;
  const std::vector<Vec3> v = {{{-1, p, 0}}, {{1, p, 0}}, {{-1, -p, 0}}, {{1, -p, 0}}, {{0, -1, p}}, {{0, 1, p}},
                               {{0, -1, -p}}, {{0, 1, -p}}, {{p, 0, -1}}, {{p, 0, 1}}, {{-p, 0, -1}}, {{-p, 0, 1}}};
  const int f[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                        {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  auto unit = [](Vec3 a) {
    const double l = std::sqrt(a.v[0] * a.v[0] + a.v[1] * a.v[1] + a.v[2] * a.v[2]);
    return Vec3{{a.v[0] / l, a.v[1] / l, a.v[2] / l}};
  };
  auto mid = [&](const Vec3& a, const Vec3& b) {
    return unit({{(a.v[0] + b.v[0]) / 2, (a.v[1] + b.v[1]) / 2, (a.v[2] + b.v[2]) / 2}});
  };
  std::vector<Triangle> out;
  for (const auto& t : f) {
    const Vec3 a = unit(v[t[0]]), b = unit(v[t[1]]), c = unit(v[t[2]]);
    const Vec3 ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
    for (const Triangle& s : {Triangle{a, ab, ca}, Triangle{ab, b, bc}, Triangle{ca, bc, c}, Triangle{ab, bc, ca}})
      out.push_back(outward(s, O));
  }
  return out;
}

// The cube [0,1]^3, rotated into general position and shifted by `d`, every face
// split into 2 x 2 squares of two triangles: many pairs lie in one plane.
std::vector<Triangle> cube(const Vec3& d) {
  std::vector<Triangle> out;
  const Point c = place({0.5, 0.5, 0.5}, true, true);
  const Vec3 centre{{c[0] + d.v[0], c[1] + d.v[1], c[2] + d.v[2]}};
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side)
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
          auto pt = [&](double s, double t) {
            Vec3 q;
            q.v[axis] = side;
            q.v[(axis + 1) % 3] = s;
            q.v[(axis + 2) % 3] = t;
            const Point r = place({q.v[0], q.v[1], q.v[2]}, true, true);
            for (int k = 0; k < 3; ++k) q.v[k] = r[k] + d.v[k];
            return q;
          };
          const double s0 = 0.5 * i, s1 = s0 + 0.5, t0 = 0.5 * j, t1 = t0 + 0.5;
          out.push_back(outward({pt(s0, t0), pt(s1, t0), pt(s1, t1)}, centre));
          out.push_back(outward({pt(s0, t0), pt(s1, t1), pt(s0, t1)}, centre));
        }
  return out;
}

void expect_rigid_translation_identities(const Model& model, double tol) {
  for (int64_t I = 1; I <= model.NELEM; ++I) {
    double sT[9] = {}, sH[9] = {};
    for (int64_t J = 1; J <= model.NELEM; ++J) {
      KernelIntegrals A;
      pair_integrals(I, J, model, IntegralParts{}, A);
      for (int k = 0; k < 9; ++k) {
        sT[k] += A.T[k];
        sH[k] += A.H[k];
      }
    }
    for (int k = 0; k < 9; ++k) {
      EXPECT_NEAR(sT[k] + (k % 4 == 0 ? 0.5 : 0.0), 0.0, tol) << "element " << I << " entry " << k;
      EXPECT_NEAR(sH[k], 0.0, tol) << "element " << I << " entry " << k;
    }
  }
}

// The boundary of a block meshed by a tetrahedral mesh generator: centroids of
// one face stand exactly above nodes of the perpendicular faces.
std::vector<Triangle> block_fixture(const Vec3& d) {
  const meshgen::Mesh mesh = test::mesh_fixture("block_2x2x2.mesh");
  std::vector<Triangle> out;
  for (const auto& t : mesh.elems) {
    Triangle tri;
    for (int v = 0; v < 3; ++v)
      for (int k = 0; k < 3; ++k) tri[v].v[k] = mesh.nodes[t[v] - 1][k] + d.v[k];
    out.push_back(tri);
  }
  return out;
}

}  // namespace

TEST(ElementIntegralsIdentities, RigidTranslationOnClosedSurfaces) {
  unit_material();
  expect_rigid_translation_identities(triangles_model(icosphere()), 1e-11);
  expect_rigid_translation_identities(triangles_model(cube({{0, 0, 0}})), 1e-11);
  // Far from the origin the heights of coplanar pairs are rounding noise above the
  // height cut; the in-plane pairs must still be integrated accurately.
  expect_rigid_translation_identities(triangles_model(cube({{2e4, -1e4, 3e4}})), 1e-8);
}

// Centroids that stand exactly above nodes of perpendicular faces keep the sums
// to rounding, at the origin and 1e6 away (measured 1.7e-14 in both).
TEST(ElementIntegralsIdentities, RigidTranslationOnAGeneratorMesh) {
  unit_material();
  expect_rigid_translation_identities(triangles_model(block_fixture({{0, 0, 0}})), 1e-12);
  expect_rigid_translation_identities(triangles_model(block_fixture({{1e6, -2e6, 3e6}})), 1e-12);
}

// ---------------------------------------------------------------------------
// A collocation point whose foot on the source plane falls on a vertex or on an
// edge's line, exactly or within rounding. The integrals are continuous there;
// a foot that rounding puts a hair off the line must not flip an angle.
namespace {

double max_rel_diff(const double* got, const std::array<double, 9>& want, double scale_got = 1.0) {
  double e = 0, s = 0;
  for (int k = 0; k < 9; ++k) {
    e = std::fmax(e, std::fabs(got[k] * scale_got - want[k]));
    s = std::fmax(s, std::fabs(want[k]));
  }
  return e / s;
}

Point operator+(const Point& a, const Point& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Point operator*(double s, const Point& a) { return {s * a[0], s * a[1], s * a[2]}; }
Point unit_vector(const Point& a) { return (1.0 / std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2])) * a; }
Point cross3(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

// The pair of a tetrahedral mesh of a block: the centroid of an element of the
// face x = 0 stands exactly above a node of the face z = 2, 1.86 away.
TEST(ElementIntegralsFoot, CentroidAboveAVertexOfAPerpendicularFace) {
  set_material_constants(1.0, 0.3);
  const double s = 0.21650635094610965;
  const Point P1{s, 0.875, 2}, P2{s, 1.125, 2}, P3{0, 1, 2};
  const Point Q1{0, 1, 0}, Q2{0, 0.875, s}, Q3{0, 1.125, s};
  auto tri = [](const Point& a, const Point& b, const Point& c) {
    return std::array<Vec3, 3>{Vec3{{a[0], a[1], a[2]}}, Vec3{{b[0], b[1], b[2]}}, Vec3{{c[0], c[1], c[2]}}};
  };
  const Model model = triangles_model({tri(P1, P2, P3), tri(Q1, Q2, Q3)});
  KernelIntegrals A;
  pair_integrals(2, 1, model, IntegralParts{}, A);
  const Point x{model.centroid(2)[0], model.centroid(2)[1], model.centroid(2)[2]};
  const Point m{model.normal(2)[0], model.normal(2)[1], model.normal(2)[2]};
  const Point n{model.normal(1)[0], model.normal(1)[1], model.normal(1)[2]};
  const auto ref = test::quadrature_polar_off_plane(x, m, P1, P2, P3, n, 0.3, 1.0 / 2.6);
  // A foot on a vertex flips no angle: every block agrees with the quadrature to
  // rounding (measured 3e-14 for K, 1e-15 to 4e-15 for U, T and H).
  EXPECT_LT(max_rel_diff(A.U, ref.U), 1e-12);
  EXPECT_LT(max_rel_diff(A.T, ref.T), 1e-12);
  EXPECT_LT(max_rel_diff(A.K, ref.K), 1e-12);
  EXPECT_LT(max_rel_diff(A.H, ref.H), 1e-12);
}

namespace {

// A tilted triangle with coordinates of few binary digits: moved by 2^20 or
// scaled by 2^-20 it is exactly the same triangle.
const Point FA{0.125, 0.25, 0.375}, FB{1.375, 0.5, 0.125}, FC{0.375, 1.125, 0.625};

struct FootCase {
  const char* name;
  int edge;    // the edge from vertex `edge` to the next
  double t;    // the foot: V_edge + t (V_next - V_edge)
};

const FootCase FOOT_CASES[] = {
    {"vertex1", 0, 0.0},       {"vertex2", 1, 0.0},        {"vertex3", 2, 0.0},
    {"edge1_inside", 0, 0.5},  {"edge2_inside", 1, 0.5},   {"edge3_inside", 2, 0.5},
    {"edge1_beyond", 0, 1.5},  {"edge2_beyond", 1, -0.5},  {"edge3_beyond", 2, 1.5},
};

std::ostream& operator<<(std::ostream& os, const FootCase& c) { return os << c.name; }

class ElementIntegralsFootSweep : public testing::TestWithParam<FootCase> {};

}  // namespace

// Above each foot at heights from 1e-7 to 100 element sizes, and with the foot
// moved by 1e-15 to 1e-9 of the element size along and across the edge: all four
// kernels against polar quadrature about the foot. The same at 2^20 (about 1e6)
// from the origin and at 2^-20 of the size (a height cut that were not relative
// would put the lowest points into the plane).
TEST_P(ElementIntegralsFootSweep, AgreesWithQuadrature) {
  unit_material();
  const FootCase& fc = GetParam();
  const Point V[3] = {FA, FB, FC};
  const Point n = unit_vector(cross3(FB + (-1.0) * FA, FC + (-1.0) * FA));
  const Point m = unit_vector({0.3, -0.4, 0.8});
  const Point& Va = V[fc.edge];
  const Point& Vb = V[(fc.edge + 1) % 3];
  const Point foot = Va + fc.t * (Vb + (-1.0) * Va);
  const Point along = unit_vector(Vb + (-1.0) * Va);
  const Point across = cross3(n, along);
  const Point dirs[4] = {along, (-1.0) * along, across, (-1.0) * across};
  constexpr double off = 1048576.0, tiny = 1.0 / 1048576.0;
  const Point shift{off, off, off};
  for (const double height : {1e-7, -1.0, 10.0, -100.0})
    for (int d = -1; d < 4; ++d)
      for (const double eps : {1e-15, 1e-12, 1e-9}) {
        if (d < 0 && eps != 1e-15) continue;  // the foot itself, once
        const Point x0 = foot + (d < 0 ? 0.0 : eps) * dirs[d < 0 ? 0 : d] + height * n;
        // Far from the origin x rounds: the reference takes the rounded point.
        Point xf = x0 + shift, x = xf + (-1.0) * shift;
        const auto ref = test::quadrature_polar_off_plane(x, m, FA, FB, FC, n, 0.25, 1.0);
        // Rounding of the closed forms grows as the point nears the plane
        // (measured: at most 0.41 of this bound, the same in all three placements).
        const double bound = 1e-12 + 20 * std::numeric_limits<double>::epsilon() / std::fabs(height);
        const std::string what = std::string("height ") + std::to_string(height) + " direction " +
                                 std::to_string(d) + " by " + std::to_string(eps);
        struct Placement {
          Point x, a, b, c;
          double scale;
        };
        const Placement placements[3] = {
            {x, FA, FB, FC, 1.0},
            {xf, FA + shift, FB + shift, FC + shift, 1.0},
            {tiny * x, tiny * FA, tiny * FB, tiny * FC, tiny},
        };
        for (int p = 0; p < 3; ++p) {
          const Placement& pl = placements[p];
          KernelIntegrals A;
          ELEMENT_INTEGRALS(pl.x.data(), m.data(), pl.a.data(), pl.b.data(), pl.c.data(), n.data(), false,
                            IntegralParts{}, A);
          // U grows with the size, T and K keep it, H falls with it.
          const double e[4] = {max_rel_diff(A.U, ref.U, 1.0 / pl.scale), max_rel_diff(A.T, ref.T),
                               max_rel_diff(A.K, ref.K), max_rel_diff(A.H, ref.H, pl.scale)};
          for (int q = 0; q < 4; ++q)
            EXPECT_LT(e[q], bound) << what << " placement " << p << " kernel " << "UTKH"[q];
        }
      }
}

INSTANTIATE_TEST_SUITE_P(Feet, ElementIntegralsFootSweep, testing::ValuesIn(FOOT_CASES),
                         [](const testing::TestParamInfo<FootCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Long thin elements seen from close to their plane, the foot on, beside or in
// line with an edge. Moving x by eps times the element's size moves the solid
// angle by up to some eps * size / dist (dist: from x to the nearest edge), so
// that is the accuracy the inputs allow; the integrals must reach it on slivers
// as on well-shaped triangles, at the origin and 1e6 away from it.
#include "reference_solid_angle.hpp"

namespace {

// Counter-clockwise in-plane vertices of size 1 and width w = v[2][1];
// coordinates of few binary digits, so that the feet built from them and their
// differences are exact.
struct Sliver {
  const char* name;
  double v[3][2];
};

const Sliver SLIVERS[] = {
    {"well_shaped", {{0, 0}, {1, 0}, {0.375, 0.75}}},
    {"cap_1_128", {{0, 0}, {1, 0}, {0.5, 0x1p-7}}},
    {"cap_1_1024", {{0, 0}, {1, 0}, {0.375, 0x1p-10}}},
    {"needle_1_128", {{0, 0}, {1, 0}, {1 - 0x1p-5, 0x1p-7}}},
    {"needle_1_1024", {{0, 0}, {1, 0}, {1 - 0x1p-8, 0x1p-10}}},
};

std::ostream& operator<<(std::ostream& os, const Sliver& s) { return os << s.name; }

class ElementIntegralsSliverKernels : public testing::TestWithParam<Sliver> {};

using Foot = std::array<double, 2>;

// Per edge: its first vertex, its midpoint, two points on its line outside it,
// and points beside its midpoint at 2^-30 to 1/2 of the width, inside and out.
std::vector<Foot> sliver_feet(const Sliver& s, bool all) {
  std::vector<Foot> feet;
  const double w = s.v[2][1];
  for (int e = 0; e < 3; ++e) {
    const double* a = s.v[e];
    const double* b = s.v[(e + 1) % 3];
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    for (const double t : all ? std::vector<double>{0.0, 0.5, -0.5, 1.5} : std::vector<double>{0.5, 1.5})
      feet.push_back({a[0] + t * ex, a[1] + t * ey});
    for (const double d : all ? std::vector<double>{0x1p-30, 0x1p-20, 0x1p-10, 0x1p-3, 0.5}
                              : std::vector<double>{0x1p-20})
      for (const double side : {1.0, -1.0})  // (-ey, ex) points into the triangle
        feet.push_back({a[0] + 0.5 * ex - side * d * w * ey, a[1] + 0.5 * ey + side * d * w * ex});
  }
  return feet;
}

// One placement of the sliver and the point above `foot` at `height`.
// 0: the sliver in z = 0 with its first edge along x, where the local frame is
// exact; 1: the same moved by 2^20 along x and y; 2: turned into general
// position, its vertices taken from `order` on, and moved to (1e6, -2e6, 3e6),
// the normal computed from the rounded vertices as the mesh reader does.
struct Placed {
  Point P[3], x, n;
  double dist;  // from x to the nearest edge
};

// The turn of placement 2: Rz(0.7) Rx(-1.1).
Point turned(const Point& q) {
  const double ca = std::cos(0.7), sa = std::sin(0.7), cb = std::cos(-1.1), sb = std::sin(-1.1);
  const Point r{q[0], cb * q[1] - sb * q[2], sb * q[1] + cb * q[2]};
  return {ca * r[0] - sa * r[1], sa * r[0] + ca * r[1], r[2]};
}

Placed place_sliver(const Sliver& s, const Foot& foot, double height, int placement, int order) {
  Placed p;
  for (int k = 0; k < 3; ++k) p.P[k] = {s.v[(k + order) % 3][0], s.v[(k + order) % 3][1], 0};
  p.x = {foot[0], foot[1], height};
  p.n = {0, 0, 1};
  if (placement == 1) {
    for (Point* q : {&p.P[0], &p.P[1], &p.P[2], &p.x}) (*q)[0] += 0x1p20, (*q)[1] += 0x1p20;
  } else if (placement == 2) {
    for (Point* q : {&p.P[0], &p.P[1], &p.P[2], &p.x}) *q = turned(*q) + Point{1e6, -2e6, 3e6};
    double c[3];
    const double len = element_cross(p.P[0].data(), p.P[1].data(), p.P[2].data(), c);
    p.n = {c[0] / len, c[1] / len, c[2] / len};
  }
  long double dist = std::numeric_limits<long double>::infinity();
  for (int k = 0; k < 3; ++k) {
    long double e[3], r[3], ee = 0, er = 0;
    for (int q = 0; q < 3; ++q) {
      e[q] = static_cast<long double>(p.P[(k + 1) % 3][q]) - p.P[k][q];
      r[q] = static_cast<long double>(p.x[q]) - p.P[k][q];
      ee += e[q] * e[q];
      er += e[q] * r[q];
    }
    const long double t = std::fmin(1.0L, std::fmax(0.0L, er / ee));
    long double d2 = 0;
    for (int q = 0; q < 3; ++q) d2 += (r[q] - t * e[q]) * (r[q] - t * e[q]);
    dist = std::fmin(dist, std::sqrt(d2));
  }
  p.dist = static_cast<double>(dist);
  return p;
}

// Heights of x over the plane, in element sizes. Placement 2 rounds the
// coordinates by some 5e-10, so there the height stays well above it.
std::vector<double> sliver_heights(int placement, bool all) {
  std::vector<double> h = placement == 2 ? std::vector<double>{1, 1e-2, 1e-4, 1e-6, 1e-8}
                                         : std::vector<double>{1, 1e-2, 1e-4, 1e-6, 1e-8, 1e-10, 2e-12};
  if (!all) h = placement == 2 ? std::vector<double>{1e-8} : std::vector<double>{1e-6, 2e-12};
  return h;
}

}  // namespace

// Against a numerical integration in extended precision. Measured: at most 2.0
// eps * (1 + 1 / dist) (the well-shaped triangle turned into general position),
// 0.8 on the slivers, where the feet lie beside long edges and the vertex-vector
// form's denominator cancels.
TEST(ElementIntegralsSliver, SolidAngleAgainstExtendedPrecision) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  for (const Sliver& s : SLIVERS)
    for (int placement = 0; placement < 3; ++placement)
      for (int order = 0; order < (placement == 2 ? 3 : 1); ++order)
        for (const Foot& foot : sliver_feet(s, true))
          for (const double height : sliver_heights(placement, true))
            for (const double sign : {1.0, -1.0}) {
              const Placed p = place_sliver(s, foot, sign * height, placement, order);
              const double W = solid_angle(p.x.data(), p.P[0].data(), p.P[1].data(), p.P[2].data(), p.n.data());
              const double ref = static_cast<double>(test::reference_solid_angle(p.x, p.P[0], p.P[1], p.P[2]));
              EXPECT_LE(std::fabs(W - ref), 4 * eps * (1 + 1 / p.dist))
                  << s.name << " placement " << placement << " order " << order << " foot (" << foot[0] << ", "
                  << foot[1] << ") height " << sign * height << ": " << W << " against " << ref;
            }
}

// A needle read from input.dat with its tip at P1, where its two long edges
// meet at an angle of 1/aspect, turned into general position and seen from
// points above its middle far closer to its plane than to any edge: their
// height, and with it the sign of the solid angle, is as good as the normal's
// direction. Measured: at most 0.34 of the bound (the slivers' bound above);
// with the normal from the two edges at the tip, up to 4.5e8 times it and the
// wrong sign at aspect 1.5e7.
TEST(ElementIntegralsSliver, NeedleWithItsTipAtTheFirstNode) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  for (const double aspect : {1e3, 1e5, 1.5e7}) {
    const double w = 1.0 / aspect;
    // Along (cos 0.4, sin 0.4) in its plane before the turn, so that no
    // coordinate of its edges is small.
    auto at = [](double along, double across, double height) {
      const double c = std::cos(0.4), s = std::sin(0.4);
      return turned({c * along - s * across, s * along + c * across, height});
    };
    const Point P[3] = {at(0, 0, 0), at(1, -0.5 * w, 0), at(1, 0.5 * w, 0)};
    std::string text = "needle\n3\n1 3 0\n0\n1 0.3\n1 0\nNodes\n";
    char line[128];
    for (int k = 0; k < 3; ++k) {
      std::snprintf(line, sizeof line, "%d %.17g %.17g %.17g\n", k + 1, P[k][0], P[k][1], P[k][2]);
      text += line;
    }
    text += "Elements\n1 1 2 3 1 1 1 0 0 0\n";
    ListReader in = ListReader::from_text(text, "input.dat");
    Model model;
    double E = 0, nu = 0;
    READ_HEADER(in, model, E, nu);
    ALLOCATE_MODEL(model);
    READ_MODEL(in, model);
    for (const double t : {0.3, 0.6, 0.95})
      for (const double across : {0.0, 0.25})
        for (const double height : {1e-2, -1e-2, 1e-3, -1e-3}) {
          // Half the width at t is w t / 2: the point is some 100 to 1000 times
          // closer to the plane than to the long edges.
          const Point x = at(t, across * w * t, height * w * t);
          const double W = solid_angle(x.data(), P[0].data(), P[1].data(), P[2].data(), model.normal(1));
          const double ref = static_cast<double>(test::reference_solid_angle(x, P[0], P[1], P[2]));
          const double dist = 0.5 * w * t * (1 - 2 * across);
          EXPECT_LE(std::fabs(W - ref), 4 * eps * (1 + 1 / dist))
              << "aspect " << aspect << " at " << t << ", " << across << " of the width, height " << height
              << " of it: " << W << " against " << ref;
        }
  }
}

// U, T and K against polar quadrature about the foot (relative to each block's
// largest entry). Measured: at most 0.32 of the bound. (H, whose moments lose
// some eps / h of its size on any triangle, is bounded by the foot sweep above.)
TEST_P(ElementIntegralsSliverKernels, AgreeWithQuadrature) {
  unit_material();
  constexpr double eps = std::numeric_limits<double>::epsilon();
  const Point m0 = unit_vector({0.3, -0.4, 0.8});
  const Sliver& s = GetParam();
  for (int placement : {0, 2})
    for (const Foot& foot : sliver_feet(s, false))
      for (const double height : sliver_heights(placement, false)) {
        const Placed p = place_sliver(s, foot, height, placement, 0);
        const Point m = placement == 2 ? turned(m0) : m0;
        const auto ref = test::quadrature_polar_off_plane(p.x, m, p.P[0], p.P[1], p.P[2], p.n, 0.25, 1.0);
        KernelIntegrals A;
        ELEMENT_INTEGRALS(p.x.data(), m.data(), p.P[0].data(), p.P[1].data(), p.P[2].data(), p.n.data(), false,
                          IntegralParts{}, A);
        const double bound = 1e-12 + eps / p.dist;
        const double e[3] = {max_rel_diff(A.U, ref.U), max_rel_diff(A.T, ref.T), max_rel_diff(A.K, ref.K)};
        for (int q = 0; q < 3; ++q)
          EXPECT_LT(e[q], bound) << s.name << " placement " << placement << " foot (" << foot[0] << ", " << foot[1]
                                 << ") height " << height << " kernel " << "UTK"[q];
      }
}

INSTANTIATE_TEST_SUITE_P(Slivers, ElementIntegralsSliverKernels, testing::Values(SLIVERS[2], SLIVERS[3]),
                         [](const testing::TestParamInfo<Sliver>& i) { return std::string(i.param.name); });
