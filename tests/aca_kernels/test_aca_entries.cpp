// Matrix entries and dense blocks against the element integration and its
// reference integrals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "aca_kernels/aca_entries.hpp"
#include "core/element_integration.hpp"
#include "patch_mesh.hpp"

namespace elastobem {
namespace {

// Element 1: collocation point (0.25, 0.25, 1), normal +z; element 2: the
// reference triangle (0,0,0), (1,0,0), (0,1,0) with normal +z.
Model reference_pair(int64_t type, double alpha, double beta) {
  Model m;
  m.NELEM = 2;
  m.NNODE = 6;
  m.NODE_COORD = {0, 0, 1, 0.75, 0, 1, 0, 0.75, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  m.ELEM_NODES = {1, 2, 3, 4, 5, 6};
  m.ELEM_CENTROID = {0.25, 0.25, 1, 1.0 / 3, 1.0 / 3, 0};
  m.ELEM_NORMAL = {0, 0, 1, 0, 0, 1};
  // Both elements get the same boundary-condition type in all three components, so each case picks
  // its kernel through `type`, `alpha` and `beta` alone.
  m.BC_TYPE.assign(6, type);
  m.BC_VALUE.assign(6, 0.0);
  m.ALPHA = alpha;
  m.BETA = beta;
  return m;
}

// The reference integrals (nu = 0.25, mu = 1); NaN where no value is given.
// The triangle and the point are symmetric under x <-> y.
double ref(char kernel, int a, int b) {
  const double nan = std::nan("");
  // The lambda exchanges component indices 1 and 2 and leaves 3, which is how the x <-> y symmetry
  // maps one reference value onto another.
  auto swap12 = [](int i) { return i == 1 ? 2 : i == 2 ? 1 : 3; };
  // K entries come from T with the indices exchanged and the sign flipped, so K has T's missing
  // values transposed.
  if (kernel == 'K') return -ref('T', b, a);  // m = n
  if (kernel == 'U') {
    // U is symmetric, so its pair is ordered first; (2, 3) then maps to (1, 3) by the symmetry,
    // e.g. ref('U', 3, 2) gives U13.
    if (a > b) std::swap(a, b);
    if (a == 2 && b == 3) a = 1;
    const double U11 = 2.571969e-02, U33 = 3.641674e-02, U12 = -1.837568e-04,
                 U13 = -8.293638e-04;
    if (a == b) return a == 3 ? U33 : U11;
    return b == 2 ? U12 : U13;
  }
  // Pairs holding a 2 are mapped onto pairs holding a 1: (2, 2) -> (1, 1), (2, 3) -> (1, 3), (3,
  // 2) -> (3, 1); (1, 2) and (2, 1) stay and end as NaN for T and H.
  if (a == 2 && b != 1) return ref(kernel, swap12(a), swap12(b));
  if (b == 2 && a != 1) return ref(kernel, swap12(a), swap12(b));
  if (kernel == 'T') {
    if (a == 1 && b == 1) return 1.441030e-02;
    if (a == 3 && b == 3) return 7.301429e-02;
    if (a == 1 && b == 3) return -3.323269e-03;
    if (a == 3 && b == 1) return -4.981997e-03;
    return nan;
  }
  // Any kernel other than U, K or T is read as H, whose 1-3 coupling is symmetric.
  if (a == 1 && b == 1) return 2.888874e-02;
  if (a == 3 && b == 3) return -2.726588e-01;
  if ((a == 1 && b == 3) || (a == 3 && b == 1)) return 2.661386e-02;
  return nan;
}

TEST(AcaEntries, ReferenceIntegralsInBothModesAndTypes) {
  set_material_constants(2.5, 0.25);
  struct Case { const char* mode; int64_t type; double alpha, beta; double sign; char kernel; };
  // Each case pairs a mode and BC type with the kernel its entry should equal and the sign it
  // carries.
  const Case cases[] = {
      {"MAT", 1, 1, 0, -1, 'U'}, {"MAT", 2, 1, 0, +1, 'T'},
      {"RHS", 1, 1, 0, -1, 'T'}, {"RHS", 2, 1, 0, +1, 'U'},
      {"MAT", 2, 0, 1, +1, 'H'}, {"MAT", 1, 0, 1, -1, 'K'},
      {"RHS", 1, 0, 1, -1, 'H'}, {"RHS", 2, 0, 1, +1, 'K'},
  };
  int checked = 0;
  for (const Case& t : cases) {
    const Model m = reference_pair(t.type, t.alpha, t.beta);
    const int64_t I = 1, J = 2;
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) {
        const double want = ref(t.kernel, a, b);
        if (std::isnan(want)) continue;
        double got = 0;
        // One row element and one column element, both 1-based, give one entry.
        ACA_ENTRIES(a, b, t.mode, &I, &J, 1, 1, &got, m);
        // The reference values carry seven significant digits, so the tolerance is relative at
        // 1e-6.
        EXPECT_NEAR(got, t.sign * want, 1e-6 * std::fabs(want))
            << t.mode << " type " << t.type << " " << t.kernel << a << b;
        ++checked;
      }
  }
  // Both U cases check all nine pairs; the six T, H and K cases skip two NaN pairs each: 18 + 42 =
  // 60.
  EXPECT_EQ(checked, 2 * 9 + 6 * 7);
}

// A patch with a crack face (element 1 repeated with reversed nodes), mixed
// boundary-condition types including (1, 2, 1), both coupling constants.
Model patch_with_crack() {
  Model m = testing_patch::patches(3, 2, false, 0.8, 0.35);
  // The added element reuses element 1's nodes in the order 1, 3, 2, which reverses its
  // orientation.
  m.ELEM_NODES.insert(m.ELEM_NODES.end(), {m.ELEM_NODES[0], m.ELEM_NODES[2], m.ELEM_NODES[1]});
  ++m.NELEM;
  testing_patch::finish(m);
  return m;
}

TEST(AcaEntries, BitwiseEqualToElementCoefAndDenseBlock) {
  set_material_constants(1.0, 0.3);
  const Model m = patch_with_crack();
  const int64_t n = m.NELEM;
  EXPECT_EQ(m.bc_type(2, 0), 1);
  EXPECT_EQ(m.bc_type(2, 1), 2);
  EXPECT_EQ(m.bc_type(2, 2), 1);
  std::vector<int64_t> all(n);
  for (int64_t e = 0; e < n; ++e) all[e] = e + 1;

  // BLOCK starts at -1 so any entry left unwritten fails the comparison; ROW_RHS starts at zero
  // because it is accumulated.
  std::vector<double> BLOCK(9 * n * n, -1.0), ROW_RHS(3 * n, 0.0);
  std::vector<double> COL_VALUES(m.BC_VALUE);
  ACA_DENSE_BLOCK(all.data(), all.data(), n, n, BLOCK.data(), COL_VALUES.data(),
                  ROW_RHS.data(), m);

  std::vector<double> rhs_sum(3 * n, 0.0);
  for (int64_t I = 1; I <= n; ++I)
    for (int64_t J = 1; J <= n; ++J) {
      double UB[9], RP[3], UB2[9], RB[9];
      ELEMENT_COEF(I, J, UB, RP, m);
      ACA_ELEMENT_COEF(I, J, UB2, RB, m);
      // The element coefficients must match bit for bit, not just within a tolerance.
      ASSERT_EQ(std::memcmp(UB, UB2, sizeof UB), 0) << I << " " << J;
      for (int a = 0; a < 3; ++a) {
        double rg = 0, scale = 0;
        for (int b = 0; b < 3; ++b) {
          // RP must equal RB times element J's prescribed values, within a bound scaled by the
          // absolute row sum of RB.
          rg += RB[a + 3 * b] * m.bc_value(J, b);
          scale += std::fabs(RB[a + 3 * b]);
          // BLOCK is 3n x 3n column-major: entry (a, b) of pair (I, J) sits at row 3(I-1)+a,
          // column 3(J-1)+b.
          ASSERT_EQ(BLOCK[(3 * (I - 1) + a) + (3 * (J - 1) + b) * 3 * n], UB[a + 3 * b]);
        }
        EXPECT_NEAR(RP[a], rg, 1e-14 * scale) << I << " " << J;
        rhs_sum[3 * (I - 1) + a] += RP[a];
      }
    }
  // The dense call's right-hand side is the sum over all column elements of RP.
  for (int64_t q = 0; q < 3 * n; ++q)
    EXPECT_NEAR(ROW_RHS[q], rhs_sum[q], 1e-12 * (1 + std::fabs(rhs_sum[q])));

  // Rows and columns of entries, both modes, every component pair.
  std::vector<double> row(n), col(n);
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b)
      for (int64_t I = 1; I <= n; I += 5) {
        ACA_ENTRIES(a, b, "MAT", &I, all.data(), 1, n, row.data(), m);
        ACA_ENTRIES(a, b, "MAT", all.data(), &I, n, 1, col.data(), m);
        for (int64_t J = 1; J <= n; ++J) {
          ASSERT_EQ(row[J - 1], BLOCK[(3 * (I - 1) + a - 1) + (3 * (J - 1) + b - 1) * 3 * n]);
          ASSERT_EQ(col[J - 1], BLOCK[(3 * (J - 1) + a - 1) + (3 * (I - 1) + b - 1) * 3 * n]);
        }
        ACA_ENTRIES(a, b, "RHS", &I, all.data(), 1, n, row.data(), m);
        for (int64_t J = 1; J <= n; ++J) {
          double UB[9], RB[9];
          ACA_ELEMENT_COEF(I, J, UB, RB, m);
          // In RHS mode the entries are RB's (a, b) components, not the block's.
          ASSERT_EQ(row[J - 1], RB[(a - 1) + 3 * (b - 1)]);
        }
      }

