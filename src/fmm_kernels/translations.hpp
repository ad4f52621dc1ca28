// Shifts of the four-component expansions between centres by the addition theorems of
// the solid harmonics. Every routine adds its result to the expansion it updates; the
// scalar component follows the source position relative to the new centre.
#pragma once
#include <cstdint>

#include "fmm_kernels/harmonics.hpp"

namespace elastobem {

// Parent multipole Mp (centre cp) += child multipole Mc (centre cc) shifted.
void M2M(int64_t p, cplx* Mp, const double cp[3], const cplx* Mc, const double cc[3]);
// Target local Lt (centre ct) += local expansion of the source multipole Ms (centre cs).
void M2L(int64_t p, cplx* Lt, const double ct[3], const cplx* Ms, const double cs[3]);
// Child local Lc (centre cc) += parent local Lp (centre cp) shifted.
void L2L(int64_t p, cplx* Lc, const double cc[3], const cplx* Lp, const double cp[3]);

}  // namespace elastobem
