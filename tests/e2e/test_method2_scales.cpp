// Method 2 against method 3 through the binary where a model's scales differ:
// a small sphere beside a much larger one, and a box refined toward a point.
// There the large elements' terms in the small ones' equations cancel down to
// the small ones' own, and a block error of the approximation's tolerance
// would grow by their ratio in the solution.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "mesh_fixture.hpp"
#include "meshgen.hpp"
#include "result_files.hpp"
#include "run_binary.hpp"

using namespace elastobem::test;

namespace {

using Rows = std::vector<std::array<double, 6>>;

// A full symmetric strain about the origin, where the models stand.
constexpr double kStrain[3][3] = {{1.0e-3, 0.3e-3, -0.2e-3}, {0.3e-3, -0.5e-3, 0.4e-3}, {-0.2e-3, 0.4e-3, 0.8e-3}};

// u = kStrain x on every element, x taken in the model's first place and
// length unit, times `length`.
std::vector<meshgen::BC> strain_bc(const meshgen::Mesh& m, double length = 1.0) {
  return meshgen::apply_bc(m, [length](const meshgen::Face& f) {
    meshgen::BC b;
    for (int i = 0; i < 3; ++i) {
      b.type[i] = 1;
      b.value[i] = length * (kStrain[i][0] * f.centroid[0] + kStrain[i][1] * f.centroid[1] +
                             kStrain[i][2] * f.centroid[2]);
    }
    return b;
  });
}

Rows solve(const meshgen::Mesh& m, const std::vector<meshgen::BC>& bc, int64_t method, int64_t maxl,
           double E = 1.0) {
  meshgen::ModelHeader h;
  h.method = method;
  h.E = E;
  h.nu = 0.3;
  meshgen::FmmParams prm = meshgen::default_fmm_params(m.nelem());
  prm.maxl = maxl;
  prm.tol = 1e-8;
  const RunResult r = run_elastobem(meshgen::model_text(m, h, bc), meshgen::fmm_text(prm), RunOptions{4, {}});
  EXPECT_EQ(r.status, 0) << r.err;
  Rows rows = read_dat(r.file("output.dat"));
  EXPECT_EQ(int64_t(rows.size()), m.nelem());
  return rows;
}

// Relative 2-norm difference of the tractions of a (divided by `stress`)
// from b's, over the elements [e0, e1).
double traction_difference(const Rows& a, const Rows& b, size_t e0, size_t e1, double stress = 1.0) {
  if (a.size() != b.size() || e1 > b.size()) return 1.0;
  double dd = 0, bb = 0;
  for (size_t e = e0; e < e1; ++e)
    for (int k = 3; k < 6; ++k) {
      dd += std::pow(a[e][k] / stress - b[e][k], 2);
      bb += b[e][k] * b[e][k];
    }
  return std::sqrt(dd / bb);
}

}  // namespace

// A sphere of radius 1 at the origin and one of radius R a gap of 1 away
// (320 elements each, leaves of 20), the displacement prescribed. Measured
// over all elements and over the small sphere's: 5.5e-6 and 7.4e-6 at R = 10,
// 4.0e-6 and 4.3e-6 at R = 100 (with the tolerance the same for every block:
// 6.9e-5 and 9.7e-5, 2.9e-4 and 3.3e-4). The pair at R = 100 in SI units (the
// lengths in thousandths, E = 2.1e11) at a site far from the origin agrees
// with it as closely: 4.2e-6 and 4.4e-6.
TEST(Method2Scales, SmallSphereBesideALargeOne) {
  struct Case {
    double R;
    double all, small;  // bounds
  };
  for (const Case c : {Case{10, 8e-6, 1e-5}, Case{100, 6e-6, 6e-6}}) {
    SCOPED_TRACE(c.R);
    meshgen::Mesh m = meshgen::sphere(1.0, 2);
    const size_t nsmall = size_t(m.nelem());
    meshgen::append(m, meshgen::translated(meshgen::sphere(c.R, 2), {2.0 + c.R, 0, 0}));
    const auto bc = strain_bc(m);
    const Rows m3 = solve(m, bc, 3, 20);
    const Rows m2 = solve(m, bc, 2, 20);
    EXPECT_LT(traction_difference(m2, m3, 0, m3.size()), c.all);
    EXPECT_LT(traction_difference(m2, m3, 0, nsmall), c.small);
    if (c.R == 100) {
      const double length = 1e-3, E = 2.1e11;
      const Rows si = solve(scaled(m, length, {300.0, -200.0, 100.0}), strain_bc(m, length), 2, 20, E);
      EXPECT_LT(traction_difference(si, m3, 0, m3.size(), E), c.all);
      EXPECT_LT(traction_difference(si, m3, 0, nsmall, E), c.small);
    }
  }
}

// The box [0,2]^3 refined toward (1, 1, 2), elements 0.005 to 0.5, the
// displacement prescribed. Measured at leaves of 10 and 50: 8.2e-6 and 2.9e-6
// (with the tolerance the same for every block: 9.5e-5 and 1.6e-4); in SI
// units at a site far from the origin, leaves of 20: 7.1e-6.
TEST(Method2Scales, PointRefinedBlock) {
  const meshgen::Mesh block = mesh_fixture("point_refined_block.mesh");
  ASSERT_EQ(block.nelem(), 962);
  const auto bc = strain_bc(block);
  const Rows m3 = solve(block, bc, 3, 50);
  for (const auto& [maxl, bound] : {std::pair{int64_t(10), 1.1e-5}, std::pair{int64_t(50), 4e-6}}) {
    SCOPED_TRACE(maxl);
    EXPECT_LT(traction_difference(solve(block, bc, 2, maxl), m3, 0, m3.size()), bound);
  }
  const double length = 1e-3, E = 2.1e11;
  const Rows si = solve(scaled(block, length, {1e2, -2e2, 3e2}), strain_bc(block, length), 2, 20, E);
  EXPECT_LT(traction_difference(si, m3, 0, m3.size(), E), 1e-5);
}
