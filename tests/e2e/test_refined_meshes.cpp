// Method 1 against method 3 through the binary where engineers put their finest
// elements: a generator's mesh refined toward a point on two of the model's
// mid-planes, and penny-shaped cracks on a mid-plane. A first-kind equation turns
// an error of the far field that jumps from one cell to the next into a traction
// error of that jump times (cell width / element size) at the elements beside the
// cell face, so the worst single element is checked as well as the whole.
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

constexpr double nu = 0.3;
// A full symmetric strain: every component of the traction is exercised.
constexpr double kStrain[3][3] = {{1.0e-3, 0.3e-3, -0.2e-3}, {0.3e-3, -0.5e-3, 0.4e-3}, {-0.2e-3, 0.4e-3, 0.8e-3}};

// u = kStrain x prescribed on every element.
std::vector<meshgen::BC> strain_bc(const meshgen::Mesh& m) {
  return meshgen::apply_bc(m, [](const meshgen::Face& f) {
    meshgen::BC b;
    for (int i = 0; i < 3; ++i) {
      b.type[i] = 1;
      b.value[i] = kStrain[i][0] * f.centroid[0] + kStrain[i][1] * f.centroid[1] + kStrain[i][2] * f.centroid[2];
    }
    return b;
  });
}

struct Solved {
  Rows rows;
  int64_t iterations = 0;  // GMRES iterations of a fast method
  std::string log;
};

Solved solve(const meshgen::Mesh& m, const meshgen::ModelHeader& h, const std::vector<meshgen::BC>& bc,
          const meshgen::FmmParams& prm) {
  const RunResult r = run_elastobem(meshgen::model_text(m, h, bc), meshgen::fmm_text(prm), RunOptions{4, {}});
  EXPECT_EQ(r.status, 0) << r.err;
  Solved run{read_dat(r.file("output.dat")), gmres_iterations(r.file("output.log")), r.file("output.log")};
  EXPECT_EQ(int64_t(run.rows.size()), m.nelem());
  return run;
}

meshgen::FmmParams params(int64_t nelem, int64_t maxl, int64_t np = 10, int64_t nout = 17) {
  meshgen::FmmParams prm = meshgen::default_fmm_params(nelem);
  prm.maxl = maxl;
  prm.np = np;
  prm.nout = nout;
  prm.tol = 1e-8;
  prm.ncoef = 1;
  return prm;
}

// Relative 2-norm difference of a against b over the columns [c0, c0+3), and the
// largest single element's difference against b's root mean square.
std::array<double, 2> differences(const Rows& a, const Rows& b, int c0) {
  if (a.size() != b.size() || b.empty()) return {1.0, 1.0};
  double dd = 0, bb = 0, worst = 0;
  for (size_t e = 0; e < b.size(); ++e) {
    double de = 0;
    for (int k = c0; k < c0 + 3; ++k) {
      de += (a[e][k] - b[e][k]) * (a[e][k] - b[e][k]);
      bb += b[e][k] * b[e][k];
    }
    dd += de;
    worst = std::max(worst, de);
  }
  return {std::sqrt(dd / bb), std::sqrt(worst / (bb / double(b.size())))};
}

// Lengths, displacements and tractions of a mesh that was scaled, back in the
// units of the original.
void scale_rows(Rows& rows, double length, double stress) {
  for (auto& r : rows) {
    for (int k = 0; k < 3; ++k) r[k] /= length;
    for (int k = 3; k < 6; ++k) r[k] /= stress;
  }
}

}  // namespace

// The box [0,2]^3 refined toward (1, 1, 2), elements 0.005 to 0.5: the fine patch
// stands where two of the model's mid-planes meet. Measured (overall, worst element
// against the root mean square) at leaves of 10, 20, 50: 2.4e-5, 2.4e-4; 1.6e-5,
// 1.4e-4; 5.1e-6, 3.9e-5. With the mid-planes on cell faces and elements reaching a
// quarter of a cell out in the right-hand side's expansions: 1.3e-3, 1.7e-2.
TEST(RefinedMeshes, PointRefinedBlockAtEveryLeafSize) {
  const meshgen::Mesh block = mesh_fixture("point_refined_block.mesh");
  ASSERT_EQ(block.nelem(), 962);
  const auto bc = strain_bc(block);
  meshgen::ModelHeader h;
  h.E = 1.0;
  h.nu = nu;
  h.method = 3;
  const Rows m3 = solve(block, h, bc, params(block.nelem(), 50)).rows;
  h.method = 1;
  for (const int64_t maxl : {10, 20, 50}) {
    SCOPED_TRACE(maxl);
    const auto d = differences(solve(block, h, bc, params(block.nelem(), maxl)).rows, m3, 3);
    EXPECT_LT(d[0], 5e-5);
    EXPECT_LT(d[1], 5e-4);
  }
}

