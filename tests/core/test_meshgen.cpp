// The mesh generator that the tests, benchmarks and examples rely on: closed,
// consistently oriented surfaces, exact reference fields, and model files that
// read back as written.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <utility>

#include "core/read_model.hpp"
#include "elastobem/model.hpp"
#include "elastobem/records.hpp"
#include "meshgen.hpp"

namespace {

using meshgen::Mesh;
using meshgen::Vec3;

struct Integrals {
  Vec3 area_vector{0, 0, 0};  // sum of n A: zero for a closed surface
  double volume = 0;          // (1/3) sum (x . n) A: the enclosed volume, signed by orientation
};

Integrals integrals(const Mesh& m) {
  Integrals s;
  for (int64_t e = 1; e <= m.nelem(); ++e) {
    const auto& t = m.elems[e - 1];
    const Vec3 &p1 = m.nodes[t[0] - 1], &p2 = m.nodes[t[1] - 1], &p3 = m.nodes[t[2] - 1];
    Vec3 u{p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]}, v{p3[0] - p1[0], p3[1] - p1[1], p3[2] - p1[2]};
    Vec3 c{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};  // 2 A n
    for (int k = 0; k < 3; ++k) s.area_vector[k] += 0.5 * c[k];
    s.volume += (p1[0] * c[0] + p1[1] * c[1] + p1[2] * c[2]) / 6.0;
  }
  return s;
}

// Every directed edge appears once and its reverse once: a closed surface
// whose triangles all agree on the orientation.
bool closed_and_oriented(const Mesh& m) {
  std::map<std::pair<int64_t, int64_t>, int> count;
  for (const auto& t : m.elems)
    for (int i = 0; i < 3; ++i) ++count[{t[i], t[(i + 1) % 3]}];
  for (const auto& [edge, n] : count) {
    if (n != 1) return false;
    auto it = count.find({edge.second, edge.first});
    if (it == count.end() || it->second != 1) return false;
  }
  return true;
}

TEST(MeshGen, ClosedSurfacesEncloseTheirVolume) {
  const double pi = std::numbers::pi;
  struct Case {
    const char* name;
    Mesh mesh;
    int64_t nelem, nnode;
    double volume, tol;  // relative
  };
  const Case cases[] = {
      {"cube", meshgen::cube(2.0, 3), 108, 56, 8.0, 1e-14},
      {"sphere", meshgen::sphere(1.5, 3), 1280, 642, 4.0 / 3.0 * pi * 1.5 * 1.5 * 1.5, 2e-2},
      {"cavity", meshgen::cavity(1.0, 2), 320, 162, -4.0 / 3.0 * pi, 5e-2},
      {"hollow sphere", meshgen::hollow_sphere(1.0, 2.0, 3), 2560, 1284, 4.0 / 3.0 * pi * 7.0, 2e-2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.mesh.nelem(), c.nelem);
    EXPECT_EQ(c.mesh.nnode(), c.nnode);
    EXPECT_TRUE(closed_and_oriented(c.mesh));
    Integrals s = integrals(c.mesh);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.area_vector[k], 0.0, 1e-12);
    EXPECT_NEAR(s.volume, c.volume, c.tol * std::fabs(c.volume));
  }
  // Sphere nodes lie on the sphere.
  for (const auto& p : meshgen::sphere(2.0, 2).nodes)
    EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 2.0, 1e-14);
}

// A graded cube: the top face finer than the others, its edges non-conforming.
// Still a closed surface: the areas add up to zero and the volume is the box's; the
// top face's squares are its own size, and a uniform cube is the same with or
// without the top given.
TEST(MeshGen, GradedCubeHasAFinerTopFace) {
  const Mesh m = meshgen::cube(2.0, 3, 12);
  EXPECT_EQ(m.nelem(), 2 * (5 * 9 + 144));
  const Integrals s = integrals(m);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.area_vector[k], 0.0, 1e-12);
  EXPECT_NEAR(s.volume, 8.0, 1e-12);
  int64_t top = 0;
  for (int64_t e = 1; e <= m.nelem(); ++e) {
    const auto& t = m.elems[e - 1];
    const Vec3 &p1 = m.nodes[t[0] - 1], &p2 = m.nodes[t[1] - 1], &p3 = m.nodes[t[2] - 1];
    const double area = 0.5 * std::fabs((p2[0] - p1[0]) * (p3[1] - p1[1]) - (p2[1] - p1[1]) * (p3[0] - p1[0]));
    if (meshgen::centroid(m, e)[2] == 2.0) {
      ++top;
      EXPECT_EQ(meshgen::unit_normal(m, e)[2], 1.0);
      EXPECT_NEAR(area, 0.5 * (2.0 / 12) * (2.0 / 12), 1e-15);
    }
  }
  EXPECT_EQ(top, 288);
  const Mesh u = meshgen::cube(1.0, 4), v = meshgen::cube(1.0, 4, 4);
  EXPECT_EQ(u.nodes, v.nodes);
  EXPECT_EQ(u.elems, v.elems);
}

