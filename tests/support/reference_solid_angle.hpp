// An independent reference for the solid angle of a triangle, in extended
// precision: the triangle as three signed sectors about the foot of the point,
// each integrated numerically along its edge.
#pragma once
#include "quadrature.hpp"

namespace elastobem::test {

// The integral of h/R^3 over the triangle P1 P2 P3 seen from x, h the height of
// x along the triangle's right-hand normal (P2 - P1) x (P3 - P1), computed from
// the given coordinates in long double; accurate to some 1e-18 where long double
// has a 64-bit mantissa.
long double reference_solid_angle(const Point& x, const Point& P1, const Point& P2, const Point& P3);

}  // namespace elastobem::test
