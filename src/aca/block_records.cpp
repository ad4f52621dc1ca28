#include "aca/block_records.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "aca_kernels/aca_block.hpp"
#include "aca_kernels/aca_entries.hpp"
#include "elastobem/records.hpp"

namespace elastobem {

LOWRANK_NODE::~LOWRANK_NODE() {
  std::unique_ptr<LOWRANK_NODE> p = std::move(NEXT);
  while (p) p = std::move(p->NEXT);
}

DENSE_NODE::~DENSE_NODE() {
  std::unique_ptr<DENSE_NODE> p = std::move(NEXT);
  while (p) p = std::move(p->NEXT);
}

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kChunk = size_t(32) << 20;
constexpr size_t kAlign = 64;
}  // namespace

BlockStore::~BlockStore() {
  for (void* c : chunks_) std::free(c);
}

double* BlockStore::take(size_t n) {
  if (n > (SIZE_MAX - 2 * kHugePage) / sizeof(double)) throw std::bad_alloc();
  const size_t bytes = std::max<size_t>((n * sizeof(double) + kAlign - 1) / kAlign * kAlign, kAlign);
  if (bytes > left_) {
    // A piece larger than a chunk gets a chunk of its own; the rest of the
    // current chunk is left unused (never touched, so never resident).
    const size_t size = std::max(kChunk, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    void* c = std::aligned_alloc(kHugePage, size);
    if (!c) throw std::bad_alloc();
    chunks_.push_back(c);
#ifdef MADV_HUGEPAGE
    madvise(c, size, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
#endif
    next_ = static_cast<char*>(c);
    left_ = size;
  }
  double* p = reinterpret_cast<double*>(next_);
  next_ += bytes;
  left_ -= bytes;
  return p;
}

void RealArray::allocate(size_t n, BlockStore* store) {
  own_.reset();
  p_ = nullptr;
  n_ = 0;
  if (n == 0) return;
  if (store) {
    p_ = store->take(n);
  } else {
    own_.reset(new double[n]);
    p_ = own_.get();
  }
  n_ = n;
}

bool operator==(const RealArray& a, const RealArray& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const RealArray& a, const std::vector<double>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

BlockLists make_block_lists(int64_t nlists) {
  BlockLists lists;
  const size_t n = size_t(std::max<int64_t>(nlists, 0));
  lists.STORES.resize(n);
  lists.LOWRANK_HEADS.resize(n);
  lists.DENSE_HEADS.resize(n);
  for (size_t t = 0; t < n; ++t) {
    lists.STORES[t] = std::make_unique<BlockStore>();
    lists.LOWRANK_HEADS[t].STORE = lists.STORES[t].get();
    lists.DENSE_HEADS[t].STORE = lists.STORES[t].get();
  }
  return lists;
}

namespace {

// The two factor work arrays of one cell pair, used in turn by its nine
// component pairs; ACA_BLOCK clears them on every call, so they are not
// cleared here. A failed allocation is reported and passed on: nothing can be
// built without them.
struct AcaFactors {
  std::unique_ptr<double[]> U, V;
  AcaFactors(int64_t M, int64_t N, int64_t KMAX) {
    try {
      U.reset(new double[size_t(std::max<int64_t>(M * KMAX, 1))]);
      V.reset(new double[size_t(std::max<int64_t>(KMAX * N, 1))]);
    } catch (const std::bad_alloc&) {
      list_write(LOG, {" Insufficient memory"});
      list_write(CONSOLE, {" Insufficient memory"});
      throw;
    }
  }
};

}  // namespace

void ACA_STORE_LOWRANK(const CellPair& pair, const Model& model,
                       std::span<const int64_t> ELEM_ORDER, LOWRANK_NODE*& LOWRANK_TAIL,
                       PairEntryCache* cache) {
  const int64_t M = pair.M, N = pair.N, KMAX = pair.KMAX;
  const int64_t* rows = &ELEM_ORDER[size_t(pair.ROW_START - 1)];
  const int64_t* cols = &ELEM_ORDER[size_t(pair.COL_START - 1)];
  AcaFactors f(M, N, KMAX);
  for (int64_t ROW_COMP = 1; ROW_COMP <= 3; ++ROW_COMP) {
    for (int64_t COL_COMP = 1; COL_COMP <= 3; ++COL_COMP) {
      int64_t k = 0;
      ACA_BLOCK(ROW_COMP, COL_COMP, "MAT", KMAX, rows, M, cols, N, model, f.U.get(), f.V.get(), k,
                pair.ROW_CENTRE, pair.COL_CENTRE, cache, pair.TOL_FACTOR);

      LOWRANK_NODE& node = *LOWRANK_TAIL;
      node.ROW_START = pair.ROW_START;
      node.COL_START = pair.COL_START;
      node.ROW_COMP = ROW_COMP;
      node.COL_COMP = COL_COMP;
      node.NROW = M;
      node.NCOL = N;
      node.RANK = k;
      // The leading k columns of U are contiguous; V's leading k rows are not.
      node.U.allocate(size_t(M * k), node.STORE);
      std::copy_n(f.U.get(), M * k, node.U.begin());
      node.V.allocate(size_t(k * N), node.STORE);
      for (int64_t j = 0; j < N; ++j)
        for (int64_t l = 0; l < k; ++l) node.V[size_t(l + j * k)] = f.V[size_t(l + j * KMAX)];
      node.NSTORED = k * (N + M);
      node.VALID = true;
      node.HAS_UV = true;

      try {
        node.NEXT = std::make_unique<LOWRANK_NODE>();
        node.NEXT->STORE = node.STORE;
      } catch (const std::bad_alloc&) {
        list_write(LOG, {"Allocated UV Failed:", pair.ROW_START, pair.COL_START});
        list_write(CONSOLE, {"Allocated UV Failed:", pair.ROW_START, pair.COL_START});
        throw;
      }
      LOWRANK_TAIL = node.NEXT.get();
    }
  }
}

void ACA_RHS_BLOCK(const CellPair& pair, const Model& model, std::span<const int64_t> ELEM_ORDER,
                   std::span<const double> BC_VALUE_TREE, std::span<double> ROW_RHS,
                   PairEntryCache* cache) {
  const int64_t M = pair.M, N = pair.N, KMAX = pair.KMAX;
  const int64_t* rows = &ELEM_ORDER[size_t(pair.ROW_START - 1)];
  const int64_t* cols = &ELEM_ORDER[size_t(pair.COL_START - 1)];
  std::vector<double> t(size_t(std::max<int64_t>(KMAX, 0)));
  AcaFactors f(M, N, KMAX);
  for (int64_t ROW_COMP = 1; ROW_COMP <= 3; ++ROW_COMP) {
    for (int64_t COL_COMP = 1; COL_COMP <= 3; ++COL_COMP) {
      int64_t k = 0;
      ACA_BLOCK(ROW_COMP, COL_COMP, "RHS", KMAX, rows, M, cols, N, model, f.U.get(), f.V.get(), k,
                pair.ROW_CENTRE, pair.COL_CENTRE, cache, pair.TOL_FACTOR);
      // The terms beyond the rank have zero factors and add nothing: only the
      // k leading terms are summed, in the same order.
      const int64_t K = std::clamp<int64_t>(k, 0, KMAX);
      std::fill(t.begin(), t.end(), 0.0);
      for (int64_t c = 1; c <= N; ++c) {
        const double g = BC_VALUE_TREE[size_t(3 * (pair.COL_START + c - 2) + COL_COMP - 1)];
        const double* v = f.V.get() + (c - 1) * KMAX;
        for (int64_t h = 0; h < K; ++h) t[size_t(h)] += v[h] * g;
      }
      for (int64_t r = 1; r <= M; ++r) {
        double& y = ROW_RHS[size_t(3 * (r - 1) + ROW_COMP - 1)];
        for (int64_t h = 0; h < K; ++h) y += f.U[size_t((r - 1) + h * M)] * t[size_t(h)];
      }
    }
  }
}

void ACA_STORE_DENSE(const CellPair& pair, const Model& model, std::span<const int64_t> ELEM_ORDER,
                     std::span<const double> BC_VALUE_TREE, std::span<double> ROW_RHS,
                     DENSE_NODE*& DENSE_TAIL) {
  const int64_t M = pair.M, N = pair.N;
  DENSE_NODE& node = *DENSE_TAIL;
  node.ROW_CELL = pair.ROW_CELL;
  node.COL_CELL = pair.COL_CELL;
  // Built straight into the node: the block is the node's from the start. The
  // builder writes every entry, so the memory is not cleared first.
  node.BLOCK.allocate(size_t(9 * M * N), node.STORE);
  ACA_DENSE_BLOCK(&ELEM_ORDER[size_t(pair.ROW_START - 1)], &ELEM_ORDER[size_t(pair.COL_START - 1)], M,
                  N, node.BLOCK.data(), &BC_VALUE_TREE[size_t(3 * (pair.COL_START - 1))],
                  ROW_RHS.data(), model);
  node.ROW_START = pair.ROW_START;
  node.COL_START = pair.COL_START;
  node.NROW = M;
  node.NCOL = N;
  node.VALID = true;
  node.NSTORED = 9 * M * N;
  node.NEXT = std::make_unique<DENSE_NODE>();
  node.NEXT->STORE = node.STORE;
  DENSE_TAIL = node.NEXT.get();
}

}  // namespace elastobem