TEST(MeshGen, PlateAndOperations) {
  Mesh p = meshgen::plate(2.0, 1.0, 4, 2);
  EXPECT_EQ(p.nelem(), 16);
  EXPECT_EQ(p.nnode(), 15);
  EXPECT_NEAR(integrals(p).area_vector[2], 2.0, 1e-14);
  for (int64_t e = 1; e <= p.nelem(); ++e) EXPECT_EQ(meshgen::unit_normal(p, e)[2], 1.0);

  Mesh c = meshgen::cube(1.0, 2);
  meshgen::translate(c, {2e4, -1, 3});
  EXPECT_NEAR(integrals(c).volume, 1.0, 1e-9);
  meshgen::flip(c);
  EXPECT_NEAR(integrals(c).volume, -1.0, 1e-9);
}

TEST(MeshGen, LameSolutionSatisfiesItsBoundaryConditions) {
  const double a = 1.0, b = 2.0, p = 3.0, E = 5.0, nu = 0.3;
  const double mu = E / (2 * (1 + nu)), lambda = E * nu / ((1 + nu) * (1 - 2 * nu));
  EXPECT_NEAR(meshgen::lame_radial_stress(a, a, b, p), -p, 1e-14);
  EXPECT_NEAR(meshgen::lame_radial_stress(b, a, b, p), 0.0, 1e-14);
  // Hooke's law from the displacement, by central differences.
  for (double r : {1.0, 1.3, 1.7, 2.0}) {
    const double h = 1e-5;
    auto u = [&](double s) { return meshgen::lame_radial_displacement(s, a, b, p, E, nu); };
    double du = (u(r + h) - u(r - h)) / (2 * h);
    EXPECT_NEAR((lambda + 2 * mu) * du + 2 * lambda * u(r) / r, meshgen::lame_radial_stress(r, a, b, p), 1e-8);
    EXPECT_NEAR(lambda * du + 2 * (lambda + mu) * u(r) / r, meshgen::lame_hoop_stress(r, a, b, p), 1e-8);
  }
  // The preset: traction -p n inside, the exact displacement outside.
  Mesh m = meshgen::hollow_sphere(a, b, 1);
  auto bc = meshgen::apply_bc(m, meshgen::bc_lame(a, b, p, E, nu));
  for (int64_t e = 1; e <= m.nelem(); ++e) {
    Vec3 x = meshgen::centroid(m, e), n = meshgen::unit_normal(m, e);
    double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    const auto& c = bc[e - 1];
    for (int k = 0; k < 3; ++k) {
      if (r < 1.5) {
        EXPECT_EQ(c.type[k], 2);
        EXPECT_NEAR(c.value[k], -p * n[k], 1e-15);
        EXPECT_LT(x[0] * n[0] + x[1] * n[1] + x[2] * n[2], 0.0);  // into the cavity
      } else {
        EXPECT_EQ(c.type[k], 1);
        EXPECT_NEAR(c.value[k], meshgen::lame_radial_displacement(r, a, b, p, E, nu) * x[k] / r, 1e-15);
      }
    }
  }
}

TEST(MeshGen, CubeTensionConditionsByFace) {
  Mesh m = meshgen::cube(1.0, 1);
  auto bc = meshgen::apply_bc(m, meshgen::bc_cube_tension(7.0));
  for (int64_t e = 1; e <= m.nelem(); ++e) {
    Vec3 x = meshgen::centroid(m, e);
    const auto& c = bc[e - 1];
    for (int k = 0; k < 3; ++k) {
      bool fixed = std::fabs(x[k]) < 1e-12;  // on the symmetry plane x_k = 0
      EXPECT_EQ(c.type[k], fixed ? 1 : 2);
      EXPECT_EQ(c.value[k], (k == 2 && std::fabs(x[2] - 1.0) < 1e-12) ? 7.0 : 0.0);
    }
  }
}

