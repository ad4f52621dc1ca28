#include "aca/hmatrix_setup.hpp"

#include <omp.h>

#include <algorithm>
#include <memory>

#include "aca/block_partition.hpp"
#include "aca/loop_errors.hpp"
#include "aca_kernels/aca_entries.hpp"

namespace elastobem {
namespace {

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
  std::span<const int64_t> ELEM_ORDER(tree.ELEM_ORDER);

  std::vector<double> BC_VALUE_TREE(static_cast<size_t>(3 * NELEM));
  for (int64_t i = 1; i <= NELEM; ++i) {
    const int64_t e = tree.elem_at(i);
    for (int k = 0; k < 3; ++k) BC_VALUE_TREE[size_t(3 * (i - 1) + k)] = model.bc_value(e, k);
  }
  std::fill(b.begin(), b.end(), 0.0);

  // Leaves: each leaf owns its rows of b and its slice of rwork.
  LoopErrors errors;
  const ConstLeafTable table = tree.leaf_table();
  const int64_t nleaf = table.nleaf();
#pragma omp parallel for schedule(dynamic, 1)
  for (int64_t k = 1; k <= nleaf; ++k) {
    errors.run([&] {
      const int64_t c = table.cell(k), o = table.offset(k);
      const int64_t f = tree.first(c), m = tree.count(c);
      const int64_t* elems = &ELEM_ORDER[size_t(f - 1)];
      ACA_DENSE_BLOCK(elems, elems, m, m, &rwork[size_t(o - 1)], &BC_VALUE_TREE[size_t(3 * (f - 1))],
                      &b[size_t(3 * (f - 1))], model);
    });
  }
  errors.rethrow();

  // The blocks of every entry of the work list, in the order of the list and
  // of the partition's recursion: one order that no schedule changes.
  const std::vector<std::array<int64_t, 2>> pairs = BUILD_BLOCK_LIST(tree, START_LEVEL(nprocs));
  const int64_t npair = int64_t(pairs.size());
  const std::vector<CellBall> balls = CELL_BALLS(tree, model.ELEM_CENTROID, ELEM_EXTENTS(model));
  const std::vector<CellArea> areas = CELL_AREAS(tree, model);
  std::vector<std::vector<BlockPair>> per_pair(static_cast<size_t>(npair));
#pragma omp parallel for schedule(dynamic, 1)
  for (int64_t k = 0; k < npair; ++k) {
    const int64_t R = pairs[size_t(k)][0], C = pairs[size_t(k)][1];
    BLOCK_PARTITION(R, C, tree.level_of(R), tree.level_of(C), tree, balls, maxl, per_pair[size_t(k)]);
  }
  std::vector<BlockPair> blocks;
  {
    size_t total = 0;
    for (const auto& v : per_pair) total += v.size();
    blocks.reserve(total);
    for (auto& v : per_pair) {
      blocks.insert(blocks.end(), v.begin(), v.end());
      std::vector<BlockPair>().swap(v);
    }
  }
  const int64_t nblock = int64_t(blocks.size());

