// Closed-form integrals of the elastostatic kernels over one flat triangle.
#pragma once
#include <cstdint>

#include "elastobem/model.hpp"

namespace elastobem {

// The combined-equation coefficients of source element J for the collocation
// point of element I (both 1-based): UNKNOWN_BLOCK (3 x 3, column-major, row =
// equation component at I, column = component of J) and RHS_PART (3), with the
// free terms and the column exchange by BC_TYPE. Uses model.ALPHA, model.BETA.
// Re-entrant; allocates nothing.
void ELEMENT_COEF(int64_t I, int64_t J, double* UNKNOWN_BLOCK, double* RHS_PART,
                  const Model& model);

}  // namespace elastobem