// Method 1 does not notice the units: the same block in millimetres with E in
// pascals (lengths and displacements 1e3 times, tractions 2.1e11 times) gives the
// same relative answer, and so does the block moved far from the origin. Measured:
// 2.4e-6 (the six digits of output.dat: method 3 differs as much) and 1.2e-7.
TEST(RefinedMeshes, PointRefinedBlockInOtherUnitsAndPlaces) {
  const meshgen::Mesh block = mesh_fixture("point_refined_block.mesh");
  meshgen::ModelHeader h;
  h.method = 1;
  h.E = 1.0;
  h.nu = nu;
  const auto prm = params(block.nelem(), 20);
  const Rows base = solve(block, h, strain_bc(block), prm).rows;

  meshgen::Mesh mm = block;
  mm = scaled(mm, 1e3);
  h.E = 2.1e11;
  Rows si = solve(mm, h, strain_bc(mm), prm).rows;
  scale_rows(si, 1e3, 2.1e11);
  EXPECT_LT(differences(si, base, 0)[0], 1e-6);
  EXPECT_LT(differences(si, base, 3)[0], 1e-5);

  h.E = 1.0;
  // The conditions of the block where it was: the same displacements, the same tractions.
  const Rows far = solve(meshgen::translated(block, {1e5, -2e5, 3e5}), h, strain_bc(block), prm).rows;
  EXPECT_LT(differences(far, base, 3)[0], 1e-6);
}

// A penny-shaped crack of radius 1 in z = 0 (two coincident faces sharing their
// nodes) in an infinite solid under remote tension 1 normal to it, at two
// refinements: the opening of method 1 against that of method 3 at leaves of 10
// and 50, and GMRES converging at nout 17 in as many iterations as at nout 26.
// Measured at leaves of 10 and 50: 1.8e-4 and 4.0e-5 at 424 elements, 7.3e-4 and
// 2.7e-4 at 1,514 (the hypersingular far field's share grows with refinement);
// with the crack on cell faces 6.4e-4 and 1.5e-3 at leaves of 50.
TEST(RefinedMeshes, PennyCracksAgreeWithTheConventionalMethod) {
  const double E = 1.0, mu = E / (2 * (1 + nu));
  struct Case {
    const char* fixture;
    int64_t nelem;
    double bound;
  };
  for (const Case& c : {Case{"penny_0.2.mesh", 424, 3e-4}, Case{"penny_0.1.mesh", 1514, 1e-3}}) {
    SCOPED_TRACE(c.fixture);
    const meshgen::Mesh crack = crack_faces(mesh_fixture(c.fixture));
    ASSERT_EQ(crack.nelem(), c.nelem);
    const auto bc = meshgen::apply_bc(crack, meshgen::bc_traction_free());
    meshgen::ModelHeader h;
    h.E = E;
    h.nu = nu;
    h.loads = {{1.0, 3}};
    // Methods 3 and 1 solve the same combined equation with BETA of opposite signs.
    h.method = 3;
    h.beta = -0.5 / mu;
    const Rows m3 = solve(crack, h, bc, params(crack.nelem(), 50)).rows;
    h.method = 1;
    h.beta = 0.5 / mu;
    for (const int64_t maxl : {10, 50}) {
      SCOPED_TRACE(maxl);
      const Solved m1 = solve(crack, h, bc, params(crack.nelem(), maxl));
      EXPECT_LT(differences(m1.rows, m3, 0)[0], c.bound);
      const Solved fine = solve(crack, h, bc, params(crack.nelem(), maxl, 10, 26));
      EXPECT_LE(m1.iterations, fine.iterations + 2);
      EXPECT_GT(m1.iterations, 0);
      // Below np 12 and nout 26 the log says what holds a crack's opening to 1e-4.
      const std::string note = "Note: with BETA not 0 take np 12 and nout 26";
      EXPECT_NE(m1.log.find(note), std::string::npos);
      EXPECT_NE(fine.log.find(note), std::string::npos);
      if (maxl == 50) {
        const Solved finer = solve(crack, h, bc, params(crack.nelem(), maxl, 12, 26));
        EXPECT_EQ(finer.log.find(note), std::string::npos);
        EXPECT_LT(differences(finer.rows, m3, 0)[0], 1e-4);
      }
    }
  }
}

