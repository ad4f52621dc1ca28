// Post-processing: element values, output.dat and output.plt.
#pragma once
#include "elastobem/model.hpp"

namespace elastobem {
void POST_PROCESS(const Model& model);
}  // namespace elastobem
