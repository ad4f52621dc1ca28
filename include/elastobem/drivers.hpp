// Entry points of the two fast methods. Both leave the unknown of every
// component in model.SOLUTION, in element order. The fast multipole driver
// exchanges BC_TYPE during its run and restores it.
#pragma once
#include "elastobem/model.hpp"

namespace elastobem {
void FMM_BEM(Model& model);
void ACA_BEM(Model& model);
}  // namespace elastobem
