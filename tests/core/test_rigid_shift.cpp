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
#include "core/mesh_checks.hpp"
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
    SolidRegion region;
  };
  const Case cases[] = {
      {"sphere", meshgen::sphere(1.0, 2), SolidRegion::bounded},
      {"cavity", meshgen::cavity(1.0, 2), SolidRegion::infinite},
      {"hollow sphere", meshgen::hollow_sphere(1.0, 2.0, 1), SolidRegion::bounded},
      {"graded cube at site coordinates", meshgen::translated(meshgen::cube(1.0, 3, 7), {3e5, -6e6, 2e6}),
       SolidRegion::bounded},
      {"L-bracket", elastobem::test::mesh_fixture("l_bracket_coarse.mesh"), SolidRegion::bounded},
      {"crack in an infinite solid", crack(1.0), SolidRegion::infinite},
      {"crack in a block", joined(meshgen::cube(2.0, 3), meshgen::translated(crack(0.5), {1.0, 1.0, 0.9})),
       SolidRegion::bounded},
      {"plate", meshgen::plate(1.0, 1.0, 3, 3), SolidRegion::neither},
      {"sphere holding a cavity the wrong way", joined(meshgen::sphere(1.0, 2), wrong_cavity), SolidRegion::neither},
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
    if (c.region != SolidRegion::neither) {
      EXPECT_LT(ref.off_identity, 1e-9);
      for (const double k : ref.kappa) EXPECT_NEAR(k, c.region == SolidRegion::infinite ? 1.0 : 0.0, 1e-9);
    }
  }
}

bool closed(const meshgen::Mesh& mesh) {
  const Model m = near_fixture::model_of(mesh, 1, 0);
  return CLOSED_SURFACE(m, SAME_NODES(m));
}

// The mesh with every element on nodes of its own.
meshgen::Mesh loose(const meshgen::Mesh& mesh) {
  meshgen::Mesh out;
  for (const auto& e : mesh.elems) {
    const int64_t base = out.nnode();
    for (int v = 0; v < 3; ++v) out.nodes.push_back(mesh.nodes[size_t(e[size_t(v)] - 1)]);
    out.elems.push_back({base + 1, base + 2, base + 3});
  }
  return out;
}

// Closed means every edge is run both ways as often, between nodes that are one
// within rounding: a missing element opens the surface, faces meshed with nodes of
// their own at the same places or one unit in the last place off do not, nor does
// a finer face whose nodes lie on the coarser faces' edges. A slit wider than
// rounding stays open, and so does an element two of whose nodes are one.
TEST(RigidShift, ClosedSurfaces) {
  const meshgen::Mesh cube = meshgen::cube(1.0, 2);
  const meshgen::Vec3 site = {1e5, -5e4, 2.5e4};
  EXPECT_TRUE(closed(cube));
  for (const int64_t top : {3, 7, 40})
    EXPECT_TRUE(closed(meshgen::translated(meshgen::cube(1.0, 5, top), {1e6, 2e6, -3e6})));
  meshgen::Mesh open = cube;
  open.elems.pop_back();
  EXPECT_FALSE(closed(open));
  EXPECT_TRUE(closed(loose(cube)));
  meshgen::Mesh flipped_one = cube;
  std::swap(flipped_one.elems[0][1], flipped_one.elems[0][2]);
  EXPECT_FALSE(closed(flipped_one));

  // One element on a copy of a node, moved along x by a number of units in the
  // last place of the site's coordinates: 1 and 20 close, a slit of 1e-9 does not.
  for (const auto& [ulps, expected] : {std::pair{1.0, true}, std::pair{20.0, true}, std::pair{1e5, false}}) {
    SCOPED_TRACE(ulps);
    meshgen::Mesh m = meshgen::translated(meshgen::sphere(1.0, 2), site);
    const int64_t node = m.elems[7][0];
    meshgen::Vec3 copy = m.nodes[size_t(node - 1)];
    copy[0] += ulps * (std::nextafter(copy[0], HUGE_VAL) - copy[0]);
    m.nodes.push_back(copy);
    m.elems[7][0] = m.nnode();
    EXPECT_EQ(closed(m), expected);
    EXPECT_EQ(closed(loose(m)), expected);
  }
  // A node copy within rounding of an element's other vertex: the element has two
  // nodes that are one.
  meshgen::Mesh collapsed = cube;
  collapsed.nodes.push_back(cube.nodes[size_t(cube.elems[0][0] - 1)]);
  collapsed.elems[0][1] = collapsed.nnode();
  EXPECT_FALSE(closed(collapsed));
}

