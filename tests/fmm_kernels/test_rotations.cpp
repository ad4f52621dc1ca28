/*
 * Checks the six direction rotation blocks that ROTATE_SETUP writes into one table. Each block is
 * picked with rotmat_block and read entry by entry with rotmat_index. The tests hold each block
 * against the closed-form harmonics R and S at a vector and at its image under the direction's
 * turn. ROTATE_MPOLE and UNROTATE_LOCAL apply the blocks to whole four-component expansions, and
 * HALF_TURN links opposite directions. The tests also pin ROTATE_SHIFT's permutations and the
 * blocks' known values, and check that rotate, M2L in the turned frame, unrotate reproduces the
 * direct M2L.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "closed_form_harmonics.hpp"
#include "fmm_kernels/rotations.hpp"
#include "fmm_kernels/translations.hpp"

using namespace elastobem;
using closed_form::cplx;

namespace {

// Order for the entry-by-entry identity test; every order n from 0 to kP is checked for each
// block.
constexpr int64_t kP = 12;

std::vector<cplx> rotmat(int64_t p) {
  // The NaN fill makes any entry a test reads but ROTATE_SETUP never wrote fail its comparison,
  // since NaN never compares near.
  std::vector<cplx> m(static_cast<std::size_t>(6 * rotmat_block_size(p)), cplx(NAN, NAN));
  ROTATE_SETUP(p, m.data());
  return m;
}

// Reads block d and then entry (m1, m2) of order n; the tests call it with -n <= m1, m2 <= n only.
cplx entry(const std::vector<cplx>& M, int64_t p, int64_t d, int64_t m1, int64_t m2, int64_t n) {
  return rotmat_block(M.data(), p, d)[rotmat_index(p, m1, m2, n)];
}

// T_d from the direction table, written out independently of ROTATE_SHIFT.
std::array<double, 3> turn(int64_t d, const double v[3]) {
  const double x = v[0], y = v[1], z = v[2];
  // Each case is a signed permutation of the axes. For example, d = 3 sends (1, 2, 3) to (1, -3,
  // 2), the same as ROTATE_SHIFT in RotateShiftPermutesExactly. The default serves d = 1 as the
  // identity.
  switch (d) {
    case 2: return {x, -y, -z};
    case 3: return {x, -z, y};
    case 4: return {x, z, -y};
    case 5: return {-z, y, x};
    case 6: return {z, y, -x};
    default: return {x, y, z};
  }
}

std::vector<std::array<double, 3>> sample_vectors() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  // The fixed vectors include one on the x axis and one on the negative z axis, where the
  // harmonics' azimuth degenerates; the four random ones come from a fixed seed, so runs repeat.
  std::vector<std::array<double, 3>> vs = {{0.3, -0.7, 1.1}, {1.0, 0.0, 0.0}, {0.0, 0.0, -2.0}};
  for (int i = 0; i < 4; ++i) vs.push_back({u(rng), u(rng), u(rng)});
  return vs;
}

}  // namespace

// Both defining identities, entry by entry, for every block and order. The
// matrices are not unitary, so the bound follows the size of the products
// summed, with the harmonics replaced by their bounds
// |R_nm| <= sqrt2 r^n / sqrt((n+m)!(n-m)!), |S_nm| <= sqrt2 sqrt((n+m)!(n-m)!) / r^(n+1).
TEST(Rotations, BlocksCarryHarmonicsIntoTheTurnedFrame) {
  const auto M = rotmat(kP);
  for (int64_t d = 1; d <= 6; ++d) {
    for (const auto& v : sample_vectors()) {
      const auto tv = turn(d, v.data());
      for (int64_t n = 0; n <= kP; ++n) {
        for (int64_t m = 0; m <= n; ++m) {
          const double r = std::hypot(v[0], v[1], v[2]);
          cplx reg = 0.0, irr = 0.0;
          double reg_scale = 0.0, irr_scale = 0.0;
          // The regular identity sums down column m of the block (entry mp, m), the irregular one
          // along row m (entry m, mp), both over every mp from -n to n.
          for (int64_t mp = -n; mp <= n; ++mp) {
            const cplx a = entry(M, kP, d, mp, m, n);
            const cplx b = entry(M, kP, d, m, mp, n);
            reg += a * closed_form::R(n, mp, v.data());
            irr += b * std::conj(closed_form::S(n, mp, tv.data()));
            // f is sqrt((n+|mp|)!(n-|mp|)!) from the harmonic bounds. Each product's bound is
            // summed into the scale, so the tolerance follows the terms added and not the result,
            // which may cancel.
            const double f = std::sqrt(closed_form::fact(n + std::abs(mp)) * closed_form::fact(n - std::abs(mp)));
            reg_scale += std::abs(a) * std::pow(r, n) / f;
            irr_scale += std::abs(b) * f / std::pow(r, n + 1);
          }
          EXPECT_LE(std::abs(reg - closed_form::R(n, m, tv.data())), 1e-13 * reg_scale)
              << "d=" << d << " n=" << n << " m=" << m;
          EXPECT_LE(std::abs(irr - std::conj(closed_form::S(n, m, v.data()))), 1e-13 * irr_scale)
              << "d=" << d << " n=" << n << " m=" << m;
        }
      }
    }
  }
}

// The same identities through the routines that apply the blocks to whole
// expansions; UNROTATE_LOCAL adds to what L holds.
TEST(Rotations, RotateMpoleAndUnrotateLocalApplyTheBlocks) {
  const int64_t p = 8;
  const auto M = rotmat(p);
  const double v[3] = {0.4, -0.9, 0.65};
  for (int64_t d = 1; d <= 6; ++d) {
    const auto tv = turn(d, v);
    const auto* D = rotmat_block(M.data(), p, d);

    // expansion_of puts the same harmonic in all four components, which the per-component check
    // below relies on.
    const auto E = closed_form::expansion_of(p, [&](int64_t n, int64_t m) { return closed_form::R(n, m, v); });
    // NaN fill: every term of F must be written by ROTATE_MPOLE for the comparisons to pass.
    std::vector<cplx> F(E.size(), cplx(NAN, NAN));
    ROTATE_MPOLE(E.data(), F.data(), p, D);

    const auto G = closed_form::expansion_of(
        p, [&](int64_t n, int64_t m) { return std::conj(closed_form::S(n, m, tv.data())); });
    // L starts at zero because UNROTATE_LOCAL adds into it. Applying it again to a copy must give
    // twice the value, which checks the accumulation.
    std::vector<cplx> L(G.size(), 0.0);
    UNROTATE_LOCAL(G.data(), L.data(), p, D);
    std::vector<cplx> L2 = L;
    UNROTATE_LOCAL(G.data(), L2.data(), p, D);

    for (int64_t n = 0; n <= p; ++n) {
      // rs and ss are the largest magnitudes of R and S of order n at v; they set the tolerance
      // for every term of that order.
      double rs = 0.0, ss = 0.0;
      for (int64_t m = 0; m <= n; ++m) {
        rs = std::max(rs, std::abs(closed_form::R(n, m, v)));
        ss = std::max(ss, std::abs(closed_form::S(n, m, v)));
      }
      for (int64_t m = 0; m <= n; ++m) {
        const cplx r = closed_form::R(n, m, tv.data());
        const cplx s = std::conj(closed_form::S(n, m, v));
        for (int64_t q = 0; q < 4; ++q) {
          const int64_t i = 4 * closed_form::term(n, m) + q;
          EXPECT_NEAR(std::abs(F[i] - r), 0.0, 1e-12 * rs) << "d=" << d << " n=" << n << " m=" << m;
          EXPECT_NEAR(std::abs(L[i] - s), 0.0, 1e-12 * ss) << "d=" << d << " n=" << n << " m=" << m;
          EXPECT_NEAR(std::abs(L2[i] - 2.0 * s), 0.0, 2e-12 * ss);
        }
      }
    }
  }
}

// Directions 2, 4 and 6 are 1, 3 and 5 followed by half a turn about x, x and y:
// the turn applied to the rotated expansions gives the full rotations.
TEST(Rotations, HalfTurnsLinkOppositeDirections) {
  const int64_t p = 9;
  const auto M = rotmat(p);
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // A real field: terms of order 0 real, as every expansion of real sources has.
  std::vector<cplx> E(static_cast<std::size_t>(4 * (p + 1) * (p + 2) / 2));
  for (int64_t n = 0; n <= p; ++n)
    for (int64_t m = 0; m <= n; ++m)
      for (int64_t q = 0; q < 4; ++q)
        E[4 * closed_form::term(n, m) + q] = m == 0 ? cplx(u(rng), 0.0) : cplx(u(rng), u(rng));
  struct Pair {
    int64_t d, d2;
    int axis;
  };
  // Each pair lists the base direction, its opposite direction and the axis of the half turn
  // between them (1 for x, 2 for y, per the comment above).
  for (const Pair& pr : {Pair{1, 2, 1}, Pair{3, 4, 1}, Pair{5, 6, 2}}) {
    std::vector<cplx> F(E.size()), F2(E.size()), want(E.size());
    ROTATE_MPOLE(E.data(), F.data(), p, rotmat_block(M.data(), p, pr.d));
    // Half-turning the expansion rotated to d must give the expansion rotated straight to d2,
    // which is built on the next line.
    HALF_TURN(F.data(), F2.data(), p, pr.axis);
    ROTATE_MPOLE(E.data(), want.data(), p, rotmat_block(M.data(), p, pr.d2));
    // Locals: unrotating from d2 is the half turn back to d, then unrotating from d.
    std::vector<cplx> L(E.size(), 0.0), L2(E.size(), 0.0), G(E.size());
    UNROTATE_LOCAL(E.data(), L.data(), p, rotmat_block(M.data(), p, pr.d2));
    HALF_TURN(E.data(), G.data(), p, pr.axis);
    UNROTATE_LOCAL(G.data(), L2.data(), p, rotmat_block(M.data(), p, pr.d));
    for (std::size_t i = 0; i < E.size(); ++i) {
      EXPECT_NEAR(std::abs(F2[i] - want[i]), 0.0, 1e-12 * (1 + std::abs(want[i]))) << pr.d2 << " " << i;
      EXPECT_NEAR(std::abs(L2[i] - L[i]), 0.0, 1e-12 * (1 + std::abs(L[i]))) << pr.d2 << " " << i;
    }
  }
}

TEST(Rotations, TableValues) {
  const int64_t p = 6;
  const auto M = rotmat(p);
  const double tiny = 1e-15;
  const cplx I(0.0, 1.0);
  // An order-0 harmonic is constant, so every block's single order-0 entry must be 1.
  for (int64_t d = 1; d <= 6; ++d) EXPECT_NEAR(std::abs(entry(M, p, d, 0, 0, 0) - 1.0), 0.0, tiny);

  for (int64_t n = 0; n <= p; ++n) {
    const double sgn = (n & 1) ? -1.0 : 1.0;
    for (int64_t m1 = -n; m1 <= n; ++m1) {
      for (int64_t m2 = -n; m2 <= n; ++m2) {
        // The tolerance grows with (n+|m1|)!; at n = m1 = 6 that is 12! = 479001600, so the bound
        // is about 4.8e-7.
        const double scale = closed_form::fact(n + std::abs(m1));  // size of the factorial quotients
        // Block 1 is the identity. Block 2 maps m2 to -m2 with sign (-1)^n, so at n = 3 the entry
        // (1, -1) is -1.
        EXPECT_NEAR(std::abs(entry(M, p, 1, m1, m2, n) - (m1 == m2 ? 1.0 : 0.0)), 0.0, tiny * scale)
            << n << " " << m1 << " " << m2;
        EXPECT_NEAR(std::abs(entry(M, p, 2, m1, m2, n) - (m1 == -m2 ? sgn : 0.0)), 0.0, tiny * scale)
            << n << " " << m1 << " " << m2;
        // Block 4 is the entrywise conjugate of block 3, and blocks 5 and 6 are real.
        EXPECT_NEAR(std::abs(entry(M, p, 4, m1, m2, n) - std::conj(entry(M, p, 3, m1, m2, n))), 0.0,
                    tiny * scale);
        EXPECT_NEAR(entry(M, p, 5, m1, m2, n).imag(), 0.0, tiny * scale);
        EXPECT_NEAR(entry(M, p, 6, m1, m2, n).imag(), 0.0, tiny * scale);
      }
    }
  }
  // Block 3, order 1, rows m1 = -1, 0, 1, columns m2 = -1, 0, 1.
  const cplx block3[3][3] = {{0.5, -I, -0.5}, {-0.5 * I, 0.0, -0.5 * I}, {-0.5, -I, 0.5}};
  for (int64_t m1 = -1; m1 <= 1; ++m1)
    for (int64_t m2 = -1; m2 <= 1; ++m2)
      EXPECT_NEAR(std::abs(entry(M, p, 3, m1, m2, 1) - block3[m1 + 1][m2 + 1]), 0.0, tiny)
          << m1 << " " << m2;
}

// Only the entries |m1|, |m2| <= n of each order are written.
TEST(Rotations, RotateLeavesUnusedEntriesAlone) {
  const int64_t p = 3;
  // Every entry starts as the sentinel -7+7i. Entries with |m1|, |m2| <= n must change and all
  // others must keep it, so the loops below cover -p..p for every order.
  std::vector<cplx> D(static_cast<std::size_t>(rotmat_block_size(p)), cplx(-7.0, 7.0));
  // The integer axis array and the angle 0.4 go to ROTATE as given; only which entries are written
  // is checked here, not their values.
  const int64_t axis[3] = {1, 0, 0};
  ROTATE(axis, 0.4, p, D.data());
  for (int64_t n = 0; n <= p; ++n)
    for (int64_t m1 = -p; m1 <= p; ++m1)
      for (int64_t m2 = -p; m2 <= p; ++m2) {
        const bool used = std::abs(m1) <= n && std::abs(m2) <= n;
        const cplx e = D[rotmat_index(p, m1, m2, n)];
        if (used)
          EXPECT_NE(e, cplx(-7.0, 7.0));
        else
          EXPECT_EQ(e, cplx(-7.0, 7.0));
      }
}

TEST(Rotations, RotateShiftPermutesExactly) {
  // Rows are indexed by d from 0 to 7. Directions 0 and 7 lie outside 1..6 and must leave the
  // vector as it was, the same as direction 1.
  const std::array<std::array<double, 3>, 8> want = {{{1, 2, 3},
                                                      {1, 2, 3},
                                                      {1, -2, -3},
                                                      {1, -3, 2},
                                                      {1, 3, -2},
                                                      {-3, 2, 1},
                                                      {3, 2, -1},
                                                      {1, 2, 3}}};
  for (int64_t d = 0; d <= 7; ++d) {
    double v[3] = {1, 2, 3};
    ROTATE_SHIFT(v, d);
    EXPECT_EQ(v[0], want[d][0]) << d;
    EXPECT_EQ(v[1], want[d][1]) << d;
    EXPECT_EQ(v[2], want[d][2]) << d;
  }
}

// Rotate the source expansion, translate in the turned frame (both centres
// turned), turn the result back: the direct M2L. The vector components are
// global-axis components in every frame, so the turned M2L couples them into
// the scalar with the wrong vector; the scalar is compared only for sources
// without vector components.
TEST(Rotations, RotatedM2LEqualsDirectM2L) {
  const int64_t p = 10;
  const auto M = rotmat(p);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  const double cs[3] = {0.2, -0.1, 0.4};
  // The target centre is the source centre plus (0.7, -1.2, 2.3).
  const double ct[3] = {0.2 + 0.7, -0.1 - 1.2, 0.4 + 2.3};
  for (bool scalar_only : {true, false}) {
    // Starts from zero and adds four point sources, each contributing Q[q] R_nm(P) to component q.
    auto E = closed_form::expansion_of(p, [](int64_t, int64_t) { return cplx(0.0); });
    for (int s = 0; s < 4; ++s) {
      const double P[3] = {u(rng), u(rng), u(rng)};
      const double Q[4] = {u(rng), scalar_only ? 0.0 : u(rng), scalar_only ? 0.0 : u(rng),
                           scalar_only ? 0.0 : u(rng)};
      for (int64_t n = 0; n <= p; ++n)
        for (int64_t m = 0; m <= n; ++m)
          for (int64_t q = 0; q < 4; ++q) E[4 * closed_form::term(n, m) + q] += Q[q] * closed_form::R(n, m, P);
    }
    std::vector<cplx> direct(E.size(), 0.0);
    M2L(p, direct.data(), ct, E.data(), cs);
    // Direction 1 is skipped because its block is the identity and adds nothing to check.
    for (int64_t d = 2; d <= 6; ++d) {
      const auto* D = rotmat_block(M.data(), p, d);
      std::vector<cplx> F(E.size()), G(E.size(), 0.0), L(E.size(), 0.0);
      ROTATE_MPOLE(E.data(), F.data(), p, D);
      double cs_r[3] = {cs[0], cs[1], cs[2]}, ct_r[3] = {ct[0], ct[1], ct[2]};
      // Both centres are turned, so their difference is the turned offset that M2L sees in the
      // rotated frame.
      ROTATE_SHIFT(cs_r, d);
      ROTATE_SHIFT(ct_r, d);
      M2L(p, G.data(), ct_r, F.data(), cs_r);
      UNROTATE_LOCAL(G.data(), L.data(), p, D);
      for (int64_t n = 0; n <= p; ++n) {
        // The tolerance is relative to the largest component of order n of the direct result, so
        // small terms are not held to a tighter bound.
        double size = 0.0;
        for (int64_t m = 0; m <= n; ++m)
          for (int64_t q = 0; q < 4; ++q) size = std::max(size, std::abs(direct[4 * closed_form::term(n, m) + q]));
        for (int64_t m = 0; m <= n; ++m)
          for (int64_t q = scalar_only ? 0 : 1; q < 4; ++q) {
            const int64_t i = 4 * closed_form::term(n, m) + q;
            EXPECT_NEAR(std::abs(L[i] - direct[i]), 0.0, 1e-12 * size) << "d=" << d << " n=" << n << " m=" << m;
          }
      }
    }
  }
}
