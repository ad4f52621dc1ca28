// The product y = A x of the hierarchical matrix: the dense diagonal block of
// every leaf (in rwork, LU-factored in place once the preconditioner has run),
// the dense off-diagonal blocks and the scalar low-rank blocks of the lists.
// Vectors are 3*NELEM reals in tree order: entry 3(p-1)+k is component k of
// the element at tree position p.
#pragma once
#include <cstdint>
#include <span>

#include "aca/block_records.hpp"

namespace elastobem {

// Adds the 3M x 3N block times x(3(COL_START-1)+1 ..) to y(3(ROW_START-1)+1 ..).
// A leaf's diagonal block (ROW_CELL == COL_CELL) with PRECOND_KIND != 0 holds
// LU factors with the 1-based pivots IPIV (3M of them) and is multiplied as
// the matrix P L U that it factors; the stored block is never changed.
void MATVECPROD(int64_t ROW_CELL, int64_t COL_CELL, int64_t M, int64_t N, const double* BLOCK,
                int64_t ROW_START, int64_t COL_START, const double* x, double* y,
                const int64_t* IPIV, int64_t PRECOND_KIND);

// A (N x N) := P L U from the LU factors held in place in LU and the pivots IPIV.
void ACA_GETCOEF(const double* LU, int64_t N, double* A, const int64_t* IPIV);

// Adds one scalar low-rank block: component ROW_COMP of rows ROW_START.. of y
// gets U (M x K) times V (K x N) times component COL_COMP of columns COL_START..
// of x.
void LOWRANK_MATVEC(int64_t ROW_COMP, int64_t COL_COMP, double* y, const double* x, int64_t M,
                    int64_t N, int64_t ROW_START, int64_t COL_START, const double* U,
                    const double* V, int64_t K);

// y := A x. iwork is the leaf table (leaf_table.hpp); CELL_FIRST and CELL_COUNT
// are indexed by cell - 1. A NaN in y is reported on the console
// (" off Diagonal block nan", tree position, component) and stops the run.
void ACA_MATVEC(const double* x, double* y, int64_t NELEM, std::span<const int64_t> CELL_FIRST,
                std::span<const int64_t> CELL_COUNT, std::span<const int64_t> iwork,
                int64_t PRECOND_KIND, std::span<const double> rwork, const BlockLists& lists);

}  // namespace elastobem
