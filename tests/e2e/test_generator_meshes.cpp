// All three methods through the binary on meshes from a tetrahedral mesh
// generator (fixtures): their centroids stand exactly above nodes of other
// faces, which structured meshes never do.
#include <gtest/gtest.h>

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

constexpr double E = 1.0, nu = 0.3, eps = 1e-3;
// u = eps x: t = (3 lambda + 2 mu) eps n.
constexpr double tn = (3 * E * nu / ((1 + nu) * (1 - 2 * nu)) + E / (1 + nu)) * eps;

Rows solve(const meshgen::Mesh& m, const std::vector<meshgen::BC>& bc, int64_t method, int64_t maxl = 50) {
  meshgen::ModelHeader header;
  header.method = method;
  header.E = E;
  header.nu = nu;
  meshgen::FmmParams prm = meshgen::default_fmm_params(m.nelem());
  prm.maxl = maxl;
  prm.ncoef = 1;
  RunResult r = run_elastobem(meshgen::model_text(m, header, bc), meshgen::fmm_text(prm), RunOptions{4, {}});
  EXPECT_EQ(r.status, 0) << r.err;
  Rows rows = read_dat(r.file("output.dat"));
  EXPECT_EQ(int64_t(rows.size()), m.nelem());
  return rows;
}

// Relative L2 difference of the displacements (part 0) or tractions (part 1).
double rel_l2(const Rows& a, const Rows& b, int part) {
  return a.size() == b.size() ? column_differences(a, b)[part] : 1.0;
}

// The exact solution of u = eps x on the elements of m: u and t per element.
Rows exact(const meshgen::Mesh& m) {
  Rows rows(m.nelem());
  for (int64_t e = 1; e <= m.nelem(); ++e) {
    const auto c = meshgen::centroid(m, e);
    const auto n = meshgen::unit_normal(m, e);
    for (int k = 0; k < 3; ++k) {
      rows[e - 1][k] = eps * c[k];
      rows[e - 1][3 + k] = tn * n[k];
    }
  }
  return rows;
}

}  // namespace

// The 2 x 2 x 2 block, u = eps x prescribed everywhere. Measured: every method
// 3.94e-2 off the exact traction (the structured cube of as many elements:
// 4.73e-2); methods 2 and 1 within 7.7e-6 and 8.1e-6 of method 3; moved by
// (0.12, 0.23, 0.35) or (1e6, -2e6, 3e6), methods 3 and 2 change by at most 3e-9:
// moving a model changes nothing beyond rounding, also where the foot of a
// collocation point falls on a vertex or an edge's line of another element.
TEST(GeneratorMeshes, BlockAllMethodsAgreeWithTheExactTractionAndOneAnother) {
  const meshgen::Mesh block = mesh_fixture("block_2x2x2.mesh");
  ASSERT_EQ(block.nelem(), 972);
  const auto bc = meshgen::apply_bc(block, meshgen::bc_uniform_strain(eps));

  const meshgen::Mesh cube = meshgen::cube(2.0, 9);
  ASSERT_EQ(cube.nelem(), block.nelem());
  const double structured = rel_l2(solve(cube, meshgen::apply_bc(cube, meshgen::bc_uniform_strain(eps)), 3),
                                   exact(cube), 1);

  const Rows ref = exact(block);
  Rows at_origin[4];
  for (const meshgen::Vec3 shift : {meshgen::Vec3{0, 0, 0}, meshgen::Vec3{0.12, 0.23, 0.35},
                                    meshgen::Vec3{1e6, -2e6, 3e6}}) {
    SCOPED_TRACE(shift[0]);
    meshgen::Mesh moved = block;
    meshgen::translate(moved, shift);  // the conditions follow the body
    Rows rows[4];
    for (int64_t method : {3, 2, 1}) rows[method] = solve(moved, bc, method);
    EXPECT_LT(rel_l2(rows[3], ref, 1), structured);
    EXPECT_LT(rel_l2(rows[2], rows[3], 1), 2e-5);
    EXPECT_LT(rel_l2(rows[1], rows[3], 1), 2e-5);
    if (shift[0] == 0.0) {
      for (int k = 1; k <= 3; ++k) at_origin[k] = rows[k];
    } else {
      EXPECT_LT(rel_l2(rows[3], at_origin[3], 1), 1e-8);
      EXPECT_LT(rel_l2(rows[2], at_origin[2], 1), 1e-8);
    }
  }
}

// The same block graded towards its face z = 2 (elements 0.08 to 0.4), with
// mixed conditions: the faces x = 0, y = 0, z = 0 held at u = eps x, the others
// loaded by the exact traction. Methods 3, 2 (leaves of 20, 30, 50) and 1 (leaves
// of 10 to 50, the default np and nout).
// Measured over the computed values: method 3 8.9e-3 (u) and 2.4e-2 (t) off the
// exact solution; method 2 within 4.8e-6 (u) and 3.6e-5 (t) of method 3; method 1
// within 3.0e-5 (u) and 4.0e-4 (t, leaves of 10; 1.8e-4 at 50; the mixed
// conditions take the expansions' error of np 10) of it: no expansion may carry
// the large elements beyond their small cells.
TEST(GeneratorMeshes, GradedBlockWithMixedConditionsAllMethods) {
  const meshgen::Mesh block = mesh_fixture("graded_block.mesh");
  const auto bc = meshgen::apply_bc(block, [](const meshgen::Face& f) {
    meshgen::BC b;
    const bool held = f.normal[0] < -0.5 || f.normal[1] < -0.5 || f.normal[2] < -0.5;
    for (int k = 0; k < 3; ++k) {
      b.type[k] = held ? 1 : 2;
      b.value[k] = held ? eps * f.centroid[k] : tn * f.normal[k];
    }
    return b;
  });
  const Rows ref = exact(block);
  const Rows m3 = solve(block, bc, 3);
  const auto d3 = computed_differences(m3, ref, bc);
  EXPECT_LT(d3[0], 1e-2);
  EXPECT_LT(d3[1], 3e-2);
  for (int64_t maxl : {20, 30, 50}) {
    SCOPED_TRACE(maxl);
    const Rows m2 = solve(block, bc, 2, maxl);
    const auto d2 = computed_differences(m2, m3, bc);
    EXPECT_LT(d2[0], 1e-5);
    EXPECT_LT(d2[1], 5e-5);
  }
  for (int64_t maxl : {10, 20, 30, 40, 50}) {
    SCOPED_TRACE(maxl);
    const Rows m1 = solve(block, bc, 1, maxl);
    const auto d1 = computed_differences(m1, m3, bc);
    EXPECT_LT(d1[0], 5e-5);
    EXPECT_LT(d1[1], 5e-4);
  }
}
