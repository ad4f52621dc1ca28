#include "elastobem/finite.hpp"

#include <cmath>
#include <string>

#include "elastobem/stop.hpp"

namespace elastobem {

int64_t first_non_finite(const double* v, int64_t n) {
  for (int64_t k = 0; k < n; ++k)
    if (!std::isfinite(v[k])) return k;
  return -1;
}

void stop_non_finite_coefficient(int64_t I, int64_t J) {
  fatal_report(" Coefficient is not finite: collocation element " + std::to_string(I) + ", source element " +
                   std::to_string(J),
               "  Program stopped.");
}

void stop_non_finite_rhs(int64_t e) {
  fatal_report(" Right-hand side is not finite at element " + std::to_string(e), "  Program stopped.");
}

void stop_non_finite_solution(int64_t e) {
  fatal_report(" Solution is not finite at element " + std::to_string(e), "  Program stopped.");
}

void stop_non_finite_result(std::string_view what, std::string_view place, int64_t k) {
  fatal_report(" " + std::string(what) + " is not finite at " + std::string(place) + " " + std::to_string(k),
               "  Program stopped.");
}

}  // namespace elastobem
