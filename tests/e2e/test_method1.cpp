// Method 1 (fast multipole) through the binary: exact elasticity solutions,
// agreement with the conventional method, the parameter file and its messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "compare_methods.hpp"
#include "meshgen.hpp"
#include "result_files.hpp"
#include "run_binary.hpp"

using namespace elastobem::test;

namespace {

// The fast multipole method subtracts the traction equation, so +0.1 here is the
// combined equation that the conventional method solves with -0.1.
constexpr double kBeta = 0.1;

// Sized for the model; the near field is stored so that the products reuse it.
meshgen::FmmParams fmm_params(int64_t nelem) {
  meshgen::FmmParams p = meshgen::default_fmm_params(nelem);
  p.ncoef = 1;
  return p;
}

RunResult run_model(const meshgen::Mesh& m, const meshgen::ModelHeader& header, const std::vector<meshgen::BC>& bc,
                    const meshgen::FmmParams& prm) {
  RunResult r = run_elastobem(meshgen::model_text(m, header, bc), meshgen::fmm_text(prm), RunOptions{4, {}});
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

double mu_of(double E, double nu) { return E / (2 * (1 + nu)); }
double lambda_of(double E, double nu) { return E * nu / ((1 + nu) * (1 - 2 * nu)); }

}  // namespace

// Solid sphere, u = eps x on the whole surface: t = (3 lambda + 2 mu) eps n.
TEST(Method1, SolidSphereUniformStrain) {
  const double E = 1.0, nu = 0.3, eps = 1e-3;
  const double tn = (3 * lambda_of(E, nu) + 2 * mu_of(E, nu)) * eps;
  struct Case {
    double beta;
    std::vector<int> levels;
  };
  for (const Case& c : {Case{kBeta, {2, 3}}, Case{0.0, {2}}}) {
    double prev = 1e300;
    for (int level : c.levels) {
      meshgen::Mesh m = meshgen::sphere(1.0, level);
      meshgen::ModelHeader header;
      header.method = 1;
      header.E = E;
      header.nu = nu;
      header.beta = c.beta;
      RunResult r = run_model(m, header, meshgen::apply_bc(m, meshgen::bc_uniform_strain(eps)), fmm_params(m.nelem()));
      const auto rows = read_dat(r.file("output.dat"));
      ASSERT_EQ(int64_t(rows.size()), m.nelem());
      double err = 0;
      for (int64_t e = 1; e <= m.nelem(); ++e) {
        const auto n = meshgen::unit_normal(m, e);
        for (int k = 0; k < 3; ++k) {
          err += std::pow(rows[e - 1][3 + k] - tn * n[k], 2);
          // The prescribed displacement comes back unchanged.
          EXPECT_NEAR(rows[e - 1][k], eps * meshgen::centroid(m, e)[k], 1e-9);
        }
      }
      err = std::sqrt(err / double(m.nelem())) / tn;
      EXPECT_LT(err, prev) << "beta " << c.beta << " level " << level;
      // Measured: 2.1e-2 (level 2) and 1.05e-2 (level 3) with beta, 2.4e-2 at level 2
      // without (the discretisation's error).
      EXPECT_LT(err, 0.03) << "beta " << c.beta << " level " << level;
      prev = err;
    }
  }
}

// Spherical cavity in an infinite solid under remote tension S along z: the
// traction-free surface moves; sigma_z at the equator is S (27 - 15 nu) / (2 (7 - 5 nu)).
TEST(Method1, SphericalCavityUnderRemoteTension) {
  const double E = 1.0, nu = 0.3, S = 1.0;
  const double exact = S * (27 - 15 * nu) / (2 * (7 - 5 * nu));
  meshgen::Mesh m = meshgen::cavity(1.0, 3);
  meshgen::ModelHeader header;
  header.method = 1;
  header.E = E;
  header.nu = nu;
  header.beta = kBeta;
  header.loads = {{S, 3}};
  RunResult r = run_model(m, header, meshgen::apply_bc(m, meshgen::bc_traction_free()), fmm_params(m.nelem()));
  const auto lines = lines_of(r.file("output.plt"));
  double mean = 0;
  int count = 0;
  for (int64_t k = 0; k < m.nnode(); ++k) {
    const auto v = numbers(lines.at(4 + k));
    ASSERT_EQ(v.size(), 9u);
    if (std::abs(v[2]) < 1e-9) {
      mean += v[8];
      ++count;
    }
  }
  ASSERT_GT(count, 3);
  mean /= count;
  EXPECT_LT(std::abs(mean - exact) / exact, 0.04) << mean << " vs " << exact;
}

// The same hollow sphere (mixed conditions) by methods 1 and 3: the two solve the
// same combined equation, so they agree to the expansion error. Measured: 6.2e-5
// in u, 2.8e-5 in t (2.6e-3 and 3.4e-3 when coarser cells stood in the
// directional lists).
TEST(Method1, AgreesWithTheConventionalMethod) {
  const double E = 1.0, nu = 0.3, a = 1.0, b = 2.0, p = 1.0;
  meshgen::Mesh m = meshgen::hollow_sphere(a, b, 2);
  const auto bc = meshgen::apply_bc(m, meshgen::bc_lame(a, b, p, E, nu));
  meshgen::ModelHeader h1;
  h1.method = 1;
  h1.E = E;
  h1.nu = nu;
  h1.beta = kBeta;
  meshgen::FmmParams prm = fmm_params(m.nelem());
  prm.maxl = 30;
  prm.np = 12;
  prm.tol = 1e-9;
  RunResult r1 = run_model(m, h1, bc, prm);
  meshgen::ModelHeader h3 = h1;
  h3.method = 3;
  h3.beta = -kBeta;
  RunResult r3 = run_model(m, h3, bc, prm);
  const auto s1 = read_dat(r1.file("output.dat")), s3 = read_dat(r3.file("output.dat"));
  ASSERT_EQ(s1.size(), s3.size());
  double du = 0, nu3 = 0, dt = 0, nt3 = 0;
  for (size_t e = 0; e < s1.size(); ++e)
    for (int k = 0; k < 3; ++k) {
      du += std::pow(s1[e][k] - s3[e][k], 2);
      nu3 += s3[e][k] * s3[e][k];
      dt += std::pow(s1[e][3 + k] - s3[e][3 + k], 2);
      nt3 += s3[e][3 + k] * s3[e][3 + k];
    }
  EXPECT_LT(std::sqrt(du / nu3), 1.2e-4);
  EXPECT_LT(std::sqrt(dt / nt3), 6e-5);
}

// The log of a small run: parameter echo, store line, progress lines in order,
// history, solution time; the same records on the console.
TEST(Method1, MessagesInTheirOrder) {
  meshgen::Mesh m = meshgen::sphere(1.0, 1);
  meshgen::ModelHeader header;
  header.method = 1;
  const auto bc = meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3));
  for (int64_t ncoef : {1, 0}) {
    meshgen::FmmParams prm = meshgen::default_fmm_params(m.nelem());
    prm.maxl = 7;
    prm.np = 6;
    prm.tol = 2.5e-7;
    prm.ncoef = ncoef;
    RunResult r = run_model(m, header, bc, prm);
    for (const std::string& text : {r.file("output.log"), r.out}) {
      const auto lines = lines_of(text);
      size_t i = 0;
      while (i < lines.size() && lines[i] != "  Apply FMM BEM with iterative solver:") ++i;
      ASSERT_LT(i + 8, lines.size());
      std::vector<std::string> want = {"  Max. number of elements in a leaf  =           7",
                                       "  Number of terms used in expansions =           6",
                                       "  Tolerance for convergence          =   0.250D-06", " "};
      if (ncoef > 0) want.push_back("  Store coefficients from direct evaluation for reuse");
      want.push_back("  Calculating right-hand side b vector .......");
      want.push_back("  Start iterative solver ... residuals are:");
      for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(lines[i + 1 + k], want[k]) << "ncoef " << ncoef;
      size_t j = i + 1 + want.size();
      while (j < lines.size() && lines[j].rfind("  CPU time used for solution =", 0) != 0) ++j;
      ASSERT_LT(j + 1, lines.size());
      EXPECT_EQ(lines[j].size(), 30u + 11u + 6u);
      EXPECT_EQ(lines[j].substr(41), " (sec)");
      EXPECT_EQ(lines[j + 1], " ");
      // The last history line holds the true backward error, below the tolerance.
      const auto last = numbers(lines[j - 1]);
      ASSERT_EQ(last.size(), 3u) << lines[j - 1];
      EXPECT_LE(last[2], 2.5e-7);
    }
  }
}

