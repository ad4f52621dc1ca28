#include "aca/block_records.hpp"

#include <algorithm>
#include <new>

#include "aca_kernels/aca_block.hpp"
#include "aca_kernels/aca_entries.hpp"
#include "elastobem/records.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {

LOWRANK_NODE::~LOWRANK_NODE() {
  std::unique_ptr<LOWRANK_NODE> p = std::move(NEXT);
  while (p) p = std::move(p->NEXT);
}

DENSE_NODE::~DENSE_NODE() {
  std::unique_ptr<DENSE_NODE> p = std::move(NEXT);
  while (p) p = std::move(p->NEXT);
}

BlockLists make_block_lists(int64_t nlists) {
  BlockLists lists;
  lists.LOWRANK_HEADS.resize(size_t(std::max<int64_t>(nlists, 0)));
  lists.DENSE_HEADS.resize(size_t(std::max<int64_t>(nlists, 0)));
  return lists;
}

namespace {

// The two factor work arrays of one component pair; a failed allocation is
// reported and ends the run, since nothing can be built without them.
struct AcaFactors {
  std::vector<double> U, V;
  AcaFactors(int64_t M, int64_t N, int64_t KMAX) {
    try {
      U.assign(size_t(M * KMAX), 0.0);
      V.assign(size_t(KMAX * N), 0.0);
    } catch (const std::bad_alloc&) {
      list_write(LOG, {" Insufficient memory"});
      list_write(CONSOLE, {" Insufficient memory"});
      fatal_stop();
    }
  }
};

}  // namespace

void ACA_STORE_LOWRANK(const CellPair& pair, const Model& model,
                       std::span<const int64_t> ELEM_ORDER, LOWRANK_NODE*& LOWRANK_TAIL) {
  const int64_t M = pair.M, N = pair.N, KMAX = pair.KMAX;
  const int64_t* rows = &ELEM_ORDER[size_t(pair.ROW_START - 1)];
  const int64_t* cols = &ELEM_ORDER[size_t(pair.COL_START - 1)];
  for (int64_t ROW_COMP = 1; ROW_COMP <= 3; ++ROW_COMP) {
    for (int64_t COL_COMP = 1; COL_COMP <= 3; ++COL_COMP) {
      AcaFactors f(M, N, KMAX);
      int64_t k = 0;
      ACA_BLOCK(ROW_COMP, COL_COMP, "MAT", KMAX, rows, M, cols, N, model, f.U.data(), f.V.data(), k,
                pair.ROW_CENTRE, pair.COL_CENTRE);

      LOWRANK_NODE& node = *LOWRANK_TAIL;
      node.ROW_START = pair.ROW_START;
      node.COL_START = pair.COL_START;
      node.ROW_COMP = ROW_COMP;
      node.COL_COMP = COL_COMP;
      node.NROW = M;
      node.NCOL = N;
      node.RANK = k;
      // The leading k columns of U are contiguous; V's leading k rows are not.
      node.U.assign(f.U.begin(), f.U.begin() + M * k);
      node.V.resize(size_t(k * N));
      for (int64_t j = 0; j < N; ++j)
        for (int64_t l = 0; l < k; ++l) node.V[size_t(l + j * k)] = f.V[size_t(l + j * KMAX)];
      node.NSTORED = k * (N + M);
      node.VALID = true;
      node.HAS_UV = true;

      try {
        node.NEXT = std::make_unique<LOWRANK_NODE>();
      } catch (const std::bad_alloc&) {
        list_write(LOG, {"Allocated UV Failed:", pair.ROW_START, pair.COL_START});
        fatal_stop();
      }
      LOWRANK_TAIL = node.NEXT.get();
    }
  }
}

void ACA_RHS_BLOCK(const CellPair& pair, const Model& model, std::span<const int64_t> ELEM_ORDER,
                   std::span<const double> BC_VALUE_TREE, std::span<double> THREAD_RHS) {
  const int64_t M = pair.M, N = pair.N, KMAX = pair.KMAX;
  const int64_t* rows = &ELEM_ORDER[size_t(pair.ROW_START - 1)];
  const int64_t* cols = &ELEM_ORDER[size_t(pair.COL_START - 1)];
  std::vector<double> t(size_t(std::max<int64_t>(KMAX, 0)));
  for (int64_t ROW_COMP = 1; ROW_COMP <= 3; ++ROW_COMP) {
    for (int64_t COL_COMP = 1; COL_COMP <= 3; ++COL_COMP) {
      AcaFactors f(M, N, KMAX);
      int64_t k = 0;
      ACA_BLOCK(ROW_COMP, COL_COMP, "RHS", KMAX, rows, M, cols, N, model, f.U.data(), f.V.data(), k,
                pair.ROW_CENTRE, pair.COL_CENTRE);
      // All KMAX terms take part; those beyond the rank are zero.
      std::fill(t.begin(), t.end(), 0.0);
      for (int64_t c = 1; c <= N; ++c) {
        const double g = BC_VALUE_TREE[size_t(3 * (pair.COL_START + c - 2) + COL_COMP - 1)];
        for (int64_t h = 0; h < KMAX; ++h) t[size_t(h)] += f.V[size_t(h + (c - 1) * KMAX)] * g;
      }
      for (int64_t r = 1; r <= M; ++r) {
        double& y = THREAD_RHS[size_t(3 * (pair.ROW_START + r - 2) + ROW_COMP - 1)];
        for (int64_t h = 0; h < KMAX; ++h) y += f.U[size_t((r - 1) + h * M)] * t[size_t(h)];
      }
    }
  }
}

void ACA_STORE_DENSE(const CellPair& pair, const Model& model, std::span<const int64_t> ELEM_ORDER,
                     std::span<const double> BC_VALUE_TREE, std::span<double> THREAD_RHS,
                     DENSE_NODE*& DENSE_TAIL) {
  const int64_t M = pair.M, N = pair.N;
  DENSE_NODE& node = *DENSE_TAIL;
  node.ROW_CELL = pair.ROW_CELL;
  node.COL_CELL = pair.COL_CELL;
  // Built straight into the node: the block is the node's from the start.
  node.BLOCK.assign(size_t(9 * M * N), 0.0);
  ACA_DENSE_BLOCK(&ELEM_ORDER[size_t(pair.ROW_START - 1)], &ELEM_ORDER[size_t(pair.COL_START - 1)], M,
                  N, node.BLOCK.data(), &BC_VALUE_TREE[size_t(3 * (pair.COL_START - 1))],
                  &THREAD_RHS[size_t(3 * (pair.ROW_START - 1))], model);
  node.ROW_START = pair.ROW_START;
  node.COL_START = pair.COL_START;
  node.NROW = M;
  node.NCOL = N;
  node.VALID = true;
  node.NSTORED = 9 * M * N;
  node.NEXT = std::make_unique<DENSE_NODE>();
  DENSE_TAIL = node.NEXT.get();
}

}  // namespace elastobem
