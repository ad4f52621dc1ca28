// Element values, boundary stress recovery, nodal averaging and the bytes of
// output.dat and output.plt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../fmm/near_model.hpp"
#include "core/postprocess.hpp"
#include "elastobem/model.hpp"
#include "elastobem/records.hpp"
#include "mesh_fixture.hpp"

using namespace elastobem;

namespace {

// Hooke's law: sigma(i, j) = lambda tr(eps) delta + 2 mu eps, eps = sym(grad u)
// with grad u(j, k) = du_j / dx_k = A[j][k].
void stress_of(const double A[3][3], double mu, double lambda, double s[3][3]) {
  const double tr = A[0][0] + A[1][1] + A[2][2];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      s[i][j] = mu * (A[i][j] + A[j][i]) + (i == j ? lambda * tr : 0.0);
}

// A model made of loose triangles given by their vertices (each element its
// own three nodes), plus `extra` unused nodes at the end.
Model triangles(const std::vector<std::array<double, 9>>& tris, int64_t extra = 0) {
  Model m;
  m.NELEM = int64_t(tris.size());
  m.NNODE = 3 * m.NELEM + extra;
  m.NODE_COORD.assign(3 * m.NNODE, 0.0);
  for (int64_t e = 0; e < m.NELEM; ++e) {
    for (int v = 0; v < 3; ++v) {
      for (int c = 0; c < 3; ++c) m.NODE_COORD[3 * (3 * e + v) + c] = tris[e][3 * v + c];
      m.ELEM_NODES.push_back(3 * e + v + 1);
    }
  }
  for (int64_t e = 1; e <= m.NELEM; ++e)
    for (int c = 0; c < 3; ++c)
      m.ELEM_CENTROID.push_back((m.vertex(e, 0)[c] + m.vertex(e, 1)[c] + m.vertex(e, 2)[c]) / 3);
  m.ELEM_NORMAL.assign(3 * m.NELEM, 0.0);
  m.BC_TYPE.assign(3 * m.NELEM, 2);
  m.BC_VALUE.assign(3 * m.NELEM, 0.0);
  m.SOLUTION.assign(3 * m.NELEM, 0.0);
  return m;
}

// Column-major transposed copies, as BOUNDARY_STRESS takes them.
void transposed(const Model& m, std::vector<double>& coord_t, std::vector<int64_t>& conn_t) {
  coord_t.resize(3 * m.NNODE);
  conn_t.resize(3 * m.NELEM);
  for (int64_t k = 0; k < m.NNODE; ++k)
    for (int c = 0; c < 3; ++c) coord_t[k + m.NNODE * c] = m.NODE_COORD[3 * k + c];
  for (int64_t e = 0; e < m.NELEM; ++e)
    for (int v = 0; v < 3; ++v) conn_t[e + m.NELEM * v] = m.ELEM_NODES[3 * e + v];
}

// Captures what a unit receives while `body` runs.
template <class F>
std::string capture(int u, F body) {
  std::FILE* f = std::tmpfile();
  attach_unit(u, f);
  body();
  unit(u).flush();
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, got);
  attach_unit(u, nullptr);
  std::fclose(f);
  return s;
}

}  // namespace

