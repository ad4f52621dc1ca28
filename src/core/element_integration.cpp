#include "core/element_integration.hpp"

#include "elastobem/stop.hpp"

namespace elastobem {
void ELEMENT_COEF(int64_t, int64_t, double*, double*, const Model&) {
  fatal_stop(" element integration not built yet");
}
}  // namespace elastobem
