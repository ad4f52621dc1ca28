// Block-Jacobi right preconditioner over the leaves of a tree: z := M^-1 x, M being
// the block diagonal of the leaves' dense self blocks held in rwork.
#pragma once
#include <cstdint>
#include <span>

namespace elastobem {

// iwork is the leaf table (leaf_table.hpp). A leaf block not yet factored is
// factored in place (its pivots written to the table) and marked factored; every
// call then solves with the factors. x and z hold N = 3*NELEM values in tree order
// and must not overlap. A singular block or a failed solve writes its message to
// the console and stops the run.
void LEAF_PRECOND(int64_t N, std::span<const double> x, std::span<double> z, std::span<double> rwork,
                  std::span<int64_t> iwork, std::span<const int64_t> CELL_FIRST,
                  std::span<const int64_t> CELL_COUNT);
// The same with the blocks in single precision: factored and solved in doubles, the
// factors kept rounded to single precision.
void LEAF_PRECOND(int64_t N, std::span<const double> x, std::span<double> z, std::span<float> rwork,
                  std::span<int64_t> iwork, std::span<const int64_t> CELL_FIRST,
                  std::span<const int64_t> CELL_COUNT);

}  // namespace elastobem
