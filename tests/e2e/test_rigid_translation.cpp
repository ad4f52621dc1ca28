// Data with a large part that produces no stress, through the binary: prescribed
// displacements with a rigid translation in them, models at site coordinates, a
// remote stress on an excavation far from the origin. A rigid translation adds no
// stress, so it must change none: the fast methods are checked against method 3,
// and against themselves without the translation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "mesh_fixture.hpp"
#include "meshgen.hpp"
#include "result_files.hpp"
#include "run_binary.hpp"

using namespace elastobem::test;

namespace {

using Rows = std::vector<std::array<double, 6>>;
using Nodes = std::vector<std::array<double, 9>>;

constexpr double kStrain[3][3] = {{1.0e-3, 0.3e-3, -0.2e-3}, {0.3e-3, -0.5e-3, 0.4e-3}, {-0.2e-3, 0.4e-3, 0.8e-3}};
constexpr std::array<double, 3> kDirection = {0.6, -0.48, 0.64};

struct Solved {
  Rows rows;
  Nodes nodes;
  int64_t iterations = 0;
  std::string log;
};

Solved solve(const meshgen::Mesh& m, meshgen::ModelHeader h, const std::vector<meshgen::BC>& bc, int64_t method,
          int64_t np = 10, int64_t nout = 17) {
  h.method = method;
  meshgen::FmmParams prm = meshgen::default_fmm_params(m.nelem());
  prm.np = np;
  prm.nout = nout;
  prm.tol = 1e-8;
  const RunResult r = run_elastobem(meshgen::model_text(m, h, bc), meshgen::fmm_text(prm), RunOptions{4, {}});
  EXPECT_EQ(r.status, 0) << r.err;
  Solved run{read_dat(r.file("output.dat")), read_plt_nodes(r.file("output.plt"), m.nnode()),
          gmres_iterations(r.file("output.log")), r.file("output.log")};
  EXPECT_EQ(int64_t(run.rows.size()), m.nelem());
  return run;
}

// Relative 2-norm difference of the nodal stresses of output.plt.
double stress_difference(const Nodes& a, const Nodes& b) {
  double dd = 0, bb = 0;
  for (size_t v = 0; v < a.size() && v < b.size(); ++v)
    for (int k = 6; k < 9; ++k) {
      dd += (a[v][k] - b[v][k]) * (a[v][k] - b[v][k]);
      bb += b[v][k] * b[v][k];
    }
  return a.size() == b.size() && bb > 0 ? std::sqrt(dd / bb) : 1.0;
}

// The displacement kStrain x, plus c times kDirection, at x.
std::array<double, 3> displacement(const meshgen::Vec3& x, double c) {
  std::array<double, 3> u{};
  for (int i = 0; i < 3; ++i)
    u[i] = kStrain[i][0] * x[0] + kStrain[i][1] * x[1] + kStrain[i][2] * x[2] + c * kDirection[i];
  return u;
}

// The displacement prescribed below z = 0 with a translation c, the exact traction
// of the uniform strain above.
meshgen::BcRule half_and_half(double c, double E, double nu) {
  return [=](const meshgen::Face& f) {
    meshgen::BC b;
    if (f.centroid[2] < 0) {
      b.type = {1, 1, 1};
      const auto u = displacement(f.centroid, c);
      std::copy(u.begin(), u.end(), b.value.begin());
      return b;
    }
    const double mu = E / (2 * (1 + nu)), lambda = E * nu / ((1 + nu) * (1 - 2 * nu));
    const double tr = kStrain[0][0] + kStrain[1][1] + kStrain[2][2];
    for (int i = 0; i < 3; ++i) {
      b.value[i] = lambda * tr * f.normal[i];
      for (int j = 0; j < 3; ++j) b.value[i] += 2 * mu * kStrain[i][j] * f.normal[j];
    }
    return b;
  };
}

}  // namespace

