// Products with a dense block held as its LU factors.
#pragma once
#include <cstdint>

namespace elastobem {

// y += P L U x for the m x m LU factors held in place (the LAPACK getrf layout,
// pivots 1-based). Applied factor by factor, O(m^2), rather than rebuilding
// P L U, O(m^3), for one product: the same matrix, equal to rounding.
void add_factored_matvec(const double* lu, int64_t m, const int64_t* piv, const double* x, double* y);
// The same from factors kept in single precision (the sums in doubles).
void add_factored_matvec(const float* lu, int64_t m, const int64_t* piv, const double* x, double* y);

}  // namespace elastobem
