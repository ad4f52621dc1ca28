// The free field of the remote loads: the uniform stress sigma0, the sum over the
// loads of S e_d e_d, in a solid without the surface. The right-hand side of every
// method, the rigid translation and the post-processing take it from here, so they
// cannot disagree on it. E and nu are those of MATERIAL_CONSTANTS; a load on an
// axis other than 1, 2 or 3 adds nothing.
#pragma once
#include "elastobem/model.hpp"

namespace elastobem {

// w u0(x - origin), u0_d = S x_d / E and u0_k = -nu S x_k / E (k != d), summed
// over the loads. w multiplies S before x / E does: that is the order in which the
// right-hand sides have always formed their terms.
void FREE_FIELD_DISPLACEMENT(const Model& model, const double x[3], const double origin[3], double w,
                             double u[3]);

// w t0 = w sigma0 n on a surface of normal n.
void FREE_FIELD_TRACTION(const Model& model, const double n[3], double w, double t[3]);

// sigma0, 9 values column by column (s11 s21 s31 s12 ... s33). Returns whether it
// is not zero.
bool FREE_FIELD_STRESS(const Model& model, double s[9]);

// b += alpha u0 + beta t0 at every collocation point, u0 measured from
// REMOTE_ORIGIN; each term only where its weight is not 0 (a NaN counts as not
// 0). Entry k of b (3 values) is element order[k - 1], or element k without an
// order. Each entry is its own sum: the same bits at any thread count.
void ADD_FREE_FIELD(const Model& model, const int64_t* order, double alpha, double beta, double* b);

}  // namespace elastobem
