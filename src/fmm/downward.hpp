// Second half of every application of the fast multipole operator: near field,
// adaptive pairs, plane-wave far field in six directions, local expansions carried
// down and evaluated at the collocation points.
#pragma once
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "elastobem/model.hpp"
#include "fmm/far_field.hpp"
#include "fmm/upward.hpp"
#include "fmm_kernels/octree.hpp"

namespace elastobem {

// Everything the passes of one solve share: the tree with its leaf table, the
// expansions, the rotation matrices, the leaf blocks and the near-field store.
struct FmmState {
  Octree tree;
  Expansions ex;
  int64_t nout = 0;
  std::vector<std::complex<double>> ROTMAT;  // 6 blocks, see rotations.hpp
  std::vector<double> rwork;                 // leaf blocks, tree.nrwork doubles
  // Near-field coefficients of cell pairs, `budget` words (possibly fewer than one
  // pair, or none). Left uninitialised: only the written prefix is ever read.
  std::unique_ptr<double[]> NEAR_STORE;
  int64_t budget = 0;
  FarFieldTables far;  // built by the first pass of each quadrature
};

// y := the operator applied to x (both 3*NELEM values, tree order). flag 0: the
// right-hand-side pass, which integrates the near field and stores the leaf blocks
// in rwork and other pairs in NEAR_STORE within the budget; flag 1: a product pass,
// which reuses them (the leaf blocks then hold LU factors). LOCALEXP must be zero
// and MPOLE complete on entry, as UPWARD leaves them. The last word of the leaf
// table becomes 2^flag.
void DOWNWARD(const double* x, double* y, const Model& model, FmmState& st, int64_t flag);

}  // namespace elastobem
