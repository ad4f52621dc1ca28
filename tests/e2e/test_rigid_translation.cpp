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

// The displacement prescribed below z = z0 with a translation c, the exact
// traction of the uniform strain above.
meshgen::BcRule half_and_half(double c, double E, double nu, double z0 = 0) {
  return [=](const meshgen::Face& f) {
    meshgen::BC b;
    if (f.centroid[2] < z0) {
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

namespace {

const meshgen::Vec3 kSite = {1e5, -5e4, 2.5e4};

// u = kStrain x in global terms on every element.
std::vector<meshgen::BC> global_strain(const meshgen::Mesh& m) {
  return meshgen::apply_bc(m, [](const meshgen::Face& f) {
    meshgen::BC b;
    b.type = {1, 1, 1};
    const auto u = displacement(f.centroid, 0);
    std::copy(u.begin(), u.end(), b.value.begin());
    return b;
  });
}

// One element of the mesh moved onto a copy of its first node, `ulps` units in
// the last place off along x.
meshgen::Mesh with_node_copy(meshgen::Mesh m, int64_t e, double ulps) {
  meshgen::Vec3 copy = m.nodes[size_t(m.elems[size_t(e)][0] - 1)];
  copy[0] += ulps * (std::nextafter(copy[0], HUGE_VAL) - copy[0]);
  m.nodes.push_back(copy);
  m.elems[size_t(e)][0] = m.nnode();
  return m;
}

// The translation lines of the console: label and the three values.
std::vector<std::pair<std::string, std::array<double, 3>>> translation_lines(const std::string& out) {
  std::vector<std::pair<std::string, std::array<double, 3>>> lines;
  for (const std::string& line : lines_of(out))
    if (line.rfind("  Rigid translation of", 0) == 0) {
      const auto v = numbers(line.substr(38));
      EXPECT_EQ(v.size(), 3u) << line;
      if (v.size() == 3) lines.push_back({line.substr(0, 38), {v[0], v[1], v[2]}});
    }
  return lines;
}

}  // namespace

// A translation per body, on bodies whose nodes match within rounding: a sphere
// at a site with one element on a copy of a node one unit in the last place off;
// two spheres 1,000 apart and three 1e5 apart, each with the strain in global
// terms. The fast methods give the tractions they give at the origin (measured
// against method 3: 1-ulp sphere of 1,280 elements 3.7e-5 and 8.0e-6; two spheres
// of 320 elements 8.3e-6 and 3.3e-8, three 8.9e-6), and each body's line shows its
// own mean.
TEST(RigidTranslation, BodiesOfTheirOwn) {
  meshgen::ModelHeader h;
  {
    const meshgen::Mesh ulp = with_node_copy(meshgen::translated(meshgen::sphere(1.0, 3), kSite), 100, 1.0);
    const auto bc = global_strain(ulp);
    const Rows m3 = solve(ulp, h, bc, 3).rows;
    EXPECT_LT(column_differences(solve(ulp, h, bc, 1).rows, m3)[1], 7e-5);
    EXPECT_LT(column_differences(solve(ulp, h, bc, 2).rows, m3)[1], 2e-5);
  }
  const meshgen::Mesh sphere = meshgen::sphere(1.0, 2);
  {
    meshgen::Mesh two = meshgen::translated(sphere, kSite);
    meshgen::append(two, meshgen::translated(sphere, {kSite[0] + 1000, kSite[1], kSite[2]}));
    const auto bc = global_strain(two);
    const Solved m3 = solve(two, h, bc, 3);
    EXPECT_LT(column_differences(solve(two, h, bc, 1).rows, m3.rows)[1], 2e-5);
    EXPECT_LT(column_differences(solve(two, h, bc, 2).rows, m3.rows)[1], 2e-7);
    const auto lines = translation_lines(m3.log);
    ASSERT_EQ(lines.size(), 2u);
    for (size_t b = 0; b < 2; ++b) {
      EXPECT_EQ(lines[b].first, "  Rigid translation of body " + std::to_string(b + 1) + "        =");
      const auto mean = displacement({kSite[0] + 1000.0 * double(b), kSite[1], kSite[2]}, 0);
      for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(lines[b].second[k], mean[k], 1e-3 * std::fabs(mean[k]));
    }
  }
  {
    meshgen::Mesh three = meshgen::translated(sphere, kSite);
    for (const double dx : {1e5, 2e5}) meshgen::append(three, meshgen::translated(sphere, {kSite[0] + dx, kSite[1], kSite[2]}));
    const auto bc = global_strain(three);
    EXPECT_LT(column_differences(solve(three, h, bc, 1).rows, solve(three, h, bc, 3).rows)[1], 2e-5);
  }
}

// A box with a crack inside, under a settlement with a strain: the crack's second
// face on nodes of its own, one of them one unit in the last place off, gives
// method 1 the nodal stresses it gives with exact copies (measured 7.3e-6 off
// method 3 in both).
TEST(RigidTranslation, CrackFaceOnCopiesOfItsNodes) {
  const meshgen::Mesh face = [] {
    meshgen::Mesh f = mesh_fixture("penny_0.2.mesh");
    meshgen::translate(f, {1.0, 1.0, 0.9});
    return f;
  }();
  const auto box_with_crack = [&](double ulps) {
    meshgen::Mesh m = meshgen::cube(2.0, 3);
    meshgen::append(m, face);
    meshgen::Mesh other = face;
    for (auto& e : other.elems) std::swap(e[1], e[2]);
    // Off the crack's plane, square to every edge at the node.
    other.nodes[0][2] += ulps * (std::nextafter(other.nodes[0][2], HUGE_VAL) - other.nodes[0][2]);
    meshgen::append(m, other);
    return m;
  };
  const std::array<double, 3> settlement = {0.2, -0.1, -0.5};
  const auto bc_rule = [&](const meshgen::Face& f) {
    meshgen::BC b;
    const bool crack = f.centroid[0] > 0 && f.centroid[0] < 2 && f.centroid[1] > 0 && f.centroid[1] < 2 &&
                       f.centroid[2] > 0 && f.centroid[2] < 2;
    if (crack) return b;
    b.type = {1, 1, 1};
    const auto u = displacement(f.centroid, 0);
    for (size_t k = 0; k < 3; ++k) b.value[k] = u[k] + settlement[k];
    return b;
  };
  meshgen::ModelHeader h;
  const double mu = h.E / (2 * (1 + h.nu));
  double exact_copies = 0;
  for (const double ulps : {0.0, 1.0}) {
    SCOPED_TRACE(ulps);
    const meshgen::Mesh m = box_with_crack(ulps);
    const auto bc = meshgen::apply_bc(m, bc_rule);
    // Method 1 subtracts the traction equation, method 3 adds it.
    h.beta = -0.5 / mu;
    const Solved m3 = solve(m, h, bc, 3);
    h.beta = 0.5 / mu;
    const Solved m1 = solve(m, h, bc, 1, 12, 26);
    EXPECT_EQ(translation_lines(m1.log).size(), 1u);
    const double d = stress_difference(m1.nodes, m3.nodes);
    if (ulps == 0.0) exact_copies = d;
    EXPECT_LT(d, 1.5 * exact_copies + 1e-9);
    EXPECT_LT(d, 1e-5);
  }
}

// Nothing solved, nothing added: without a method the unknowns are written as
// zeros and no translation is taken out; a node that no element uses shows zeros
// in every method, also where a translation is taken out.
TEST(RigidTranslation, NothingSolvedNothingAdded) {
  meshgen::Mesh m = meshgen::translated(meshgen::sphere(1.0, 1), kSite);
  m.nodes.push_back({kSite[0] + 5, kSite[1], kSite[2]});  // used by no element
  meshgen::ModelHeader h;
  const auto bc = meshgen::apply_bc(m, half_and_half(100, h.E, h.nu, kSite[2]));
  for (const int64_t method : {7, 3}) {
    SCOPED_TRACE(method);
    h.method = method;
    const RunResult r = run_elastobem(meshgen::model_text(m, h, bc), meshgen::fmm_text(meshgen::default_fmm_params(m.nelem())));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(translation_lines(r.out).size(), method == 3 ? 1u : 0u);
    const Rows rows = read_dat(r.file("output.dat"));
    ASSERT_EQ(rows.size(), bc.size());
    for (size_t e = 0; e < rows.size(); ++e)
      for (size_t k = 0; k < 3; ++k) {
        const bool given = bc[e].type[k] == 1;
        // The prescribed value echoed, the unknown zero without a method.
        if (given) {
          EXPECT_NEAR(rows[e][k], bc[e].value[k], 5e-6 * std::fabs(bc[e].value[k]));
        }
        if (method == 7) {
          EXPECT_EQ(rows[e][given ? 3 + k : k], 0.0);
        }
      }
    const Nodes nodes = read_plt_nodes(r.file("output.plt"), m.nnode());
    ASSERT_EQ(nodes.size(), size_t(m.nnode()));
    for (size_t i = 3; i < 9; ++i) EXPECT_EQ(nodes.back()[i], 0.0) << i;
  }
}

// Remote loads describe a solid that extends to infinity: on a sphere held on its
// lower half, the displacement equation with them stops before the long work in
// every method; the traction equation alone runs, as does an open surface.
TEST(RigidTranslation, RemoteLoadsOnABoundedSolidStop) {
  const meshgen::Mesh sphere = meshgen::translated(meshgen::sphere(1.0, 1), {1e3, 0, 0});
  meshgen::ModelHeader h;
  h.loads = {{1.0, 3}};
  const auto bc = meshgen::apply_bc(sphere, half_and_half(0, h.E, h.nu));
  const std::string fmm = meshgen::fmm_text(meshgen::default_fmm_params(sphere.nelem()));
  for (const int64_t method : {1, 2, 3}) {
    SCOPED_TRACE(method);
    h.method = method;
    const RunResult r = run_elastobem(meshgen::model_text(sphere, h, bc), fmm);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "elastobem: input.dat: expected remote loads only on a solid extending to infinity (a cavity, a crack "
              "in an infinite solid); this surface bounds its solid\n");
    EXPECT_EQ(r.file("output.log").find("Apply"), std::string::npos);
  }
  h.method = 3;
  h.alpha = 0.0;
  h.beta = 1.0;
  EXPECT_EQ(run_elastobem(meshgen::model_text(sphere, h, bc), fmm).status, 0);
  h.alpha = 1.0;
  h.beta = 0.0;
  const meshgen::Mesh plate = meshgen::plate(1.0, 1.0, 3, 3);
  const auto fixed = meshgen::apply_bc(plate, meshgen::bc_uniform_strain(1e-3));
  EXPECT_EQ(run_elastobem(meshgen::model_text(plate, h, fixed), fmm).status, 0);
}

// A constant prescribed displacement of any size is a translation: no traction.
// The sums that decide it would overflow from 1e154 if they were not scaled.
TEST(RigidTranslation, HugeConstantGivesNoTraction) {
  const meshgen::Mesh sphere = meshgen::sphere(1.0, 1);
  for (const double c : {1e153, 1.3e154}) {
    const auto bc = meshgen::apply_bc(sphere, [c](const meshgen::Face&) {
      meshgen::BC b;
      b.type = {1, 1, 1};
      b.value = {c, -c, 0.5 * c};
      return b;
    });
    for (const int64_t method : {1, 2, 3}) {
      SCOPED_TRACE(method);
      for (const auto& row : solve(sphere, meshgen::ModelHeader{}, bc, method).rows)
        for (size_t k = 3; k < 6; ++k) EXPECT_EQ(row[k], 0.0);
    }
  }
}

// Two cavities at a site under a remote load are one solid extending to infinity:
// one translation, the free field at the model's centre, printed as it is taken
// out; every method gives the nodal stresses of the same cavities at the origin
// (measured: method 3 to the printed digits, method 1 2.5e-5, method 2 2.0e-6).
TEST(RigidTranslation, TwoCavitiesUnderRemoteLoad) {
  meshgen::Mesh origin = meshgen::cavity(1.0, 2);
  meshgen::append(origin, meshgen::translated(meshgen::cavity(1.0, 2), {0, 4, 0}));
  const auto bc = meshgen::apply_bc(origin, meshgen::bc_traction_free());
  meshgen::ModelHeader h;
  h.loads = {{1.0, 3}, {-0.5, 2}};
  const Solved home = solve(origin, h, bc, 3);
  EXPECT_TRUE(translation_lines(home.log).empty());
  const meshgen::Mesh there = meshgen::translated(origin, kSite);
  const meshgen::Vec3 centre = {kSite[0], kSite[1] + 2, kSite[2]};
  for (const int64_t method : {3, 1, 2}) {
    SCOPED_TRACE(method);
    const Solved run = solve(there, h, bc, method);
    const auto lines = translation_lines(run.log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "  Rigid translation of the data      =");
    // The free field at the centre: S_z z / E along z, -nu (S_z + S_y) x / E
    // along x, and so on.
    const double u[3] = {-h.nu * (1.0 - 0.5) * centre[0] / h.E, (-0.5 - h.nu * 1.0) * centre[1] / h.E,
                         (1.0 + 0.5 * h.nu) * centre[2] / h.E};
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(lines[0].second[k], u[k], 1e-5 * std::fabs(u[k]) + 1e-9);
    EXPECT_LT(stress_difference(run.nodes, home.nodes), method == 1 ? 5e-5 : method == 2 ? 4e-6 : 1e-7);
  }
}
