#include "fmm/fmm_driver.hpp"


#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <limits>
#include <vector>

#include "elastobem/clock.hpp"
#include "elastobem/blas.hpp"
#include "elastobem/drivers.hpp"
#include "elastobem/fast_parameters.hpp"
#include "elastobem/finite.hpp"
#include "elastobem/memory.hpp"
#include "elastobem/gmres.hpp"
#include "elastobem/stop.hpp"
#include "fmm/far_field.hpp"
#include "fmm/fmm_rhs.hpp"
#include "fmm/preconditioner.hpp"
#include "fmm_kernels/rotations.hpp"

namespace elastobem {
namespace {

constexpr int64_t COEF_UNIT = 100000000;
// Kept free of the fast multipole arrays: what the run time, the libraries and the
// smaller work arrays take.
constexpr double FREE_SHARE = 0.08;
constexpr int64_t FREE_BYTES = int64_t{256} << 20;

}  // namespace

FmmParameters READ_FMM_PARAMETERS(ListReader& in) {
  // Rotation matrices of higher orders are not finite; cell ids of deeper levels
  // do not fit in 64 bits.
  return READ_FAST_PARAMETERS(in, OctreeRanges{MAX_TREE_LEVEL, FMM_MAX_ORDER});
}

std::string crack_note() {
  return " Note: with BETA not 0 take np " + std::to_string(CRACK_NP) + " and nout " + std::to_string(CRACK_NOUT) +
         " for crack openings to 1e-" + std::to_string(CRACK_DIGITS);
}

int64_t fmm_budget(int64_t ncoef, int64_t nrwork) {
  if (ncoef <= 0) return ncoef;
  // Beyond this the product would overflow; memory bounds the store long before.
  const int64_t most = std::numeric_limits<int64_t>::max() / 4;
  if (ncoef > (most + nrwork) / COEF_UNIT) return most;
  int64_t budget = ncoef;
  if (nrwork < ncoef * COEF_UNIT) budget = ncoef * COEF_UNIT - nrwork;
  return budget;
}

int64_t fmm_gmres_words(int64_t mgmres, int64_t nelem) {
  // Sized for M <= n: GMRES lowers a larger M to n, and a negative M is its error.
  const int64_t mw = std::clamp<int64_t>(mgmres, 0, 3 * nelem);
  return mw * (mw + 5) + (3 * mw + 18) * nelem + 1;
}

namespace {

double gigabytes(int64_t bytes) { return static_cast<double>(bytes) / 1.0e9; }

std::string size_text(double gb) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", gb);
  return buf;
}

// Leaves that maxlev ended above maxl: each one dense block of (3n)^2 words and
// n^2 element pairs per product, as a body far from the others for its size
// makes them. Says how many, the largest, and what to change.
void note_full_leaves(const Model& model, const Octree& tree) {
  int64_t full = 0, largest = 0, needed = tree.maxlev;
  std::vector<int8_t> level;  // each element's leaf were the tree split on past MAX_TREE_LEVEL
  for (int64_t k = 1; k <= tree.nleaf; ++k) {
    const int64_t c = tree.leaf_table().cell(k), n = tree.count(c);
    if (n <= tree.maxl) continue;
    ++full;
    largest = std::max(largest, n);
    if (level.empty()) {
      TreeLimits deeper;
      deeper.maxl = tree.maxl;
      deeper.maxlev = MAX_TREE_LEVEL + 1;
      level = leaf_levels(model.NELEM, model.ELEM_CENTROID.data(), tree.ROOT_CORNER, tree.ROOT_SIZE, deeper);
    }
    for (int64_t p = tree.first(c); p < tree.first(c) + n; ++p)
      needed = std::max<int64_t>(needed, level[static_cast<size_t>(tree.elem_at(p) - 1)]);
  }
  if (full == 0) return;
  std::string text = " Note: maxlev " + std::to_string(tree.maxlev) + " ends " + std::to_string(full) +
                     (full == 1 ? " leaf" : " leaves") + " above maxl " + std::to_string(tree.maxl) + ", up to " +
                     std::to_string(largest) + " elements; ";
  if (needed <= MAX_TREE_LEVEL)
    text += "take maxlev " + std::to_string(needed);
  else
    text += "bodies this far apart for their size are best solved in separate runs";
  console_then_log(text);
}

}  // namespace

std::vector<double> element_boxes(const Model& model) {
  return element_boxes(model.NELEM, [&](int64_t e, int v) { return model.vertex(e, v); });
}

