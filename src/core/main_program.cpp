#include "core/main_program.hpp"

#include "elastobem/stop.hpp"

namespace elastobem {
void MAIN_PROGRAM() { normal_stop(); }
}  // namespace elastobem
