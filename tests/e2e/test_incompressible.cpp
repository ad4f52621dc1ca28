// Nearly incompressible materials through the binary: the note on a cavity's
// pressure where the displacement equation stands alone, and the advice it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mesh_fixture.hpp"
#include "meshgen.hpp"
#include "result_files.hpp"
#include "run_binary.hpp"

namespace {

using elastobem::test::lines_of;
using elastobem::test::read_dat;
using elastobem::test::run_elastobem;
using elastobem::test::RunOptions;
using elastobem::test::RunResult;

double mu_of(double E, double nu) { return E / (2 * (1 + nu)); }

// A spherical cavity of radius 1 under a pressure of 1.
RunResult run_cavity(int level, int64_t method, double nu, double beta) {
  const meshgen::Mesh m = meshgen::cavity(1.0, level);
  meshgen::ModelHeader h;
  h.method = method;
  h.nu = nu;
  h.beta = beta;
  RunResult r = run_elastobem(meshgen::model_text(m, h, meshgen::apply_bc(m, meshgen::bc_pressure(1.0))),
                              meshgen::fmm_text(meshgen::default_fmm_params(m.nelem())), RunOptions{2, {}});
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

// The computed radial displacement over the exact one, p R^3 / (4 mu r^2), at each
// collocation point: the least and the largest ratio.
std::pair<double, double> radial_ratio(const RunResult& r, int level, double nu) {
  const meshgen::Mesh m = meshgen::cavity(1.0, level);
  const auto rows = read_dat(r.file("output.dat"));
  EXPECT_EQ(int64_t(rows.size()), m.nelem());
  double lo = 1e300, hi = -1e300;
  for (size_t e = 0; e < rows.size() && e < m.elems.size(); ++e) {
    double c[3] = {0, 0, 0};
    for (int v = 0; v < 3; ++v)
      for (int k = 0; k < 3; ++k) c[k] += m.nodes[m.elems[e][v] - 1][k] / 3;
    const double rad = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    const double ur = (rows[e][0] * c[0] + rows[e][1] * c[1] + rows[e][2] * c[2]) / rad;
    const double ratio = ur / (1.0 / (4 * mu_of(1.0, nu) * rad * rad));
    lo = std::min(lo, ratio);
    hi = std::max(hi, ratio);
  }
  return {lo, hi};
}

const std::string kNote23 = "  Note: with nu 0.48 or more take BETA -0.5 R/mu for loaded cavities of radius R";
const std::string kNote1 = "  Note: with nu 0.48 or more take BETA 0.5 R/mu for loaded cavities of radius R";

// The note comes once in the console and once in the log, right after the summary
// and its empty record, where nu is 0.48 or more and BETA is 0, in every method.
TEST(Incompressible, NoteWhereTheDisplacementEquationStandsAlone) {
  struct Case {
    int64_t method;
    double nu, beta;
    const std::string* note;
  };
  const Case cases[] = {
      {3, 0.49, 0.0, &kNote23}, {2, 0.4999, 0.0, &kNote23}, {1, 0.48, 0.0, &kNote1},
      {1, 0.49999, 0.0, &kNote1}, {3, 0.3, 0.0, nullptr},   {2, 0.479, 0.0, nullptr},
      {3, -0.5, 0.0, nullptr},   {3, 0.49, -1.5, nullptr}, {1, 0.49, 1.5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + ", nu " + std::to_string(c.nu) + ", beta " +
                 std::to_string(c.beta));
    const RunResult r = run_cavity(1, c.method, c.nu, c.beta);
    for (const std::string& text : {r.out, r.file("output.log")}) {
      const auto lines = lines_of(text);
      const auto summary = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("Coupling constant alpha, beta") != std::string::npos;
      });
      ASSERT_NE(summary, lines.end());
      ASSERT_LT(summary + 2, lines.end());
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.find("Note: with nu") != std::string::npos; }),
                c.note ? 1 : 0);
      if (c.note) {
        EXPECT_EQ(summary[2], *c.note);
      } else {
        EXPECT_NE(summary[2].find("Max number of threads"), std::string::npos);
      }
    }
  }
}

