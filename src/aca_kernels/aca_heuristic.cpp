#include "aca_kernels/aca_heuristic.hpp"

namespace elastobem {

void MIN_NONNEG(int64_t n, const int64_t* LIST, int64_t& position, int64_t& value,
                int64_t& further, int64_t& status) {
  int64_t best = 0;
  for (int64_t q = 1; q <= n; ++q)
    if (LIST[q - 1] >= 0 && (best == 0 || LIST[q - 1] < LIST[best - 1])) best = q;
  if (best == 0) {
    further = 0;
    status = -1;
    return;
  }
  position = best;
  value = LIST[best - 1];
  status = 0;
}

}  // namespace elastobem
