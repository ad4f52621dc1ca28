// Right-hand side of the fast multipole system, which solves
// ALPHA x (displacement equation) - BETA x (traction equation).
#pragma once
#include <cstdint>

#include "elastobem/model.hpp"
#include "fmm/downward.hpp"

namespace elastobem {

// b (3*NELEM values, tree order) into model.SOLUTION: one pass of the operator on
// the prescribed values with every boundary-condition type exchanged (1 <-> 2),
// negated, plus the remote loads. The pass integrates the near field, leaving the
// leaf blocks in st.rwork and the stored pairs in st.NEAR_STORE. WORK's first
// 3*NELEM words are scratch. BC_TYPE is exchanged during the call and restored.
// The far field of that pass is formed at order rhs_order(p) with the 26-node
// plane waves; st keeps its own order and plane waves for the products.
void FMM_RHS(Model& model, FmmState& st, double* WORK);

// Terms the right-hand side's expansions carry beyond the products' order.
inline constexpr int64_t RHS_EXTRA_ORDER = 5;
int64_t rhs_order(int64_t p);

// B += the remote-load terms with the BETA part added (the sign of the
// conventional method); B in tree order. FMM_RHS does not use it.
void REMOTE_STRESS_RHS(const Model& model, const int64_t* ELEM_ORDER, double* B);

}  // namespace elastobem
