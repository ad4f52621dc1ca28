#include "fmm_kernels/octree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "elastobem/fast_parameters.hpp"
#include "elastobem/stop.hpp"
#include "fmm_kernels/lists.hpp"

namespace elastobem {

int64_t Octree::level_of(int64_t c) const {
  // Last level L with LEVEL_START(L) <= c.
  auto it = std::upper_bound(LEVEL_START.begin(), LEVEL_START.end(), c);
  return static_cast<int64_t>(it - LEVEL_START.begin()) - 1;
}

std::array<double, 3> cell_centre(const std::array<double, 3>& ROOT_CORNER, double ROOT_SIZE, int64_t L,
                                  const std::array<int64_t, 3>& i) {
  const double D = static_cast<double>(int64_t{1} << L);
  std::array<double, 3> c;
  for (int a = 0; a < 3; ++a) c[a] = ROOT_CORNER[a] + ROOT_SIZE * (static_cast<double>(i[a]) + 0.5) / D;
  return c;
}

std::array<double, 3> Octree::centre(int64_t c, int64_t L) const {
  return cell_centre(ROOT_CORNER, ROOT_SIZE, L, cell_coords(id(c), L));
}

// Ids within a level are distinct, so any sort gives the one ascending order.
void SORT_PAIRS(CellPair* pairs, int64_t n) {
  std::sort(pairs, pairs + n, [](const CellPair& a, const CellPair& b) { return a.id < b.id; });
}

int64_t FIND_CELL(const CellPair* pairs, int64_t key, int64_t n) {
  int64_t lo = 0, hi = n - 1;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (key < pairs[mid].id) {
      hi = mid - 1;
    } else if (key > pairs[mid].id) {
      lo = mid + 1;
    } else {
      return pairs[mid].cell;
    }
  }
  return -1;
}

namespace {

// The eight octants about centre; counts gets 2^axis entries. A centroid within tol
// of a mid-plane goes to the low side.
void SPLIT_OCTANTS(const double* ELEM_CENTROID, int64_t* list, int64_t n, const double centre[3], int64_t ld,
                   int64_t* counts, int64_t axis, double tol) {
  const int64_t half = int64_t{1} << (axis - 1);
  if (n < 1) {
    std::fill(counts, counts + 2 * half, int64_t{0});
    return;
  }
  const double d = centre[axis - 1];
  int64_t i = 0;  // elements list[0..i) lie on the low side
  for (int64_t k = 0; k < n; ++k) {
    if (ELEM_CENTROID[ld * (list[k] - 1) + (axis - 1)] - d <= tol) {
      if (i != k) std::swap(list[i], list[k]);
      ++i;
    }
  }
  if (axis == 1) {
    counts[0] = i;
    counts[1] = n - i;
    return;
  }
  SPLIT_OCTANTS(ELEM_CENTROID, list, i, centre, ld, counts, axis - 1, tol);
  SPLIT_OCTANTS(ELEM_CENTROID, list + i, n - i, centre, ld, counts + half, axis - 1, tol);
}

// Some times the rounding of coordinates within the root cube: it scales with the
// model and stays far below any cell's width.
double on_face_tolerance(const std::array<double, 3>& ROOT_CORNER, double ROOT_SIZE) {
  const double far = std::max({std::abs(ROOT_CORNER[0]), std::abs(ROOT_CORNER[1]), std::abs(ROOT_CORNER[2])});
  return 16.0 * std::numeric_limits<double>::epsilon() * (far + ROOT_SIZE);
}

}  // namespace

void SPLIT_CELL(const double* ELEM_CENTROID, int64_t* list, int64_t n, const std::array<double, 3>& ROOT_CORNER,
                double ROOT_SIZE, int64_t L, const std::array<int64_t, 3>& i, int64_t counts[8]) {
  const auto centre = cell_centre(ROOT_CORNER, ROOT_SIZE, L, i);
  SPLIT_OCTANTS(ELEM_CENTROID, list, n, centre.data(), 3, counts, 3, on_face_tolerance(ROOT_CORNER, ROOT_SIZE));
}

namespace {

// Counting sort of (cell, position) pairs into per-cell runs, positions in the order
// given.
void to_csr(const std::vector<std::pair<int64_t, int64_t>>& pairs, int64_t ncell, std::vector<int64_t>& start,
            std::vector<int64_t>& pos) {
  start.assign(static_cast<size_t>(ncell + 1), 0);
  for (const auto& [c, p] : pairs) ++start[c];
  for (int64_t c = 0; c < ncell; ++c) start[c + 1] += start[c];
  pos.resize(pairs.size());
  std::vector<int64_t> next(start.begin(), start.end() - 1);
  for (const auto& [c, p] : pairs) pos[static_cast<size_t>(next[c - 1]++)] = p;
}

}  // namespace

