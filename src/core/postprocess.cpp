#include "core/postprocess.hpp"

namespace elastobem {
void POST_PROCESS(const Model&) {}
}  // namespace elastobem