TEST(MeshGen, ModelFileReadsBackAsWritten) {
  Mesh m = meshgen::sphere(1.0, 1);
  auto bc = meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3));
  meshgen::translate(m, {2e4, 0.1, -1.0 / 3.0});
  meshgen::ModelHeader s;
  s.title = "round trip";
  s.method = 2;
  s.nfield = 3;
  s.E = 2.1e5;
  s.nu = 0.28;
  s.alpha = 1.0;
  s.beta = 0.1;
  s.loads = {{5.0, 3}, {-1e-7, 2}};

  auto in = elastobem::ListReader::from_text(meshgen::model_text(m, s, bc), "input.dat");
  elastobem::Model model;
  double E = 0, nu = 0;
  elastobem::READ_HEADER(in, model, E, nu);
  elastobem::ALLOCATE_MODEL(model);
  elastobem::READ_MODEL(in, model);
  EXPECT_EQ(model.TITLE, "round trip" + std::string(70, ' '));
  EXPECT_EQ(model.METHOD, 2);
  EXPECT_EQ(model.NFIELD, 3);
  EXPECT_EQ(E, 2.1e5);
  EXPECT_EQ(nu, 0.28);
  EXPECT_EQ(model.BETA, 0.1);
  EXPECT_EQ(model.REMOTE_STRESS, (std::vector<double>{5.0, -1e-7}));
  EXPECT_EQ(model.REMOTE_DIR, (std::vector<int64_t>{3, 2}));
  for (int64_t k = 1; k <= m.nnode(); ++k)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(model.node(k)[c], m.nodes[k - 1][c]);
  for (int64_t e = 1; e <= m.nelem(); ++e) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(model.node_of(e, c), m.elems[e - 1][c]);
      EXPECT_EQ(model.bc_type(e, c), 1);
      EXPECT_EQ(model.bc_value(e, c), bc[e - 1].value[c]);
    }
  }

  auto fmm = elastobem::ListReader::from_text(
      meshgen::fmm_text(meshgen::default_fmm_params(50000, int64_t{16} << 30)), "input.fmm");
  int64_t maxl = 0, maxlev = 0, np = 0, nout = 0, unused = -1, ncellmx = 0, nleafmx = 0, mgmres = 0, ncoef = 0;
  double tol = 0;
  fmm.read(maxl, maxlev, np, nout, tol);
  fmm.read(unused, ncellmx, nleafmx, mgmres, ncoef);
  EXPECT_EQ(nout, 17);
  EXPECT_EQ(tol, 1e-6);
  EXPECT_EQ(ncellmx, 12500);
  EXPECT_EQ(maxl, 50);
  EXPECT_EQ(ncoef, 4);  // 50,000 elements at 354 x 50 bytes (2,212 words) of store each, twice, and a unit more
  // Leaves narrow as the model outgrows the memory, down to 10.
  // Symmetric blocks (all displacements prescribed, BETA 0) take 6 words of 9: wider.
  struct Case {
    int64_t nelem, memory;
    double symmetric;
    int64_t maxl;
  };
  for (const Case& c : {Case{1310720, 23000000000, 0.0, 20}, Case{1310720, 23000000000, 1.0, 35},
                        Case{1310720, 24000000000, 1.0, 40},
                        Case{1310720, int64_t{64} << 30, 0.0, 50}, Case{327680, 23000000000, 0.0, 50},
                        Case{20000000, 23000000000, 0.0, 10}}) {
    EXPECT_EQ(meshgen::default_fmm_params(c.nelem, c.memory, c.symmetric).maxl, c.maxl) << c.nelem << " " << c.memory;
    if (c.maxl > 10) {
      EXPECT_LE(c.nelem * meshgen::fmm_bytes_per_element(c.maxl, c.symmetric), 0.8 * static_cast<double>(c.memory));
    }
  }
}

}  // namespace

namespace {

TEST(MeshGen, BundledExampleIsAClosedCube) {
  elastobem::ListReader in(std::string(ELASTOBEM_SOURCE_DIR) + "/examples/cube/input.dat", "input.dat");
  elastobem::Model model;
  double E = 0, nu = 0;
  elastobem::READ_HEADER(in, model, E, nu);
  elastobem::ALLOCATE_MODEL(model);
  elastobem::READ_MODEL(in, model);
  EXPECT_EQ(model.METHOD, 3);
  Mesh m;
  for (int64_t k = 1; k <= model.NNODE; ++k) m.nodes.push_back({model.node(k)[0], model.node(k)[1], model.node(k)[2]});
  for (int64_t e = 1; e <= model.NELEM; ++e) m.elems.push_back({model.node_of(e, 0), model.node_of(e, 1), model.node_of(e, 2)});
  EXPECT_TRUE(closed_and_oriented(m));
  EXPECT_NEAR(integrals(m).volume, 1.0, 1e-14);
}

}  // namespace
