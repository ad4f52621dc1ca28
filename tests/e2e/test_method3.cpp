// Method 3 through the binary: exact elasticity solutions, translation
// invariance, the singular-matrix stop and the exact bytes of the result files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "meshgen.hpp"
#include "result_files.hpp"
#include "run_binary.hpp"

using namespace elastobem::test;

// The conventional method adds the traction equation with the sign of BETA. A
// positive BETA / ALPHA lets the displacement-equation part (which shrinks with
// the wavelength of a mode) and the traction-equation part cancel for some mode,
// which finer meshes end up resolving: the error then grows under refinement.
// BETA of the opposite sign to ALPHA has no such crossing.
constexpr double kBeta = -0.1;

namespace {

RunResult run_model(const meshgen::Mesh& m, const meshgen::ModelHeader& header,
                    const std::vector<meshgen::BC>& bc, int threads = 4) {
  RunResult r = run_elastobem(meshgen::model_text(m, header, bc),
                              meshgen::fmm_text(meshgen::default_fmm_params(m.nelem())),
                              RunOptions{threads, {}});
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

double mu_of(double E, double nu) { return E / (2 * (1 + nu)); }
double lambda_of(double E, double nu) { return E * nu / ((1 + nu) * (1 - 2 * nu)); }

}  // namespace

// Solid sphere, u = eps x on the whole surface: t = (3 lambda + 2 mu) eps n.
TEST(Method3, SolidSphereUniformStrain) {
  const double E = 1.0, nu = 0.3, eps = 1e-3;
  const double tn = (3 * lambda_of(E, nu) + 2 * mu_of(E, nu)) * eps;
  for (double beta : {0.0, kBeta}) {
    double prev = 1e300;
    for (int level : {1, 2, 3}) {
      meshgen::Mesh m = meshgen::sphere(1.0, level);
      meshgen::ModelHeader header;
      header.E = E;
      header.nu = nu;
      header.beta = beta;
      RunResult r = run_model(m, header, meshgen::apply_bc(m, meshgen::bc_uniform_strain(eps)));
      const auto rows = read_dat(r.file("output.dat"));
      ASSERT_EQ(int64_t(rows.size()), m.nelem());
      double err = 0;
      for (int64_t e = 1; e <= m.nelem(); ++e) {
        const auto n = meshgen::unit_normal(m, e);
        for (int k = 0; k < 3; ++k)
          err = std::max(err, std::abs(rows[e - 1][3 + k] - tn * n[k]) / tn);
      }
      EXPECT_LT(err, prev) << "beta " << beta << " level " << level;
      prev = err;
      if (level == 3) {
        EXPECT_LT(err, 0.02) << "beta " << beta;
      }
    }
  }
}

// Spherical cavity in an infinite solid under remote tension S along z:
// sigma_z at the equator of the cavity is S (27 - 15 nu) / (2 (7 - 5 nu)).
TEST(Method3, SphericalCavityUnderRemoteTension) {
  const double E = 1.0, nu = 0.3, S = 1.0;
  const double exact = S * (27 - 15 * nu) / (2 * (7 - 5 * nu));
  for (double beta : {0.0, kBeta}) {
    double prev = 1e300;
    for (int level : {2, 3}) {
      meshgen::Mesh m = meshgen::cavity(1.0, level);
      meshgen::ModelHeader header;
      header.E = E;
      header.nu = nu;
      header.beta = beta;
      header.loads = {{S, 3}};
      RunResult r = run_model(m, header, meshgen::apply_bc(m, meshgen::bc_traction_free()));
      const auto nodes = read_plt_nodes(r.file("output.plt"), m.nnode());
      double err = 0, mean = 0;
      int count = 0;
      for (const auto& p : nodes)
        if (std::abs(p[2]) < 1e-9) {
          err = std::max(err, std::abs(p[8] - exact) / exact);
          mean += p[8];
          ++count;
        }
      ASSERT_GT(count, 3);
      mean /= count;
      EXPECT_LT(err, prev) << "beta " << beta << " level " << level;
      prev = err;
      if (level == 3) {
        // Nodal values average the elements around the node.
        EXPECT_LT(err, 0.07) << "beta " << beta;
        EXPECT_LT(std::abs(mean - exact) / exact, 0.03) << "beta " << beta;
      }
    }
  }
}

// Thick hollow sphere under inner pressure, displacement held at the outer
// surface: the inner displacement and the outer traction of the Lame solution.
TEST(Method3, HollowSphereLameMixed) {
  const double E = 1.0, nu = 0.3, a = 1.0, b = 2.0, p = 1.0;
  const double ua = meshgen::lame_radial_displacement(a, a, b, p, E, nu);
  for (double beta : {0.0, kBeta}) {
    double prev_u = 1e300, prev_t = 1e300;
    for (int level : {1, 2}) {
      meshgen::Mesh m = meshgen::hollow_sphere(a, b, level);
      meshgen::ModelHeader header;
      header.E = E;
      header.nu = nu;
      header.beta = beta;
      RunResult r = run_model(m, header, meshgen::apply_bc(m, meshgen::bc_lame(a, b, p, E, nu)));
      const auto rows = read_dat(r.file("output.dat"));
      ASSERT_EQ(int64_t(rows.size()), m.nelem());
      double err_u = 0, err_t = 0;
      int64_t n_u = 0, n_t = 0;
      for (int64_t e = 1; e <= m.nelem(); ++e) {
        const auto c = meshgen::centroid(m, e);
        const double rc = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        if (rc < 0.5 * (a + b)) {
          const double ur = meshgen::lame_radial_displacement(rc, a, b, p, E, nu);
          for (int k = 0; k < 3; ++k) err_u += std::pow(rows[e - 1][k] - ur * c[k] / rc, 2);
          n_u += 3;
        } else {
          const double sr = meshgen::lame_radial_stress(rc, a, b, p);
          for (int k = 0; k < 3; ++k) err_t += std::pow(rows[e - 1][3 + k] - sr * c[k] / rc, 2);
          n_t += 3;
        }
      }
      // Root mean square over the components, relative to u(a) and p.
      err_u = std::sqrt(err_u / double(n_u)) / ua;
      err_t = std::sqrt(err_t / double(n_t)) / p;
      EXPECT_LT(err_u, prev_u) << "beta " << beta << " level " << level;
      EXPECT_LT(err_t, prev_t) << "beta " << beta << " level " << level;
      prev_u = err_u;
      prev_t = err_t;
      if (level == 2) {
        EXPECT_LT(err_u, 0.02) << "beta " << beta;
        EXPECT_LT(err_t, 0.01) << "beta " << beta;
      }
    }
  }
}

// Far from the origin the self and coincident pairs must keep their free
// terms: a model moved by (2e4, 0, 0) gives the same boundary solution.
TEST(Method3, TranslatedModelGivesSameSolution) {
  for (double beta : {0.0, kBeta}) {
    meshgen::Mesh m = meshgen::hollow_sphere(1.0, 2.0, 1);
    const auto bc = meshgen::apply_bc(m, meshgen::bc_lame(1.0, 2.0, 1.0, 1.0, 0.3));
    meshgen::ModelHeader header;
    header.beta = beta;
    RunResult r0 = run_model(m, header, bc, 1);
    meshgen::translate(m, {2e4, 0, 0});
    RunResult r1 = run_model(m, header, bc, 1);
    const auto a = read_dat(r0.file("output.dat")), b = read_dat(r1.file("output.dat"));
    ASSERT_EQ(a.size(), b.size());
    double scale = 0;
    for (const auto& row : a)
      for (double v : row) scale = std::max(scale, std::abs(v));
    for (size_t e = 0; e < a.size(); ++e)
      for (int k = 0; k < 6; ++k) {
        // Six printed digits: allow one unit of the last one, where a value
        // sits on a rounding boundary.
        const double last = 1e-6 * std::pow(10.0, std::ceil(std::log10(std::abs(a[e][k]) + 1e-300)));
        EXPECT_NEAR(b[e][k], a[e][k], std::max(1e-8 * scale, 1.01 * last))
            << "beta " << beta << " element " << e + 1 << " component " << k;
      }
  }
}

// Two elements on the same nodes: singular matrix, messages, status 1 and
// no result records.
TEST(Method3, SingularMatrixStops) {
  meshgen::Mesh m = meshgen::sphere(1.0, 0);
  m.elems.push_back(m.elems.front());
  RunResult r = run_elastobem(
      meshgen::model_text(m, meshgen::ModelHeader{},
                          meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3))),
      meshgen::fmm_text(meshgen::default_fmm_params(m.nelem())), RunOptions{2, {}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "  Program stopped.\n");
  const std::string msg = "  Solution cannot be obtained (matrix may be singular!)\n";
  const std::string tail_out =
      "  BEM system of equations is done\n"
      "  Solving the system of equations with direct solver ...\n" + msg;
  ASSERT_GE(r.out.size(), tail_out.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail_out.size()), tail_out);
  const std::string log = r.file("output.log");
  ASSERT_GE(log.size(), msg.size());
  EXPECT_EQ(log.substr(log.size() - msg.size()), msg);
  EXPECT_EQ(r.file("output.dat"), "");
  EXPECT_EQ(r.file("output.plt"), "");
}

// The exact bytes of both result files for a cube of 12 elements in
// uniaxial tension (mixed conditions), on one thread.
TEST(Method3, GoldenResultFiles) {
  meshgen::Mesh m = meshgen::cube(1.0, 1);
  meshgen::ModelHeader header;
  header.title = "golden cube";
  header.E = 2.0;
  header.nu = 0.25;
  RunResult r = run_model(m, header, meshgen::apply_bc(m, meshgen::bc_cube_tension(1.0)), 1);
  const std::string dir = std::string(ELASTOBEM_SOURCE_DIR) + "/tests/e2e/golden/";
  if (std::getenv("ELASTOBEM_UPDATE_GOLDEN")) {
    write_file(dir + "method3_cube.dat", r.file("output.dat"));
    write_file(dir + "method3_cube.plt", r.file("output.plt"));
  }
  EXPECT_EQ(r.file("output.dat"), read_file(dir + "method3_cube.dat"));
  EXPECT_EQ(r.file("output.plt"), read_file(dir + "method3_cube.plt"));
}
