// Rigid translations: what the displacement equation makes of a constant field at
// every collocation point (kappa), whether the surface is closed, and which
// translation is taken out of a model's data.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../fmm/near_model.hpp"
#include "core/element_integration.hpp"
#include "core/free_field.hpp"
#include "core/rigid_shift.hpp"
#include "mesh_fixture.hpp"
#include "meshgen.hpp"

using namespace elastobem;

namespace {

// The reference: (c I + sum over J of T(I, J)) from the element integrals, the
// free terms of the self and coincident pairs included; the largest departure of
// each point's 3 x 3 sum from kappa_I times the identity, and kappa_I.
struct DenseKappa {
  std::vector<double> kappa;
  double off_identity = 0;
};
DenseKappa dense_kappa(const Model& m) {
  DenseKappa r;
  for (int64_t I = 1; I <= m.NELEM; ++I) {
    double S[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int64_t J = 1; J <= m.NELEM; ++J) {
      KernelIntegrals k;
      const PairKind kind = pair_integrals(I, J, m, IntegralParts{true, false}, k);
      for (int i = 0; i < 9; ++i) S[i] += k.T[i];
      if (kind != PairKind::regular)
        for (int i = 0; i < 3; ++i) S[4 * i] += 0.5;
    }
    const double kappa = (S[0] + S[4] + S[8]) / 3.0;
    for (int i = 0; i < 9; ++i) r.off_identity = std::max(r.off_identity, std::fabs(S[i] - (i % 4 == 0 ? kappa : 0)));
    r.kappa.push_back(kappa);
  }
  return r;
}

// The two faces of a penny-shaped crack of radius a in z = 0 (normals -z, then +z)
// sharing their nodes.
meshgen::Mesh crack(double a) {
  meshgen::Mesh c = elastobem::test::crack_faces(elastobem::test::mesh_fixture("penny_0.2.mesh"));
  for (auto& p : c.nodes)
    for (double& x : p) x *= a;
  return c;
}

meshgen::Mesh joined(meshgen::Mesh a, const meshgen::Mesh& b) {
  meshgen::append(a, b);
  return a;
}

}  // namespace

