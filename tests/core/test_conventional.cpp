// Dense assembly, remote-load terms and the LU solve of the conventional method.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "core/conventional.hpp"
#include "core/element_integration.hpp"
#include "elastobem/blas.hpp"
#include "elastobem/model.hpp"
#include "elastobem/records.hpp"
#include "meshgen.hpp"

using namespace elastobem;

namespace {

// Geometry of a model from its nodes and connectivity, as the reader computes it.
void finish_geometry(Model& m) {
  m.ELEM_CENTROID.assign(3 * m.NELEM, 0.0);
  m.ELEM_NORMAL.assign(3 * m.NELEM, 0.0);
  for (int64_t e = 1; e <= m.NELEM; ++e) {
    const double *a = m.vertex(e, 0), *b = m.vertex(e, 1), *c = m.vertex(e, 2);
    double* x = &m.ELEM_CENTROID[3 * (e - 1)];
    for (int k = 0; k < 3; ++k) x[k] = ((a[k] + b[k]) + c[k]) / 3;
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; ++k) m.ELEM_NORMAL[3 * (e - 1) + k] = n[k] / len;
  }
  m.BC_TYPE.assign(3 * m.NELEM, 1);
  m.BC_VALUE.assign(3 * m.NELEM, 0.0);
  m.SOLUTION.assign(3 * m.NELEM, 0.0);
  m.NLOAD = 0;
  m.REMOTE_STRESS = {0.0};
  m.REMOTE_DIR = {0};
}

// A model of a generated mesh, all displacements prescribed as zero.
Model model_of(const meshgen::Mesh& mg) {
  Model m;
  m.NNODE = mg.nnode();
  m.NELEM = mg.nelem();
  for (const auto& p : mg.nodes) m.NODE_COORD.insert(m.NODE_COORD.end(), p.begin(), p.end());
  for (const auto& t : mg.elems) m.ELEM_NODES.insert(m.ELEM_NODES.end(), t.begin(), t.end());
  finish_geometry(m);
  return m;
}

Model icosphere(int level, double r = 1.0) { return model_of(meshgen::sphere(r, level)); }

// Runs `body` with the console and the log sent to a scratch file; returns the text.
template <class F>
std::string quietly(F body) {
  std::FILE* f = std::tmpfile();
  attach_unit(CONSOLE, f);
  attach_unit(LOG, f);
  body();
  unit(CONSOLE).flush();
  unit(LOG).flush();
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, got);
  attach_unit(CONSOLE, stdout);
  attach_unit(LOG, nullptr);
  std::fclose(f);
  return s;
}

}  // namespace

// The 64-bit-integer LAPACK is the one linked: a 32-bit one would write two
// 4-byte pivots into the first 8-byte slot.
TEST(Lapack, Ilp64PivotsAreSixtyFourBit) {
  double a[4] = {0, 1, 1, 0};  // [[0, 1], [1, 0]], column-major
  int64_t ipiv[2] = {-1, -1};
  const int64_t n = 2;
  int64_t info = -7;
  dgetrf_(&n, &n, a, &n, ipiv, &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(ipiv[0], 2);
  EXPECT_EQ(ipiv[1], 2);
}

// 8 n^2 bytes for n = 2^31 wraps around 64 bits: the request must fail, not
// return a small buffer.
TEST(SystemMatrix, SizeThatOverflowsIsRefused) {
  EXPECT_THROW(allocate_system_matrix(int64_t{1} << 31), std::bad_alloc);
  EXPECT_THROW(allocate_system_matrix(std::numeric_limits<int64_t>::max()), std::bad_alloc);
  EXPECT_NE(allocate_system_matrix(3).get(), nullptr);
}

// b against the free field of uniaxial stress computed from the full tensor:
// sigma = S e_d e_d, eps = ((1 + nu) sigma - nu tr(sigma) I) / E, u = eps x, t = sigma n.
TEST(RemoteLoads, FreeFieldDisplacementAndTraction) {
  Model m = icosphere(0, 2.0);
  for (double& x : m.ELEM_CENTROID) x += 0.3;  // off the origin, all components non-zero
  set_material_constants(3.0, 0.3);
  struct Case {
    std::vector<double> S;
    std::vector<int64_t> dir;
    double alpha, beta;
  };
  const Case cases[] = {
      {{2.0}, {1}, 1.0, 0.0},
      {{-1.5}, {2}, 0.5, 0.2},
      {{4.0}, {3}, 0.0, 1.0},
      {{1.0, 2.0, 3.0}, {1, 2, 3}, 1.0, 0.1},
      {{1.0, 2.0}, {3, 3}, 1.0, 1.0},  // same axis: same as one load of 3
      {{5.0, 1.0}, {4, 0}, 1.0, 1.0},  // unknown axes add nothing
  };
  const double E = 3.0, nu = 0.3;
  const int before = omp_get_max_threads();
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    for (const Case& c : cases) {
      m.NLOAD = int64_t(c.S.size());
      m.REMOTE_STRESS = c.S;
      m.REMOTE_DIR = c.dir;
      m.ALPHA = c.alpha;
      m.BETA = c.beta;
      std::vector<double> b(3 * m.NELEM, 1.0), expect(3 * m.NELEM, 1.0);
      ADD_REMOTE_DISPLACEMENT(b.data(), m);
      ADD_REMOTE_TRACTION(b.data(), m);
      for (size_t l = 0; l < c.S.size(); ++l) {
        if (c.dir[l] < 1 || c.dir[l] > 3) continue;
        double sig[3][3] = {};
        sig[c.dir[l] - 1][c.dir[l] - 1] = c.S[l];
        for (int64_t e = 1; e <= m.NELEM; ++e)
          for (int i = 0; i < 3; ++i) {
            double u = 0, t = 0;
            for (int j = 0; j < 3; ++j) {
              const double eps = ((1 + nu) * sig[i][j] - (i == j ? nu * c.S[l] : 0.0)) / E;
              u += eps * m.centroid(e)[j];
              t += sig[i][j] * m.normal(e)[j];
            }
            expect[3 * (e - 1) + i] += c.alpha * u + c.beta * t;
          }
      }
      for (size_t i = 0; i < b.size(); ++i)
        EXPECT_NEAR(b[i], expect[i], 1e-13) << "threads " << threads << " entry " << i;
    }
  }
  omp_set_num_threads(before);
}

