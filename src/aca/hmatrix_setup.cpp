#include "aca/hmatrix_setup.hpp"

#include <omp.h>

#include <algorithm>
#include <exception>
#include <new>
#include <string>

#include "aca/block_partition.hpp"
#include "aca_kernels/aca_entries.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {
namespace {

// No exception may leave a parallel region: a failure inside one ends the run.
template <class F>
void guarded(F&& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    fatal_stop("elastobem: not enough memory");
  } catch (const std::exception& e) {
    fatal_stop(std::string("elastobem: ") + e.what());
  }
}

// The sibling of cell v, 0 when its parent has only the one child.
int64_t sibling(const ClusterTree& tree, int64_t v) {
  if (v == 1) return 0;
  const int64_t p = tree.parent(v);
  const int64_t a = tree.first_child(p), b = tree.second_child(p);
  if (a == 0 || b == 0) return 0;
  return v == a ? b : a;
}

}  // namespace

int64_t START_LEVEL(int64_t nprocs) {
  if (nprocs < 5) return 0;
  if (nprocs <= 12) return 1;
  return 2;
}

std::vector<std::array<int64_t, 2>> BUILD_BLOCK_LIST(const ClusterTree& tree, int64_t L) {
  std::vector<std::array<int64_t, 2>> list;
  const int64_t nlevels = int64_t(tree.LEVEL_START.size()) - 1;
  if (L + 1 > nlevels) return list;
  const int64_t first = tree.level_start(L), last = tree.level_start(L + 1) - 1;
  auto children = [&](int64_t x, int64_t out[2]) {
    const int64_t a = tree.first_child(x);
    if (a == 0) {
      out[0] = x;  // a childless cell stands for itself
      out[1] = 0;
    } else {
      out[0] = a;
      out[1] = tree.second_child(x);
    }
  };
  if (L > 0) {
    for (int64_t u = first; u <= last; ++u)
      for (int64_t w = first; w <= last; ++w) {
        if (w == u) continue;
        int64_t uc[2], wc[2];
        children(u, uc);
        children(w, wc);
        for (int64_t r : uc)
          for (int64_t c : wc)
            if (r != 0 && c != 0) list.push_back({r, c});
      }
  }
  for (int64_t v = last + 1; v <= tree.ncell; ++v) {
    const int64_t s = sibling(tree, v);
    if (s != 0) list.push_back({v, s});
  }
  return list;
}

void ACA_SETUP(const Model& model, const ClusterTree& tree, int64_t maxl, int64_t nprocs,
               std::span<double> rwork, BlockLists& lists, std::span<double> b) {
  const int64_t NELEM = tree.NELEM;
  const int64_t n = 3 * NELEM;
  std::span<const int64_t> ELEM_ORDER(tree.ELEM_ORDER);

  std::vector<double> BC_VALUE_TREE(static_cast<size_t>(n));
  for (int64_t i = 1; i <= NELEM; ++i) {
    const int64_t e = tree.elem_at(i);
    for (int k = 0; k < 3; ++k) BC_VALUE_TREE[size_t(3 * (i - 1) + k)] = model.bc_value(e, k);
  }
  std::fill(b.begin(), b.end(), 0.0);

  // Leaves: each leaf owns its rows of b and its slice of rwork.
  const int64_t nleaf = tree.iwork.empty() ? 0 : tree.iw(1);
#pragma omp parallel for schedule(dynamic, 1)
  for (int64_t k = 1; k <= nleaf; ++k) {
    guarded([&] {
      const int64_t c = tree.leaf_cell(k), o = tree.leaf_offset(k);
      const int64_t f = tree.first(c), m = tree.count(c);
      const int64_t* elems = &ELEM_ORDER[size_t(f - 1)];
      ACA_DENSE_BLOCK(elems, elems, m, m, &rwork[size_t(o - 1)], &BC_VALUE_TREE[size_t(3 * (f - 1))],
                      &b[size_t(3 * (f - 1))], model);
    });
  }

  const std::vector<std::array<int64_t, 2>> pairs = BUILD_BLOCK_LIST(tree, START_LEVEL(nprocs));
  const int64_t npair = int64_t(pairs.size());
  const std::vector<CellBall> balls = CELL_BALLS(tree, model.ELEM_CENTROID);

  // Every thread appends only to the list pair of its own number and adds only
  // to its own copy of b; the copies are summed after the loop.
  const int nthreads =
      int(std::max<int64_t>(1, std::min<int64_t>(omp_get_max_threads(), lists.nlists())));
  std::vector<std::vector<double>> partial(static_cast<size_t>(nthreads));
#pragma omp parallel num_threads(nthreads)
  {
    const int t = omp_get_thread_num();
    guarded([&] {
      std::vector<double>& THREAD_RHS = partial[size_t(t)];
      THREAD_RHS.assign(size_t(n), 0.0);
      LOWRANK_NODE* LOWRANK_TAIL = &lists.LOWRANK_HEADS[size_t(t)];
      DENSE_NODE* DENSE_TAIL = &lists.DENSE_HEADS[size_t(t)];
      // A list that already holds blocks is extended at its tail.
      while (LOWRANK_TAIL->NEXT) LOWRANK_TAIL = LOWRANK_TAIL->NEXT.get();
      while (DENSE_TAIL->NEXT) DENSE_TAIL = DENSE_TAIL->NEXT.get();
      std::vector<BlockPair> blocks;
#pragma omp for schedule(dynamic, 1)
      for (int64_t k = 0; k < npair; ++k) {
        const int64_t R = pairs[size_t(k)][0], C = pairs[size_t(k)][1];
        blocks.clear();
        BLOCK_PARTITION(R, C, tree.level_of(R), tree.level_of(C), tree, balls, maxl, blocks);
        for (const BlockPair& bp : blocks) {
          CellPair cp;
          cp.ROW_CELL = bp.ROW_CELL;
          cp.COL_CELL = bp.COL_CELL;
          cp.ROW_START = tree.first(bp.ROW_CELL);
          cp.COL_START = tree.first(bp.COL_CELL);
          cp.M = tree.count(bp.ROW_CELL);
          cp.N = tree.count(bp.COL_CELL);
          cp.KMAX = bp.KMAX;
          cp.ROW_CENTRE = balls[size_t(bp.ROW_CELL - 1)].centre.data();
          cp.COL_CENTRE = balls[size_t(bp.COL_CELL - 1)].centre.data();
          if (bp.lowrank) {
            ACA_STORE_LOWRANK(cp, model, ELEM_ORDER, LOWRANK_TAIL);
            ACA_RHS_BLOCK(cp, model, ELEM_ORDER, BC_VALUE_TREE, THREAD_RHS);
          } else {
            ACA_STORE_DENSE(cp, model, ELEM_ORDER, BC_VALUE_TREE, THREAD_RHS, DENSE_TAIL);
          }
        }
      }
    });
  }
#pragma omp parallel for schedule(static)
  for (int64_t i = 0; i < n; ++i) {
    double s = b[size_t(i)];
    for (const auto& p : partial)
      if (!p.empty()) s += p[size_t(i)];
    b[size_t(i)] = s;
  }
}

}  // namespace elastobem
