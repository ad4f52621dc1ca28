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
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "elastobem/model.hpp"

namespace elastobem {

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
  std::vector<double> U;  // m x k, column-major
  std::vector<double> V;  // k x n, column-major
  std::unique_ptr<LOWRANK_NODE> NEXT;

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
  std::vector<double> BLOCK;  // 3m x 3n, column-major
  std::unique_ptr<DENSE_NODE> NEXT;

  DENSE_NODE() = default;
  DENSE_NODE(DENSE_NODE&&) = default;
  DENSE_NODE& operator=(DENSE_NODE&&) = default;
  ~DENSE_NODE();
};

// The heads of the per-thread lists: list t (1-based) is LOWRANK_HEADS[t-1]
// with its chain, and likewise for the dense lists.
struct BlockLists {
  std::vector<LOWRANK_NODE> LOWRANK_HEADS;
  std::vector<DENSE_NODE> DENSE_HEADS;
  int64_t nlists() const { return int64_t(LOWRANK_HEADS.size()); }
};
// nlists empty list pairs.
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
};

// Appends the nine component blocks (1,1), (1,2), ..., (3,3) of an admissible
// pair, each U*V by cross approximation of the UNKNOWN_BLOCK entries.
void ACA_STORE_LOWRANK(const CellPair& pair, const Model& model,
                       std::span<const int64_t> ELEM_ORDER, LOWRANK_NODE*& LOWRANK_TAIL);

// Adds the approximated RHS_BLOCK entries of an admissible pair times the
// column cell's prescribed values (BC_VALUE_TREE, tree order) to the row cell's
// rows of THREAD_RHS (tree order). Nothing is stored.
void ACA_RHS_BLOCK(const CellPair& pair, const Model& model, std::span<const int64_t> ELEM_ORDER,
                   std::span<const double> BC_VALUE_TREE, std::span<double> THREAD_RHS);

// Appends one dense 3M x 3N block of UNKNOWN_BLOCKs and adds the RHS_BLOCKs times
// the column cell's prescribed values to the row cell's rows of THREAD_RHS.
// The tail's ROW_CELL and COL_CELL are set from the pair.
void ACA_STORE_DENSE(const CellPair& pair, const Model& model, std::span<const int64_t> ELEM_ORDER,
                     std::span<const double> BC_VALUE_TREE, std::span<double> THREAD_RHS,
                     DENSE_NODE*& DENSE_TAIL);

}  // namespace elastobem