// Parameters the run cannot use: what is written, where, and the exit status.
TEST(Method1, RejectedParameters) {
  meshgen::Mesh m = meshgen::sphere(1.0, 1);
  meshgen::ModelHeader header;
  header.method = 1;
  const std::string dat = meshgen::model_text(m, header, meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3)));
  meshgen::FmmParams prm = meshgen::default_fmm_params(m.nelem());
  prm.maxl = 7;
  prm.np = 6;

  {  // nout outside 8, 17, 26: an input error at its line, before the echo.
    meshgen::FmmParams q = prm;
    q.nout = 9;
    RunResult r = run_elastobem(dat, meshgen::fmm_text(q), RunOptions{2, {}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "elastobem: input.fmm: line 1: nout has to be 8/17/26, change it in file input.fmm (found 9)\n");
    EXPECT_EQ(r.file("output.log").find("Max. number of elements"), std::string::npos);
  }
  for (int64_t np : {0, 86}) {  // no finite rotation matrices, or no terms
    meshgen::FmmParams q = prm;
    q.np = np;
    RunResult r = run_elastobem(dat, meshgen::fmm_text(q), RunOptions{2, {}});
    EXPECT_EQ(r.status, 2) << np;
    EXPECT_NE(r.err.find("input.fmm"), std::string::npos) << r.err;
  }
}