// Every block is ELEMENT_COEF's, every RHS_PART reaches b, whatever the threads;
// b has the same bits at every thread count (a dynamic schedule must not decide
// the order of its sums).
TEST(Assembly, BlocksAndRightHandSideMatchSerialSum) {
  Model m = icosphere(1);
  set_material_constants(1.0, 0.3);
  for (int64_t i = 0; i < 3 * m.NELEM; ++i) {
    m.BC_TYPE[i] = 1 + (i % 5 == 0 || i % 7 == 3);
    m.BC_VALUE[i] = std::sin(double(i));
  }
  m.ALPHA = 1.0;
  m.BETA = 0.1;
  const int64_t n = 3 * m.NELEM;
  const int before = omp_get_max_threads();
  std::vector<double> A0(n * n), b0(n, 0.0);
  for (int64_t J = 1; J <= m.NELEM; ++J)
    for (int64_t I = 1; I <= m.NELEM; ++I) {
      double blk[9], rhs[3];
      ELEMENT_COEF(I, J, blk, rhs, m);
      for (int l = 0; l < 3; ++l)
        for (int k = 0; k < 3; ++k) A0[(3 * (J - 1) + l) * n + 3 * (I - 1) + k] = blk[3 * l + k];
      for (int k = 0; k < 3; ++k) b0[3 * (I - 1) + k] += rhs[k];
    }
  std::vector<double> b_first;
  for (int threads : {1, 3, 8, 3}) {
    omp_set_num_threads(threads);
    std::vector<double> A(n * n, -99.0), b(n, 5.0);
    BEM_EQUATIONS(A.data(), b.data(), m);
    EXPECT_EQ(A, A0) << threads;
    if (b_first.empty()) b_first = b;
    EXPECT_EQ(b, b_first) << threads;
    double scale = 0;
    for (double v : b0) scale = std::max(scale, std::abs(v));
    for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(b[i], b0[i], 1e-13 * scale) << threads << " " << i;
  }
  omp_set_num_threads(before);
}

// On a closed surface a rigid translation carries no traction: the discrete
// identities sum(1/2 delta + T) = 0 and sum(H) = 0 make b vanish.
TEST(Assembly, RigidTranslationGivesZeroRightHandSide) {
  Model m = icosphere(1, 3.0);
  set_material_constants(2.0, 0.25);
  for (int64_t e = 1; e <= m.NELEM; ++e)
    for (int k = 0; k < 3; ++k) m.BC_VALUE[3 * (e - 1) + k] = 0.1 * (k + 1);
  const int64_t n = 3 * m.NELEM;
  for (double beta : {0.0, 0.3}) {
    m.ALPHA = 1.0;
    m.BETA = beta;
    std::vector<double> A(n * n), b(n);
    BEM_EQUATIONS(A.data(), b.data(), m);
    for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(b[i], 0.0, 1e-12) << "beta " << beta << " " << i;
  }
}

