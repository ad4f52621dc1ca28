// Symmetric Gauss rules over a flat triangle, in area coordinates.
#pragma once
#include <cstdint>
#include <span>

namespace elastobem {

// Room for the largest rule; arrays of this size serve every request.
inline constexpr int64_t GAUSS_TRGL_MAXPTS = 13;

// Rule k (k = 1..n) is the point XI(k)*P1 + ETA(k)*P2 + (1 - XI(k) - ETA(k))*P3 with
// weight WEIGHT(k); the weights sum to 1, so the integral over a triangle of area A is
// A * sum(WEIGHT(k) * f(point k)). Rules exist for n = 1, 3, 4, 6, 7, 9, 12 and 13
// (exact to degree 1, 2, 3, 4, 5, 5, 6, 7). Any other n gets the 7-point rule, a note
// in output.log, and n = 7. Only entries 1..n are written.
void GAUSS_TRGL(int64_t& n, std::span<double, GAUSS_TRGL_MAXPTS> XI, std::span<double, GAUSS_TRGL_MAXPTS> ETA,
                std::span<double, GAUSS_TRGL_MAXPTS> WEIGHT);

}  // namespace elastobem
