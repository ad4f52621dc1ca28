#include "core/conventional.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/element_integration.hpp"
#include "core/free_field.hpp"
#include "elastobem/blas.hpp"
#include "elastobem/clock.hpp"
#include "elastobem/finite.hpp"
#include "elastobem/records.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {

// On 2 MiB boundaries and marked for huge pages: a gigabyte matrix then takes
// hundreds rather than hundreds of thousands of page faults on first touch,
// and the LU sees fewer TLB misses.
MatrixPtr allocate_system_matrix(int64_t n) {
  constexpr std::size_t huge = std::size_t(2) << 20;
  const std::size_t side = std::size_t(n > 0 ? n : 1);
  // A size that wraps around would hand back a small buffer for a huge matrix.
  if (side > (std::numeric_limits<std::size_t>::max() - huge) / sizeof(double) / side) throw std::bad_alloc();
  const std::size_t need = side * side * sizeof(double);
  const std::size_t bytes = (need + huge - 1) / huge * huge;
  auto* p = static_cast<double*>(std::aligned_alloc(huge, bytes));
  if (p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  madvise(p, bytes, MADV_HUGEPAGE);  // a hint; without it the pages are small
#endif
  return MatrixPtr(p);
}

void ASSEMBLE_BLOCKS(double* SYS_MATRIX, double* b, const Model& model) {
  const int64_t nelem = model.NELEM;
  const int64_t n = 3 * nelem;
  if (nelem <= 0) return;
  // b is summed by fixed ranges of source elements, each into a vector of its
  // own, and the ranges in order: the same bits at any thread count and from
  // run to run, which per-thread copies under a dynamic schedule do not give.
  // Enough ranges to balance the threads; their vectors cost 1/NELEM of the
  // matrix each.
  constexpr int64_t kRanges = 128;
  const int64_t nrange = std::min(nelem, kRanges);
  std::vector<std::vector<double>> part(static_cast<size_t>(nrange));
#pragma omp parallel for schedule(dynamic, 1)
  for (int64_t q = 0; q < nrange; ++q) {
    double* bq = nullptr;
    // A failed allocation must not leave the parallel region as an exception.
    try {
      part[size_t(q)].assign(size_t(n), 0.0);
      bq = part[size_t(q)].data();
    } catch (const std::bad_alloc&) {
      fatal_stop("elastobem: not enough memory");
    }
    for (int64_t J = 1 + q * nelem / nrange; J <= (q + 1) * nelem / nrange; ++J) {
      double block[9];
      double rhs[3];
      // Columns 3(J-1) .. 3J-1 belong to this iteration alone.
      double* col = SYS_MATRIX + (3 * (J - 1)) * n;
      for (int64_t I = 1; I <= nelem; ++I) {
        ELEMENT_COEF(I, J, block, rhs, model);
        const int64_t r = 3 * (I - 1);
        for (int l = 0; l < 3; ++l)
          for (int k = 0; k < 3; ++k) col[l * n + r + k] = block[3 * l + k];
        bq[r] += rhs[0];
        bq[r + 1] += rhs[1];
        bq[r + 2] += rhs[2];
      }
    }
  }
  for (auto& p : part) {
    for (int64_t i = 0; i < n; ++i) b[i] += p[size_t(i)];
    std::vector<double>().swap(p);
  }
}

void ADD_REMOTE_DISPLACEMENT(double* b, const Model& model) { ADD_FREE_FIELD(model, nullptr, model.ALPHA, 0.0, b); }

void ADD_REMOTE_TRACTION(double* b, const Model& model) { ADD_FREE_FIELD(model, nullptr, 0.0, model.BETA, b); }

void BEM_EQUATIONS(double* SYS_MATRIX, double* b, const Model& model) {
  const int64_t n = 3 * model.NELEM;
  // Every matrix entry is written by the assembly, so only b needs zeroing.
  for (int64_t i = 0; i < n; ++i) b[i] = 0.0;
  ASSEMBLE_BLOCKS(SYS_MATRIX, b, model);
  if (model.NLOAD != 0) {
    // A NaN coupling constant counts as non-zero, as `!= 0` gives.
    if (model.ALPHA != 0) ADD_REMOTE_DISPLACEMENT(b, model);
    if (model.BETA != 0) ADD_REMOTE_TRACTION(b, model);
  }
}

void CONVENTIONAL_BEM(Model& model) {
  const int64_t n = 3 * model.NELEM;
  MatrixPtr SYS_MATRIX;
  std::unique_ptr<int64_t[]> PIVOTS;
  try {
    SYS_MATRIX = allocate_system_matrix(n);
    PIVOTS.reset(new int64_t[std::size_t(n > 0 ? n : 1)]);
  } catch (const std::bad_alloc&) {
    fatal_stop("elastobem: not enough memory for the system matrix (" +
               std::to_string(double(n) * double(n) * 8.0 / 1.0e9) + " GB)");
  }
  model.SOLUTION.resize(std::size_t(n > 0 ? n : 0));
  BEM_EQUATIONS(SYS_MATRIX.get(), model.SOLUTION.data(), model);
  if (const int64_t i = first_non_finite(model.SOLUTION.data(), n); i >= 0) stop_non_finite_rhs(i / 3 + 1);

  list_write(CONSOLE, {" BEM system of equations is done"});
  list_write(CONSOLE, {" Solving the system of equations with direct solver ..."});

  int64_t info = 0;
  if (n > 0) {
    const int64_t nrhs = 1;
    dgesv_(&n, &nrhs, SYS_MATRIX.get(), &n, PIVOTS.get(), model.SOLUTION.data(), &n, &info);
  }
  if (info != 0) {
    log_then_console(" Solution cannot be obtained (matrix may be singular!)");
    fatal_stop("  Program stopped.");
  }
  log_then_console(" Solution is done!");
  const double cpu = process_cpu_seconds();
  fmt_write(LOG, "(A,F11.3,A)", {"  Total CPU time used for solution =", cpu, " (sec)"});
  fmt_write(CONSOLE, "(A,F11.3,A)", {"  Total CPU time used for solution =", cpu, " (sec)"});
  list_write(LOG, std::initializer_list<ListItem>{});
  list_write(CONSOLE, std::initializer_list<ListItem>{});
}

}  // namespace elastobem
