#include "fmm/downward.hpp"

#include <algorithm>
#include <array>

#include "elastobem/records.hpp"
#include "elastobem/stop.hpp"
#include "fmm/cell_loop.hpp"
#include "fmm/far_field.hpp"
#include "fmm/near_field.hpp"
#include "fmm_kernels/l2p.hpp"
#include "fmm_kernels/lists.hpp"
#include "fmm_kernels/planewave.hpp"
#include "fmm_kernels/rotations.hpp"
#include "fmm_kernels/translations.hpp"

namespace elastobem {

NearStorePlan plan_near_store(const Octree& tree, std::span<const uint8_t> symmetric, int64_t budget,
                              int64_t room) {
  NearStorePlan plan{budget, 0};
  if (budget < 1) return plan;
  NearCounters ctr(budget);
  bool full = false;  // the store ends before the current pair
  for (int64_t L = 1; L <= tree.nlev && !full; ++L)
    for (int64_t c = tree.level_start(L); c < tree.level_end(L) && !full; ++c)
      for_each_near_source(tree, c, [&](const NearSource& src) {
        if (full) return;
        const int64_t words = near_words(tree, symmetric, c, src);
        if (ctr.stores(src.kind, words) && ctr.stored() + words > room) {
          // The limit that stops the store at this pair and keeps every earlier one.
          plan.budget = ctr.counted() + words - 1;
          full = true;
          return;
        }
        ctr.next(src.kind, words);
      });
  plan.words = ctr.stored();
  return plan;
}

void ALLOCATE_NEAR_ARRAYS(FmmState& st, int64_t store_words) {
  const size_t nrwork = static_cast<size_t>(st.tree.nrwork);
  const size_t words = static_cast<size_t>(std::max<int64_t>(store_words, 1));
  st.store_words = store_words;
  st.store_filled = false;
  st.NEAR_STORE.reset();
  st.NEAR_STORE_SINGLE.reset();
  std::vector<double>().swap(st.rwork);
  std::vector<float>().swap(st.rwork_single);
  const LeafTable table = st.tree.leaf_table();
  for (int64_t k = 1; k <= st.tree.nleaf; ++k) table.set_state(k, LeafState::empty);
  if (st.single) {
    st.rwork_single.assign(nrwork, 0.0f);
    st.NEAR_STORE_SINGLE.reset(new float[words]);
  } else {
    st.rwork.assign(nrwork, 0.0);
    st.NEAR_STORE.reset(new double[words]);
  }
}

void MARK_SYMMETRIC_BLOCKS(const Model& model, FmmState& st) {
  const Octree& tree = st.tree;
  st.SYMMETRIC.clear();
  // -ALPHA times the integral of U is symmetric; the traction equation's part is not.
  // A NaN BETA counts as non-zero.
  if (!(model.BETA == 0.0)) return;
  st.SYMMETRIC.assign(static_cast<size_t>(tree.NELEM), 0);
  for (int64_t p = 1; p <= tree.NELEM; ++p) {
    const int64_t e = tree.elem_at(p);
    st.SYMMETRIC[p - 1] = model.bc_type(e, 0) == 1 && model.bc_type(e, 1) == 1 && model.bc_type(e, 2) == 1;
  }
}

namespace {

// Leaf k's block in the leaf blocks rwork, as its record in the leaf table gives it
// (k = 0: none, for a pair that is not a leaf's own).
template <class Word>
LeafBlock<Word> leaf_block(const Octree& tree, std::vector<Word>& rwork, int64_t k) {
  if (k == 0) return {};
  const ConstLeafTable table = tree.leaf_table();
  const int64_t c = table.cell(k), m = 3 * tree.count(c);
  return {std::span<Word>(rwork.data() + (table.offset(k) - 1), static_cast<size_t>(m * m)),
          std::span<const int64_t>(table.pivots(tree.first(c)), static_cast<size_t>(m)), table.state(k)};
}

// The k-th self pair of the pass belongs to cell c of level L, but the leaf table
// records leaf k for cell `recorded`: the leaves' blocks would be mixed up. i1 is
// the position of the self entry in c's list 1.
[[noreturn]] void stop_on_leaf_order(const Octree& tree, int64_t c, int64_t recorded, int64_t k, int64_t L) {
  const auto list1 = cell_record(tree, c).list1();
  const int64_t i1 = std::find(list1.begin(), list1.end(), c) - list1.begin() + 1;
  list_write(CONSOLE, {"error happens on "});
  list_write(CONSOLE, {"icell", "iwork(leaf3)", "leaf", "i1", "lev"});
  list_write(CONSOLE, {c, recorded, k, i1, L});
  fatal_stop("stop!");
}

}  // namespace

void DOWNWARD(const double* x, double* y, const Model& model, FmmState& st, PassKind kind) {
  Octree& tree = st.tree;
  Expansions& ex = st.ex;
  const int64_t p = ex.p;
  const int64_t nlev = tree.nlev;
  const int64_t nleaf = tree.nleaf;
  const LeafTable leaves = tree.leaf_table();

  // The far field's tables follow the quadrature of the pass (the right-hand side
  // has its own).
  const bool single_waves = st.single_waves && single_precision(st.nout);
  if (st.far.tables.nout != st.nout || st.far.single != single_waves)
    st.far = far_field_tables(st.nout, far_field_batch(st.nout), single_waves);

  const int64_t n3 = 3 * tree.NELEM;
#pragma omp parallel for schedule(static) if (n3 > 100000)
  for (int64_t i = 0; i < n3; ++i) y[i] = 0.0;

  // A product pass reads the store only once the right-hand side's pass has filled
  // it.
  const int64_t budget = kind == PassKind::rhs || st.store_filled ? st.budget : 0;

  // Only the pairs that pass the budget test are addressed; the arrays hold just them.
  const size_t nwords = static_cast<size_t>(std::max<int64_t>(st.store_words, 0));
  const std::span<double> store(st.NEAR_STORE.get(), st.NEAR_STORE ? nwords : 0);
  const std::span<float> store1(st.NEAR_STORE_SINGLE.get(), st.NEAR_STORE_SINGLE ? nwords : 0);
  auto elems = [&](int64_t first, int64_t n) {
    return std::span<const int64_t>(&tree.ELEM_ORDER[first - 1], static_cast<size_t>(n));
  };
  const NearPass pass{.kind = kind, .ALPHA = model.ALPHA, .BETA = model.BETA};
  // The direct source src on its target cell c; leaf: the number of c's leaf for its
  // self pair, else 0.
  auto near = [&](int64_t c, const NearSource& src, NearCounters& ctr, int64_t leaf) {
    const NearPair pair{
        .kind = src.kind,
        .tlist = elems(tree.first(c), tree.count(c)),
        .slist = elems(src.first, src.n),
        .yt = std::span<double>(y + 3 * (tree.first(c) - 1), static_cast<size_t>(3 * tree.count(c))),
        .xs = std::span<const double>(x + 3 * (src.first - 1), static_cast<size_t>(3 * src.n)),
        .sym = source_symmetry(st.SYMMETRIC, src)};
    if (st.single)
      NEAR_FIELD(pair, model, leaf_block(tree, st.rwork_single, leaf), store1, ctr, pass);
    else
      NEAR_FIELD(pair, model, leaf_block(tree, st.rwork, leaf), store, ctr, pass);
  };

  // Every cell of a level writes only its own entries of y, its own local expansion
  // and its own incoming waves, so the cells of a level are worked on side by side;
  // what each cell receives arrives in the same order as in a cell-by-cell pass.
  struct CellStart {
    NearCounters ctr;
    int64_t k;  // self pairs met before this cell
  };
  std::vector<CellStart> starts;
  NearCounters ctr(budget);
  int64_t k = 0;

  for (int64_t L = 1; L <= nlev; ++L) {
    const int64_t first = tree.level_start(L), last = tree.level_end(L);
    const int64_t nL = last - first;

    // A. The direct sources of every cell of the level, element by element: its
    // neighbours of list 1 (with itself, for a leaf), the cells of lists 3 and 4
    // (a cell and one of another size across a gap of the smaller one's width are
    // too close for the expansions) and the wide elements its expansions leave out
    // (then those of a tighter set, outside the store).
    // The pass's counters and leaf numbers at the start of every cell come first, in
    // traversal order; they fix where each cell's pairs lie in the store.
    starts.clear();
    for (int64_t c = first; c < last; ++c) {
      starts.push_back({ctr, k});
      for_each_near_source(tree, c, [&](const NearSource& src) {
        if (src.kind == NearKind::self) {
          ++k;
          const int64_t recorded = k <= nleaf ? leaves.cell(k) : 0;
          if (recorded != c) stop_on_leaf_order(tree, c, recorded, k, L);
        }
        ctr.next(src.kind, near_words(tree, st.SYMMETRIC, c, src));
      });
    }
    cell_loop(nL, [&](int64_t i) {
      const int64_t c = first + i;
      NearCounters cctr = starts[i].ctr;
      int64_t kk = starts[i].k;
      for_each_near_source(tree, c, [&](const NearSource& src) {
        const int64_t leaf = src.kind == NearKind::self ? ++kk : 0;
        near(c, src, cctr, leaf);
        if (leaf > 0 && kind == PassKind::rhs) leaves.set_state(leaf, LeafState::assembled);
      });
      if (ex.tighter) {
        NearCounters none(0);  // integrated, never stored
        for (const int64_t pos : ex.tighter->direct_sources(c)) near(c, {NearKind::wide, pos, 1}, none, 0);
      }
    });

    // B. Plane-wave far field: every cell takes the waves of the cells of its own
    // level in its directional lists.
    if (L >= 2) PLANE_WAVE_LEVEL(L, tree, ex, st.ROTMAT.data(), st.far);
  }

  // C. Local expansions down the tree and their values at the collocation points;
  // parents are finished before their children because the levels run downwards.
  for (int64_t L = 2; L <= nlev; ++L) {
    const int64_t first = tree.level_start(L);
    cell_loop(tree.level_end(L) - first, [&](int64_t i) {
      const int64_t c = first + i;
      const auto cc = tree.centre(c, L);
      if (L >= 3) {
        const auto cp = parent_centre(tree, c, L);
        L2L(p, ex.local(c), cc.data(), ex.local(tree.parent(c)), cp.data());
      }
      if (tree.is_leaf(c, L)) {
        for (int64_t j = tree.first(c); j < tree.first(c) + tree.count(c); ++j) {
          const int64_t e = tree.elem_at(j);
          L2P(p, y + 3 * (j - 1), model.centroid(e), ex.local(c), cc.data(), model.ALPHA, model.BETA,
              model.normal(e));
        }
      }
    });
  }

  leaves.set_latest_pass(tree.NELEM, kind == PassKind::rhs ? 1 : 2);
  if (kind == PassKind::rhs) st.store_filled = true;
}

}  // namespace elastobem