TEST(BoundaryStress, LinearFieldExactOnRandomTriangles) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  const double materials[][2] = {{1.0, 0.25}, {2.1e5, 0.3}, {1.0, 0.0}, {7.0, 0.45}};
  for (const auto& mat : materials) {
    const double E = mat[0], nu = mat[1];
    const double mu = E / (2 * (1 + nu)), lambda = E * nu / ((1 + nu) * (1 - 2 * nu));
    for (int trial = 0; trial < 20; ++trial) {
      std::array<double, 9> tri;
      for (double& x : tri) x = 10 * U(rng);
      Model m = triangles({tri});
      double A[3][3], c[3];
      for (auto& row : A)
        for (double& a : row) a = 1e-3 * U(rng);
      for (double& ci : c) ci = U(rng);  // rigid translation: no stress
      std::vector<double> node_disp(3 * m.NNODE);
      for (int64_t k = 1; k <= m.NNODE; ++k)
        for (int j = 0; j < 3; ++j) {
          const double* x = m.node(k);
          node_disp[3 * (k - 1) + j] = c[j] + A[j][0] * x[0] + A[j][1] * x[1] + A[j][2] * x[2];
        }
      double s[3][3];
      stress_of(A, mu, lambda, s);
      // Normal from the right-hand rule, computed here independently.
      const double* P1 = m.vertex(1, 0);
      const double* P2 = m.vertex(1, 1);
      const double* P3 = m.vertex(1, 2);
      double e1[3], e2[3], n[3];
      for (int i = 0; i < 3; ++i) e1[i] = P2[i] - P1[i], e2[i] = P3[i] - P1[i];
      n[0] = e1[1] * e2[2] - e1[2] * e2[1];
      n[1] = e1[2] * e2[0] - e1[0] * e2[2];
      n[2] = e1[0] * e2[1] - e1[1] * e2[0];
      const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (double& ni : n) ni /= len;
      double t[3];
      for (int i = 0; i < 3; ++i) t[i] = s[i][0] * n[0] + s[i][1] * n[1] + s[i][2] * n[2];

      std::vector<double> coord_t;
      std::vector<int64_t> conn_t;
      transposed(m, coord_t, conn_t);
      double out[9];
      BOUNDARY_STRESS(coord_t.data(), conn_t.data(), node_disp.data(), t, 1, m.NNODE, mu, lambda,
                      out);
      double scale = 0;
      for (auto& row : s)
        for (double v : row) scale = std::max(scale, std::abs(v));
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          EXPECT_NEAR(out[i + 3 * j], s[i][j], 1e-9 * scale)
              << "E " << E << " nu " << nu << " trial " << trial << " (" << i << "," << j << ")";
    }
  }
}

TEST(BoundaryStress, PurePressureWithoutGradient) {
  // sigma = (p - L) n n + L I with L = lambda p / (lambda + 2 mu).
  Model m = triangles({{0, 0, 0, 2, 0, 0, 0, 3, 0}});
  const double mu = 0.4, lambda = 0.6, p = -2.5;
  std::vector<double> coord_t;
  std::vector<int64_t> conn_t;
  transposed(m, coord_t, conn_t);
  std::vector<double> node_disp(3 * m.NNODE, 0.7);  // rigid translation
  const double t[3] = {0, 0, p};
  double out[9];
  BOUNDARY_STRESS(coord_t.data(), conn_t.data(), node_disp.data(), t, 1, m.NNODE, mu, lambda, out);
  const double L = lambda * p / (lambda + 2 * mu);
  const double expect[9] = {L, 0, 0, 0, L, 0, 0, 0, p};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], expect[i], 1e-15) << i;
}

TEST(ElementGeometry, NormalAndArea) {
  Model m = triangles({{1, 1, 1, 1, 4, 1, 1, 1, 5}});  // in the plane x = 1
  std::vector<double> coord_t;
  std::vector<int64_t> conn_t;
  transposed(m, coord_t, conn_t);
  double P[9], n[3], area;
  ELEMENT_GEOMETRY(1, m.NNODE, conn_t.data(), coord_t.data(), 1, P, n, area);
  EXPECT_EQ(area, 6.0);
  EXPECT_EQ(n[0], 1.0);
  EXPECT_EQ(n[1], 0.0);
  EXPECT_EQ(n[2], 0.0);
  EXPECT_EQ(P[3 * 2 + 2], 5.0);  // vertex 3, z
}

TEST(ElementValues, ChosenByBoundaryConditionType) {
  Model m = triangles({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 1, 0, 1, 0, 1, 1}});
  m.BC_TYPE = {1, 2, 1, 2, 2, 1};
  m.BC_VALUE = {1, 2, 3, 4, 5, 6};
  m.SOLUTION = {-1, -2, -3, -4, -5, -6};
  std::vector<double> d, t;
  ELEMENT_VALUES(m, d, t);
  EXPECT_EQ(d, (std::vector<double>{1, -2, 3, -4, -5, 6}));
  EXPECT_EQ(t, (std::vector<double>{-1, 2, -3, 4, 5, -6}));
}

