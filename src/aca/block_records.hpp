// The off-diagonal blocks of the hierarchical matrix: per-thread linked lists
// of scalar low-rank blocks (nine per admissible cell pair, one per component
// pair) and of dense blocks (one per pair of leaves that is not admissible),
// and the builders that append to them.
//
// A list is a run of filled nodes ended by exactly one fresh node, its tail;
// an empty list is a head that is itself the tail. Each thread of the setup
// appends only to its own pair of lists through two private tail links, so no
// lock is taken. Nodes own their successors; a list is released with its head.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "aca_kernels/aca_entries.hpp"
#include "elastobem/model.hpp"

namespace elastobem {

// Memory for the arrays of one list's nodes. Near-dense models store nearly
// the whole matrix in the lists, and first-touch page faults, taken 4 KiB at
// a time and serialised by the kernel, cost more than computing the entries.
// The store takes large chunks (huge pages where the system offers them) and
// hands out consecutive pieces; everything is released with the store. One
// store is used by one thread at a time.
class BlockStore {
 public:
  BlockStore() = default;
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;
  ~BlockStore();
  // n uninitialised reals, 64-byte aligned; throws std::bad_alloc.
  double* take(size_t n);

 private:
  std::vector<void*> chunks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// A node's array of reals: a piece of its list's store, or its own memory
// when the node belongs to no store.
class RealArray {
 public:
  using value_type = double;
  using iterator = double*;
  using const_iterator = const double*;

  RealArray() = default;
  RealArray(RealArray&&) = default;
  RealArray& operator=(RealArray&&) = default;

  // n uninitialised reals; the previous content is dropped.
  void allocate(size_t n, BlockStore* store);

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  double* data() { return p_; }
  const double* data() const { return p_; }
  double& operator[](size_t i) { return p_[i]; }
  const double& operator[](size_t i) const { return p_[i]; }
  double* begin() { return p_; }
  double* end() { return p_ + n_; }
  const double* begin() const { return p_; }
  const double* end() const { return p_ + n_; }

  friend bool operator==(const RealArray& a, const RealArray& b);
  friend bool operator==(const RealArray& a, const std::vector<double>& b);

 private:
  double* p_ = nullptr;
  size_t n_ = 0;
  std::unique_ptr<double[]> own_;
};

struct LOWRANK_NODE {
  int64_t ROW_START = 0;  // first tree position of the row cell
  int64_t COL_START = 0;  // first tree position of the column cell
  int64_t ROW_COMP = 0;   // component of the collocation equations, 1..3
  int64_t COL_COMP = 0;   // component of the unknowns, 1..3
  int64_t NROW = 0;       // m
  int64_t NCOL = 0;       // n
  int64_t RANK = 0;       // k
  int64_t NSTORED = 0;    // k(m + n)
  bool VALID = false;
  bool HAS_UV = false;
  RealArray U;  // m x k, column-major
  RealArray V;  // k x n, column-major
  std::unique_ptr<LOWRANK_NODE> NEXT;
  BlockStore* STORE = nullptr;  // where U and V are placed; handed on to NEXT

  LOWRANK_NODE() = default;
  LOWRANK_NODE(LOWRANK_NODE&&) = default;
  LOWRANK_NODE& operator=(LOWRANK_NODE&&) = default;
  // Lists hold millions of nodes: release the chain in a loop, not by recursion.
  ~LOWRANK_NODE();
};

struct DENSE_NODE {
  int64_t ROW_CELL = 0;
  int64_t COL_CELL = 0;
  int64_t NROW = 0;       // m
  int64_t NCOL = 0;       // n
  int64_t ROW_START = 0;
  int64_t COL_START = 0;
  int64_t NSTORED = 0;    // 9mn
  bool VALID = false;
  RealArray BLOCK;  // 3m x 3n, column-major
  std::unique_ptr<DENSE_NODE> NEXT;
  BlockStore* STORE = nullptr;  // where BLOCK is placed; handed on to NEXT

  DENSE_NODE() = default;
  DENSE_NODE(DENSE_NODE&&) = default;
  DENSE_NODE& operator=(DENSE_NODE&&) = default;
  ~DENSE_NODE();
};

// The heads of the per-thread lists: list t (1-based) is LOWRANK_HEADS[t-1]
// with its chain, and likewise for the dense lists.
struct BlockLists {
  // One store per list pair, shared by its two lists (one thread fills both).
  // Declared first, so it outlives the nodes placed in it.
  std::vector<std::unique_ptr<BlockStore>> STORES;
  std::vector<LOWRANK_NODE> LOWRANK_HEADS;
  std::vector<DENSE_NODE> DENSE_HEADS;
  int64_t nlists() const { return int64_t(LOWRANK_HEADS.size()); }
};
// nlists empty list pairs, each pair with its store.
BlockLists make_block_lists(int64_t nlists);

// One cell pair as the partition hands it to the builders: the row cell holds
// the collocation elements at tree positions ROW_START .. ROW_START + M - 1, the
// column cell the source elements at COL_START .. COL_START + N - 1.
struct CellPair {
  int64_t ROW_CELL = 0, COL_CELL = 0;
  int64_t ROW_START = 0, COL_START = 0;
  int64_t M = 0, N = 0;
  int64_t KMAX = 0;  // min(M, N) for an admissible pair
  const double* ROW_CENTRE = nullptr;  // 3 each; passed on, not read by "MAX"
  const double* COL_CENTRE = nullptr;
  double TOL_FACTOR = 1.0;  // of the cross approximation's stop (ACA_TOL_FACTOR)
};

// Appends the nine component blocks (1,1), (1,2), ..., (3,3) of an admissible
// pair, each U*V by cross approximation of the UNKNOWN_BLOCK entries (rank 0,
// and no factors, for a block of zeros). A failed allocation throws
// std::bad_alloc after its message.
void ACA_STORE_LOWRANK(const CellPair& pair, const Model& model,
                       std::span<const int64_t> ELEM_ORDER, LOWRANK_NODE*& LOWRANK_TAIL,
                       PairEntryCache* cache = nullptr);

// Adds the approximated RHS_BLOCK entries of an admissible pair times the
// column cell's prescribed values (BC_VALUE_TREE, tree order) to ROW_RHS, the
// row cell's 3M rows of the right-hand side. Nothing is stored.
void ACA_RHS_BLOCK(const CellPair& pair, const Model& model, std::span<const int64_t> ELEM_ORDER,
                   std::span<const double> BC_VALUE_TREE, std::span<double> ROW_RHS,
                   PairEntryCache* cache = nullptr);

// Both take an optional cache of the pair's element rows and columns (made for
// the same pair), which saves integrations and changes no result.

// Appends one dense 3M x 3N block of UNKNOWN_BLOCKs and adds the RHS_BLOCKs times
// the column cell's prescribed values to ROW_RHS (the row cell's 3M rows).
// The tail's ROW_CELL and COL_CELL are set from the pair.
void ACA_STORE_DENSE(const CellPair& pair, const Model& model, std::span<const int64_t> ELEM_ORDER,
                     std::span<const double> BC_VALUE_TREE, std::span<double> ROW_RHS,
                     DENSE_NODE*& DENSE_TAIL);

}  // namespace elastobem
