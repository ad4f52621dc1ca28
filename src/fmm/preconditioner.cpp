#include "fmm/preconditioner.hpp"

#include <cassert>
#include <type_traits>
#include <vector>

#include "elastobem/blas.hpp"
#include "elastobem/records.hpp"
#include "elastobem/stop.hpp"
#include "elastobem/leaf_table.hpp"

namespace elastobem {

namespace {

void stop_on(const char* text, int64_t info) {
#pragma omp critical(elastobem_precond_stop)
  {
    list_write(CONSOLE, {text, info});
    fatal_stop();
  }
}

template <class Word>
void leaf_precond(std::span<const double> x, std::span<double> z, std::span<Word> rwork, std::span<int64_t> iwork,
                  std::span<const int64_t> CELL_FIRST, std::span<const int64_t> CELL_COUNT) {
  const LeafTable table{iwork};
  const int64_t nleaf = table.nleaf();
  const int64_t one = 1;
  // Leaves own disjoint slices of x, z, rwork and the pivots, so they are solved side
  // by side; the library runs single-threaded inside the loop.
#pragma omp parallel for schedule(dynamic, 1) if (nleaf > 1)
  for (int64_t k = 1; k <= nleaf; ++k) {
    const int64_t c = table.cell(k);
    const int64_t f = CELL_FIRST[c - 1];
    const int64_t m = 3 * CELL_COUNT[c - 1];
    const int64_t q = table.offset(k);
    int64_t* piv = table.pivots(f);
    assert(m <= 0 || (3 * (f - 1) + m <= static_cast<int64_t>(x.size()) &&
                      3 * (f - 1) + m <= static_cast<int64_t>(z.size()) &&
                      q - 1 + m * m <= static_cast<int64_t>(rwork.size()) &&
                      piv + m <= iwork.data() + iwork.size()));
    const double* xs = x.data() + 3 * (f - 1);
    double* zs = z.data() + 3 * (f - 1);
    Word* stored = rwork.data() + (q - 1);
    int64_t info = 0;

    // Single-precision blocks are factored and solved in doubles; the factors are
    // kept rounded, and every solve reads them back the same way, so the
    // preconditioner does not change between iterations.
    double* blk = nullptr;
    thread_local std::vector<double> in_double;
    if constexpr (std::is_same_v<Word, double>) {
      blk = stored;
    } else {
      in_double.resize(static_cast<size_t>(m * m));
      blk = in_double.data();
      for (int64_t i = 0; i < m * m; ++i) blk[i] = static_cast<double>(stored[i]);
    }

    dcopy_(&m, xs, &one, zs, &one);
    if (table.state(k) != LeafState::factored) {
      dgetrf_(&m, &m, blk, &m, piv, &info);
      // An exactly singular block (an empty one among them) would otherwise turn z
      // into infinities and NaNs that GMRES cannot recover from.
      if (info != 0) stop_on(" DGETRF error, icon =", info);
      if constexpr (!std::is_same_v<Word, double>) {
        for (int64_t i = 0; i < m * m; ++i) {
          stored[i] = static_cast<Word>(blk[i]);
          blk[i] = static_cast<double>(stored[i]);
        }
      }
    }
    dgetrs_("N", &m, &one, blk, &m, piv, zs, &m, &info);
    if (info != 0) stop_on(" DGETRS error, icon =", info);
    table.set_state(k, LeafState::factored);
  }
}

}  // namespace

void LEAF_PRECOND(int64_t /*N*/, std::span<const double> x, std::span<double> z, std::span<double> rwork,
                  std::span<int64_t> iwork, std::span<const int64_t> CELL_FIRST,
                  std::span<const int64_t> CELL_COUNT) {
  leaf_precond(x, z, rwork, iwork, CELL_FIRST, CELL_COUNT);
}

void LEAF_PRECOND(int64_t /*N*/, std::span<const double> x, std::span<double> z, std::span<float> rwork,
                  std::span<int64_t> iwork, std::span<const int64_t> CELL_FIRST,
                  std::span<const int64_t> CELL_COUNT) {
  leaf_precond(x, z, rwork, iwork, CELL_FIRST, CELL_COUNT);
}

}  // namespace elastobem