// A sphere whose prescribed displacements carry a uniform strain and a rigid
// translation 10^4 times the deformation: methods 1 and 2 give the tractions they
// give without it (4.4e-5 and 9.6e-6 off method 3). With the translation on the
// lower half only and the exact traction on the upper half, the tractions
// likewise, and the displacements less the translation as method 3 has them (to
// output.dat's six digits at that size); output.dat echoes the prescribed
// displacements as they were given.
TEST(RigidTranslation, TranslationInPrescribedDisplacementsAddsNoStress) {
  const meshgen::Mesh sphere = meshgen::sphere(1.0, 3);
  meshgen::ModelHeader h;
  const auto strained = [&](double c) {
    return meshgen::apply_bc(sphere, [c](const meshgen::Face& f) {
      meshgen::BC b;
      b.type = {1, 1, 1};
      const auto u = displacement(f.centroid, c);
      std::copy(u.begin(), u.end(), b.value.begin());
      return b;
    });
  };
  const Rows m3 = solve(sphere, h, strained(0), 3).rows;
  for (const int64_t method : {1, 2}) {
    SCOPED_TRACE(method);
    const double plain = column_differences(solve(sphere, h, strained(0), method).rows, m3)[1];
    const Solved shifted_run = solve(sphere, h, strained(10), method);
    EXPECT_LT(column_differences(shifted_run.rows, m3)[1], 1.2 * plain + 1e-9);
    EXPECT_NE(shifted_run.log.find(" Rigid translation of the data      ="), std::string::npos);
  }

  const auto bc0 = meshgen::apply_bc(sphere, half_and_half(0, h.E, h.nu));
  const auto bc1 = meshgen::apply_bc(sphere, half_and_half(1, h.E, h.nu));
  std::vector<int64_t> type;
  for (const auto& b : bc0) type.insert(type.end(), b.type.begin(), b.type.end());
  const Rows half3 = solve(sphere, h, bc0, 3).rows;
  for (const int64_t method : {1, 2, 3}) {
    SCOPED_TRACE(method);
    const auto plain = computed_differences(solve(sphere, h, bc0, method).rows, half3, type);
    Rows rows = solve(sphere, h, bc1, method).rows;
    ASSERT_EQ(rows.size(), bc1.size());
    for (size_t e = 0; e < rows.size(); ++e)
      for (int k = 0; k < 3; ++k) {
        if (bc1[e].type[k] == 1) {
          EXPECT_NEAR(rows[e][k], bc1[e].value[k], 5e-6 * std::fabs(bc1[e].value[k]));
          continue;
        }
        rows[e][k] -= kDirection[size_t(k)];
      }
    const auto shifted = computed_differences(rows, half3, type);
    EXPECT_LT(shifted[1], 2.0 * plain[1] + 1e-9);
    EXPECT_LT(shifted[0], std::max(2.0 * plain[0], 1e-3));
  }
}

// Models at site coordinates. A spherical cavity under remote tension at
// (1, -0.5, 0.3) 1e5 radii: the nodal stresses of methods 1 and 2 against method
// 3's there (measured 2.7e-5 and 1.8e-8), and method 3 at 1e7 radii against
// itself at the origin (1.6e-8). A graded cube with u = 1e-3 x at (1000, -500,
// 300): 4.9e-6 and 1.4e-8. A penny-shaped crack under remote tension at 1e5: as
// at the origin (6.2e-6 and 9e-8), in as many GMRES iterations.
TEST(RigidTranslation, SiteCoordinatesChangeNoStress) {
  const meshgen::Vec3 site = {1e5, -5e4, 3e4};
  {
    const meshgen::Mesh cavity = meshgen::cavity(1.0, 2);
    const auto bc = meshgen::apply_bc(cavity, meshgen::bc_traction_free());
    meshgen::ModelHeader h;
    h.loads = {{1.0, 3}};
    const Nodes origin = solve(cavity, h, bc, 3).nodes;
    const meshgen::Mesh there = meshgen::translated(cavity, site);
    const Nodes m3 = solve(there, h, bc, 3).nodes;
    EXPECT_LT(stress_difference(m3, origin), 1e-7);
    EXPECT_LT(stress_difference(solve(there, h, bc, 1).nodes, m3), 5e-5);
    EXPECT_LT(stress_difference(solve(there, h, bc, 2).nodes, m3), 1e-7);
    const meshgen::Mesh far = meshgen::translated(cavity, {1e7, -5e6, 3e6});
    EXPECT_LT(stress_difference(solve(far, h, bc, 3).nodes, origin), 1e-6);
  }
  {
    const meshgen::Mesh cube = meshgen::translated(meshgen::cube(1.0, 4, 8), {1000, -500, 300});
    const auto bc = meshgen::apply_bc(cube, [](const meshgen::Face& f) {
      meshgen::BC b;
      b.type = {1, 1, 1};
      for (int k = 0; k < 3; ++k) b.value[k] = 1e-3 * f.centroid[k];
      return b;
    });
    meshgen::ModelHeader h;
    const Rows m3 = solve(cube, h, bc, 3).rows;
    EXPECT_LT(column_differences(solve(cube, h, bc, 1).rows, m3)[1], 1e-5);
    EXPECT_LT(column_differences(solve(cube, h, bc, 2).rows, m3)[1], 1e-7);
  }
  {
    const meshgen::Mesh crack = crack_faces(mesh_fixture("penny_0.2.mesh"));
    const auto bc = meshgen::apply_bc(crack, meshgen::bc_traction_free());
    meshgen::ModelHeader h;
    h.loads = {{1.0, 3}};
    const double mu = h.E / (2 * (1 + h.nu));
    // Method 1 subtracts the traction equation, methods 2 and 3 add it.
    h.beta = -0.5 / mu;
    const meshgen::Mesh there = meshgen::translated(crack, site);
    const Nodes m3 = solve(there, h, bc, 3).nodes;
    EXPECT_LT(stress_difference(solve(there, h, bc, 2).nodes, m3), 1e-6);
    h.beta = 0.5 / mu;
    const Solved home = solve(crack, h, bc, 1, 12, 26);
    const Solved away = solve(there, h, bc, 1, 12, 26);
    EXPECT_LT(stress_difference(away.nodes, m3), 2e-5);
    EXPECT_NEAR(double(away.iterations), double(home.iterations), 1.0);
  }
}