// A boundary-condition type other than 1 or 2 is an input error at its line,
// found before the near field could meet it.
TEST(Method1, WrongBoundaryConditionTypeStops) {
  meshgen::Mesh m = meshgen::sphere(1.0, 1);
  meshgen::ModelHeader header;
  header.method = 1;
  meshgen::FmmParams prm = meshgen::default_fmm_params(m.nelem());
  prm.maxl = 7;
  prm.np = 6;
  for (int64_t bad : {0, 3, -1}) {
    auto bc = meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3));
    bc[4].type[1] = bad;
    RunResult r = run_elastobem(meshgen::model_text(m, header, bc), meshgen::fmm_text(prm), RunOptions{2, {}});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("input.dat: line 55: Wrong boundary condition, check BC type: element record 5, component y"),
              std::string::npos)
        << bad << r.err;
    EXPECT_EQ(r.file("output.dat"), "") << bad;
  }
}

// A solve that reaches the iteration limit is no stop: the warning on the log
// and the console, no time record, the last iterate post-processed, exit 0.
TEST(Method1, IterationLimitWarnsAndWritesTheLastIterate) {
  meshgen::Mesh m = meshgen::sphere(1.0, 0);
  meshgen::ModelHeader header;
  header.method = 1;
  const std::string dat = meshgen::model_text(m, header, meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3)));
  meshgen::FmmParams prm = fmm_params(m.nelem());
  prm.maxl = 2;
  prm.np = 6;
  prm.tol = 1e-12;
  RunResult converged = run_elastobem(dat, meshgen::fmm_text(prm), RunOptions{2, {}});
  ASSERT_EQ(converged.status, 0) << converged.err;
  prm.tol = 1e-300;  // never met
  RunResult r = run_elastobem(dat, meshgen::fmm_text(prm), RunOptions{2, {}});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string warn = "  Warning: Solution did not converge with FMM!\n \n";
  EXPECT_NE(r.file("output.log").find(warn), std::string::npos);
  EXPECT_NE(r.out.find(warn), std::string::npos);
  EXPECT_EQ(r.out.find("CPU time used for solution"), std::string::npos);
  // The last iterate is the converged solution to the precision written.
  const auto rows = read_dat(r.file("output.dat")), want = read_dat(converged.file("output.dat"));
  ASSERT_EQ(rows.size(), want.size());
  ASSERT_EQ(int64_t(rows.size()), m.nelem());
  for (size_t e = 0; e < rows.size(); ++e)
    for (int k = 3; k < 6; ++k) EXPECT_NEAR(rows[e][k], want[e][k], 1e-5 * std::abs(want[e][k]) + 1e-12);
}