TEST(NodalResults, InverseDistanceDisplacementAndPlainMeanStress) {
  // Two elements sharing node 1 at the origin, with centroids at distances 1
  // and 3 from it: its displacement is (3 u_a + u_b) / 4.
  Model m;
  m.NELEM = 2;
  m.NNODE = 5;
  const double s3 = std::sqrt(3.0);
  // Element a: equilateral-ish triangle whose centroid is (1, 0, 0).
  m.NODE_COORD = {0, 0, 0, 1.5, s3 / 2 * 1.0, 0, 1.5, -s3 / 2 * 1.0, 0,
                  // element b: centroid at (-3, 0, 0).
                  -4.5, 1.5 * s3, 0, -4.5, -1.5 * s3, 0};
  m.ELEM_NODES = {1, 3, 2, 1, 4, 5};
  m.ELEM_CENTROID = {1, 0, 0, -3, 0, 0};
  m.ELEM_NORMAL = {0, 0, 1, 0, 0, 1};
  m.BC_TYPE.assign(6, 2);
  m.BC_VALUE = {0, 0, 1, 0, 0, 3};  // tractions
  m.SOLUTION = {4, 0, 0, 8, 0, 0};  // displacements u_a = 4, u_b = 8 along x
  std::vector<double> d, t, nd, ns;
  ELEMENT_VALUES(m, d, t);
  NODAL_RESULTS(m, d.data(), t.data(), 1.0, 1.0, nd, ns);
  EXPECT_NEAR(nd[0], (3 * 4.0 + 8.0) / 4, 1e-14);
  EXPECT_EQ(nd[3 * 1], 4.0);  // node 3 only in element a
  EXPECT_EQ(nd[3 * 4], 8.0);  // node 5 only in element b
  // Plain mean of the two element stresses at node 1: sigma_z = t_z there.
  EXPECT_NEAR(ns[8], (1.0 + 3.0) / 2, 1e-14);
  EXPECT_NEAR(ns[9 * 1 + 8], 1.0, 1e-14);
}

TEST(NodalResults, StressAtSharedNodeIsMeanOfSixElements) {
  // A hexagonal fan around node 1; each element carries its own pressure.
  Model m;
  m.NELEM = 6;
  m.NNODE = 7;
  m.NODE_COORD = {0, 0, 0};
  const double pi = std::acos(-1.0);
  for (int k = 0; k < 6; ++k) {
    const double r = 1.0 + 0.3 * k;  // uneven distances must not matter
    m.NODE_COORD.insert(m.NODE_COORD.end(),
                        {r * std::cos(k * pi / 3), r * std::sin(k * pi / 3), 0.0});
  }
  double mean = 0;
  for (int64_t e = 1; e <= 6; ++e) {
    const int64_t a = e + 1, b = e % 6 + 2;
    m.ELEM_NODES.insert(m.ELEM_NODES.end(), {1, a, b});
    for (int c = 0; c < 3; ++c)
      m.ELEM_CENTROID.push_back((m.NODE_COORD[c] + m.NODE_COORD[3 * (a - 1) + c] +
                                 m.NODE_COORD[3 * (b - 1) + c]) / 3);
    m.ELEM_NORMAL.insert(m.ELEM_NORMAL.end(), {0, 0, 1});
    m.BC_TYPE.insert(m.BC_TYPE.end(), {2, 2, 2});
    m.BC_VALUE.insert(m.BC_VALUE.end(), {0, 0, double(e * e)});
    mean += double(e * e) / 6;
  }
  m.SOLUTION.assign(18, 0.0);
  std::vector<double> d, t, nd, ns;
  ELEMENT_VALUES(m, d, t);
  NODAL_RESULTS(m, d.data(), t.data(), 1.0, 2.0, nd, ns);
  EXPECT_NEAR(ns[8], mean, 1e-13);
  const double L = 2.0 * mean / (2.0 + 2.0);  // lambda p / (lambda + 2 mu), averaged
  EXPECT_NEAR(ns[0], L, 1e-13);
  EXPECT_NEAR(ns[4], L, 1e-13);
}