// Solid sphere with u = eps x prescribed: the tractions tend to sigma n as the
// mesh is refined, for the displacement equation alone and combined. BETA has
// the sign opposite to ALPHA: with the traction equation added, a positive
// ratio makes some mode vanish once the mesh resolves it.
TEST(ConventionalSolve, UniformStrainSphereConverges) {
  const double E = 1.0, nu = 0.3;
  const double mu = E / (2 * (1 + nu)), lambda = E * nu / ((1 + nu) * (1 - 2 * nu));
  const double eps[3][3] = {{1e-3, 2e-4, -1e-4}, {2e-4, -5e-4, 3e-4}, {-1e-4, 3e-4, 8e-4}};
  double sig[3][3];
  const double tr = eps[0][0] + eps[1][1] + eps[2][2];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) sig[i][j] = 2 * mu * eps[i][j] + (i == j ? lambda * tr : 0.0);
  double smax = 0;
  for (auto& row : sig)
    for (double v : row) smax = std::max(smax, std::abs(v));
  set_material_constants(E, nu);
  for (double beta : {0.0, -0.1}) {
    double prev = 1e300;
    for (int level : {1, 2}) {
      Model m = icosphere(level);
      m.ALPHA = 1.0;
      m.BETA = beta;
      for (int64_t e = 1; e <= m.NELEM; ++e)
        for (int i = 0; i < 3; ++i) {
          double u = 0;
          for (int j = 0; j < 3; ++j) u += eps[i][j] * m.centroid(e)[j];
          m.BC_VALUE[3 * (e - 1) + i] = u;
        }
      const std::string log = quietly([&] { CONVENTIONAL_BEM(m); });
      double err = 0;
      for (int64_t e = 1; e <= m.NELEM; ++e)
        for (int i = 0; i < 3; ++i) {
          double t = 0;
          for (int j = 0; j < 3; ++j) t += sig[i][j] * m.normal(e)[j];
          err = std::max(err, std::abs(m.SOLUTION[3 * (e - 1) + i] - t));
        }
      err /= smax;
      EXPECT_LT(err, level == 1 ? 0.15 : 0.06) << "beta " << beta << " level " << level;
      EXPECT_LT(err, prev) << "beta " << beta << " level " << level;
      prev = err;
      EXPECT_NE(log.find(" Solution is done!"), std::string::npos);
    }
  }
}

TEST(ConventionalSolve, MessagesInTheirStreamsAndOrder) {
  Model m = icosphere(0);
  set_material_constants(1.0, 0.3);
  m.ALPHA = 1.0;
  std::FILE* con = std::tmpfile();
  std::FILE* log = std::tmpfile();
  attach_unit(CONSOLE, con);
  attach_unit(LOG, log);
  CONVENTIONAL_BEM(m);
  unit(CONSOLE).flush();
  unit(LOG).flush();
  auto slurp = [](std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, got);
    std::fclose(f);
    return s;
  };
  attach_unit(CONSOLE, stdout);
  attach_unit(LOG, nullptr);
  const std::string c = slurp(con), l = slurp(log);
  // The CPU time varies; check the layout around it.
  const std::string head =
      "  BEM system of equations is done\n"
      "  Solving the system of equations with direct solver ...\n"
      "  Solution is done!\n"
      "  Total CPU time used for solution =";
  ASSERT_EQ(c.substr(0, head.size()), head);
  ASSERT_EQ(c.size(), head.size() + 11 + 6 + 1 + 2);
  EXPECT_EQ(c.substr(head.size() + 11), " (sec)\n \n");
  const std::string lhead = "  Solution is done!\n  Total CPU time used for solution =";
  ASSERT_EQ(l.substr(0, lhead.size()), lhead);
  EXPECT_EQ(l.substr(lhead.size() + 11), " (sec)\n \n");
}

// The self and coincident pairs keep their free terms far from the origin:
// a model moved by (2e4, 0, 0) has the same solution.
TEST(ConventionalSolve, TranslatedModelGivesSameSolution) {
  set_material_constants(1.0, 0.3);
  meshgen::Mesh mg = meshgen::hollow_sphere(1.0, 2.0, 1);
  const auto bc = meshgen::apply_bc(mg, meshgen::bc_lame(1.0, 2.0, 1.0, 1.0, 0.3));
  for (double beta : {0.0, -0.1}) {
    std::vector<double> solution[2];
    for (int moved = 0; moved < 2; ++moved) {
      meshgen::Mesh mm = mg;
      if (moved) meshgen::translate(mm, {2e4, 0, 0});
      Model m = model_of(mm);
      for (int64_t e = 1; e <= m.NELEM; ++e)
        for (int k = 0; k < 3; ++k) {
          m.BC_TYPE[3 * (e - 1) + k] = bc[e - 1].type[k];
          m.BC_VALUE[3 * (e - 1) + k] = bc[e - 1].value[k];
        }
      m.ALPHA = 1.0;
      m.BETA = beta;
      quietly([&] { CONVENTIONAL_BEM(m); });
      solution[moved] = m.SOLUTION;
    }
    double scale = 0;
    for (double v : solution[0]) scale = std::max(scale, std::abs(v));
    for (size_t i = 0; i < solution[0].size(); ++i)
      EXPECT_NEAR(solution[1][i], solution[0][i], 1e-8 * scale) << "beta " << beta << " " << i;
  }
}

// Two elements on the same three nodes give two equal rows: singular.
TEST(ConventionalSolveDeathTest, SingularMatrixStopsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Model m = icosphere(0);
  m.NELEM += 1;
  m.ELEM_NODES.insert(m.ELEM_NODES.end(), {m.ELEM_NODES[0], m.ELEM_NODES[1], m.ELEM_NODES[2]});
  finish_geometry(m);
  set_material_constants(1.0, 0.3);
  m.ALPHA = 1.0;
  EXPECT_EXIT(
      {
        attach_unit(LOG, stdout);
        CONVENTIONAL_BEM(m);
      },
      testing::ExitedWithCode(1), "^  Program stopped.\n$");
}