// Planes where the tree's first root puts cell faces: a third, a sixth and a twelfth
// of the centroids' largest extent E from their centre (a face of the cells from
// level 1, 2 and 3 down), a box's faces and the rows of a structured grid. There the
// expansions' error jumps from cell to cell, and where centroids lie on a face,
// rounding picks their cells differently in other units.
namespace {

// Relative 2-norm difference of the openings u(second face) - u(first face) of a
// against b, for the cracks whose first faces start at the given 0-based elements
// (n triangles per face, the second face right behind the first).
double opening_difference(const Rows& a, const Rows& b, const std::vector<size_t>& firsts, size_t n) {
  if (a.size() != b.size()) return 1.0;
  double dd = 0, bb = 0;
  for (const size_t f : firsts)
    for (size_t e = f; e < f + n; ++e)
      for (int k = 0; k < 3; ++k) {
        const double oa = a[e + n][k] - a[e][k], ob = b[e + n][k] - b[e][k];
        dd += (oa - ob) * (oa - ob);
        bb += ob * ob;
      }
  return std::sqrt(dd / bb);
}

// The steel block 0.04 x 0.04 x 0.06 m held at its base z = 0 and pulled by 10 MPa on
// its top; the rest is free.
std::vector<meshgen::BC> held_and_pulled(const meshgen::Mesh& m, double height, double pull) {
  return meshgen::apply_bc(m, [=](const meshgen::Face& f) {
    meshgen::BC b;
    if (std::abs(f.centroid[2]) < 1e-9 * height) {
      b.type = {1, 1, 1};
    } else if (std::abs(f.centroid[2] - height) < 1e-9 * height) {
      b.value = {0, 0, pull};
    }
    return b;
  });
}

}  // namespace

// A penny crack of radius 0.01 at a third of the block's height, E/6 below the
// centre. Measured: 2.3e-5 (with the crack on the cell faces 1.9e-4; at mid-height
// 1.8e-5).
TEST(ModelPlanes, CrackAtAThirdOfABlocksHeight) {
  meshgen::Mesh m = mesh_fixture("block_4x4x6.mesh");
  const size_t nb = m.elems.size();
  meshgen::Mesh penny = mesh_fixture("penny_0.2.mesh");
  penny = scaled(penny, 0.01);
  meshgen::translate(penny, {0.02, 0.02, 0.02});
  meshgen::append(m, crack_faces(penny));
  ASSERT_EQ(m.nelem(), 1702);
  const auto bc = held_and_pulled(m, 0.06, 1e7);
  const double E = 2.1e11, mu = E / (2 * (1 + nu));
  meshgen::ModelHeader h;
  h.E = E;
  h.nu = nu;
  h.method = 3;
  h.beta = -0.01 / mu;
  const Rows m3 = solve(m, h, bc, params(m.nelem(), 50)).rows;
  h.method = 1;
  h.beta = 0.01 / mu;
  const Rows m1 = solve(m, h, bc, params(m.nelem(), 50, 12, 26)).rows;
  EXPECT_LT(opening_difference(m1, m3, {nb}, penny.elems.size()), 6e-5);
}