WideElements MARK_WIDE_ELEMENTS(const Octree& tree, const double* ELEM_BOX, double limit,
                                const WideElements* looser) {
  // A set looser than this one would take directly what this one leaves to it.
  if (looser != nullptr && !(limit <= looser->limit))
    throw std::logic_error("wide elements: a set's limit above that of the looser set");
  // The leaves in tree order, so that every cell's positions come out ascending.
  std::vector<int64_t> leaves(static_cast<size_t>(tree.nleaf));
  const ConstLeafTable table = tree.leaf_table();
  for (int64_t k = 1; k <= tree.nleaf; ++k) leaves[k - 1] = table.cell(k);
  std::sort(leaves.begin(), leaves.end(), [&](int64_t a, int64_t b) { return tree.first(a) < tree.first(b); });
  std::vector<uint8_t> wide(static_cast<size_t>(tree.NELEM), 0);
  std::vector<std::pair<int64_t, int64_t>> moments, direct;  // (cell, tree position)
  std::vector<int64_t> chain;                                 // the leaf's ancestors, by level
  // The deepest level (down to 2) whose cell the element at pos fits at limit lim: a
  // cell contains its children, so the reach only shrinks going up while the width
  // grows.
  auto fit_level = [&](int64_t pos, int64_t LF, double lim) {
    const double* box = ELEM_BOX + 6 * (tree.elem_at(pos) - 1);
    int64_t fit = LF;
    for (; fit >= 2; --fit) {
      const double h = tree.ROOT_SIZE / static_cast<double>(int64_t{1} << fit);
      const auto cc = tree.centre(chain[fit], fit);
      double reach = 0.0;
      for (int a = 0; a < 3; ++a)
        reach = std::max({reach, (cc[a] - 0.5 * h) - box[a], box[3 + a] - (cc[a] + 0.5 * h)});
      if (reach <= lim * h) break;
    }
    return fit;
  };
  for (const int64_t leaf : leaves) {
    const int64_t LF = tree.level_of(leaf);
    chain.assign(static_cast<size_t>(LF + 1), 0);
    for (int64_t L = LF, c = leaf; L >= 0; --L, c = tree.parent(c)) chain[L] = c;
    for (int64_t pos = tree.first(leaf); pos < tree.first(leaf) + tree.count(leaf); ++pos) {
      const int64_t fit = fit_level(pos, LF, limit);
      if (fit == LF) continue;
      wide[pos - 1] = 1;
      if (fit >= 2) moments.emplace_back(chain[fit], pos);
      // The levels whose expansions leave it out: the cells they send to take it,
      // but for those that take it directly in the looser set already (the levels
      // below the element's fit there).
      int64_t deepest = LF;
      if (looser != nullptr && looser->wide(pos)) deepest = fit_level(pos, LF, looser->limit);
      for (int64_t L = std::max<int64_t>(fit + 1, 2); L <= deepest; ++L)
        for (const int64_t t : CellRecord{tree.record(chain[L])}.dirs_all()) direct.emplace_back(t, pos);
    }
  }
  WideElements w;
  w.limit = limit;
  if (std::find(wide.begin(), wide.end(), 1) == wide.end()) return w;
  w.WIDE = std::move(wide);
  to_csr(moments, tree.ncell, w.WIDE_MOMENTS_START, w.WIDE_MOMENTS);
  to_csr(direct, tree.ncell, w.DIRECT_SOURCES_START, w.DIRECT_SOURCES);
  return w;
}

namespace {

// The tree of BUILD_TREE depth first: the elements list[0..n) fill the cell of level
// L with coordinates i; every leaf's elements get its level (when level is given),
// and size counts the cells and leaves.
void split_to_leaves(const double* ELEM_CENTROID, int64_t* list, int64_t n, int64_t L, const std::array<int64_t, 3>& i,
                     const std::array<double, 3>& corner, double size, const TreeLimits& limits, int8_t* level,
                     TreeSize& count) {
  ++count.ncell;
  if (is_leaf_cell(L, n, limits.maxl, limits.maxlev)) {
    ++count.nleaf;
    if (level != nullptr)
      for (int64_t k = 0; k < n; ++k) level[list[k] - 1] = static_cast<int8_t>(L);
    return;
  }
  int64_t counts[8];
  SPLIT_CELL(ELEM_CENTROID, list, n, corner, size, L, i, counts);
  for (int64_t k = 0, q = 0; k < 8; q += counts[k], ++k)
    if (counts[k] > 0)
      split_to_leaves(ELEM_CENTROID, list + q, counts[k], L + 1,
                      {2 * i[0] + (k & 1), 2 * i[1] + ((k >> 1) & 1), 2 * i[2] + (k >> 2)}, corner, size, limits,
                      level, count);
}

TreeSize walk_tree(int64_t NELEM, const double* ELEM_CENTROID, const std::array<double, 3>& ROOT_CORNER,
                   double ROOT_SIZE, const TreeLimits& limits, int8_t* level) {
  std::vector<int64_t> list(static_cast<size_t>(NELEM));
  for (int64_t j = 0; j < NELEM; ++j) list[j] = j + 1;
  TreeSize count;
  split_to_leaves(ELEM_CENTROID, list.data(), NELEM, 0, {0, 0, 0}, ROOT_CORNER, ROOT_SIZE, limits, level, count);
  return count;
}

}  // namespace

