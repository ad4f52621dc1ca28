// Values that are not finite (NaN or an infinity) end the run: a coefficient,
// the right-hand side or the solution that is not a number can only give
// results that are not numbers either, and must never be written as a result.
// Each stop writes one message naming the element, to the console and then to
// output.log, and ends the run with status 1 and the stop text "  Program
// stopped.". Safe from any thread, also inside a parallel loop.
#pragma once
#include <cstdint>
#include <string_view>

namespace elastobem {

// Position (0-based) of the first value that is not finite, or -1.
int64_t first_non_finite(const double* v, int64_t n);

// The coefficient of collocation element I and source element J.
[[noreturn]] void stop_non_finite_coefficient(int64_t I, int64_t J);
// The right-hand side at element e.
[[noreturn]] void stop_non_finite_rhs(int64_t e);
// The solution at element e.
[[noreturn]] void stop_non_finite_solution(int64_t e);
// A result about to be written, named by what it is and where: " Nodal stress is
// not finite at node 7" for ("Nodal stress", "node", 7).
[[noreturn]] void stop_non_finite_result(std::string_view what, std::string_view place, int64_t k);

}  // namespace elastobem
