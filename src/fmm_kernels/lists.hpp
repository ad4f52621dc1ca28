// Interaction lists of the octree cells, packed one record per cell:
//   c1, c2, c3, c4 | list 1 (c1) | d1..d6 | directional entries (c2, code 1 first) |
//   list 3 (c3) | list 4 (c4)
// list 1: leaves adjacent to a leaf target (itself included); directional list d:
// separated cells of the target's level whose parents are neighbours, on side d
// (1 +z, 2 -z, 3 +y, 4 -y, 5 +x, 6 -x), so that c lists t under d exactly when t
// lists c under the opposite code; list 3: finer cells separated from a leaf
// target; list 4: coarser leaves separated from the target.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "fmm_kernels/octree.hpp"

namespace elastobem {

// The lists of one target while they are built; storage grows as needed.
struct ListWork {
  std::vector<int64_t> near;  // near candidates, filtered into list1
  std::vector<int64_t> list1, list3, list4, list5;
  std::array<std::vector<int64_t>, 6> dirs;
  void clear();
};

// Read-only view of one packed record.
struct CellRecord {
  const int64_t* r;
  int64_t c1() const { return r[0]; }
  int64_t c2() const { return r[1]; }
  int64_t c3() const { return r[2]; }
  int64_t c4() const { return r[3]; }
  int64_t length() const { return 10 + c1() + c2() + c3() + c4(); }
  std::span<const int64_t> list1() const { return {r + 4, static_cast<size_t>(c1())}; }
  int64_t dcount(int d) const { return r[4 + c1() + (d - 1)]; }  // d = 1..6
  std::span<const int64_t> dir(int d) const {
    const int64_t* p = r + 10 + c1();
    for (int k = 1; k < d; ++k) p += dcount(k);
    return {p, static_cast<size_t>(dcount(d))};
  }
  std::span<const int64_t> dirs_all() const { return {r + 10 + c1(), static_cast<size_t>(c2())}; }
  std::span<const int64_t> list3() const { return {r + 10 + c1() + c2(), static_cast<size_t>(c3())}; }
  std::span<const int64_t> list4() const { return {r + 10 + c1() + c2() + c3(), static_cast<size_t>(c4())}; }
};
inline CellRecord cell_record(const Octree& tree, int64_t c) { return {tree.record(c)}; }

// Lists of target T of level L (>= 1) into w; pairs are the per-level sorted pairs.
void MAKE_LISTS(int64_t T, int64_t L, ListWork& w, const Octree& tree, const std::vector<CellPair>& pairs);
// Classifies cell C of level h against the target with coordinates t at level L.
void CLASSIFY_CELL(const std::array<int64_t, 3>& t, int64_t L, int64_t C, int64_t h, ListWork& w,
                   const Octree& tree, const std::vector<CellPair>& pairs, bool leafT);
// From id X at level a, where no cell exists, climbs to the existing coarser cell and
// appends it to list (once) when it is a leaf. X and a return the cell's id and level.
void COARSER_CELL(int64_t& X, int64_t& a, std::vector<int64_t>& list, const Octree& tree,
                  const std::vector<CellPair>& pairs);
// The list phase: every cell of levels 1..nlev gets its record; sets tree.longest,
// tree.CELL_LISTS and tree.LIST_START.
void BUILD_CELL_LISTS(Octree& tree, const std::vector<CellPair>& pairs);

}  // namespace elastobem
