// Method 2 through the binary: exact elasticity solutions, agreement with the
// conventional method on the same model, the run log and the stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "meshgen.hpp"
#include "result_files.hpp"
#include "run_binary.hpp"

using namespace elastobem::test;

namespace {

// As for the conventional method: a BETA of the opposite sign to ALPHA keeps
// the combined equation clear of its spurious modes.
constexpr double kBeta = -0.1;

// Leaves small enough that most of the matrix is held as low-rank blocks.
meshgen::FmmParams aca_params(int64_t nelem, int64_t maxl = 24) {
  meshgen::FmmParams p = meshgen::default_fmm_params(nelem);
  p.maxl = maxl;
  p.tol = 1e-8;
  return p;
}

// What mkmodel writes for method 2.
meshgen::FmmParams default_aca_params(int64_t nelem) {
  meshgen::FmmParams p = meshgen::default_fmm_params(nelem);
  p.maxl = 50;
  return p;
}

// Relative L2 difference of the displacements (part 0) or tractions (part 1).
// The hollow sphere turned inside out: a ball in a spherical cavity, the ball's
// displacement prescribed and a pressure on the cavity's wall, so that remote
// loads act on the solid outside.
meshgen::Mesh ball_in_cavity(int level) {
  meshgen::Mesh m = meshgen::hollow_sphere(1.0, 2.0, level);
  meshgen::flip(m);
  return m;
}
meshgen::BcRule ball_in_cavity_bc() {
  return [](const meshgen::Face& f) {
    meshgen::BC b;
    const double r = std::sqrt(f.centroid[0] * f.centroid[0] + f.centroid[1] * f.centroid[1] + f.centroid[2] * f.centroid[2]);
    for (int k = 0; k < 3; ++k) {
      if (r < 1.5) b.type[size_t(k)] = 1;
      b.value[size_t(k)] = r < 1.5 ? 0.3 * f.centroid[size_t(k)] : -f.normal[size_t(k)];
    }
    return b;
  };
}

double rel_l2(const std::vector<std::array<double, 6>>& a, const std::vector<std::array<double, 6>>& b,
              int part) {
  double num = 0, den = 0;
  for (size_t e = 0; e < a.size(); ++e)
    for (int k = 3 * part; k < 3 * part + 3; ++k) {
      num += std::pow(a[e][k] - b[e][k], 2);
      den += b[e][k] * b[e][k];
    }
  return den == 0.0 ? (num == 0.0 ? 0.0 : 1.0) : std::sqrt(num / den);
}

RunResult run_model(const meshgen::Mesh& m, meshgen::ModelHeader header,
                    const std::vector<meshgen::BC>& bc, const meshgen::FmmParams& params,
                    int64_t method = 2, int threads = 4) {
  header.method = method;
  RunResult r = run_elastobem(meshgen::model_text(m, header, bc), meshgen::fmm_text(params),
                              RunOptions{threads, {}});
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

double mu_of(double E, double nu) { return E / (2 * (1 + nu)); }
double lambda_of(double E, double nu) { return E * nu / ((1 + nu) * (1 - 2 * nu)); }

}  // namespace

// Solid sphere, u = eps x on the whole surface: t = (3 lambda + 2 mu) eps n.
TEST(Method2, SolidSphereUniformStrain) {
  const double E = 1.0, nu = 0.3, eps = 1e-3;
  const double tn = (3 * lambda_of(E, nu) + 2 * mu_of(E, nu)) * eps;
  for (double beta : {0.0, kBeta}) {
    meshgen::Mesh m = meshgen::sphere(1.0, 3);
    meshgen::ModelHeader header;
    header.E = E;
    header.nu = nu;
    header.beta = beta;
    RunResult r = run_model(m, header, meshgen::apply_bc(m, meshgen::bc_uniform_strain(eps)),
                            aca_params(m.nelem()));
    const auto rows = read_dat(r.file("output.dat"));
    ASSERT_EQ(int64_t(rows.size()), m.nelem());
    double err = 0;
    for (int64_t e = 1; e <= m.nelem(); ++e) {
      const auto n = meshgen::unit_normal(m, e);
      for (int k = 0; k < 3; ++k) err = std::max(err, std::abs(rows[e - 1][3 + k] - tn * n[k]) / tn);
    }
    // The conventional method reaches 2 per cent on this mesh.
    EXPECT_LT(err, 0.02) << "beta " << beta;
  }
}

// Spherical cavity under remote tension S along z: sigma_z at the equator is
// S (27 - 15 nu) / (2 (7 - 5 nu)). The loads reach b in tree order.
TEST(Method2, SphericalCavityUnderRemoteTension) {
  const double E = 1.0, nu = 0.3, S = 1.0;
  const double exact = S * (27 - 15 * nu) / (2 * (7 - 5 * nu));
  for (double beta : {0.0, kBeta}) {
    meshgen::Mesh m = meshgen::cavity(1.0, 3);
    meshgen::ModelHeader header;
    header.E = E;
    header.nu = nu;
    header.beta = beta;
    header.loads = {{S, 3}};
    RunResult r = run_model(m, header, meshgen::apply_bc(m, meshgen::bc_traction_free()),
                            aca_params(m.nelem()));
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
    EXPECT_LT(err, 0.07) << "beta " << beta;
    EXPECT_LT(std::abs(mean - exact) / exact, 0.03) << "beta " << beta;
  }
}

// The same models by methods 2 and 3 with the parameters mkmodel writes
// (leaves of 50, GMRES tolerance 1e-6): spheres, two concentric spheres with
// mixed conditions and a remote load, and a box with conditions mixed per
// component (whose faces give blocks of zeros). Measured over the computed
// values: 1.2e-6 to 9.8e-6.
TEST(Method2, AgreesWithConventionalMethodAtDefaults) {
  struct Case {
    const char* name;
    meshgen::Mesh mesh;
    meshgen::BcRule bc;
    double beta;
    std::vector<meshgen::RemoteLoad> loads;
  };
  const std::vector<Case> cases = {
      {"sphere", meshgen::sphere(1.0, 3), meshgen::bc_uniform_strain(1e-3), 0.0, {}},
      {"ball in a cavity, load", ball_in_cavity(2), ball_in_cavity_bc(), kBeta, {{0.5, 1}}},
      {"box, mixed per component", meshgen::cube(1.0, 10), meshgen::bc_cube_tension(2.0), 0.0, {}},
  };
  for (const Case& c : cases) {
    meshgen::ModelHeader header;
    header.beta = c.beta;
    header.loads = c.loads;
    const auto bc = meshgen::apply_bc(c.mesh, c.bc);
    const auto params = default_aca_params(c.mesh.nelem());
    const auto a = read_dat(run_model(c.mesh, header, bc, params, 2).file("output.dat"));
    const auto d = read_dat(run_model(c.mesh, header, bc, params, 3).file("output.dat"));
    ASSERT_EQ(int64_t(a.size()), c.mesh.nelem()) << c.name;
    ASSERT_EQ(a.size(), d.size()) << c.name;
    const auto diff = computed_differences(a, d, bc);
    for (int part = 0; part < 2; ++part)
      EXPECT_LT(diff[part], 3e-5) << c.name << (part ? " tractions" : " displacements");
  }
}

// The remote-load terms by themselves: the traction equation alone (ALPHA = 0)
// against the conventional method, on a sphere with its displacement
// prescribed (a traction-prescribed closed surface would leave the rigid
// motions free).
TEST(Method2, RemoteLoadTerms) {
  meshgen::Mesh m = meshgen::sphere(1.0, 2);
  meshgen::ModelHeader header;
  header.alpha = 0.0;
  header.beta = 1.0;
  header.loads = {{1.0, 2}, {0.5, 3}};
  const auto params = aca_params(m.nelem(), 16);
  const auto bc = meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3));
  const auto a = read_dat(run_model(m, header, bc, params, 2, 1).file("output.dat"));
  const auto c = read_dat(run_model(m, header, bc, params, 3, 1).file("output.dat"));
  ASSERT_EQ(int64_t(a.size()), m.nelem());
  ASSERT_EQ(a.size(), c.size());
  EXPECT_LT(rel_l2(a, c, 1), 1e-4);
}

