// Method 3: the dense system assembled in full and solved by LU.
#pragma once
#include "elastobem/model.hpp"

namespace elastobem {
// Assembles, solves and leaves the unknowns in model.SOLUTION, with its messages.
void CONVENTIONAL_BEM(Model& model);
}  // namespace elastobem
