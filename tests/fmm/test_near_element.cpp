// Near-field element integration: the relation to the conventional assembler (BETA
// negated, bit for bit for every pair, self and coincident pairs included), and the
// stop on a bad type.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/element_integration.hpp"
#include "fmm/near_element.hpp"
#include "near_model.hpp"

using namespace elastobem;

namespace {

// 1: a tilted triangle; 2: its neighbour across an edge; 3: triangle 1 reversed
// (the other face of a crack, same centroid); 4: a distant triangle.
Model pair_model() {
  meshgen::Mesh m;
  m.nodes = {{0.1, 0.0, 0.05}, {1.0, 0.2, -0.1}, {0.3, 0.9, 0.3}, {1.1, 1.0, 0.5},
             {3.0, 2.5, 1.0}, {3.8, 2.9, 1.2}, {3.1, 3.4, 0.7}};
  m.elems = {{1, 2, 3}, {2, 4, 3}, {1, 3, 2}, {5, 6, 7}};
  set_material_constants(2.5, 0.25);
  return near_fixture::model_of(m, 1.0, 0.0);
}

void set_types(Model& m, int64_t J, std::array<int64_t, 3> t) {
  for (int k = 0; k < 3; ++k) m.BC_TYPE[3 * (J - 1) + k] = t[k];
}

const double D[3] = {0.7, -1.3, 0.45};

struct Coupling {
  double alpha, beta;
};

}  // namespace

TEST(NearElementCoef, BlocksAreTheMasterBlocksWithBetaNegated) {
  Model model = pair_model();
  const std::array<std::array<int64_t, 3>, 4> types{{{1, 2, 1}, {2, 2, 2}, {1, 1, 1}, {2, 1, 2}}};
  for (const Coupling cp : {Coupling{1.0, 0.0}, Coupling{0.0, 0.4}, Coupling{1.5, -0.3}, Coupling{-0.8, 2.0}})
    for (const auto& t : types)
      for (const auto& [I, J] : std::vector<std::pair<int64_t, int64_t>>{
               {1, 2}, {2, 1}, {1, 4}, {4, 2}, {2, 3}, {1, 1}, {2, 2}, {1, 3}, {3, 1}}) {
        set_types(model, J, t);
        Model master = model;
        master.ALPHA = cp.alpha;
        master.BETA = -cp.beta;
        double unknown_m[9], rhs_m[9];
        ELEMENT_BLOCKS(I, J, unknown_m, rhs_m, master);

        double unknown[9], known[9], known2[9];
        NEAR_ELEMENT_BLOCKS(model, unknown, known, I, J, cp.alpha, cp.beta);
        double product[3] = {0.25, -2.0, 1.0};
        NEAR_ELEMENT_COEF(model, D, product, known2, I, J, cp.alpha, cp.beta);
        for (int k = 0; k < 9; ++k) {
          EXPECT_EQ(unknown[k], unknown_m[k]) << I << J << " k=" << k;
          EXPECT_EQ(known[k], -rhs_m[k]) << I << J << " k=" << k;
          EXPECT_EQ(known2[k], known[k]);
        }
        const double start[3] = {0.25, -2.0, 1.0};
        for (int i = 0; i < 3; ++i)
          EXPECT_EQ(product[i],
                    start[i] + (unknown_m[i] * D[0] + unknown_m[i + 3] * D[1] + unknown_m[i + 6] * D[2]));
      }
}

TEST(NearElementCoef, SelfAndCoincidentPairsKeepTheirInPlaneIntegrals) {
  // On this tilted, unsymmetric triangle the principal values of T and K about the
  // centroid are far from zero, so the free terms alone would be a wrong block.
  Model model = pair_model();
  for (const auto& [I, J] : std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {1, 3}, {3, 1}}) {
    KernelIntegrals A;
    pair_integrals(I, J, model, IntegralParts{}, A);
    double off_diagonal = 0;
    for (int k : {1, 2, 3, 5, 6, 7}) off_diagonal += std::fabs(A.T[k]) + std::fabs(A.K[k]);
    EXPECT_GT(off_diagonal, 1e-3) << I << J;
    // All types 2, ALPHA only: the product gains (1/2 + T) times the density.
    set_types(model, J, {2, 2, 2});
    double product[3] = {0, 0, 0}, known[9];
    NEAR_ELEMENT_COEF(model, D, product, known, I, J, 1.0, 0.0);
    for (int i = 0; i < 3; ++i) {
      double want = 0.5 * D[i];
      for (int j = 0; j < 3; ++j) want += A.T[i + 3 * j] * D[j];
      EXPECT_NEAR(product[i], want, 1e-14) << I << J;
    }
  }
}

TEST(NearElementCoef, NoCouplingGivesZeroAndChecksNothing) {
  Model model = pair_model();
  set_types(model, 2, {0, 7, -1});
  double product[3] = {1, 2, 3}, known[9];
  NEAR_ELEMENT_COEF(model, D, product, known, 1, 2, 0.0, 0.0);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(known[k], 0.0);
  EXPECT_EQ(product[0], 1.0);
  EXPECT_EQ(product[1], 2.0);
  EXPECT_EQ(product[2], 3.0);
}

TEST(NearElementCoefDeathTest, WrongBoundaryConditionStops) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Coupling cp : {Coupling{1, 0}, Coupling{0, 1}, Coupling{nan, 0}, Coupling{0.5, 0.5}})
    for (const auto& [I, J] : std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {2, 1}, {1, 3}})
      for (int bad = 0; bad < 3; ++bad) {
        Model model = pair_model();
        std::array<int64_t, 3> t{1, 2, 1};
        t[bad] = 0;
        set_types(model, J, t);
        double product[3] = {0, 0, 0}, known[9];
        EXPECT_EXIT(NEAR_ELEMENT_COEF(model, D, product, known, I, J, cp.alpha, cp.beta),
                    ::testing::ExitedWithCode(1), "^ Wrong boundary condition, check BC type in input data\\.\n$")
            << I << J << bad;
      }
}