// The run log: the ACA records in their places, and nout 8, 17 and 26 giving
// the same run.
TEST(Method2, RunLogAndNoutValues) {
  meshgen::Mesh m = meshgen::sphere(1.0, 2);
  meshgen::ModelHeader header;
  const auto bc = meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3));
  std::string first_dat;
  for (int64_t nout : {8, 17, 26}) {
    meshgen::FmmParams p = aca_params(m.nelem());
    p.nout = nout;
    p.tol = 1e-6;
    RunResult r = run_model(m, header, bc, p, 2, 1);
    const std::string log = r.file("output.log");
    const std::string head =
        "  Apply ACA BEM with iterative solver:\n"
        "  Tolerance for convergence          =   0.100D-05\n"
        " \n"
        "  Calculating right-hand side b vector ......\n"
        "  Start iterative solver ... residuals are:\n";
    EXPECT_NE(log.find(head), std::string::npos) << log;
    EXPECT_NE(r.out.find(head), std::string::npos) << r.out;
    // The time record: F15.9 between its two texts, then an empty record.
    const size_t t = log.find("  CPU time used for solution =");
    ASSERT_NE(t, std::string::npos);
    const std::string line = log.substr(t, log.find('\n', t) - t);
    EXPECT_EQ(line.size(), 30u + 15u + 6u);
    EXPECT_EQ(line.substr(45), " (sec)");
    EXPECT_EQ(log.substr(t + line.size(), 3), "\n \n");
    if (first_dat.empty())
      first_dat = r.file("output.dat");
    else
      EXPECT_EQ(r.file("output.dat"), first_dat) << "nout " << nout;
  }
}