void FMM_SETUP(const Model& model, const FmmParameters& prm, FmmState& st) {
  // The leaf blocks may take what the machine has; whether the whole solve fits is
  // decided below, with every array counted.
  const int64_t avail = available_memory_bytes();
  TreeLimits limits;
  limits.maxl = prm.maxl;
  limits.maxlev = prm.maxlev;
  limits.ncellmx = prm.ncellmx;
  limits.nleafmx = prm.nleafmx;
  // The leaf blocks are counted with everything else below, where a solve that
  // cannot fit stops with the memory it needs.
  limits.rworkmx = std::numeric_limits<int64_t>::max() / 8;
  const std::vector<double> box = element_boxes(model);
  // The tree's own root, placed for the model's planes, not the model's centred cube
  // (see PLACE_ROOT).
  const std::vector<double> planes =
      plane_weights(model.NELEM, [&](int64_t e, int v) { return model.vertex(e, v); });
  const RootCube root = PLACE_ROOT(model.NELEM, model.ELEM_CENTROID.data(), planes.data(), limits);
  BUILD_TREE(model.NELEM, model.ELEM_CENTROID.data(), root.corner, root.size, limits, st.tree, box.data());
  note_full_leaves(model, st.tree);

  st.single_waves = single_precision_waves(prm.nout, model.BETA);
  // What the solve needs besides the store: the leaf blocks, the expansions (of the
  // right-hand side's higher order while it is formed), the rotation blocks, the far
  // field's work arrays and the GMRES workspace.
  // The right-hand side's pass and the solve do not overlap: the larger counts.
  const int64_t ncell = st.tree.ncell;
  const int64_t pr = rhs_order(prm.np);
  const int64_t cplx_bytes = int64_t{sizeof(cplx)};
  int64_t widest = 0;  // cells of the most populous level
  for (int64_t L = 1; L <= st.tree.nlev; ++L) widest = std::max(widest, st.tree.level_end(L) - st.tree.level_start(L));
  const int64_t rhs_pass =
      2 * 4 * nterms(pr) * ncell * cplx_bytes + 8 * 3 * model.NELEM + far_field_wave_bytes(PW_MAX_NOUT, widest, false);
  const int64_t solve = 2 * 4 * nterms(prm.np) * ncell * cplx_bytes + 8 * fmm_gmres_words(prm.mgmres, model.NELEM) +
                        far_field_wave_bytes(prm.nout, widest, st.single_waves);
  const int64_t rotations = 6 * (rotmat_block_size(prm.np) + rotmat_block_size(pr)) * cplx_bytes;
  // Below the finest plane waves the leaf blocks and the store keep single-precision
  // words: twice the pairs in the same memory, half the traffic.
  st.single = single_precision(prm.nout);
  const int64_t word = st.single ? int64_t{sizeof(float)} : int64_t{sizeof(double)};
  const int64_t need = word * st.tree.nrwork + std::max(rhs_pass, solve) + rotations;
  const int64_t room = avail - need - std::max<int64_t>(static_cast<int64_t>(FREE_SHARE * avail), FREE_BYTES);
  if (room < 0)
    fatal_stop("elastobem: not enough memory for the fast multipole method (" + size_text(gigabytes(need)) +
               " GB needed, " + size_text(gigabytes(avail)) + " GB available)");

  st.ex.allocate(prm.np, ncell);
  st.nout = prm.nout;
  st.ROTMAT.assign(static_cast<size_t>(6 * rotmat_block_size(prm.np)), std::complex<double>{});
  ROTATE_SETUP(prm.np, st.ROTMAT.data());

  // The store: what ncoef grants, as far as memory lasts.
  const int64_t granted = fmm_budget(prm.ncoef, st.tree.nrwork);
  const int64_t scale = int64_t{sizeof(double)} / word;
  const int64_t budget = granted > std::numeric_limits<int64_t>::max() / 8 ? granted : granted * scale;
  MARK_SYMMETRIC_BLOCKS(model, st);
  const NearStorePlan plan = plan_near_store(st.tree, st.SYMMETRIC, budget, room / word);
  st.budget = plan.budget;
  ALLOCATE_NEAR_ARRAYS(st, plan.words);
}

void FMM_PRECONDITION(FmmState& st, std::span<const double> x, std::span<double> z) {
  const auto n = static_cast<int64_t>(x.size());
  if (st.single)
    LEAF_PRECOND(n, x, z, std::span<float>(st.rwork_single), st.tree.iwork, st.tree.CELL_FIRST, st.tree.CELL_COUNT);
  else
    LEAF_PRECOND(n, x, z, std::span<double>(st.rwork), st.tree.iwork, st.tree.CELL_FIRST, st.tree.CELL_COUNT);
}

