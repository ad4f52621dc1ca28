// Far-field value of the combined equation at a collocation point from a leaf's local
// expansion: y += ALPHA*u - BETA*t, u the displacement and t the traction on the plane
// with normal n.
#pragma once
#include <cstdint>

#include "fmm_kernels/harmonics.hpp"

namespace elastobem {

void L2P(int64_t p, double y[3], const double x[3], const cplx* L, const double c[3], double ALPHA, double BETA,
         const double n[3]);

}  // namespace elastobem
