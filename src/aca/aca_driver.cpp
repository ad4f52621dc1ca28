// Method 2: the hierarchical matrix built by adaptive cross approximation over
// a binary cluster tree, solved by preconditioned GMRES.
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "aca/aca_preconditioner.hpp"
#include "aca/block_records.hpp"
#include "aca/cluster_tree.hpp"
#include "aca/hmatrix_product.hpp"
#include "aca/hmatrix_setup.hpp"
#include "core/free_field.hpp"
#include "elastobem/blas.hpp"
#include "elastobem/drivers.hpp"
#include "elastobem/fast_parameters.hpp"
#include "elastobem/finite.hpp"
#include "elastobem/gmres.hpp"
#include "elastobem/clock.hpp"
#include "elastobem/records.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {
namespace {

// A 128-bit result clamped to the 64-bit range: workspace sizes from the
// parameter file must not wrap.
int64_t saturate(__int128 v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}

constexpr std::string_view kNoMemory = "elastobem: not enough memory";

// The hierarchical matrix does not fit: said on the console and the log, and
// the run stops with exit status 1.
[[noreturn]] void out_of_memory() {
  console_then_log(" Error encountered in memory allocation");
  fatal_stop(kNoMemory);
}

}  // namespace

void ACA_BEM(Model& model) {
  const double t0 = process_cpu_seconds();
  const int64_t NELEM = model.NELEM;

  // nout and tol are checked as they are read; maxlev and np are not used here.
  FastParameters prm;
  {
    ListReader fmm("input.fmm", "input.fmm");
    prm = READ_FAST_PARAMETERS(fmm);
  }
  const int64_t maxl = prm.maxl, nleafmx = prm.nleafmx, ncellmx = prm.ncellmx, mgmres = prm.mgmres;
  const int64_t ncoef = prm.ncoef;
  const double tol = prm.tol;

  fmt_write(CONSOLE, "(A,D12.3)", {"  Tolerance for convergence          =", tol});
  fmt_write(LOG, "(A,D12.3)", {"  Tolerance for convergence          =", tol});
  list_write(LOG, {});
  list_write(CONSOLE, {});

  std::array<int64_t, 8> GMRES_ICONTROL{6, 6, 6, 2, 0, 0, 500, 1};
  const std::array<double, 5> GMRES_RCONTROL{tol, 0, 0, 0, 0};
  std::array<int64_t, 3> GMRES_INFO{0, 0, 0};
  std::array<double, 2> GMRES_RINFO{0, 0};
  std::array<int64_t, 5> GMRES_REQUEST{0, 0, 0, 0, 0};
  constexpr int64_t nlevmx = 100;
  const int64_t rworkmx = ncoef >= 1000000000 ? ncoef : 1000000000;
  const int64_t n = 3 * NELEM;
  int64_t M = mgmres;
  // GMRES lowers a restart length above n to n: the workspace is sized for
  // that, not for what the file asks (a negative M is GMRES's own error).
  const int64_t Mw = std::clamp<int64_t>(M, 0, n);
  const int64_t LWORK = saturate(__int128(Mw) * (__int128(Mw) + n + 5) + __int128(6) * n + 1);

  ClusterTree tree;
  try {
    BUILD_CLUSTER_TREE(NELEM, model.ELEM_CENTROID, ClusterLimits{maxl, nlevmx, ncellmx, nleafmx, rworkmx},
                       tree);
  } catch (const std::bad_alloc&) {
    list_write(LOG, {NELEM, int64_t{100}, saturate(__int128(3) * NELEM + __int128(2) * nleafmx + 1)});
    console_then_log(" Error encountered in tree allocation");
    fatal_stop(kNoMemory);
  }
  const int64_t nrwork = tree.nrwork;

  // The workspace holds at least x and b, whatever M GMRES is given: a
  // negative M (which GMRES rejects) can make LWORK small or negative.
  std::vector<double> WORK, rwork;
  try {
    if (LWORK == std::numeric_limits<int64_t>::max()) throw std::bad_alloc();
    WORK.assign(size_t(std::max<int64_t>(LWORK, 2 * n + 1)), 0.0);
    rwork.assign(size_t(nrwork), 0.0);
  } catch (const std::exception&) {
    list_write(CONSOLE, {LWORK, nrwork});
    console_then_log(" Error encountered in memory allocation for temp workspace");
    fatal_stop(kNoMemory);
  }

  // One list pair per thread that may run the setup, and at least one per processor.
  const int64_t nprocs = std::max(0, omp_get_num_procs());
  const int64_t nlists = std::max<int64_t>({nprocs, int64_t(omp_get_max_threads()), 1});
  BlockLists lists;
  try {
    lists = make_block_lists(nlists);
  } catch (const std::bad_alloc&) {
    list_write(CONSOLE, {" Error encountered in memory allocation for U and V linked list"});
    list_write(LOG, {" Error encountered in memory allocation for u and V linked list"});
    fatal_stop(kNoMemory);
  }

  console_then_log(" Calculating right-hand side b vector ......");
  std::span<double> b(model.SOLUTION.data(), size_t(n));
  try {
    ACA_SETUP(model, tree, maxl, nprocs, rwork, lists, b);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (const std::length_error&) {
    out_of_memory();
  }
  ADD_FREE_FIELD(model, tree.ELEM_ORDER.data(), model.ALPHA, model.BETA, b.data());

  std::fill(WORK.begin(), WORK.end(), 0.0);
  if (const int64_t i = first_non_finite(b.data(), n); i >= 0) stop_non_finite_rhs(tree.elem_at(i / 3 + 1));
  std::copy(b.begin(), b.end(), WORK.begin() + n);

  log_then_console(" Start iterative solver ... residuals are:");
  const int64_t PRECOND_KIND = GMRES_ICONTROL[3];
  for (;;) {
    GMRES_SOLVE(n, n, M, LWORK, WORK.data(), GMRES_REQUEST, GMRES_ICONTROL, GMRES_RCONTROL,
                GMRES_INFO, GMRES_RINFO);
    double* R2 = gmres_word(WORK.data(), GMRES_REQUEST[1]);
    double* R3 = gmres_word(WORK.data(), GMRES_REQUEST[2]);
    double* R4 = gmres_word(WORK.data(), GMRES_REQUEST[3]);
    const int64_t R5 = GMRES_REQUEST[4];
    if (GMRES_REQUEST[0] == 1) {
      try {
        ACA_MATVEC(R2, R4, NELEM, tree.CELL_FIRST, tree.CELL_COUNT, tree.iwork, PRECOND_KIND, rwork,
                   lists);
      } catch (const std::bad_alloc&) {
        out_of_memory();
      }
    } else if (GMRES_REQUEST[0] == 3) {
      ACA_PRECOND(R2, R4, rwork, tree.iwork, tree.CELL_FIRST, tree.CELL_COUNT);
    } else if (GMRES_REQUEST[0] == 4) {
      const double one = 1.0, zero = 0.0;
      const int64_t inc = 1;
      dgemv_("C", &n, &R5, &one, R2, &n, R3, &inc, &zero, R4, &inc);
    } else {
      break;
    }
  }

  // The solution (or the last iterate) back in element order.
  for (int64_t i = 1; i <= NELEM; ++i) {
    const int64_t e = tree.elem_at(i);
    for (int k = 0; k < 3; ++k) model.SOLUTION[size_t(3 * (e - 1) + k)] = WORK[size_t(3 * (i - 1) + k)];
  }
  if (GMRES_INFO[0] == 0) {
    const double t1 = process_cpu_seconds();
    fmt_write(LOG, "(A,F15.9,A)", {"  CPU time used for solution =", t1 - t0, " (sec)"});
    fmt_write(CONSOLE, "(A,F15.9,A)", {"  CPU time used for solution =", t1 - t0, " (sec)"});
  } else {
    log_then_console(" Warning: Solution did not converge with ACA!");
  }
  list_write(LOG, {});
  list_write(CONSOLE, {});
  // A rejected control means no solve took place: results would be the zero
  // initial guess, so the run must not end as a success. GMRES wrote its
  // reason to output.log only; the stop names it on the console side too. The
  // iteration limit is not a stop: the warning stands and the last iterate is
  // post-processed.
  // A residual that is not finite is no control: standard error says what the log says.
  if (GMRES_INFO[0] == GMRES_NOT_FINITE) fatal_stop("elastobem: GMRES residual not finite, see output.log");
  if (GMRES_INFO[0] < 0 && GMRES_INFO[0] != GMRES_NOT_CONVERGED)
    fatal_stop("elastobem: GMRES rejected its controls (status " + std::to_string(GMRES_INFO[0]) +
               "), see output.log");
}

}  // namespace elastobem
