#include "elastobem/drivers.hpp"
#include "elastobem/records.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {
void ACA_BEM(Model&) {
  list_write(LOG, {" The ACA method is not available in this build."});
  list_write(CONSOLE, {" The ACA method is not available in this build."});
  fatal_stop();
}
}  // namespace elastobem