TEST(Method2, NoutOutsideItsValuesStops) {
  meshgen::Mesh m = meshgen::sphere(1.0, 0);
  meshgen::FmmParams p = aca_params(m.nelem());
  p.nout = 9;
  meshgen::ModelHeader header;
  header.method = 2;
  RunResult r = run_elastobem(
      meshgen::model_text(m, header, meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3))),
      meshgen::fmm_text(p), RunOptions{2, {}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "elastobem: input.fmm: line 1: nout has to be 8/17/26, change it in file input.fmm (found 9)\n");
  EXPECT_EQ(r.file("output.log").find("Tolerance"), std::string::npos);
  EXPECT_EQ(r.file("output.dat"), "");
}

// A residual beyond the range of a double (a pressure of 1e300): the log's
// error, the warning and a stop whose message on standard error says the same.
TEST(Method2, ResidualNotFiniteStopsSayingSo) {
  meshgen::Mesh m = meshgen::sphere(1.0, 1);
  meshgen::ModelHeader header;
  header.method = 2;
  RunResult r = run_elastobem(meshgen::model_text(m, header, meshgen::apply_bc(m, meshgen::bc_pressure(1e300))),
                              meshgen::fmm_text(aca_params(m.nelem())), RunOptions{2, {}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.file("output.log").find(" ERROR GMRES : \n      Residual not finite at iteration"), std::string::npos);
  EXPECT_NE(r.out.find("  Warning: Solution did not converge with ACA!\n"), std::string::npos);
  EXPECT_EQ(r.err, "elastobem: GMRES residual not finite, see output.log\n");
  EXPECT_EQ(r.file("output.dat"), "");
}

// A solve that reaches the iteration limit is no stop: the warning on the log
// and the console, no time record, the last iterate post-processed, exit 0.
TEST(Method2, IterationLimitWarnsAndWritesTheLastIterate) {
  meshgen::Mesh m = meshgen::sphere(1.0, 1);
  meshgen::FmmParams p = aca_params(m.nelem(), 10);
  p.tol = 1e-300;  // never met
  meshgen::ModelHeader header;
  header.method = 2;
  header.beta = kBeta;
  RunResult r = run_elastobem(
      meshgen::model_text(m, header, meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3))),
      meshgen::fmm_text(p), RunOptions{2, {}});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string warn = "  Warning: Solution did not converge with ACA!\n \n";
  EXPECT_NE(r.file("output.log").find(warn), std::string::npos);
  EXPECT_NE(r.out.find(warn), std::string::npos);
  EXPECT_NE(r.file("output.log").find("  500 "), std::string::npos);
  EXPECT_EQ(r.out.find("CPU time used for solution"), std::string::npos);
  // The last iterate is as good as the converged solution of the same model.
  const auto rows = read_dat(r.file("output.dat"));
  ASSERT_EQ(int64_t(rows.size()), m.nelem());
  const double eps = 1e-3, E = 1.0, nu = 0.3;
  const double tn = (3 * lambda_of(E, nu) + 2 * mu_of(E, nu)) * eps;
  for (int64_t e = 1; e <= m.nelem(); ++e) {
    const auto n = meshgen::unit_normal(m, e);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rows[e - 1][3 + k], tn * n[k], 0.1 * tn);
  }
}