namespace {

struct CrossCase {
  const char* name;
  meshgen::Mesh mesh;
  meshgen::BcRule rule;
  double alpha, beta;
  std::vector<meshgen::RemoteLoad> loads;
  int64_t np;
  // Relative differences allowed; none for a column that is prescribed everywhere
  // (output.dat echoes the input there).
  std::optional<double> u_bound, t_bound;
};

meshgen::Mesh cubic_cavity(int64_t n) {
  meshgen::Mesh m = meshgen::cube(1.0, n);
  meshgen::flip(m);
  return m;
}

}  // namespace

// The z axis of the remote loads is covered by SphericalCavityUnderRemoteTension.
// Methods 1 and 3 over boundary-condition mixes (per element and per component),
// remote loads along each axis and several coupling constants. Method 1 subtracts
// the traction equation, so it runs with BETA = b against method 3 with -b. The
// leaves hold many elements each: an element larger than its cell spoils the
// expansion of its moments whatever the order. A wrong sign or axis of any term
// gives differences of order 1. The traction equation's kernels reach the same
// accuracy as the displacement equation's (BETA only at p = 16: 1.8e-5; 7.6e-3
// with coarser cells in the directional lists). |b/a| stays small on the
// cavity: at -0.4 it loses a mode and GMRES stalls; and BETA alone needs the
// tractions unknown (with tractions prescribed the traction equation leaves the
// rigid motions free, in both methods).
TEST(Method1, AgreesWithTheConventionalMethodOverCases) {
  const double E = 1.0, nu = 0.3;
  std::vector<CrossCase> cases;
  // Measured (u, t) over the computed values: 3.6e-5, 1.9e-4 | 3.4e-5, 1.9e-4 | -, 2.0e-6 |
  // 3.6e-5, - | 5.1e-5, - | -, 2.9e-6.
  cases.push_back(
      {"cube tension", meshgen::cube(1.0, 5), meshgen::bc_cube_tension(1.0), 1.0, 0.0, {}, 10, 1e-4, 4e-4});
  cases.push_back(
      {"cube tension, beta", meshgen::cube(1.0, 5), meshgen::bc_cube_tension(1.0), 1.0, 0.1, {}, 10, 1e-4, 4e-4});
  cases.push_back({"sphere strain, beta", meshgen::sphere(1.0, 2), meshgen::bc_uniform_strain(1e-3), 2.0, 0.1, {}, 16,
                   std::nullopt, 1e-5});
  cases.push_back({"cavity, load x, beta", cubic_cavity(5), meshgen::bc_traction_free(), 1.0, 0.1, {{1.0, 1}}, 10,
                   1e-4, std::nullopt});
  cases.push_back({"cavity, load y", cubic_cavity(5), meshgen::bc_traction_free(), 0.5, 0.0, {{2.0, 2}}, 10, 1.5e-4,
                   std::nullopt});
  cases.push_back({"sphere strain, beta only", meshgen::sphere(1.0, 2), meshgen::bc_uniform_strain(1e-3), 0.0, 1.0, {},
                   16, std::nullopt, 1e-5});
  for (CrossCase& c : cases) {
    meshgen::translate(c.mesh, {0.3, -0.2, 0.1});  // away from the origin
    meshgen::ModelHeader h;
    h.method = 1;
    h.E = E;
    h.nu = nu;
    h.alpha = c.alpha;
    h.beta = c.beta;
    h.loads = c.loads;
    meshgen::FmmParams prm = meshgen::default_fmm_params(c.mesh.nelem());
    prm.maxl = 40;
    prm.np = c.np;
    prm.tol = 1e-10;
    const auto bc = meshgen::apply_bc(c.mesh, c.rule);
    RunResult r1 = run_model(c.mesh, h, bc, prm);
    h.method = 3;
    h.beta = -c.beta;
    RunResult r3 = run_model(c.mesh, h, bc, prm);
    const auto s1 = read_dat(r1.file("output.dat")), s3 = read_dat(r3.file("output.dat"));
    ASSERT_EQ(int64_t(s1.size()), c.mesh.nelem()) << c.name;
    ASSERT_EQ(s1.size(), s3.size()) << c.name;
    const auto d = computed_differences(s1, s3, bc);
    if (c.u_bound) {
      EXPECT_LT(d[0], *c.u_bound) << c.name;
    }
    if (c.t_bound) {
      EXPECT_LT(d[1], *c.t_bound) << c.name;
    }
  }
}

