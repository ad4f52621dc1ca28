#include "fmm_kernels/lists.hpp"

#include <algorithm>
#include <cstdlib>

namespace elastobem {
namespace {

int64_t find_at_level(const Octree& tree, const std::vector<CellPair>& pairs, int64_t L, int64_t key) {
  if (L < 0 || L > tree.nlev) return -1;
  const int64_t lo = tree.level_start(L);
  return FIND_CELL(&pairs[lo - 1], key, tree.level_end(L) - lo);
}

// Position of T relative to C (coarser or equal) or of C relative to T (finer), in
// widths of the finer of the two levels.
struct Relation {
  int64_t F, G, H, E;
  bool adjacent() const {
    return F >= -1 && F <= E && G >= -1 && G <= E && H >= -1 && H <= E;
  }
  // First separated axis in the order z, y, x.
  int code() const {
    if (H < -1) return 1;
    if (H > E) return 2;
    if (G < -1) return 3;
    if (G > E) return 4;
    if (F < -1) return 5;
    return 6;
  }
};

Relation relate(const std::array<int64_t, 3>& t, int64_t L, const std::array<int64_t, 3>& c, int64_t h) {
  const int64_t E = int64_t{1} << std::abs(h - L);
  if (h <= L) return {t[0] - E * c[0], t[1] - E * c[1], t[2] - E * c[2], E};
  return {c[0] - E * t[0], c[1] - E * t[1], c[2] - E * t[2], E};
}

void descend(const std::array<int64_t, 3>& t, int64_t L, int64_t C, int64_t h, ListWork& w, const Octree& tree,
             const std::vector<CellPair>& pairs, bool leafT) {
  if (h + 1 > tree.nlev) return;
  const auto c = cell_coords(tree.id(C), h);
  for (int64_t b2 = 0; b2 < 2; ++b2)
    for (int64_t b1 = 0; b1 < 2; ++b1)
      for (int64_t b0 = 0; b0 < 2; ++b0) {
        const int64_t key = cell_id_of(2 * c[0] + b0, 2 * c[1] + b1, 2 * c[2] + b2, h + 1);
        const int64_t child = find_at_level(tree, pairs, h + 1, key);
        if (child > 0) CLASSIFY_CELL(t, L, child, h + 1, w, tree, pairs, leafT);
      }
}

}  // namespace

void ListWork::clear() {
  near.clear();
  list1.clear();
  list3.clear();
  list4.clear();
  list5.clear();
  for (auto& d : dirs) d.clear();
}

void CLASSIFY_CELL(const std::array<int64_t, 3>& t, int64_t L, int64_t C, int64_t h, ListWork& w,
                   const Octree& tree, const std::vector<CellPair>& pairs, bool leafT) {
  const Relation rel = relate(t, L, cell_coords(tree.id(C), h), h);
  const bool leafC = tree.is_leaf(C, h);
  if (!rel.adjacent()) {
    // Only cells of the target's own size take part in the plane-wave exchange: a
    // larger cell one width away is too close for the expansions to converge, so a
    // split one is descended into and a leaf goes to list 4.
    if (h == L) {
      w.dirs[rel.code() - 1].push_back(C);
    } else if (h > L) {
      if (leafT) w.list3.push_back(C);
    } else if (leafC) {
      w.list4.push_back(C);  // a leaf, 2 <= h < L
    } else {
      descend(t, L, C, h, w, tree, pairs, leafT);
    }
  } else if (leafC) {
    if (leafT) {
      w.near.push_back(C);
    } else if (h < L) {
      descend(t, L, C, h, w, tree, pairs, leafT);
    }
  } else if (leafT || h < L) {
    descend(t, L, C, h, w, tree, pairs, leafT);
  }
}

void COARSER_CELL(int64_t& X, int64_t& a, std::vector<int64_t>& list, const Octree& tree,
                  const std::vector<CellPair>& pairs) {
  int64_t cell = -1;
  while (cell < 0 && a > 0) {
    const auto x = cell_coords(X, a);
    --a;
    X = cell_id_of(x[0] / 2, x[1] / 2, x[2] / 2, a);
    cell = find_at_level(tree, pairs, a, X);
  }
  // Only a leaf stands for the empty position; a split cell (levels 0 and 1 included)
  // means the position is empty space.
  if (cell < 0 || !tree.is_leaf(cell, a)) return;
  if (std::find(list.begin(), list.end(), cell) == list.end()) list.push_back(cell);
}

void MAKE_LISTS(int64_t T, int64_t L, ListWork& w, const Octree& tree, const std::vector<CellPair>& pairs) {
  w.clear();
  const bool leafT = tree.is_leaf(T, L);
  const auto t = cell_coords(tree.id(T), L);
  const int64_t Lp = L - 1;
  const auto p = cell_coords(tree.id(tree.parent(T)), Lp);
  const int64_t side = int64_t{1} << Lp;
  for (int64_t dz = -1; dz <= 1; ++dz)
    for (int64_t dy = -1; dy <= 1; ++dy)
      for (int64_t dx = -1; dx <= 1; ++dx) {
        const std::array<int64_t, 3> n = {p[0] + dx, p[1] + dy, p[2] + dz};
        if (n[0] < 0 || n[1] < 0 || n[2] < 0 || n[0] >= side || n[1] >= side || n[2] >= side) continue;
        int64_t X = cell_id_of(n[0], n[1], n[2], Lp);
        const int64_t C = find_at_level(tree, pairs, Lp, X);
        if (C > 0) {
          CLASSIFY_CELL(t, L, C, Lp, w, tree, pairs, leafT);
          continue;
        }
        bool separated = false;
        for (int k = 0; k < 3; ++k) {
          const int64_t a = t[k] - 2 * n[k];
          if (a > 2 || a < -1) separated = true;
        }
        int64_t a = Lp;
        if (separated) {
          COARSER_CELL(X, a, w.list5, tree, pairs);
        } else if (leafT) {
          COARSER_CELL(X, a, w.near, tree, pairs);
        }
      }

  // List 1: the near candidates, less any that is the parent of another candidate.
  std::vector<int64_t> parents;
  parents.reserve(w.near.size());
  for (int64_t c : w.near) parents.push_back(tree.parent(c));
  std::sort(parents.begin(), parents.end());
  for (int64_t c : w.near)
    if (!std::binary_search(parents.begin(), parents.end(), c)) w.list1.push_back(c);

  // Coarser leaves met while climbing: into list 4 when separated from the target.
  for (int64_t S : w.list5) {
    if (std::find(w.list1.begin(), w.list1.end(), S) != w.list1.end()) continue;
    const int64_t h = tree.level_of(S);
    if (h < 2 || h >= L) continue;
    if (!relate(t, L, cell_coords(tree.id(S), h), h).adjacent()) w.list4.push_back(S);
  }
}

void BUILD_CELL_LISTS(Octree& tree, const std::vector<CellPair>& pairs) {
  const int64_t first = tree.level_start(1);
  const int64_t nrec = tree.ncell - first + 1;
  // The records of each block of consecutive cells are built side by side into the
  // block's own buffer and then laid back to back in cell order.
  constexpr int64_t kBlock = 256;
  const int64_t nblock = (nrec + kBlock - 1) / kBlock;
  std::vector<std::vector<int64_t>> parts(static_cast<size_t>(nblock));
  std::vector<int64_t> length(static_cast<size_t>(nrec), 0);
#pragma omp parallel for schedule(dynamic, 1) if (nblock > 1)
  for (int64_t b = 0; b < nblock; ++b) {
    ListWork w;
    std::vector<int64_t>& out = parts[static_cast<size_t>(b)];
    for (int64_t T = first + b * kBlock; T < std::min(first + (b + 1) * kBlock, tree.ncell + 1); ++T) {
      MAKE_LISTS(T, tree.level_of(T), w, tree, pairs);
      int64_t c2 = 0;
      for (const auto& d : w.dirs) c2 += static_cast<int64_t>(d.size());
      const int64_t c1 = static_cast<int64_t>(w.list1.size());
      const int64_t c3 = static_cast<int64_t>(w.list3.size()), c4 = static_cast<int64_t>(w.list4.size());
      out.insert(out.end(), {c1, c2, c3, c4});
      out.insert(out.end(), w.list1.begin(), w.list1.end());
      for (const auto& d : w.dirs) out.push_back(static_cast<int64_t>(d.size()));
      for (const auto& d : w.dirs) out.insert(out.end(), d.begin(), d.end());
      out.insert(out.end(), w.list3.begin(), w.list3.end());
      out.insert(out.end(), w.list4.begin(), w.list4.end());
      length[static_cast<size_t>(T - first)] = 10 + c1 + c2 + c3 + c4;
    }
  }
  std::vector<int64_t> start(static_cast<size_t>(nrec) + 1, 0);
  tree.longest = 0;
  for (int64_t r = 0; r < nrec; ++r) {
    start[r + 1] = start[r] + length[r];
    tree.longest = std::max(tree.longest, length[r]);
  }
  std::vector<int64_t> all;
  all.reserve(static_cast<size_t>(start[nrec]));
  for (auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
    std::vector<int64_t>().swap(part);
  }
  tree.CELL_LISTS = std::move(all);
  tree.LIST_START = std::move(start);
}

}  // namespace elastobem
