// Block-Jacobi right preconditioner of the ACA method: z := M^-1 x with M the
// dense diagonal blocks of the cluster tree's leaves.
#pragma once
#include <cstdint>
#include <span>

namespace elastobem {

// x and z: 3*NELEM reals in tree order. iwork is the leaf table (leaf_table.hpp).
// On the first call every leaf block is factored in place and marked factored;
// later calls only solve. A singular block stops the run with its message.
void ACA_PRECOND(const double* x, double* z, std::span<double> rwork, std::span<int64_t> iwork,
                 std::span<const int64_t> CELL_FIRST, std::span<const int64_t> CELL_COUNT);

}  // namespace elastobem