// Bodies: connected through their nodes (copies included), united where their
// boxes overlap or touch, numbered in the order of their first elements.
TEST(RigidShift, SurfaceBodies) {
  const meshgen::Mesh sphere = meshgen::sphere(1.0, 1);
  const auto bodies = [](const meshgen::Mesh& mesh) {
    const Model m = near_fixture::model_of(mesh, 1, 0);
    return SURFACE_BODIES(m, SAME_NODES(m));
  };
  struct Case {
    std::string name;
    meshgen::Mesh mesh;
    int64_t count;
  };
  const Case cases[] = {
      {"sphere", sphere, 1},
      {"sphere, elements on nodes of their own", loose(sphere), 1},
      {"hollow sphere", meshgen::hollow_sphere(1.0, 2.0, 1), 1},
      {"graded cube", meshgen::cube(1.0, 3, 7), 1},
      {"crack in a block", joined(meshgen::cube(2.0, 3), meshgen::translated(crack(0.5), {1.0, 1.0, 0.9})), 1},
      {"cubes sharing a face, nodes of their own", joined(meshgen::cube(1.0, 2), meshgen::translated(meshgen::cube(1.0, 2), {1, 0, 0})), 1},
      {"spheres 10 apart", joined(sphere, meshgen::translated(sphere, {0, 10, 0})), 2},
      {"three spheres 1e5 apart at a site",
       joined(joined(meshgen::translated(sphere, {1e5, 0, 3e5}), meshgen::translated(sphere, {2e5, 0, 3e5})),
              meshgen::translated(sphere, {3e5, 0, 3e5})),
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SurfaceBodies b = bodies(c.mesh);
    EXPECT_EQ(b.count, c.count);
    ASSERT_EQ(int64_t(b.of_element.size()), c.mesh.nelem());
    // The generated parts come one after the other.
    const int64_t per_body = c.mesh.nelem() / c.count;
    for (int64_t e = 0; e < c.mesh.nelem(); ++e) EXPECT_EQ(b.of_element[size_t(e)], e / per_body + 1);
  }
}

namespace {

// Every component of every element prescribed: u = 1e-3 x + c (1, 2, 3).
Model strained(const meshgen::Mesh& mesh, double c) {
  Model m = near_fixture::model_of(mesh, 1.0, 0.0);
  for (int64_t e = 1; e <= m.NELEM; ++e)
    for (int k = 0; k < 3; ++k) {
      m.BC_TYPE[size_t(3 * (e - 1) + k)] = 1;
      m.BC_VALUE[size_t(3 * (e - 1) + k)] = 1e-3 * m.centroid(e)[k] + c * (k + 1);
    }
  return m;
}

// The plan taken out; the prescribed values as they were.
std::vector<double> take_out(Model& m) {
  const std::vector<double> given = m.BC_VALUE;
  TAKE_OUT_TRANSLATION(m, PLAN_TRANSLATION(m));
  return given;
}

// The mean prescribed displacement of the elements [lo, hi).
std::array<double, 3> mean_of(const std::vector<double>& given, int64_t lo, int64_t hi) {
  std::array<double, 3> mean{};
  for (int64_t e = lo; e < hi; ++e)
    for (int k = 0; k < 3; ++k) mean[size_t(k)] += given[size_t(3 * e + k)] / double(hi - lo);
  return mean;
}

}  // namespace

// Which translation is taken out: each body's mean prescribed displacement where
// it outweighs the spread about it, also where the values would overflow a plain
// sum of squares; the free field at the centre of cavities under remote load far
// from the origin, one for all of them; nothing where the data have no rigid part
// to speak of or where the surface does not tell bounded from infinite.
TEST(RigidShift, TranslationTakenOutOfTheData) {
  set_material_constants(2.0, 0.25);
  const meshgen::Mesh sphere = meshgen::sphere(1.0, 2);
  const int64_t n = sphere.nelem();
  {
    Model m = strained(sphere, 1.0);
    const std::vector<double> given = take_out(m);
    ASSERT_TRUE(m.TRANSLATION);
    ASSERT_EQ(m.TRANSLATION->D.size(), 1u);
    const std::array<double, 3> mean = mean_of(given, 0, n);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.TRANSLATION->D[0][size_t(k)], mean[size_t(k)], 1e-14);
    EXPECT_EQ(m.REMOTE_ORIGIN, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(m.TRANSLATION->BC_GIVEN, given);
    for (size_t i = 0; i < given.size(); ++i) EXPECT_EQ(m.BC_VALUE[i], given[i] - m.TRANSLATION->D[0][i % 3]);
  }
  {
    // About the origin the strain has no mean; an open plate cannot say.
    Model m = strained(sphere, 0.0);
    take_out(m);
    EXPECT_FALSE(m.TRANSLATION);
    Model p = strained(meshgen::plate(1.0, 1.0, 3, 3), 1.0);
    const std::vector<double> given = take_out(p);
    EXPECT_FALSE(p.TRANSLATION);
    EXPECT_EQ(p.BC_VALUE, given);
  }
  {
    // Two spheres at a site, the strain in global terms: each its own mean. A third
    // sphere strained about its own centre has none, and keeps its data.
    const meshgen::Vec3 site = {1e5, -5e4, 2.5e4};
    meshgen::Mesh three = meshgen::translated(sphere, site);
    meshgen::append(three, meshgen::translated(sphere, {site[0] + 1000, site[1], site[2]}));
    meshgen::append(three, meshgen::translated(sphere, {0, 0, 5000}));
    Model m = strained(three, 0.0);
    for (int64_t e = 2 * n + 1; e <= 3 * n; ++e)
      for (int k = 0; k < 3; ++k) m.BC_VALUE[size_t(3 * (e - 1) + k)] = 1e-3 * (m.centroid(e)[k] - (k == 2 ? 5000 : 0));
    const std::vector<double> given = take_out(m);
    ASSERT_TRUE(m.TRANSLATION);
    ASSERT_EQ(m.TRANSLATION->D.size(), 3u);
    for (int64_t b = 0; b < 2; ++b) {
      const std::array<double, 3> mean = mean_of(given, b * n, (b + 1) * n);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.TRANSLATION->D[size_t(b)][size_t(k)], mean[size_t(k)], 1e-10);
    }
    EXPECT_EQ(m.TRANSLATION->D[2], (std::array<double, 3>{0, 0, 0}));
    for (int64_t e = 1; e <= m.NELEM; ++e)
      for (int k = 0; k < 3; ++k) {
        const size_t i = size_t(3 * (e - 1) + k);
        EXPECT_EQ(m.BC_VALUE[i], given[i] - m.TRANSLATION->d_of(e)[k]);
      }
  }
  for (const double c : {1e153, 1.3e154, 1e300}) {
    // A constant: the sums of squares of the plain values would overflow from 1e154.
    SCOPED_TRACE(c);
    Model m = near_fixture::model_of(sphere, 1.0, 0.0);
    m.BC_TYPE.assign(m.BC_TYPE.size(), 1);
    m.BC_VALUE.assign(m.BC_VALUE.size(), c);
    take_out(m);
    ASSERT_TRUE(m.TRANSLATION);
    EXPECT_EQ(m.TRANSLATION->D[0], (std::array<double, 3>{c, c, c}));
    for (const double v : m.BC_VALUE) EXPECT_EQ(v, 0.0);
  }
  const auto loaded = [](const meshgen::Mesh& mesh, double alpha) {
    Model m = near_fixture::model_of(mesh, alpha, 0);
    m.NLOAD = 1;
    m.REMOTE_STRESS = {3.0};
    m.REMOTE_DIR = {2};
    return m;
  };
  for (const double offset : {0.0, 1e5}) {
    // One cavity and two: the solid extends to infinity, one translation for all.
    SCOPED_TRACE(offset);
    const meshgen::Vec3 site = {offset, -0.5 * offset, 0.3 * offset};
    const meshgen::Mesh one = meshgen::translated(meshgen::cavity(1.0, 2), site);
    for (const meshgen::Mesh& mesh : {one, joined(one, meshgen::translated(one, {0, 10, 0}))}) {
      Model m = loaded(mesh, 1.0);
      const TranslationPlan plan = PLAN_TRANSLATION(m);
      EXPECT_TRUE(plan.remote_loads);
      TAKE_OUT_TRANSLATION(m, plan);
      EXPECT_EQ(bool(m.TRANSLATION), offset != 0.0);
      if (!m.TRANSLATION) continue;
      EXPECT_EQ(plan.region, SolidRegion::infinite);
      ASSERT_EQ(m.TRANSLATION->D.size(), 1u);
      double u[3];
      const double zero[3] = {0, 0, 0};
      FREE_FIELD_DISPLACEMENT(m, m.REMOTE_ORIGIN.data(), zero, 1.0, u);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(m.TRANSLATION->D[0][size_t(k)], u[k]);
        EXPECT_NEAR(m.REMOTE_ORIGIN[size_t(k)], site[size_t(k)] + (k == 1 ? 5.0 * double(mesh.nelem() / one.nelem() - 1) : 0.0), 0.1);
      }
    }
  }
  {
    // Remote loads on a surface that bounds its solid, in the displacement
    // equation: the plan says so. Not with ALPHA = 0, nor on an open surface.
    EXPECT_EQ(PLAN_TRANSLATION(loaded(sphere, 1.0)).region, SolidRegion::bounded);
    EXPECT_TRUE(PLAN_TRANSLATION(loaded(sphere, 1.0)).remote_loads);
    EXPECT_FALSE(PLAN_TRANSLATION(loaded(sphere, 0.0)).remote_loads);
    EXPECT_EQ(PLAN_TRANSLATION(loaded(meshgen::plate(1.0, 1.0, 3, 3), 1.0)).region, SolidRegion::neither);
    Model unloaded = loaded(sphere, 1.0);
    unloaded.REMOTE_STRESS = {0.0};
    EXPECT_FALSE(PLAN_TRANSLATION(unloaded).remote_loads);
  }
}