// kappa at every point against the dense element integrals: 0 where the surface
// bounds the solid (a hollow sphere, a crack inside a block, an unstructured
// L-bracket, a body at site coordinates), 1 where the solid extends to infinity (a
// cavity, a crack in an infinite solid), neither on an open surface or where one
// part of the model says otherwise (a sphere holding a cavity oriented the wrong
// way).
TEST(RigidShift, KappaAgreesWithTheElementIntegrals) {
  set_material_constants(1.0, 0.3);
  meshgen::Mesh wrong_cavity = meshgen::cavity(0.2, 1);
  meshgen::flip(wrong_cavity);
  struct Case {
    std::string name;
    meshgen::Mesh mesh;
    int64_t region;
  };
  const Case cases[] = {
      {"sphere", meshgen::sphere(1.0, 2), 0},
      {"cavity", meshgen::cavity(1.0, 2), 1},
      {"hollow sphere", meshgen::hollow_sphere(1.0, 2.0, 1), 0},
      {"graded cube at site coordinates", meshgen::translated(meshgen::cube(1.0, 3, 7), {3e5, -6e6, 2e6}), 0},
      {"L-bracket", elastobem::test::mesh_fixture("l_bracket_coarse.mesh"), 0},
      {"crack in an infinite solid", crack(1.0), 1},
      {"crack in a block", joined(meshgen::cube(2.0, 3), meshgen::translated(crack(0.5), {1.0, 1.0, 0.9})), 0},
      {"plate", meshgen::plate(1.0, 1.0, 3, 3), -1},
      {"sphere holding a cavity the wrong way", joined(meshgen::sphere(1.0, 2), wrong_cavity), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Model m = near_fixture::model_of(c.mesh, 1.0, 0.0);
    const DenseKappa ref = dense_kappa(m);
    const std::vector<double> kappa = RIGID_BODY_FACTORS(m);
    ASSERT_EQ(kappa.size(), ref.kappa.size());
    double worst = 0;
    for (size_t i = 0; i < kappa.size(); ++i) worst = std::max(worst, std::fabs(kappa[i] - ref.kappa[i]));
    EXPECT_LT(worst, 1e-2);
    EXPECT_EQ(SOLID_REGION(m), c.region);
    if (c.region >= 0) {
      EXPECT_LT(ref.off_identity, 1e-9);
      for (const double k : ref.kappa) EXPECT_NEAR(k, double(c.region), 1e-9);
    }
  }
}

// Closed means every edge is run both ways as often: a missing element opens
// the surface, faces meshed with nodes of their own at the same places do not,
// nor does a finer face whose nodes lie on the coarser faces' edges.
TEST(RigidShift, ClosedSurfaces) {
  meshgen::Mesh cube = meshgen::cube(1.0, 2);
  EXPECT_TRUE(CLOSED_SURFACE(near_fixture::model_of(cube, 1, 0)));
  for (const int64_t top : {3, 7, 40})
    EXPECT_TRUE(
        CLOSED_SURFACE(near_fixture::model_of(meshgen::translated(meshgen::cube(1.0, 5, top), {1e6, 2e6, -3e6}), 1, 0)));
  meshgen::Mesh open = cube;
  open.elems.pop_back();
  EXPECT_FALSE(CLOSED_SURFACE(near_fixture::model_of(open, 1, 0)));
  // Every element with nodes of its own.
  meshgen::Mesh loose;
  for (const auto& e : cube.elems) {
    const int64_t base = loose.nnode();
    for (int v = 0; v < 3; ++v) loose.nodes.push_back(cube.nodes[e[v] - 1]);
    loose.elems.push_back({base + 1, base + 2, base + 3});
  }
  EXPECT_TRUE(CLOSED_SURFACE(near_fixture::model_of(loose, 1, 0)));
  meshgen::Mesh flipped_one = cube;
  std::swap(flipped_one.elems[0][1], flipped_one.elems[0][2]);
  EXPECT_FALSE(CLOSED_SURFACE(near_fixture::model_of(flipped_one, 1, 0)));
}

// Which translation is taken out: the mean prescribed displacement of a bounded
// solid where it outweighs the spread about it; the free field at the centre of
// a cavity under remote load far from the origin; nothing where the data have no
// rigid part to speak of or where the surface does not tell bounded from infinite.
TEST(RigidShift, TranslationTakenOutOfTheData) {
  set_material_constants(2.0, 0.25);
  const meshgen::Mesh sphere = meshgen::sphere(1.0, 2);
  auto strained = [&](const meshgen::Mesh& mesh, double c) {
    Model m = near_fixture::model_of(mesh, 1.0, 0.0);
    for (int64_t e = 1; e <= m.NELEM; ++e)
      for (int k = 0; k < 3; ++k) {
        m.BC_TYPE[3 * (e - 1) + k] = 1;
        m.BC_VALUE[3 * (e - 1) + k] = 1e-3 * m.centroid(e)[k] + c * (k + 1);
      }
    return m;
  };
  {
    Model m = strained(sphere, 1.0);
    const std::vector<double> given = m.BC_VALUE;
    ASSERT_TRUE(TAKE_OUT_RIGID_SHIFT(m));
    double mean[3] = {0, 0, 0};
    for (size_t i = 0; i < given.size(); ++i) mean[i % 3] += given[i] / double(m.NELEM);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.RIGID_SHIFT[k], mean[k], 1e-14);
    EXPECT_EQ(m.REMOTE_ORIGIN, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(m.BC_GIVEN, given);
    for (size_t i = 0; i < given.size(); ++i) EXPECT_EQ(m.BC_VALUE[i], given[i] - m.RIGID_SHIFT[i % 3]);
  }
  {
    // About the origin the strain has no mean; an open plate cannot say.
    Model m = strained(sphere, 0.0);
    EXPECT_FALSE(TAKE_OUT_RIGID_SHIFT(m));
    EXPECT_TRUE(m.BC_GIVEN.empty());
    Model p = strained(meshgen::plate(1.0, 1.0, 3, 3), 1.0);
    const std::vector<double> given = p.BC_VALUE;
    EXPECT_FALSE(TAKE_OUT_RIGID_SHIFT(p));
    EXPECT_EQ(p.BC_VALUE, given);
    EXPECT_EQ(p.RIGID_SHIFT, (std::array<double, 3>{0, 0, 0}));
  }
  for (const double offset : {0.0, 1e5}) {
    SCOPED_TRACE(offset);
    const meshgen::Vec3 site = {offset, -0.5 * offset, 0.3 * offset};
    Model m = near_fixture::model_of(meshgen::translated(meshgen::cavity(1.0, 2), site), 1, 0);
    m.NLOAD = 1;
    m.REMOTE_STRESS = {3.0};
    m.REMOTE_DIR = {2};
    const bool taken = TAKE_OUT_RIGID_SHIFT(m);
    EXPECT_EQ(taken, offset != 0.0);
    if (!taken) continue;
    double u[3];
    const double zero[3] = {0, 0, 0};
    FREE_FIELD_DISPLACEMENT(m, m.REMOTE_ORIGIN.data(), zero, 1.0, u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(m.RIGID_SHIFT[k], u[k]);
      EXPECT_NEAR(m.REMOTE_ORIGIN[k], (k == 0 ? 1.0 : k == 1 ? -0.5 : 0.3) * offset, 0.1);
    }
  }
}