  // Each block is built on its own (any thread, in any order) into nodes of
  // its own, and its part of b into a buffer of its own; the parts are added
  // in block order, so b has the same bits at any thread count. The buffers
  // of a batch of blocks at a time keep that memory small.
  struct Built {
    std::unique_ptr<LOWRANK_NODE> lowrank;  // nine nodes, then a fresh one
    std::unique_ptr<DENSE_NODE> dense;      // one node, then a fresh one
    double cost = 0;                        // multiply-adds of one product
  };
  std::vector<Built> built(static_cast<size_t>(nblock));
  const int nthreads =
      int(std::max<int64_t>(1, std::min<int64_t>(omp_get_max_threads(), lists.nlists())));
  constexpr size_t kBatchWords = size_t(1) << 22;
  std::vector<PairEntryCache> caches(static_cast<size_t>(nthreads));  // one per thread
  std::vector<size_t> offset;
  std::vector<double> part;
  auto rows_of = [&](int64_t q) { return size_t(3 * tree.count(blocks[size_t(q)].ROW_CELL)); };
  for (int64_t first = 0; first < nblock;) {
    int64_t last = first;
    size_t words = 0;
    offset.clear();
    while (last < nblock && (last == first || words + rows_of(last) <= kBatchWords)) {
      offset.push_back(words);
      words += rows_of(last);
      ++last;
    }
    part.assign(words, 0.0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(nthreads)
    for (int64_t q = first; q < last; ++q) {
      errors.run([&] {
        const BlockPair& bp = blocks[size_t(q)];
        BlockStore* store = lists.STORES[size_t(omp_get_thread_num())].get();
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
        if (bp.lowrank)
          cp.TOL_FACTOR = ACA_TOL_FACTOR(balls[size_t(bp.ROW_CELL - 1)], cp.M,
                                         areas[size_t(bp.ROW_CELL - 1)].min_area,
                                         balls[size_t(bp.COL_CELL - 1)], areas[size_t(bp.COL_CELL - 1)].area);
        std::span<double> rows(&part[offset[size_t(q - first)]], size_t(3 * cp.M));
        Built& out = built[size_t(q)];
        if (bp.lowrank) {
          out.lowrank = std::make_unique<LOWRANK_NODE>();
          out.lowrank->STORE = store;
          LOWRANK_NODE* tail = out.lowrank.get();
          PairEntryCache& cache = caches[size_t(omp_get_thread_num())];
          cache.reset(&ELEM_ORDER[size_t(cp.ROW_START - 1)], cp.M,
                      &ELEM_ORDER[size_t(cp.COL_START - 1)], cp.N, model);
          ACA_STORE_LOWRANK(cp, model, ELEM_ORDER, tail, &cache);
          ACA_RHS_BLOCK(cp, model, ELEM_ORDER, BC_VALUE_TREE, rows, &cache);
          for (const LOWRANK_NODE* n = out.lowrank.get(); n->VALID; n = n->NEXT.get())
            out.cost += double(n->NSTORED);
        } else {
          out.dense = std::make_unique<DENSE_NODE>();
          out.dense->STORE = store;
          DENSE_NODE* tail = out.dense.get();
          ACA_STORE_DENSE(cp, model, ELEM_ORDER, BC_VALUE_TREE, rows, tail);
          out.cost = double(out.dense->NSTORED);
        }
      });
    }
    errors.rethrow();
    for (int64_t q = first; q < last; ++q) {
      const int64_t f = tree.first(blocks[size_t(q)].ROW_CELL);
      const int64_t m3 = 3 * tree.count(blocks[size_t(q)].ROW_CELL);
      const double* p = &part[offset[size_t(q - first)]];
      double* y = &b[size_t(3 * (f - 1))];
      for (int64_t i = 0; i < m3; ++i) y[i] += p[i];
    }
    first = last;
  }

  // The lists take consecutive runs of blocks of about equal product work, in
  // block order, so that a product walks them in a fixed order and its
  // threads share the work evenly.
  double total = 0;
  for (const Built& x : built) total += x.cost;
  const int64_t nlists = lists.nlists();
  LOWRANK_NODE* ltail = nullptr;
  DENSE_NODE* dtail = nullptr;
  int64_t list = -1;
  double done = 0;
  for (int64_t q = 0; q < nblock; ++q) {
    // Block q opens list t when the work before it reaches t/nlists of the total.
    while (list + 1 < nlists && (list < 0 || done >= total * double(list + 1) / double(nlists))) {
      ++list;
      ltail = &lists.LOWRANK_HEADS[size_t(list)];
      dtail = &lists.DENSE_HEADS[size_t(list)];
      while (ltail->NEXT) ltail = ltail->NEXT.get();
      while (dtail->NEXT) dtail = dtail->NEXT.get();
    }
    Built& x = built[size_t(q)];
    done += x.cost;
    if (x.lowrank) {
      BlockStore* keep = ltail->STORE;
      *ltail = std::move(*x.lowrank);
      while (ltail->VALID) ltail = ltail->NEXT.get();
      ltail->STORE = keep;
    } else if (x.dense) {
      BlockStore* keep = dtail->STORE;
      *dtail = std::move(*x.dense);
      while (dtail->VALID) dtail = dtail->NEXT.get();
      dtail->STORE = keep;
    }
    x = Built{};
  }
}

}  // namespace elastobem