std::vector<int8_t> leaf_levels(int64_t NELEM, const double* ELEM_CENTROID, const std::array<double, 3>& ROOT_CORNER,
                                double ROOT_SIZE, const TreeLimits& limits) {
  std::vector<int8_t> level(static_cast<size_t>(NELEM), 0);
  walk_tree(NELEM, ELEM_CENTROID, ROOT_CORNER, ROOT_SIZE, limits, level.data());
  return level;
}

TreeSize tree_size(int64_t NELEM, const double* ELEM_CENTROID, const std::array<double, 3>& ROOT_CORNER,
                   double ROOT_SIZE, const TreeLimits& limits) {
  return walk_tree(NELEM, ELEM_CENTROID, ROOT_CORNER, ROOT_SIZE, limits, nullptr);
}

double root_plane_score(int64_t NELEM, const double* ELEM_CENTROID, const double* PLANE_WEIGHT,
                        const int8_t* LEAF_LEVEL, int a, double corner, double size) {
  double score = 0.0;
  for (int64_t e = 0; e < NELEM; ++e) {
    const double w = PLANE_WEIGHT[3 * e + a];
    if (!(w > 0.0)) continue;
    // Position in widths of the level's cells; doubling per level is exact.
    double u = 4.0 * ((ELEM_CENTROID[3 * e + a] - corner) / size);
    int64_t near = 0;
    for (int64_t L = 2; L <= LEAF_LEVEL[e]; ++L, u *= 2.0) {
      const double f = u - std::floor(u);
      if (std::min(f, 1.0 - f) < ROOT_FACE_BAND) ++near;
    }
    score += w * static_cast<double>(near);
  }
  return score;
}

RootCube PLACE_ROOT(int64_t NELEM, const double* ELEM_CENTROID, const double* PLANE_WEIGHT,
                    const TreeLimits& limits) {
  std::array<double, 3> lo{}, hi{};
  for (int a = 0; a < 3; ++a) lo[a] = hi[a] = ELEM_CENTROID[a];
  for (int64_t e = 1; e < NELEM; ++e)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], ELEM_CENTROID[3 * e + a]);
      hi[a] = std::max(hi[a], ELEM_CENTROID[3 * e + a]);
    }
  RootCube root;
  root.size = 2.0 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  for (int a = 0; a < 3; ++a) root.corner[a] = 0.5 * (lo[a] + hi[a]) - root.size / 3.0;
  if (PLANE_WEIGHT == nullptr || !(root.size > 0.0)) return root;

  // The leaves of the first root stand for those of every candidate: the scores
  // then part by axis, and the shifts change the leaves little.
  const std::vector<int8_t> level = leaf_levels(NELEM, ELEM_CENTROID, root.corner, root.size, limits);
  for (int a = 0; a < 3; ++a) {
    // The score of an element that lay on a face at every level of its own.
    double whole = 0.0;
    for (int64_t e = 0; e < NELEM; ++e) whole += PLANE_WEIGHT[3 * e + a] * static_cast<double>(std::max(level[e] - 1, 0));
    const double mid = 0.5 * (lo[a] + hi[a]);
    const double first = root_plane_score(NELEM, ELEM_CENTROID, PLANE_WEIGHT, level.data(), a, root.corner[a], root.size);
    double best = first, best_corner = root.corner[a];
    for (int k = 1; k < NUM_ROOT_FRACTIONS; ++k) {
      const double corner = mid - root.size * ROOT_FRACTIONS[k][0] / ROOT_FRACTIONS[k][1];
      const double s = root_plane_score(NELEM, ELEM_CENTROID, PLANE_WEIGHT, level.data(), a, corner, root.size);
      if (s < best) {
        best = s;
        best_corner = corner;
      }
    }
    const bool move = best < ROOT_KEEP_SHARE * first && first - best > ROOT_MOVE_SHARE * whole;
    if (move) root.corner[a] = best_corner;
  }
  return root;
}