// Methods 2 and 3 on the same small models over a table of boundary-condition
// mixes, remote loads and coupling constants (BETA, where present, of the
// opposite sign to ALPHA). Measured over the computed values: at most 2.4e-6.
TEST(Method2, AgreesWithConventionalMethodOverCases) {
  struct Case {
    const char* name;
    meshgen::Mesh mesh;
    meshgen::BcRule bc;
    double alpha, beta;
    std::vector<meshgen::RemoteLoad> loads;
  };
  const std::vector<Case> cases = {
      // Displacement and traction mixed within one element (the symmetry faces).
      {"cube, mixed per component", meshgen::cube(1.0, 5), meshgen::bc_cube_tension(2.0), 1.0, 0.0, {}},
      {"cube, mixed, beta", meshgen::cube(1.0, 5), meshgen::bc_cube_tension(2.0), 1.0, -0.1, {}},
      {"cube, mixed, scaled alpha", meshgen::cube(1.0, 5), meshgen::bc_cube_tension(2.0), 2.5, -0.05, {}},
      // Remote loads along x and y together, traction-free cavity.
      {"cavity, loads x and y", meshgen::cavity(1.0, 2), meshgen::bc_traction_free(), 1.0, -0.1,
       {{1.0, 1}, {-0.5, 2}}},
      {"cavity, load z, alpha only", meshgen::cavity(1.0, 2), meshgen::bc_traction_free(), 1.0, 0.0,
       {{1.0, 3}}},
      // Displacement on the ball, pressure on the cavity's wall, plus a remote load.
      {"ball in a cavity, load", ball_in_cavity(1), ball_in_cavity_bc(), 1.0, -0.1, {{0.3, 2}}},
  };
  for (const Case& c : cases) {
    meshgen::ModelHeader header;
    header.alpha = c.alpha;
    header.beta = c.beta;
    header.loads = c.loads;
    const auto bc = meshgen::apply_bc(c.mesh, c.bc);
    const auto params = aca_params(c.mesh.nelem(), 12);
    const auto a = read_dat(run_model(c.mesh, header, bc, params, 2, 2).file("output.dat"));
    const auto d = read_dat(run_model(c.mesh, header, bc, params, 3, 2).file("output.dat"));
    ASSERT_EQ(int64_t(a.size()), c.mesh.nelem()) << c.name;
    ASSERT_EQ(a.size(), d.size()) << c.name;
    // A part with no computed value compares as 0.
    const auto diff = computed_differences(a, d, bc);
    for (int part = 0; part < 2; ++part)
      EXPECT_LT(diff[part], 1e-5) << c.name << (part ? " tractions" : " displacements");
  }
}

