#include "core/conventional.hpp"

#include "elastobem/records.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {
void CONVENTIONAL_BEM(Model&) {
  list_write(LOG, {" The conventional method is not available in this build."});
  list_write(CONSOLE, {" The conventional method is not available in this build."});
  fatal_stop();
}
}  // namespace elastobem
