// Method 1: the fast multipole BEM driver and its parameter file input.fmm.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "elastobem/fast_parameters.hpp"
#include "elastobem/model.hpp"
#include "elastobem/records.hpp"
#include "fmm/downward.hpp"

namespace elastobem {

// The two records of input.fmm.
using FmmParameters = FastParameters;

// Highest expansion order whose rotation matrices stay finite ((2p)! in a double).
inline constexpr int64_t FMM_MAX_ORDER = 85;

// With BETA not 0 (the traction equation, which cracks need) the expansions must be
// finer than with the displacement equation alone for the same accuracy: this
// order and these plane waves hold a crack's opening to 10^-CRACK_DIGITS of the
// dense method's; below either the console and the log say so (crack_note).
inline constexpr int64_t CRACK_NP = 12;
inline constexpr int64_t CRACK_NOUT = PW_MAX_NOUT;
inline constexpr int64_t CRACK_DIGITS = 4;
std::string crack_note();

// Reads the two records. A deepest level maxlev outside 2..MAX_TREE_LEVEL, an
// expansion order outside 1..FMM_MAX_ORDER, nout other than 8, 17, 26 and tol
// outside (0, 1) are input errors at their line.
FmmParameters READ_FMM_PARAMETERS(ListReader& in);

// Words (doubles) of the near-field store for ncoef units of 100000000 doubles when
// the leaf blocks take nrwork of them. Memory bounds it further (FMM_SETUP).
int64_t fmm_budget(int64_t ncoef, int64_t nrwork);

// Doubles of the GMRES workspace for restart length mgmres and nelem elements.
int64_t fmm_gmres_words(int64_t mgmres, int64_t nelem);

// The boxes of the model's elements (ELEM_BOX of BUILD_TREE), from which the tree's
// and the right-hand side's wide elements are found. Built where each needs them
// rather than kept between: 0.18 s and 63 MB for 1,310,720 elements.
std::vector<double> element_boxes(const Model& model);

// The tree with its lists, the expansions, the rotation matrices, the leaf blocks
// and the near-field store: fmm_budget words, in single precision below the finest
// plane waves, as far as the memory left after everything else allows. A solve
// that does not fit in the available memory even without a store stops here with
// the size it needs.
void FMM_SETUP(const Model& model, const FmmParameters& prm, FmmState& st);

// z := the leaf-block preconditioner applied to x (LEAF_PRECOND on the leaf blocks
// in the precision of the store).
void FMM_PRECONDITION(FmmState& st, std::span<const double> x, std::span<double> z);

}  // namespace elastobem
