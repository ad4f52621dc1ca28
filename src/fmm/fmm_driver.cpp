#include "elastobem/drivers.hpp"
#include "elastobem/records.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {
void FMM_BEM(Model&) {
  list_write(LOG, {" The fast multipole method is not available in this build."});
  list_write(CONSOLE, {" The fast multipole method is not available in this build."});
  fatal_stop();
}
}  // namespace elastobem
