// The fast multipole method's member of the element-integration family: the same
// closed-form integrals as ELEMENT_COEF, assembled for ALPHA x (displacement
// equation) - BETA x (traction equation), with the free terms of the self and
// coincident pairs standing in for the in-plane T and K integrals.
#pragma once
#include <cstdint>

#include "elastobem/model.hpp"

namespace elastobem {

// The stop text of a boundary-condition type other than 1 or 2.
inline constexpr const char* NEAR_WRONG_BC_TEXT = " Wrong boundary condition, check BC type in input data.";

// Both blocks of the pair (I, J), 3 x 3 column-major (row = equation component at I,
// column = component of J), assigned: UNKNOWN_BLOCK multiplies J's unknowns under
// model.BC_TYPE, KNOWN_BLOCK the other side. Stops on a bad type of J.
void NEAR_ELEMENT_BLOCKS(const Model& model, double* UNKNOWN_BLOCK, double* KNOWN_BLOCK, int64_t I,
                         int64_t J, double ALPHA, double BETA);

// Adds UNKNOWN_BLOCK * DENSITY (3) to NEAR_PRODUCT (3) and returns KNOWN_BLOCK (3 x 3
// column-major, assigned) for the collocation element I and the source element J
// (1-based). Reads model.BC_TYPE (the swapped types on the right-hand-side pass),
// never BC_VALUE. Re-entrant; allocates nothing.
void NEAR_ELEMENT_COEF(const Model& model, const double* DENSITY, double* NEAR_PRODUCT,
                       double* KNOWN_BLOCK, int64_t I, int64_t J, double ALPHA, double BETA);

}  // namespace elastobem
