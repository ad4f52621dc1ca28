// Method 1 against method 3 through the binary on the graded cube of 3,450 elements
// (top face 40 x 40 squares, the others 5 x 5): large side elements have their
// centroids in the small cells beside the fine face, and no expansion may carry
// them beyond their cells.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "compare_methods.hpp"
#include "meshgen.hpp"

using namespace elastobem::test;

// At the default np and nout with leaves of 10 to 50, the displacement prescribed
// (u = eps x, the traction compared) and the tension of the example (mixed
// conditions, both compared over the computed values). Measured, worst over the
// leaf sizes: 9.4e-5 in t (7.2e-5 to 7.3e-5 with leaves of 20 to 50); below 1e-4
// in u and 1.7e-4 in t.
TEST(GradedCube, Method1AgreesWithMethod3AtEveryLeafSize) {
  const meshgen::Mesh m = meshgen::cube(1.0, 5, 40);
  const std::vector<int64_t> maxls = {10, 20, 30, 40, 50};
  struct Case {
    const char* name;
    meshgen::BcRule rule;
    std::optional<double> u_bound;  // none: u prescribed everywhere
    double t_bound;
  };
  for (const Case& c : {Case{"u = eps x", meshgen::bc_uniform_strain(1e-3), std::nullopt, 1.5e-4},
                        Case{"tension", meshgen::bc_cube_tension(1.0), 1e-4, 2.5e-4}}) {
    const auto d = method1_against_method3(m, meshgen::apply_bc(m, c.rule), meshgen::ModelHeader{},
                                           leaf_sizes(m.nelem(), maxls));
    for (size_t i = 0; i < d.size(); ++i) {
      if (c.u_bound) {
        EXPECT_LT(d[i][0], *c.u_bound) << c.name << ", maxl " << maxls[i];
      }
      EXPECT_LT(d[i][1], c.t_bound) << c.name << ", maxl " << maxls[i];
    }
  }
}

// The error falls with the expansion order (leaves of 20, u = eps x): measured
// 7.0e-4, 1.5e-4, 7.3e-5, 3.5e-5 at np 6, 8, 10, 12 and 9.2e-6 at np 15 (with 26
// plane-wave nodes). It does not fall where an expansion carries an element beyond
// its cell.
TEST(GradedCube, Method1ErrorFallsWithTheOrder) {
  const meshgen::Mesh m = meshgen::cube(1.0, 5, 40);
  std::vector<meshgen::FmmParams> runs;
  for (const int64_t np : {6, 8, 10, 12, 15}) {
    meshgen::FmmParams prm = leaf_sizes(m.nelem(), {20}).front();
    prm.np = np;
    prm.nout = np >= 15 ? 26 : 17;
    runs.push_back(prm);
  }
  const auto d = method1_against_method3(m, meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3)),
                                         meshgen::ModelHeader{}, runs);
  for (size_t i = 0; i < d.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(d[i][1], 0.7 * d[i - 1][1]) << "np " << runs[i].np;
    }
  }
  EXPECT_LT(d.back()[1], 2e-5);
}