void FMM_BEM(Model& model) {
  ListReader in("input.fmm", "input.fmm");
  const FmmParameters prm = READ_FMM_PARAMETERS(in);

  for (int u : {CONSOLE, LOG})
    fmt_write(u, "(A,I12/A,I12/A,D12.3)",
              {"  Max. number of elements in a leaf  =", prm.maxl, "  Number of terms used in expansions =",
               prm.np, "  Tolerance for convergence          =", prm.tol});
  list_write(LOG, {});
  list_write(CONSOLE, {});
  // The traction equation's far field (a crack's) needs more of the expansions than
  // the displacement equation's: at np 10 and nout 17 a crack's opening is some 1e-3
  // off the dense method's where a solid's traction is 5e-5 off.
  if (!(model.BETA == 0.0) && (prm.np < CRACK_NP || prm.nout < CRACK_NOUT)) console_then_log(crack_note());

  const int64_t nelem = model.NELEM;
  const int64_t n = 3 * nelem;
  FmmState st;
  FMM_SETUP(model, prm, st);
  if (prm.ncoef > 0) console_then_log(" Store coefficients from direct evaluation for reuse");

  int64_t mgmres = prm.mgmres;
  const int64_t LWORK = fmm_gmres_words(mgmres, nelem);

  console_then_log(" Calculating right-hand side b vector .......");
  {
    std::vector<double> scratch(static_cast<size_t>(n));
    FMM_RHS(model, st, scratch.data());
  }
  // The right-hand side's expansions are gone by now: the workspace takes their place.
  std::vector<double> WORK(static_cast<size_t>(LWORK));
  if (const int64_t i = first_non_finite(model.SOLUTION.data(), n); i >= 0)
    stop_non_finite_rhs(st.tree.elem_at(i / 3 + 1));

  log_then_console(" Start iterative solver ... residuals are:");
  std::array<int64_t, 8> icntl{0, 0, 6, 2, 0, 0, 500, 1};
  const std::array<double, 5> rcntl{prm.tol, 0, 0, 0, 0};
  std::array<int64_t, 3> info{0, 0, 0};
  std::array<double, 2> rinfo{0, 0};
  std::array<int64_t, 5> req{};
  std::fill(WORK.begin(), WORK.begin() + n, 0.0);
  std::copy(model.SOLUTION.begin(), model.SOLUTION.begin() + n, WORK.begin() + n);

  double* W = WORK.data();
  for (;;) {
    GMRES_SOLVE(n, n, mgmres, LWORK, W, req, icntl, rcntl, info, rinfo);
    if (req[0] == 1) {
      const double* x = gmres_word(W, req[1]);
      UPWARD(x, model, st.tree, st.ex);
      DOWNWARD(x, gmres_word(W, req[3]), model, st, PassKind::product);
    } else if (req[0] == 3) {
      FMM_PRECONDITION(st, std::span<const double>(gmres_word(W, req[1]), static_cast<size_t>(n)),
                       std::span<double>(gmres_word(W, req[3]), static_cast<size_t>(n)));
    } else if (req[0] == 4) {
      const double one = 1.0, zero = 0.0;
      const int64_t inc = 1;
      dgemv_("T", &n, &req[4], &one, gmres_word(W, req[1]), &n, gmres_word(W, req[2]), &inc, &zero,
             gmres_word(W, req[3]), &inc);
    } else {
      break;
    }
  }

  if (info[0] == 0) {
    const double cpu = process_cpu_seconds();
    for (int u : {LOG, CONSOLE}) fmt_write(u, "(A,F11.3,A)", {"  CPU time used for solution =", cpu, " (sec)"});
  } else {
    log_then_console(" Warning: Solution did not converge with FMM!");
  }
  list_write(LOG, {});
  list_write(CONSOLE, {});
  // A rejected control means no solve took place: results would be the zero
  // initial guess, so the run must not end as a success.
  if (info[0] < 0 && info[0] != GMRES_NOT_CONVERGED) fatal_stop();

  for (int64_t k = 1; k <= nelem; ++k) {
    const int64_t e = st.tree.elem_at(k);
    for (int i = 0; i < 3; ++i) model.SOLUTION[3 * (e - 1) + i] = WORK[3 * (k - 1) + i];
  }
}

}  // namespace elastobem