// Graded cubes: the top face 4 and 8 times finer than the others, so that large
// side elements have their centroids in the small cells beside the fine face, and
// no expansion may carry them beyond their cells. Methods 1 and 3 at the default
// np and nout with leaves of 10 to 50: the displacement prescribed (u = eps x, the
// traction compared) and on the finer one the tension of the example (mixed
// conditions, both compared over the computed values). Measured, worst over the
// leaf sizes: 2.2e-5 and 5.5e-5 in t; 7.0e-5 in u and 9.8e-5 in t for the tension.
TEST(Method1, GradedCubesAgreeWithTheConventionalMethod) {
  struct Case {
    const char* name;
    meshgen::Mesh mesh;
    meshgen::BcRule rule;
    std::optional<double> u_bound;  // none: u prescribed everywhere
    double t_bound;
  };
  const std::vector<Case> cases = {
      {"4x, u = eps x", meshgen::cube(1.0, 5, 20), meshgen::bc_uniform_strain(1e-3), std::nullopt, 1e-4},
      {"8x, u = eps x", meshgen::cube(1.0, 4, 32), meshgen::bc_uniform_strain(1e-3), std::nullopt, 1e-4},
      {"8x, tension", meshgen::cube(1.0, 4, 32), meshgen::bc_cube_tension(1.0), 1e-4, 1.5e-4},
  };
  for (const Case& c : cases) {
    meshgen::Mesh m = c.mesh;
    const auto bc = meshgen::apply_bc(m, c.rule);
    meshgen::translate(m, {0.3, -0.2, 0.1});  // away from the origin
    const std::vector<int64_t> maxls = {10, 20, 30, 40, 50};
    const auto d = method1_against_method3(m, bc, meshgen::ModelHeader{}, leaf_sizes(m.nelem(), maxls));
    for (size_t i = 0; i < d.size(); ++i) {
      if (c.u_bound) {
        EXPECT_LT(d[i][0], *c.u_bound) << c.name << ", maxl " << maxls[i];
      }
      EXPECT_LT(d[i][1], c.t_bound) << c.name << ", maxl " << maxls[i];
    }
  }
}

// A point force F at Y, outside the solid: Kelvin's displacement and the traction
// on the plane with normal n.
void kelvin(const meshgen::Vec3& Y, const meshgen::Vec3& F, double E, double nu, const meshgen::Vec3& x,
            const meshgen::Vec3& n, double u[3], double t[3]) {
  const double mu = mu_of(E, nu), lambda = lambda_of(E, nu);
  const double C = 1.0 / (16.0 * std::numbers::pi * mu * (1.0 - nu));
  const double r[3] = {x[0] - Y[0], x[1] - Y[1], x[2] - Y[2]};
  const double d = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]), d3 = d * d * d;
  double grad[3][3] = {};  // d u_i / d x_k
  for (int i = 0; i < 3; ++i) {
    u[i] = 0.0;
    for (int j = 0; j < 3; ++j) {
      const double dij = i == j ? 1.0 : 0.0;
      u[i] += C * ((3 - 4 * nu) * dij / d + r[i] * r[j] / d3) * F[j];
      for (int k = 0; k < 3; ++k) {
        const double dik = i == k ? 1.0 : 0.0, djk = j == k ? 1.0 : 0.0;
        grad[i][k] += C * (-(3 - 4 * nu) * dij * r[k] / d3 + (dik * r[j] + djk * r[i]) / d3 -
                           3 * r[i] * r[j] * r[k] / (d3 * d * d)) * F[j];
      }
    }
  }
  const double div = grad[0][0] + grad[1][1] + grad[2][2];
  for (int i = 0; i < 3; ++i) {
    t[i] = 0.0;
    for (int k = 0; k < 3; ++k) t[i] += ((i == k ? lambda * div : 0.0) + mu * (grad[i][k] + grad[k][i])) * n[k];
  }
}