// The advice holds a cavity's pressure where the displacement equation alone loses
// it: at nu 0.4999 and 320 elements BETA 0 gives a radial displacement of the wrong
// sign in every method; the note's BETA brings each within 3 % of the exact one.
// Measured, least and largest ratio: -0.056 and -0.055 with BETA 0, 1.024 and 1.026
// with the note's (1.006 and 1.013 at nu 0.3 with BETA 0), in every method.
TEST(Incompressible, TheNotesBetaHoldsACavitysPressure) {
  const double nu = 0.4999, mu = mu_of(1.0, nu);
  for (const int64_t method : {1, 2, 3}) {
    SCOPED_TRACE("method " + std::to_string(method));
    const auto lost = radial_ratio(run_cavity(2, method, nu, 0.0), 2, nu);
    EXPECT_LT(lost.second, 0.5);
    const double beta = method == 1 ? 0.5 / mu : -0.5 / mu;
    const auto held = radial_ratio(run_cavity(2, method, nu, beta), 2, nu);
    EXPECT_GT(held.first, 0.97);
    EXPECT_LT(held.second, 1.03);
  }
}

// An L-shaped body of 708 gmsh elements under a uniform stress, the displacement
// prescribed above z = 0.5, the traction below and both kinds on one face's
// elements: method 1 at its defaults against method 3, one bound for every nu.
// Measured (displacement, traction unknowns): 1.1e-5, 1.5e-4 at nu 0.3 and 1.6e-5,
// 2.2e-4 at 0.499 and 0.49999. A far field whose error grows as 1/(1 - 2 nu) gave
// 2.4e-3, 3.5e-2 at 0.499 and 0.36, 4.3 at 0.49999.
TEST(Incompressible, MixedConditionsAgreeWithTheConventionalMethod) {
  const meshgen::Mesh m = elastobem::test::mesh_fixture("l_bracket_coarse.mesh");
  const double S[3][3] = {{1.0, 0.3, 0.0}, {0.3, -0.5, 0.2}, {0.0, 0.2, 0.7}};
  for (const double nu : {0.3, 0.49999}) {
    SCOPED_TRACE("nu " + std::to_string(nu));
    const double E = 1.0, tr = S[0][0] + S[1][1] + S[2][2];
    const auto bc = meshgen::apply_bc(m, [&](const meshgen::Face& f) {
      meshgen::BC b;
      for (int i = 0; i < 3; ++i) {
        const bool disp = f.centroid[2] > 0.5 || (f.centroid[0] < 1e-9 && i == 0);
        b.type[i] = disp ? 1 : 2;
        b.value[i] = 0.0;
        for (int j = 0; j < 3; ++j)
          b.value[i] += disp ? ((1 + nu) * S[i][j] - (i == j ? nu * tr : 0.0)) / E * f.centroid[j]
                             : S[i][j] * f.normal[j];
      }
      return b;
    });
    meshgen::ModelHeader h;
    h.E = E;
    h.nu = nu;
    const std::string fmm = meshgen::fmm_text(meshgen::default_fmm_params(m.nelem()));
    h.method = 1;
    const RunResult r1 = run_elastobem(meshgen::model_text(m, h, bc), fmm, RunOptions{2, {}});
    h.method = 3;
    const RunResult r3 = run_elastobem(meshgen::model_text(m, h, bc), fmm, RunOptions{2, {}});
    ASSERT_EQ(r1.status, 0);
    ASSERT_EQ(r3.status, 0);
    EXPECT_EQ(r1.out.find("did not converge"), std::string::npos);
    const auto s1 = read_dat(r1.file("output.dat")), s3 = read_dat(r3.file("output.dat"));
    ASSERT_EQ(s1.size(), bc.size());
    ASSERT_EQ(s3.size(), bc.size());
    // The unknowns, each kind over its own norm.
    double du = 0, nu2 = 0, dt = 0, nt2 = 0;
    for (size_t e = 0; e < bc.size(); ++e)
      for (int i = 0; i < 3; ++i) {
        const int c = bc[e].type[i] == 2 ? i : 3 + i;
        const double d = s1[e][c] - s3[e][c], v = s3[e][c];
        (bc[e].type[i] == 2 ? du : dt) += d * d;
        (bc[e].type[i] == 2 ? nu2 : nt2) += v * v;
      }
    EXPECT_LT(std::sqrt(du / nu2), 2.5e-5);
    EXPECT_LT(std::sqrt(dt / nt2), 3e-4);
  }
}

}  // namespace
