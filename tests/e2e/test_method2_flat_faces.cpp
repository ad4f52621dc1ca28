// Method 2 against method 3 through the binary on an L-shaped body meshed by a
// real generator (fixtures): flat faces meeting at convex and re-entrant
// edges, mixed conditions in any units of stress and length and in any
// orientation, and the displacement prescribed everywhere.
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

// A full symmetric strain: u = eps x, t = sigma n.
constexpr double kEps[3][3] = {{1.0e-3, 0.3e-3, 0.2e-3}, {0.3e-3, -0.5e-3, 0.4e-3}, {0.2e-3, 0.4e-3, 0.7e-3}};
constexpr double kNu = 0.3;

Rows solve(const meshgen::Mesh& m, const std::vector<meshgen::BC>& bc, double E, int64_t method, int64_t maxl) {
  meshgen::ModelHeader header;
  header.method = method;
  header.E = E;
  header.nu = kNu;
  meshgen::FmmParams prm = meshgen::default_fmm_params(m.nelem());
  prm.maxl = maxl;
  prm.tol = 1e-8;
  const RunResult r = run_elastobem(meshgen::model_text(m, header, bc), meshgen::fmm_text(prm), RunOptions{4, {}});
  EXPECT_EQ(r.status, 0) << r.err;
  Rows rows = read_dat(r.file("output.dat"));
  EXPECT_EQ(int64_t(rows.size()), m.nelem());
  return rows;
}

// The displacement (1) or the traction (2) of the strain field, component k,
// at a point x with unit normal n.
double field(int type, int k, const meshgen::Vec3& x, const meshgen::Vec3& n, double E) {
  const double mu = E / (2 * (1 + kNu)), lambda = E * kNu / ((1 + kNu) * (1 - 2 * kNu));
  const double tr = kEps[0][0] + kEps[1][1] + kEps[2][2];
  double v = 0;
  for (int j = 0; j < 3; ++j)
    v += type == 1 ? kEps[k][j] * x[size_t(j)] : (2 * mu * kEps[k][j] + (k == j ? lambda * tr : 0.0)) * n[size_t(j)];
  return v;
}

// Rotation about the axis (1, 2, 3) by 0.9 radians.
meshgen::Vec3 rotate(const meshgen::Vec3& x, bool forward) {
  const double a[3] = {1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0)};
  const double c = std::cos(0.9), s = forward ? std::sin(0.9) : -std::sin(0.9);
  const double d = a[0] * x[0] + a[1] * x[1] + a[2] * x[2];
  const meshgen::Vec3 cross{a[1] * x[2] - a[2] * x[1], a[2] * x[0] - a[0] * x[2], a[0] * x[1] - a[1] * x[0]};
  meshgen::Vec3 y;
  for (int k = 0; k < 3; ++k) y[size_t(k)] = c * x[size_t(k)] + s * cross[size_t(k)] + (1 - c) * d * a[k];
  return y;
}

}  // namespace

// The bracket held on its arm's end third (every component), its upper 40 %
// with the normal component held and the others loaded, the rest loaded: a
// traction column and a displacement column of the same kernel block differ
// by E times a length. At E = 2.1e5 (N and mm), 2.1e11 (SI units), with the
// lengths in thousandths or thousands, and turned, methods 2 and 3 agree as
// they do at E = 1. Measured over the computed values 4.6e-6 to 7.6e-6 (u) and
// 1.1e-5 to 1.5e-5 (t): the traction columns are weighted during the
// approximation, so that both kinds of column count alike in any units.
TEST(Method2FlatFaces, MixedConditionsInAnyUnitsAndOrientation) {
  const meshgen::Mesh body = mesh_fixture("l_bracket_coarse.mesh");
  ASSERT_EQ(body.nelem(), 708);
  struct Case {
    double E, scale;
    bool turned;
  };
  for (const Case& c : {Case{1.0, 1.0, false}, Case{2.1e5, 1.0, false}, Case{2.1e11, 1.0, false},
                        Case{2.1e5, 1e-3, false}, Case{2.1e5, 1e3, false}, Case{2.1e11, 1.0, true}}) {
    SCOPED_TRACE(testing::Message() << "E " << c.E << ", lengths times " << c.scale << (c.turned ? ", turned" : ""));
    meshgen::Mesh m = body;
    for (auto& p : m.nodes) {
      for (double& x : p) x *= c.scale;
      if (c.turned) p = rotate(p, true);
    }
    const auto bc = meshgen::apply_bc(m, [&](const meshgen::Face& f) {
      // Where a face lies and which way it faces, in the body's own frame.
      meshgen::Vec3 x = c.turned ? rotate(f.centroid, false) : f.centroid, n = c.turned ? rotate(f.normal, false) : f.normal;
      for (double& v : x) v /= c.scale;
      meshgen::BC b;
      for (int k = 0; k < 3; ++k) {
        b.type[size_t(k)] = x[0] < 0.9 ? 1 : x[2] > 1.8 ? (std::abs(n[size_t(k)]) > 0.5 ? 1 : 2) : 2;
        b.value[size_t(k)] = field(int(b.type[size_t(k)]), k, f.centroid, f.normal, c.E);
      }
      return b;
    });
    const Rows m3 = solve(m, bc, c.E, 3, 20), m2 = solve(m, bc, c.E, 2, 20);
    const auto d = computed_differences(m2, m3, bc);
    EXPECT_LT(d[0], 2e-5);
    EXPECT_LT(d[1], 3e-5);
    std::printf("[ measured ] E %g, scale %g%s: u %.2e, t %.2e\n", c.E, c.scale, c.turned ? ", turned" : "", d[0], d[1]);
  }
}

// The finer bracket with its displacement prescribed everywhere: the blocks of
// clusters that straddle an edge hold a coplanar part where the kernel
// vanishes, reached only through the rows of the cluster's other face.
// Measured 1.3e-5 (leaves of 50) and 1.6e-5 (20); where the cross
// approximation stopped before it reached those rows, 8.2e-5 and 3.3e-5.
TEST(Method2FlatFaces, DisplacementPrescribedOnABodyWithEdges) {
  const meshgen::Mesh m = mesh_fixture("l_bracket.mesh");
  ASSERT_EQ(m.nelem(), 1380);
  const auto bc = meshgen::apply_bc(m, [](const meshgen::Face& f) {
    meshgen::BC b;
    for (int k = 0; k < 3; ++k) {
      b.type[size_t(k)] = 1;
      b.value[size_t(k)] = field(1, k, f.centroid, f.normal, 1.0);
    }
    return b;
  });
  const Rows m3 = solve(m, bc, 1.0, 3, 50);
  for (int64_t maxl : {50, 20}) {
    const auto d = column_differences(solve(m, bc, 1.0, 2, maxl), m3);
    EXPECT_LT(d[1], 2.5e-5) << "leaves of " << maxl;
    std::printf("[ measured ] leaves of %lld: t %.2e\n", (long long)maxl, d[1]);
  }
}