void BUILD_TREE(int64_t NELEM, const double* ELEM_CENTROID, const std::array<double, 3>& ROOT_CORNER,
                double ROOT_SIZE, const TreeLimits& limits, Octree& tree, const double* ELEM_BOX) {
  const int64_t maxl = limits.maxl, maxlev = limits.maxlev;
  // Below level 2 there would be no leaf; beyond MAX_TREE_LEVEL the ids overflow.
  if (maxlev < 2 || maxlev > MAX_TREE_LEVEL) fatal_stop("maximum tree level must lie between 2 and 21");
  if (NELEM < 1) fatal_stop("no elements for the tree");

  tree = Octree{};
  tree.NELEM = NELEM;
  tree.maxl = maxl;
  tree.maxlev = maxlev;
  tree.ROOT_CORNER = ROOT_CORNER;
  tree.ROOT_SIZE = ROOT_SIZE;
  auto& order = tree.ELEM_ORDER;
  order.resize(static_cast<size_t>(NELEM));
  for (int64_t j = 0; j < NELEM; ++j) order[j] = j + 1;

  tree.CELL_ID = {0};
  tree.CELL_FIRST = {1};
  tree.CELL_COUNT = {NELEM};
  tree.CELL_PARENT = {1};
  auto& LS = tree.LEVEL_START;
  LS = {1, 2};
  tree.nlev = 1;
  tree.ncell = 1;
  // The capacities exceeded: the run stops with the size this tree needs.
  auto outgrown = [&](std::string_view text) {
    const TreeSize need = tree_size(NELEM, ELEM_CENTROID, ROOT_CORNER, ROOT_SIZE, limits);
    stop_on_capacity(text, need.ncell, need.nleaf, limits.ncellmx, limits.nleafmx);
  };
  // Leaf records (cell, offset) collected before the table is sized.
  std::vector<std::array<int64_t, 2>> leaves;

  for (int64_t i = 1; i <= maxlev; ++i) {
    const int64_t D = int64_t{1} << (i - 1);
    LS.push_back(LS[i]);  // LEVEL_START(i+1)
    if (LS[i] == LS[i - 1]) break;  // level i-1 holds no cell
    for (int64_t c = LS[i - 1]; c < LS[i]; ++c) {
      const int64_t n = tree.count(c);
      if (n == 0 || is_leaf_cell(i - 1, n, maxl, maxlev)) continue;
      const auto ic = cell_coords(tree.id(c), i - 1);
      int64_t counts[8];
      SPLIT_CELL(ELEM_CENTROID, &order[tree.first(c) - 1], n, ROOT_CORNER, ROOT_SIZE, i - 1, ic, counts);
      int64_t q = tree.first(c);
      for (int64_t k = 0; k < 8; ++k) {
        const int64_t m = counts[k];
        if (m <= 0) continue;
        const int64_t z = LS[i + 1];
        if (z > limits.ncellmx) outgrown("exceed maximum cell number");
        const int64_t b0 = k & 1, b1 = (k >> 1) & 1, b2 = (k >> 2) & 1;
        tree.CELL_FIRST.push_back(q);
        tree.CELL_COUNT.push_back(m);
        tree.CELL_PARENT.push_back(c);
        tree.CELL_ID.push_back((2 * ic[0] + b0) + (2 * ic[1] + b1) * 2 * D + (2 * ic[2] + b2) * 4 * D * D);
        tree.ncell = z;
        tree.nlev = std::max(tree.nlev, i);
        LS[i + 1] = z + 1;
        q += m;
        if (is_leaf_cell(i, m, maxl, maxlev)) {
          ++tree.nleaf;
          if (tree.nleaf > limits.nleafmx) outgrown("exceed maximum leaf number");
          leaves.push_back({z, tree.nrwork + 1});
          tree.nrwork += 3 * m * (3 * m + 1);
          if (tree.nrwork > limits.rworkmx) fatal_stop("exceed rwork's maximum size");
        }
      }
    }
  }
  LS.resize(static_cast<size_t>(tree.nlev + 2));

  tree.iwork.assign(static_cast<size_t>(leaf_table_words(tree.nleaf, NELEM, 1)), 0);
  const LeafTable table = tree.leaf_table();
  table.set_nleaf(tree.nleaf);
  // The blocks are reserved, not yet integrated.
  for (int64_t k = 1; k <= tree.nleaf; ++k)
    table.set_leaf(k, leaves[k - 1][0], leaves[k - 1][1], LeafState::empty);

  std::vector<CellPair> pairs(static_cast<size_t>(tree.ncell));
  for (int64_t c = 1; c <= tree.ncell; ++c) pairs[c - 1] = {tree.id(c), c};
  for (int64_t L = 1; L <= tree.nlev; ++L)
    SORT_PAIRS(&pairs[LS[L] - 1], tree.level_end(L) - tree.level_start(L));

  BUILD_CELL_LISTS(tree, pairs);
  if (ELEM_BOX != nullptr) tree.WIDE_ELEMENTS = MARK_WIDE_ELEMENTS(tree, ELEM_BOX, REACH_LIMIT);
}

}  // namespace elastobem