  // The right-hand side is accumulated, the block assigned.
  std::vector<double> BLOCK2(BLOCK.size(), 5.0), twice(ROW_RHS);
  // Calling again on the same buffers must overwrite BLOCK2's 5.0 fill and add a second copy of
  // the right-hand side to ROW_RHS.
  ACA_DENSE_BLOCK(all.data(), all.data(), n, n, BLOCK2.data(), COL_VALUES.data(),
                  twice.data(), m);
  EXPECT_EQ(BLOCK2, BLOCK);
  for (int64_t q = 0; q < 3 * n; ++q)
    EXPECT_NEAR(twice[q], 2 * ROW_RHS[q], 1e-14 * (1 + std::fabs(ROW_RHS[q])));
}

TEST(AcaEntries, UnknownModeGivesZerosAndNoColumnsWritesNothing) {
  set_material_constants(1.0, 0.3);
  const Model m = testing_patch::patches(2, 2, false);
  const int64_t rows[2] = {1, 2}, cols[3] = {3, 4, 5};
  // Modes are matched exactly and by case: each of these zeroes the whole 2 x 3 output.
  for (const char* mode : {"mat", "RH", "XYZ"}) {
    std::vector<double> e(6, 7.0);
    ACA_ENTRIES(1, 1, mode, rows, cols, 2, 3, e.data(), m);
    EXPECT_EQ(e, std::vector<double>(6, 0.0)) << mode;
  }
  std::vector<double> e(6, 7.0);
  // With zero columns the buffer keeps its 7.0 fill.
  ACA_ENTRIES(1, 1, "MAT", rows, cols, 2, 0, e.data(), m);
  EXPECT_EQ(e, std::vector<double>(6, 7.0));
}

TEST(AcaEntriesDeathTest, WrongBoundaryConditionTypeStops) {
  set_material_constants(1.0, 0.3);
  Model m = testing_patch::patches(2, 2, false);
  m.BC_TYPE[3 * 2 + 1] = 3;  // element 3, component y
  // J = 3 is the element with the bad type, so computing this entry ends the process with status 1
  // and exactly this message.
  const int64_t I = 1, J = 3;
  double e = 0;
  EXPECT_EXIT(ACA_ENTRIES(1, 1, "MAT", &I, &J, 1, 1, &e, m), ::testing::ExitedWithCode(1),
              "^ Wrong boundary condition, check BC type\n$");
}

}  // namespace
}  // namespace elastobem
