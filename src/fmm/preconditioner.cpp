#include "fmm/preconditioner.hpp"

#include <cassert>

#include "elastobem/blas.hpp"
#include "elastobem/records.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {

void LEAF_PRECOND(int64_t /*N*/, std::span<const double> x, std::span<double> z, std::span<double> rwork,
                  std::span<int64_t> iwork, std::span<const int64_t> CELL_FIRST,
                  std::span<const int64_t> CELL_COUNT) {
  auto iw = [&](int64_t pos) -> int64_t& { return iwork[pos - 1]; };
  const int64_t nleaf = iwork.empty() ? 0 : iw(1);
  const int64_t one = 1;
  // Leaves own disjoint slices of x, z, rwork and the pivots, so they are solved side
  // by side; the library runs single-threaded inside the loop.
#pragma omp parallel for schedule(dynamic, 1) if (nleaf > 1)
  for (int64_t k = 1; k <= nleaf; ++k) {
    const int64_t c = iw(3 * k - 1);
    const int64_t f = CELL_FIRST[c - 1];
    const int64_t m = 3 * CELL_COUNT[c - 1];
    const int64_t q = iw(3 * k);
    assert(m <= 0 || (3 * (f - 1) + m <= static_cast<int64_t>(x.size()) &&
                      3 * (f - 1) + m <= static_cast<int64_t>(z.size()) &&
                      q - 1 + m * m <= static_cast<int64_t>(rwork.size()) &&
                      3 * nleaf + 3 * f - 2 + m <= static_cast<int64_t>(iwork.size())));
    const double* xs = x.data() + 3 * (f - 1);
    double* zs = z.data() + 3 * (f - 1);
    double* blk = rwork.data() + (q - 1);
    int64_t* piv = iwork.data() + (3 * nleaf + 3 * f - 2);
    int64_t info = 0;

    dcopy_(&m, xs, &one, zs, &one);
    if (iw(3 * k + 1) == 1) {
      dgetrf_(&m, &m, blk, &m, piv, &info);
      // An exactly singular block would otherwise turn z into infinities and NaNs
      // that GMRES cannot recover from.
      if (info != 0) {
#pragma omp critical(elastobem_precond_stop)
        {
          list_write(CONSOLE, {" DGETRF error, icon =", info});
          fatal_stop();
        }
      }
    }
    dgetrs_("N", &m, &one, blk, &m, piv, zs, &m, &info);
    if (info != 0) {
#pragma omp critical(elastobem_precond_stop)
      {
        list_write(CONSOLE, {" DGETRS error, icon =", info});
        fatal_stop();
      }
    }
    iw(3 * k + 1) = 2;
  }
}

}  // namespace elastobem
