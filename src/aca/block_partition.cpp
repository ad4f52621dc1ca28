#include "aca/block_partition.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <stdexcept>

#include "core/read_model.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {

CellBall CELL_BALL(const ClusterTree& tree, std::span<const double> ELEM_CENTROID, int64_t c,
                   std::span<const double> ELEM_EXTENT) {
  CellBall b;
  const int64_t f = tree.first(c), n = tree.count(c);
  if (n < 1) return b;
  double s[3] = {0, 0, 0};
  for (int64_t p = f; p < f + n; ++p) {
    const double* x = &ELEM_CENTROID[3 * (tree.elem_at(p) - 1)];
    for (int i = 0; i < 3; ++i) s[i] += x[i];
  }
  for (int i = 0; i < 3; ++i) b.centre[i] = s[i] / double(n);
  double r = 0;
  for (int64_t p = f; p < f + n; ++p) {
    const double* x = &ELEM_CENTROID[3 * (tree.elem_at(p) - 1)];
    const double dx = x[0] - b.centre[0], dy = x[1] - b.centre[1], dz = x[2] - b.centre[2];
    const double ext = ELEM_EXTENT.empty() ? 0.0 : ELEM_EXTENT[size_t(tree.elem_at(p) - 1)];
    r = std::max(r, std::sqrt(dx * dx + dy * dy + dz * dz) + ext);
  }
  b.radius = r;
  return b;
}

std::vector<CellBall> CELL_BALLS(const ClusterTree& tree, std::span<const double> ELEM_CENTROID,
                                 std::span<const double> ELEM_EXTENT) {
  std::vector<CellBall> balls(size_t(tree.ncell));
  // Each cell costs its element count; the deep cells are many and small.
#pragma omp parallel for schedule(static) if (tree.ncell > 256)
  for (int64_t c = 1; c <= tree.ncell; ++c) balls[c - 1] = CELL_BALL(tree, ELEM_CENTROID, c, ELEM_EXTENT);
  return balls;
}

std::vector<double> ELEM_EXTENTS(const Model& model) {
  std::vector<double> ext(size_t(std::max<int64_t>(model.NELEM, 0)), 0.0);
  for (int64_t e = 1; e <= model.NELEM; ++e) {
    const double* c = model.centroid(e);
    double r = 0;
    for (int v = 0; v < 3; ++v) {
      const double* p = model.vertex(e, v);
      const double dx = p[0] - c[0], dy = p[1] - c[1], dz = p[2] - c[2];
      r = std::max(r, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    ext[size_t(e - 1)] = r;
  }
  return ext;
}

std::vector<CellArea> CELL_AREAS(const ClusterTree& tree, const Model& model) {
  std::vector<double> a(size_t(std::max<int64_t>(model.NELEM, 0)));
  for (int64_t e = 1; e <= model.NELEM; ++e) {
    double c[3];
    a[size_t(e - 1)] = 0.5 * element_cross(model.vertex(e, 0), model.vertex(e, 1), model.vertex(e, 2), c);
  }
  std::vector<CellArea> areas(size_t(tree.ncell));
#pragma omp parallel for schedule(static) if (tree.ncell > 256)
  for (int64_t c = 1; c <= tree.ncell; ++c) {
    const int64_t f = tree.first(c), n = tree.count(c);
    CellArea s;
    for (int64_t p = f; p < f + n; ++p) {
      const double x = a[size_t(tree.elem_at(p) - 1)];
      s.area += x;
      s.min_area = p == f ? x : std::min(s.min_area, x);
    }
    areas[size_t(c - 1)] = s;
  }
  return areas;
}

double ACA_TOL_FACTOR(const CellBall& row, int64_t M, double row_min_area, const CellBall& col,
                      double col_area) {
  const double dist = std::hypot(col.centre[0] - row.centre[0], col.centre[1] - row.centre[1],
                                 col.centre[2] - row.centre[2]);
  // The longest diameter of a 2:1 ellipse of that area: the cuts across the
  // longest axis leave cells about twice as long as they are wide.
  const double disc = std::sqrt(8.0 / std::numbers::pi * double(M) * row_min_area);
  const double rho = std::min(2.0 * row.radius, disc) * dist / col_area;
  // A degenerate cell (no area, no extent) keeps the plain tolerance.
  return rho > 0 && std::isfinite(rho) ? std::min(1.0, 0.5 * rho) : 1.0;
}

bool ADMISSIBLE(const CellBall& row, const CellBall& col) {
  const double dx = col.centre[0] - row.centre[0];
  const double dy = col.centre[1] - row.centre[1];
  const double dz = col.centre[2] - row.centre[2];
  const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
  const double gap = d - row.radius - col.radius;
  // A NaN fails both comparisons.
  return gap > 0 && std::min(2 * row.radius, 2 * col.radius) <= ACA_ETA * gap;
}

bool SPLITTABLE(const ClusterTree& tree, int64_t c, int64_t level, int64_t maxl) {
  return tree.count(c) > maxl && level != tree.nlev;
}

namespace {

void partition(int64_t R, int64_t C, int64_t row_level, int64_t col_level, const ClusterTree& tree,
               std::span<const CellBall> balls, int64_t maxl, std::vector<BlockPair>& blocks) {
  const int64_t m = tree.count(R), n = tree.count(C);
  if (ADMISSIBLE(balls[R - 1], balls[C - 1])) {
    blocks.push_back({R, C, row_level, col_level, true, std::min(m, n)});
    return;
  }
  // A cell of the tree's own structure that may be split always has a first
  // child; the test on it keeps the cover whole should a caller pass a wrong level.
  const bool split_r = SPLITTABLE(tree, R, row_level, maxl) && tree.first_child(R) != 0;
  const bool split_c = SPLITTABLE(tree, C, col_level, maxl) && tree.first_child(C) != 0;
  if (!split_r && !split_c) {
    blocks.push_back({R, C, row_level, col_level, false, std::min(m, n)});
    return;
  }
  // Only existing children take part: a cut that left its second side empty
  // gives a first child that holds all of its parent.
  const int64_t rows[2] = {split_r ? tree.first_child(R) : R, split_r ? tree.second_child(R) : 0};
  const int64_t cols[2] = {split_c ? tree.first_child(C) : C, split_c ? tree.second_child(C) : 0};
  const int64_t lr = split_r ? row_level + 1 : row_level;
  const int64_t lc = split_c ? col_level + 1 : col_level;
  for (int64_t r : rows) {
    if (r == 0) continue;
    for (int64_t c : cols) {
      if (c == 0) continue;
      partition(r, c, lr, lc, tree, balls, maxl, blocks);
    }
  }
}

}  // namespace

void BLOCK_PARTITION(int64_t R, int64_t C, int64_t row_level, int64_t col_level,
                     const ClusterTree& tree, std::span<const CellBall> balls, int64_t maxl,
                     std::vector<BlockPair>& blocks) noexcept {
  // Runs inside the setup's parallel loop: a failed allocation must not leave
  // it as an exception.
  try {
    partition(R, C, row_level, col_level, tree, balls, maxl, blocks);
  } catch (const std::bad_alloc&) {
    fatal_stop("elastobem: not enough memory");
  } catch (const std::length_error&) {
    fatal_stop("elastobem: not enough memory");
  }
}

}  // namespace elastobem