// At the parameters mkmodel writes (np 10, nout 17), the displacement prescribed on
// a sphere of 1,280 elements, so the traction comes from the equation that
// magnifies every error of the fast method most: methods 1 and 3 agree to a few
// 1e-5 (against the exact traction both are 1.2e-2 and 2.7e-2 off). Measured
// (method 1 against method 3): 3.7e-5 for u = eps x, 4.9e-5 for the point force;
// at 5,120 elements 6.7e-5 and 1.1e-4.
TEST(Method1, DefaultParametersMatchTheConventionalMethod) {
  const double E = 1.0, nu = 0.3;
  const meshgen::Vec3 Y = {0.96, 1.2, 1.28}, F = {1.0, -0.5, 0.7};  // one radius out
  meshgen::Mesh m = meshgen::sphere(1.0, 3);
  struct Case {
    const char* name;
    meshgen::BcRule rule;
    double bound;
  };
  const std::vector<Case> cases = {
      {"uniform strain", meshgen::bc_uniform_strain(1e-3), 6e-5},
      {"point force",
       [&](const meshgen::Face& f) {
         meshgen::BC b;
         double t[3];
         b.type = {1, 1, 1};
         kelvin(Y, F, E, nu, f.centroid, f.normal, b.value.data(), t);
         return b;
       },
       8e-5},
  };
  for (const Case& c : cases) {
    const auto bc = meshgen::apply_bc(m, c.rule);
    meshgen::ModelHeader h;
    h.method = 1;
    h.E = E;
    h.nu = nu;
    const meshgen::FmmParams prm = meshgen::default_fmm_params(m.nelem());
    ASSERT_EQ(prm.np, 10);
    ASSERT_EQ(prm.nout, 17);
    RunResult r1 = run_model(m, h, bc, prm);
    h.method = 3;
    RunResult r3 = run_model(m, h, bc, prm);
    const auto s1 = read_dat(r1.file("output.dat")), s3 = read_dat(r3.file("output.dat"));
    ASSERT_EQ(int64_t(s1.size()), m.nelem()) << c.name;
    ASSERT_EQ(s1.size(), s3.size()) << c.name;
    EXPECT_LT(column_differences(s1, s3)[1], c.bound) << c.name;
  }
}

// The cells of a level are worked on side by side; the result files must not
// depend on how many threads share them.
TEST(Method1, ResultsDoNotDependOnTheThreadCount) {
  meshgen::Mesh m = cubic_cavity(3);
  meshgen::translate(m, {0.3, -0.2, 0.1});
  meshgen::ModelHeader h;
  h.method = 1;
  h.beta = 0.1;
  h.loads = {{1.0, 1}, {-0.5, 3}};
  meshgen::FmmParams prm = meshgen::default_fmm_params(m.nelem());
  prm.maxl = 4;
  prm.np = 4;
  const std::string dat = meshgen::model_text(m, h, meshgen::apply_bc(m, meshgen::bc_traction_free()));
  std::vector<RunResult> runs;
  for (int threads : {1, 3, 8}) {
    // Passive waiting: with more threads than free cores, spinning threads would
    // stall each other's parallel loops.
    runs.push_back(
        run_elastobem(dat, meshgen::fmm_text(prm), RunOptions{threads, {{"OMP_WAIT_POLICY", "passive"}}}));
    ASSERT_EQ(runs.back().status, 0) << runs.back().err;
  }
  for (size_t i = 1; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].file("output.dat"), runs[0].file("output.dat")) << i;
    EXPECT_EQ(runs[i].file("output.plt"), runs[0].file("output.plt")) << i;
  }
}

