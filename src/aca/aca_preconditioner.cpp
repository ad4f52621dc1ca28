#include "aca/aca_preconditioner.hpp"

#include "elastobem/blas.hpp"
#include "elastobem/leaf_table.hpp"
#include "elastobem/records.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {

void ACA_PRECOND(const double* x, double* z, std::span<double> rwork, std::span<int64_t> iwork,
                 std::span<const int64_t> CELL_FIRST, std::span<const int64_t> CELL_COUNT) {
  const LeafTable table{iwork};
  const int64_t nleaf = table.nleaf();
  if (nleaf < 1) return;
  const int64_t inc = 1, one = 1;
  for (int64_t k = 1; k <= nleaf; ++k) {
    const int64_t c = table.cell(k);
    const int64_t o = table.offset(k);
    const int64_t f = CELL_FIRST[size_t(c - 1)];
    const int64_t m = 3 * CELL_COUNT[size_t(c - 1)];
    double* a = &rwork[size_t(o - 1)];
    int64_t* pivots = table.pivots(f);
    double* zs = z + 3 * (f - 1);
    dcopy_(&m, x + 3 * (f - 1), &inc, zs, &inc);
    int64_t info = 0;
    if (table.state(k) == LeafState::assembled) {
      dgetrf_(&m, &m, a, &m, pivots, &info);
      if (info != 0) {
        list_write(CONSOLE, {" DGETRF error, icon =", info});
        fatal_stop();
      }
    }
    dgetrs_("N", &m, &one, a, &m, pivots, zs, &m, &info);
    if (info != 0) {
      list_write(CONSOLE, {" DGETRS error, icon =", info});
      fatal_stop();
    }
    table.set_state(k, LeafState::factored);
  }
}

}  // namespace elastobem