TEST(NodalResults, UnusedNodeGetsZerosNotNaN) {
  Model m = triangles({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, 2);
  m.SOLUTION = {1, 2, 3};
  std::vector<double> d, t, nd, ns;
  ELEMENT_VALUES(m, d, t);
  NODAL_RESULTS(m, d.data(), t.data(), 1.0, 1.0, nd, ns);
  for (int64_t v = 4; v <= 5; ++v) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(nd[3 * (v - 1) + i], 0.0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(ns[9 * (v - 1) + i], 0.0);
  }
  const std::string plt =
      capture(PLT, [&] { DRAW_RESULTS(m, d.data(), t.data(), 1.0, 1.0); });
  EXPECT_EQ(plt.find("NaN"), std::string::npos);
  EXPECT_EQ(plt.find("nan"), std::string::npos);
}

// A boundary solution that is exactly the free field of remote loads along two
// axes, on gmsh's unstructured L-bracket with its free field measured from a
// distant origin: every node gets the free field's stress to rounding, at an
// ordinary nu and at nu = -0.99 (mu = 50 E). Formed from the displacements
// averaged from the centroids, it was 0.41 and 17 off there (measured: 3e-12
// and 4e-10).
TEST(NodalResults, FreeFieldAloneGivesItsUniformStress) {
  Model m = near_fixture::model_of(elastobem::test::mesh_fixture("l_bracket_coarse.mesh"), 1, 0);
  m.METHOD = 3;
  m.NLOAD = 2;
  m.REMOTE_STRESS = {2.0, -0.5};
  m.REMOTE_DIR = {3, 1};
  m.REMOTE_ORIGIN = {1e4, -2e3, 5e2};
  const double E = 7.0;
  for (const double nu : {0.3, -0.99}) {
    SCOPED_TRACE(nu);
    set_material_constants(E, nu);
    const double mu = E / (2 * (1 + nu)), lambda = E * nu / ((1 + nu) * (1 - 2 * nu));
    // Hooke's law for sigma0 = diag(-0.5, 0, 2).
    const double s0[3] = {-0.5, 0.0, 2.0}, tr = s0[0] + s0[1] + s0[2];
    std::vector<double> d(3 * m.NELEM), t(3 * m.NELEM), nd, ns;
    for (int64_t e = 1; e <= m.NELEM; ++e)
      for (int k = 0; k < 3; ++k) {
        const double x = m.centroid(e)[k] - m.REMOTE_ORIGIN[size_t(k)];
        d[3 * (e - 1) + k] = ((1 + nu) * s0[k] - nu * tr) / E * x;
        t[3 * (e - 1) + k] = s0[k] * m.normal(e)[k];
      }
    NODAL_RESULTS(m, d.data(), t.data(), mu, lambda, nd, ns);
    double worst = 0;
    for (int64_t v = 0; v < m.NNODE; ++v)
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(ns[9 * v + 4 * k] - s0[k]));
    EXPECT_LT(worst, 2e-9);
  }
}

TEST(ResultFiles, OutputDatBytes) {
  const double d[6] = {1.5, -0.5, 0.0, 1e-300, 2.0e10, -123.456};
  const double t[6] = {0.25, 1.0, -1.0, 1e100, 3.0, 0.0};
  const std::string out = capture(DAT, [&] { WRITE_OUTPUT_DAT(2, d, t); });
  const std::string expect =
      " Boundary Solutions:\n"
      "   Node        u              v              w              t_x            t_y"
      "            t_z\n"
      "       1   0.150000E+01  -0.500000E+00   0.000000E+00   0.250000E+00   0.100000E+01"
      "  -0.100000E+01\n"
      "       2   0.100000-299   0.200000E+11  -0.123456E+03   0.100000+101   0.300000E+01"
      "   0.000000E+00\n";
  EXPECT_EQ(out, expect);
}

TEST(ResultFiles, OutputPltBytesWithZoneWrap) {
  // One element with zero displacement and a pure pressure t = (0, 0, -1).
  Model m = triangles({{0, 0, 0, 1, 0, 0, 0, 1, 0}});
  m.BC_VALUE = {0, 0, -1};
  m.BC_TYPE = {1, 1, 2};
  m.SOLUTION = {0, 0, 0};
  std::vector<double> d, t;
  ELEMENT_VALUES(m, d, t);
  // mu = 1, lambda = 2: sigma_x = sigma_y = lambda p / (lambda + 2 mu) = -0.5.
  const std::string out = capture(PLT, [&] { DRAW_RESULTS(m, d.data(), t.data(), 1.0, 2.0); });
  const std::string row_end = " -0.5000000E+00 -0.5000000E+00 -0.1000000E+01\n";
  const std::string rows =
      "  0.0000000E+00  0.0000000E+00  0.0000000E+00  0.0000000E+00  0.0000000E+00"
      "  0.0000000E+00" + row_end +
      "  0.1000000E+01  0.0000000E+00  0.0000000E+00  0.0000000E+00  0.0000000E+00"
      "  0.0000000E+00" + row_end +
      "  0.0000000E+00  0.1000000E+01  0.0000000E+00  0.0000000E+00  0.0000000E+00"
      "  0.0000000E+00" + row_end;
  const std::string full =
      " TITLE = \"3-D BEM Model and Results for Stress Analysis\" \n"
      " VARIABLES = \"X\", \"Y\", \"Z\", \"u\", \"v\", \"w\", \"sigma_x\", \"sigma_y\", "
      "\"sigma_z\" \n"
      " ZONE DATAPACKING=POINT, T=\"Full Model\", ZONETYPE=FETRIANGLE, N=\n"
      "                     3 , E=                     1\n" +
      rows + " \n" + "              1              2              3\n";
  EXPECT_EQ(out, full);
}
