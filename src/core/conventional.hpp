// Method 3: the dense system assembled in full and solved by LU.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "elastobem/model.hpp"

namespace elastobem {

// Assembles, solves and leaves the unknowns in model.SOLUTION, with its
// messages. Stops (status 1) when the matrix is singular.
void CONVENTIONAL_BEM(Model& model);

struct FreeMatrix {
  void operator()(double* p) const { std::free(p); }
};
using MatrixPtr = std::unique_ptr<double[], FreeMatrix>;
// Room for an n x n matrix (n >= 0), uninitialised: the assembly writes every
// entry. Throws std::bad_alloc when memory is short.
MatrixPtr allocate_system_matrix(int64_t n);

// The whole system: SYS_MATRIX (n x n, column-major, n = 3*NELEM, every entry
// written) and the right-hand side b (n, overwritten) with the remote loads.
void BEM_EQUATIONS(double* SYS_MATRIX, double* b, const Model& model);

// Block (I, J) of the matrix is ELEMENT_COEF(I, J)'s UNKNOWN_BLOCK; every
// RHS_PART is added into b. Parallel over the source elements J.
void ASSEMBLE_BLOCKS(double* SYS_MATRIX, double* b, const Model& model);

// b += ALPHA * (free-field displacement of the remote loads at the centroids).
void ADD_REMOTE_DISPLACEMENT(double* b, const Model& model);
// b += BETA * (free-field traction of the remote loads on the elements).
void ADD_REMOTE_TRACTION(double* b, const Model& model);

}  // namespace elastobem