// A solve that cannot fit stops before its long work with the size it needs: here
// a restart length of 3,000 on 20,480 elements asks 1.6 GB of GMRES workspace,
// which 600 MB of address space cannot give; nothing of the right-hand side is
// formed.
TEST(Method1, SolveThatCannotFitStopsWithTheSizeItNeeds) {
  meshgen::Mesh m = meshgen::sphere(1.0, 5);
  meshgen::ModelHeader h;
  h.method = 1;
  meshgen::FmmParams prm = meshgen::default_fmm_params(m.nelem());
  prm.mgmres = 3000;
  TempDir dir;
  write_file(dir.path() / "input.dat",
             meshgen::model_text(m, h, meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3))));
  write_file(dir.path() / "input.fmm", meshgen::fmm_text(prm));
  const RunResult r = run_limited(dir.path(), 600000, 2);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string want = "elastobem: not enough memory for the fast multipole method (";
  ASSERT_EQ(r.err.substr(0, want.size()), want) << r.err;
  double needed = 0, available = 0;
  ASSERT_EQ(std::sscanf(r.err.c_str() + want.size(), "%lf GB needed, %lf GB available)", &needed, &available), 2)
      << r.err;
  EXPECT_GT(needed, 1.6);
  EXPECT_LT(available, 0.6);
  EXPECT_EQ(r.out.find("Calculating right-hand side"), std::string::npos) << r.out;
}

namespace {

// Two spheres of the given level `apart` from each other along x, the
// displacement prescribed.
std::string two_spheres(int level, double apart) {
  meshgen::Mesh m = meshgen::sphere(1.0, level), other = meshgen::sphere(1.0, level);
  meshgen::translate(other, {apart, 0, 0});
  meshgen::append(m, other);
  meshgen::ModelHeader h;
  h.method = 1;
  return meshgen::model_text(m, h, meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3)));
}

std::string note_of(const std::string& text) {
  const auto at = text.find(" Note: maxlev");
  return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
}

}  // namespace

// A body far from the others for its size stays one leaf down to maxlev, far
// above maxl: the console and the log say so, with the maxlev that splits such
// leaves down to maxl where there is one (and that maxlev brings no note), or
// with what to do where no tree level can.
TEST(Method1, LeavesThatMaxlevEndsAboveMaxlAreNoted) {
  struct Case {
    double apart;
    int64_t maxlev;
    std::string note;  // empty: none
  };
  const std::string ends = " Note: maxlev ", above = " ends 2 leaves above maxl 50, up to 80 elements; ";
  const std::vector<Case> cases = {
      {2e7, 20, ends + "20" + above + "bodies this far apart for their size are best solved in separate runs"},
      {2e6, 20, ends + "20" + above + "take maxlev 21"},
      {2e6, 21, ""},
      {2e3, 6, ends + "6" + above + "take maxlev 11"},
      {2e3, 10, ends + "10" + above + "take maxlev 11"},
      {2e3, 11, ""},
  };
  for (const Case& c : cases) {
    meshgen::FmmParams prm = meshgen::default_fmm_params(160);
    prm.maxl = 50;
    prm.maxlev = c.maxlev;
    const RunResult r = run_elastobem(two_spheres(1, c.apart), meshgen::fmm_text(prm));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(note_of(r.out), c.note) << c.apart << " apart, maxlev " << c.maxlev;
    EXPECT_EQ(note_of(r.file("output.log")), c.note) << c.apart << " apart, maxlev " << c.maxlev;
  }
}

// Such leaves are dense blocks of (3n)^2 words: two spheres of 5,120 elements
// 2e6 apart ask some 1.5 GB for them. Under a limit that cannot hold them the
// run stops with the memory it needs, after the note that says why.
TEST(Method1, LeavesAboveMaxlThatCannotFitStopWithTheSizeTheyNeed) {
  TempDir dir;
  write_file(dir.path() / "input.dat", two_spheres(4, 2e6));
  meshgen::FmmParams prm = meshgen::default_fmm_params(10240);
  prm.maxl = 50;
  prm.maxlev = 20;
  write_file(dir.path() / "input.fmm", meshgen::fmm_text(prm));
  const RunResult r = run_limited(dir.path(), 600000, 2);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string want = "elastobem: not enough memory for the fast multipole method (";
  EXPECT_EQ(r.err.substr(0, want.size()), want) << r.err;
  EXPECT_NE(note_of(r.out).find("up to 5120 elements"), std::string::npos) << r.out;
}