// The thread count changes only the order of the additions: the same model
// run on 1, 3 and 8 threads gives the same results to rounding.
TEST(Method2, ResultsDoNotDependOnTheThreadCount) {
  // A cube-shaped cavity, so that the remote load has a meaning.
  meshgen::Mesh m = meshgen::cube(1.0, 5);
  meshgen::flip(m);
  meshgen::ModelHeader header;
  header.beta = kBeta;
  header.loads = {{0.5, 1}};
  const auto bc = meshgen::apply_bc(m, meshgen::bc_cube_tension(2.0));
  const auto params = aca_params(m.nelem(), 8);
  const auto ref = read_dat(run_model(m, header, bc, params, 2, 1).file("output.dat"));
  ASSERT_EQ(int64_t(ref.size()), m.nelem());
  for (int threads : {3, 8}) {
    const auto r = read_dat(run_model(m, header, bc, params, 2, threads).file("output.dat"));
    ASSERT_EQ(r.size(), ref.size());
    double num = 0, den = 0;
    for (size_t e = 0; e < r.size(); ++e)
      for (int k = 0; k < 6; ++k) {
        num += std::pow(r[e][k] - ref[e][k], 2);
        den += ref[e][k] * ref[e][k];
      }
    EXPECT_LT(std::sqrt(num / den), 1e-9) << threads << " threads";
  }
}

// The same model run twice at the same thread count gives the same bytes:
// which thread builds a block or walks a list changes nothing.
TEST(Method2, SameResultBytesRunAfterRun) {
  meshgen::Mesh m = meshgen::sphere(1.0, 3);
  meshgen::ModelHeader header;
  header.beta = kBeta;
  const auto bc = meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3));
  const auto params = aca_params(m.nelem(), 30);
  for (int threads : {2, 8}) {
    const RunResult a = run_model(m, header, bc, params, 2, threads);
    const RunResult b = run_model(m, header, bc, params, 2, threads);
    EXPECT_EQ(a.file("output.dat"), b.file("output.dat")) << threads << " threads";
    EXPECT_EQ(a.file("output.plt"), b.file("output.plt")) << threads << " threads";
  }
}

// A hierarchical matrix that does not fit: the allocation fails inside the
// parallel setup and the run ends with its message and exit status 1, not an
// abort. The 5,120-element sphere needs some 700 MB; 600 MB of address space
// holds the program and its libraries but not the matrix.
TEST(Method2, OutOfMemoryStopsWithItsMessage) {
  meshgen::Mesh m = meshgen::sphere(1.0, 4);
  meshgen::ModelHeader header;
  header.method = 2;
  TempDir dir;
  write_file(dir.path() / "input.dat",
             meshgen::model_text(m, header, meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3))));
  write_file(dir.path() / "input.fmm", meshgen::fmm_text(default_aca_params(m.nelem())));
  const RunResult r = run_limited(dir.path(), 600000, 2);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "elastobem: not enough memory\n");
  EXPECT_NE(r.out.find(" Calculating right-hand side b vector"), std::string::npos);
  EXPECT_NE(r.out.find("  Error encountered in memory allocation\n"), std::string::npos) << r.out;
  EXPECT_NE(read_file(dir.path() / "output.log").find("  Error encountered in memory allocation\n"),
            std::string::npos);
}

// A restart length far above the order: GMRES lowers it to the order, and the
// workspace is sized for that, not for the 30,000 of the file (7 GB).
TEST(Method2, RestartLengthAboveTheOrderIsClampedBeforeTheWorkspace) {
  meshgen::Mesh m = meshgen::sphere(1.0, 0);
  meshgen::ModelHeader header;
  header.method = 2;
  meshgen::FmmParams p = default_aca_params(m.nelem());
  p.mgmres = 30000;
  TempDir dir;
  write_file(dir.path() / "input.dat",
             meshgen::model_text(m, header, meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3))));
  write_file(dir.path() / "input.fmm", meshgen::fmm_text(p));
  const RunResult r = run_limited(dir.path(), 1000000, 2);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(dir.path() / "output.log").find("Parameter M bigger than N"), std::string::npos);
  EXPECT_EQ(int64_t(read_dat(read_file(dir.path() / "output.dat")).size()), m.nelem());
}