// Two parallel cracks of 2 x 6 on a grid of squares of 1/3 in an infinite solid under
// tension across them, E/6 apart: one lies E/12 from the centre. As built and turned
// (the cracks' normal along y). Measured: 2.5e-5 both (with the crack on the cell
// faces 4.0e-4 and 2.5e-4).
TEST(ModelPlanes, TwoParallelCracksAsBuiltAndTurned) {
  const meshgen::Mesh face = meshgen::plate(2.0, 6.0, 6, 18);
  double lo = 1e300, hi = -1e300;
  for (int64_t e = 1; e <= face.nelem(); ++e) {
    lo = std::min(lo, meshgen::centroid(face, e)[1]);
    hi = std::max(hi, meshgen::centroid(face, e)[1]);
  }
  meshgen::Mesh upper = crack_faces(face);
  meshgen::translate(upper, {0, 0, (hi - lo) / 6});
  meshgen::Mesh built = crack_faces(face);
  meshgen::append(built, upper);
  ASSERT_EQ(built.nelem(), 864);
  meshgen::Mesh turned = built;
  for (auto& x : turned.nodes) x = {x[0], -x[2], x[1]};
  const double mu = 1.0 / (2 * (1 + nu));
  const size_t n = face.elems.size();
  for (const auto& [mesh, axis] : {std::pair{built, int64_t{3}}, std::pair{turned, int64_t{2}}}) {
    SCOPED_TRACE(axis);
    const auto bc = meshgen::apply_bc(mesh, meshgen::bc_traction_free());
    meshgen::ModelHeader h;
    h.nu = nu;
    h.loads = {{1.0, axis}};
    h.method = 3;
    h.beta = -0.5 / mu;
    const Rows m3 = solve(mesh, h, bc, params(mesh.nelem(), 50)).rows;
    h.method = 1;
    h.beta = 0.5 / mu;
    const Rows m1 = solve(mesh, h, bc, params(mesh.nelem(), 50, 12, 26)).rows;
    EXPECT_LT(opening_difference(m1, m3, {0, 2 * n}, n), 6e-5);
  }
}

// The README's octant cube (8 x 8 squares a face, mixed conditions): its centroids
// lie on thirds of the grid, and with them on cell faces of the tree, in unit
// lengths and in SI (a cube of 0.05 m, E and the load in pascals). Measured: 1.8e-6
// and 1.6e-7 (the six digits of output.dat; 2.7e-5 and 1.5e-4 with rounding picking
// the cells).
TEST(ModelPlanes, OctantCubeInUnitLengthsAndSI) {
  meshgen::ModelHeader h;
  h.method = 1;
  h.nu = nu;
  h.E = 2.1e5;
  const meshgen::Mesh unit = meshgen::cube(1.0, 8);
  const auto bc = meshgen::apply_bc(unit, meshgen::bc_cube_tension(100.0));
  const Rows base = solve(unit, h, bc, params(unit.nelem(), 50)).rows;
  const meshgen::Mesh si = meshgen::cube(0.05, 8);
  h.E = 2.1e11;
  Rows rows = solve(si, h, meshgen::apply_bc(si, meshgen::bc_cube_tension(1e8)), params(si.nelem(), 50)).rows;
  // u = S x / E: 0.05 times the unit cube's.
  scale_rows(rows, 0.05, 1e6);
  const auto d = computed_differences(rows, base, bc);
  EXPECT_LT(d[0], 1e-5);
  EXPECT_LT(d[1], 1e-5);
}

// The block in SI and in N and mm: its faces x = 0.04 and y = 0.04 lie E/3 from the
// centre. Measured: 1.7e-7 and 7.9e-8 apart, 22 GMRES iterations in both units (on
// the cell faces 9.3e-5 and 1.3e-4, 33 against 26 iterations).
TEST(ModelPlanes, BlockInSIAndMillimetres) {
  const meshgen::Mesh m = mesh_fixture("block_4x4x6.mesh");
  meshgen::ModelHeader h;
  h.method = 1;
  h.nu = nu;
  h.E = 2.1e11;
  auto prm = params(m.nelem(), 50);
  prm.tol = 1e-6;
  const auto bc = held_and_pulled(m, 0.06, 1e7);
  const Solved si = solve(m, h, bc, prm);
  meshgen::Mesh mm = m;
  mm = scaled(mm, 1e3);
  h.E = 2.1e5;
  Solved in_mm = solve(mm, h, held_and_pulled(mm, 60.0, 10.0), prm);
  scale_rows(in_mm.rows, 1e3, 1e-6);
  const auto d = computed_differences(in_mm.rows, si.rows, bc);
  EXPECT_LT(d[0], 2e-6);
  EXPECT_LT(d[1], 2e-6);
  EXPECT_GT(si.iterations, 0);
  EXPECT_LE(std::abs(in_mm.iterations - si.iterations), si.iterations / 10);
}
