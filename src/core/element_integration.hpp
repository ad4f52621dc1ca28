// Closed-form integrals of the elastostatic kernels over one flat triangle.
//
// One core (ELEMENT_INTEGRALS) computes the four 3 x 3 integrals; the conventional
// method (ELEMENT_COEF), the fast multipole near field and the ACA entries are thin
// assemblers over it, so they agree bit for bit where they must.
#pragma once
#include <cstdint>

#include "elastobem/model.hpp"

namespace elastobem {

// The four kernel integrals over one triangle, in global components, each 3 x 3
// column-major: A[i + 3*j], row i = component of the equation at the collocation
// point, column j = component at the source.
struct KernelIntegrals {
  double U[9];  // displacement kernel
  double T[9];  // traction kernel (principal value in the plane)
  double K[9];  // traction-equation kernel of the traction (principal value)
  double H[9];  // hypersingular kernel (finite part in the plane)
};

// What the caller needs: U and T (the displacement equation, ALPHA) and/or K and H
// (the traction equation, BETA). Arrays of a part that is not asked for are left
// untouched.
struct IntegralParts {
  bool ut = true;
  bool kh = true;
};

// Integrals of U, T, K, H over the triangle P1 P2 P3 with the stored unit normal n,
// for the collocation point x with unit normal m. `in_plane` makes the height of x
// over the plane exactly 0 (self and coincident pairs: x lies in the plane by
// construction and the computed height would be rounding noise). Reads nu and mu
// from MATERIAL_CONSTANTS. Re-entrant; allocates nothing.
void ELEMENT_INTEGRALS(const double* x, const double* m, const double* P1, const double* P2,
                       const double* P3, const double* n, bool in_plane, IntegralParts parts,
                       KernelIntegrals& out);

// The signed solid angle of the triangle P1 P2 P3 seen from x: the integral of
// h/R^3 over it, h the height of x over its plane along the stored normal n;
// 0 when x lies in the plane (closer than the height cut). ELEMENT_INTEGRALS
// takes the same value off the plane.
double solid_angle(const double* x, const double* P1, const double* P2, const double* P3, const double* n);

// How the collocation element I relates to the source element J.
enum class PairKind {
  regular,     // no free term
  self,        // I = J: c_u = +1/2, c_t = +1/2
  coincident,  // I != J, the same centroid (crack faces): c_u = +1/2, c_t = -1/2
};
// Coincident means: centroids that agree to 1e-10 times the smaller of the two
// elements' extents (the largest extent of a triangle along a coordinate axis),
// judged on the vertices so that it does not depend on where the model stands.
PairKind pair_kind(int64_t I, int64_t J, const Model& model);

// ELEMENT_INTEGRALS for the collocation point of I (its centroid and normal) and the
// source triangle J of the model; the height is 0 for self and coincident pairs.
// Returns the kind of the pair.
PairKind pair_integrals(int64_t I, int64_t J, const Model& model, IntegralParts parts,
                        KernelIntegrals& out);

// The stop text of a boundary-condition type other than 1 or 2.
inline constexpr const char* WRONG_BC_TEXT = " Wrong boundary condition, check BC type";

// The blocks of the combined equation ALPHA x (displacement equation) + BETA x
// (traction equation) for the pair (I, J), with the free terms and the columns
// sorted by BC_TYPE of J: UNKNOWN_BLOCK multiplies J's unknowns, RHS_BLOCK (minus
// the known-side block) J's prescribed values. Both 3 x 3 column-major, assigned.
// Stops with WRONG_BC_TEXT on a type other than 1 or 2 (when ALPHA or BETA is not
// zero). This is ELEMENT_COEF without the product with BC_VALUE.
void ELEMENT_BLOCKS(int64_t I, int64_t J, double* UNKNOWN_BLOCK, double* RHS_BLOCK,
                    const Model& model);

// The combined-equation coefficients of source element J for the collocation
// point of element I (both 1-based): UNKNOWN_BLOCK (3 x 3, column-major, row =
// equation component at I, column = component of J) and RHS_PART (3), with the
// free terms and the column exchange by BC_TYPE. Uses model.ALPHA, model.BETA.
// Re-entrant; allocates nothing.
void ELEMENT_COEF(int64_t I, int64_t J, double* UNKNOWN_BLOCK, double* RHS_PART,
                  const Model& model);

}  // namespace elastobem
