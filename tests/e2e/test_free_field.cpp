// The free field of the remote loads, through the binary: the displacements a
// cavity writes where it stands, and the stresses at its surface against the
// exact solution.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "meshgen.hpp"
#include "result_files.hpp"
#include "run_binary.hpp"

using namespace elastobem::test;

namespace {

struct Written {
  std::vector<std::array<double, 6>> rows;
  std::vector<std::array<double, 9>> nodes;
};

Written solve(const meshgen::Mesh& m, const meshgen::ModelHeader& h, int64_t method, int threads = 2) {
  meshgen::ModelHeader hm = h;
  hm.method = method;
  const RunResult r = run_elastobem(meshgen::model_text(m, hm, meshgen::apply_bc(m, meshgen::bc_traction_free())),
                                    meshgen::fmm_text(meshgen::default_fmm_params(m.nelem())), RunOptions{threads, {}});
  EXPECT_EQ(r.status, 0) << r.err;
  Written w{read_dat(r.file("output.dat")), read_plt_nodes(r.file("output.plt"), m.nnode())};
  EXPECT_EQ(int64_t(w.rows.size()), m.nelem());
  return w;
}

// The free-field displacement of the loads at x, from Hooke's law: the strain of
// the uniaxial stress S along d is S / E along d and -nu S / E across it.
std::array<double, 3> free_field(const meshgen::ModelHeader& h, const meshgen::Vec3& x) {
  std::array<double, 3> u{};
  for (const auto& l : h.loads)
    for (int k = 0; k < 3; ++k) u[k] += (k == l.axis - 1 ? 1.0 : -h.nu) * l.stress * x[k] / h.E;
  return u;
}

// Goodier's spherical cavity of radius 1 under S along z, at the surface point x
// (|x| = 1): traction-free, with the meridional stress S (27 - 15 nu - 30 c^2) / (2
// (7 - 5 nu)) and the hoop stress S (15 nu - 3 - 30 nu c^2) / (2 (7 - 5 nu)), c the
// cosine of the angle from z. Returns sigma_x, sigma_y, sigma_z.
std::array<double, 3> goodier_surface_stress(const meshgen::Vec3& x, double S, double nu) {
  const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  const double c = x[2] / r, s = std::sqrt(std::max(0.0, 1 - c * c));
  const double meridional = S * (27 - 15 * nu - 30 * c * c) / (2 * (7 - 5 * nu));
  const double hoop = S * (15 * nu - 3 - 30 * nu * c * c) / (2 * (7 - 5 * nu));
  // At a pole both are equal and any pair of directions across z will do.
  const double cp = s > 1e-12 ? x[0] / (r * s) : 1.0, sp = s > 1e-12 ? x[1] / (r * s) : 0.0;
  const double et[3] = {c * cp, c * sp, -s}, ef[3] = {-sp, cp, 0.0};
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i) out[i] = meridional * et[i] * et[i] + hoop * ef[i] * ef[i];
  return out;
}

}  // namespace

// A cavity under remote loads along two axes, moved by o = (100, -50, 30) radii:
// every method writes the displacements of the run at the origin plus u0(o)
// (measured: 1.8e-6 of the largest written value in output.dat, its six digits,
// and 1.8e-7 in output.plt). The sign of nu flipped in the free field of the
// rigid translation alone puts them 0.85 of that value off.
TEST(FreeField, MovedCavityWritesTheFreeFieldOfItsPlace) {
  const meshgen::Mesh cavity = meshgen::cavity(1.0, 2);
  const meshgen::Vec3 o = {100, -50, 30};
  meshgen::ModelHeader h;
  h.loads = {{1.0, 3}, {0.4, 1}};
  const std::array<double, 3> u0 = free_field(h, o);
  for (const int64_t method : {1, 2, 3}) {
    SCOPED_TRACE(method);
    const Written home = solve(cavity, h, method);
    const Written away = solve(meshgen::translated(cavity, o), h, method);
    ASSERT_EQ(away.rows.size(), home.rows.size());
    ASSERT_EQ(away.nodes.size(), home.nodes.size());
    double diff = 0, size = 0;
    for (size_t e = 0; e < home.rows.size(); ++e)
      for (int k = 0; k < 3; ++k) {
        diff = std::max(diff, std::fabs(away.rows[e][k] - home.rows[e][k] - u0[k]));
        size = std::max(size, std::fabs(away.rows[e][k]));
      }
    EXPECT_LT(diff, 4e-6 * size) << "output.dat";
    diff = size = 0;
    for (size_t v = 0; v < home.nodes.size(); ++v)
      for (int k = 0; k < 3; ++k) {
        diff = std::max(diff, std::fabs(away.nodes[v][3 + k] - home.nodes[v][3 + k] - u0[k]));
        size = std::max(size, std::fabs(away.nodes[v][3 + k]));
      }
    EXPECT_LT(diff, 1e-6 * size) << "output.plt";
  }
}

// The nodal stresses of a spherical cavity under remote tension against Goodier's
// solution. The free field's stress is uniform and exact; only the surface's own
// part comes from differencing nodal displacements, which at nu = -0.99 (mu = 50
// E) magnifies their error fifty times. Measured (relative 2-norm over the nodes,
// 320 and 1,280 elements): nu = 0.3 0.050 and 0.018; nu = -0.99 0.24 and 0.27,
// where differencing the whole displacement gave 0.68 and 0.79.
TEST(FreeField, CavityStressesAgreeWithTheExactSolution) {
  struct Case {
    double nu;
    int level;
    double bound;
  };
  for (const Case& c : {Case{0.3, 2, 0.055}, Case{0.3, 3, 0.02}, Case{-0.99, 2, 0.26}, Case{-0.99, 3, 0.3}}) {
    SCOPED_TRACE(testing::Message() << "nu " << c.nu << ", level " << c.level);
    const meshgen::Mesh cavity = meshgen::cavity(1.0, c.level);
    meshgen::ModelHeader h;
    h.nu = c.nu;
    h.loads = {{1.0, 3}};
    const Written w = solve(cavity, h, 3);
    double dd = 0, bb = 0;
    for (size_t v = 0; v < w.nodes.size(); ++v) {
      const auto exact = goodier_surface_stress(cavity.nodes[v], 1.0, c.nu);
      for (int k = 0; k < 3; ++k) {
        dd += std::pow(w.nodes[v][6 + k] - exact[size_t(k)], 2);
        bb += exact[size_t(k)] * exact[size_t(k)];
      }
    }
    EXPECT_LT(std::sqrt(dd / bb), c.bound);
  }
}

// A METHOD that names no solver writes zero results: with remote loads too, the
// stresses are those of the zero unknowns and the prescribed zero tractions.
TEST(FreeField, NoSolveWritesZeroStresses) {
  const meshgen::Mesh cavity = meshgen::cavity(1.0, 1);
  meshgen::ModelHeader h;
  h.loads = {{1.0, 3}};
  const Written w = solve(cavity, h, 7, 1);
  ASSERT_EQ(int64_t(w.nodes.size()), cavity.nnode());
  for (const auto& row : w.nodes)
    for (int k = 3; k < 9; ++k) EXPECT_EQ(row[size_t(k)], 0.0);
}
