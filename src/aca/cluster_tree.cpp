#include "aca/cluster_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "elastobem/fast_parameters.hpp"
#include "elastobem/records.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {

int64_t ClusterTree::level_of(int64_t c) const {
  // The level l with LEVEL_START(l) <= c < LEVEL_START(l+1); empty levels
  // repeat a value, so take the last start not above c.
  auto it = std::upper_bound(LEVEL_START.begin(), LEVEL_START.end(), c);
  return int64_t(it - LEVEL_START.begin()) - 1;
}

bool ClusterTree::is_leaf(int64_t c) const {
  return c > 1 && first_child(c) == 0 && level_of(c) >= 2;
}

int64_t PRINCIPAL_COLUMN(const double WR[3]) {
  if (WR[0] >= WR[1] && WR[0] >= WR[2]) return 1;
  if (WR[1] >= WR[0] && WR[1] >= WR[2]) return 2;
  return 3;
}

namespace {

const double* centroid_of(std::span<const double> ELEM_CENTROID, int64_t e) {
  return &ELEM_CENTROID[3 * (e - 1)];
}

void mean_of(std::span<const double> ELEM_CENTROID, const int64_t* list, int64_t n, double m[3]) {
  double s[3] = {0, 0, 0};
  for (int64_t q = 0; q < n; ++q) {
    const double* x = centroid_of(ELEM_CENTROID, list[q]);
    for (int i = 0; i < 3; ++i) s[i] += x[i];
  }
  for (int i = 0; i < 3; ++i) m[i] = s[i] / double(n);
}

// Cuts list[0..n) in place; returns the size of the first part. The first part
// keeps its relative order.
int64_t cut(std::span<const double> ELEM_CENTROID, int64_t* list, int64_t n) {
  double m[3];
  mean_of(ELEM_CENTROID, list, n, m);
  double v[3], extent = 0;
  PRINCIPAL_AXIS(ELEM_CENTROID, list, n, m, v, &extent);
  // Symmetric meshes put elements on the cutting plane, where the sign of the
  // projection is rounding noise (of the mean, or of coordinates far from the
  // origin): a thin band around the plane counts as on it.
  const double band = CUT_BAND * extent;
  int64_t a = 0;
  for (int64_t q = 0; q < n; ++q) {
    const double* x = centroid_of(ELEM_CENTROID, list[q]);
    const double proj = (x[0] - m[0]) * v[0] + (x[1] - m[1]) * v[1] + (x[2] - m[2]) * v[2];
    if (proj <= band) {  // a NaN projection goes to the second part
      if (a != q) std::swap(list[a], list[q]);
      ++a;
    }
  }
  // When no projection is at most 0 (equal centroids whose rounded mean lies
  // below them, or NaN), the cell is not cut at all. It then stays whole as a
  // first child: a second child without a first would break the sibling
  // numbering and the child lookups of the block structure.
  if (a == 0) a = n;
  return a;
}

[[noreturn]] void capacity_stop(std::string_view text) {
  console_then_log(text);
  fatal_stop();
}

}  // namespace

void SYM3_EIGEN(const double A[9], double w[3], double V[9]) {
  double a[3][3];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      a[i][j] = A[i + 3 * j];
      V[i + 3 * j] = i == j ? 1.0 : 0.0;
    }
  // Cyclic Jacobi rotations: plain arithmetic in a fixed order, so every
  // machine computes the same bits. A 3 x 3 matrix needs a handful of sweeps.
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]);
    if (!(off > 0)) break;  // diagonal, or NaN
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        const double apq = a[p][q];
        if (apq == 0) continue;
        // Below the rounding of both diagonal entries the rotation changes nothing.
        if (std::fabs(apq) <= 1e-18 * (std::fabs(a[p][p]) + std::fabs(a[q][q]))) {
          a[p][q] = a[q][p] = 0;
          continue;
        }
        const double theta = (a[q][q] - a[p][p]) / (2 * apq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = V[k + 3 * p], vkq = V[k + 3 * q];
          V[k + 3 * p] = c * vkp - s * vkq;
          V[k + 3 * q] = s * vkp + c * vkq;
        }
      }
  }
  for (int i = 0; i < 3; ++i) w[i] = a[i][i];
}

void PRINCIPAL_AXIS(std::span<const double> ELEM_CENTROID, const int64_t* list, int64_t n,
                    const double m[3], double v[3], double* extent) {
  double A[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  double lo[3], hi[3];
  for (int i = 0; i < 3; ++i) lo[i] = hi[i] = n > 0 ? centroid_of(ELEM_CENTROID, list[0])[i] : 0.0;
  for (int64_t q = 0; q < n; ++q) {
    const double* x = centroid_of(ELEM_CENTROID, list[q]);
    const double d[3] = {x[0] - m[0], x[1] - m[1], x[2] - m[2]};
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) A[i + 3 * j] += d[i] * d[j];
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], x[i]);
      hi[i] = std::max(hi[i], x[i]);
    }
  }
  double WR[3], VR[9];
  SYM3_EIGEN(A, WR, VR);
  const int64_t col = PRINCIPAL_COLUMN(WR);
  const double top = WR[col - 1];
  double second = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i)
    if (i != col - 1) second = std::max(second, WR[i]);
  if (extent) *extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  if (top - second > AXIS_GAP * top) {
    for (int i = 0; i < 3; ++i) v[i] = VR[i + 3 * (col - 1)];
  } else {
    // No clear principal axis (or NaN): the eigenvector is then decided by
    // rounding, so the cut follows the longest edge of the bounding box,
    // edges within a relative 1e-8 counting as equal (lowest axis first).
    const double e[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    const double emax = std::max({e[0], e[1], e[2]});
    int k = 0;
    while (k < 2 && !(e[k] >= (1 - 1e-8) * emax)) ++k;
    v[0] = v[1] = v[2] = 0;
    v[k] = 1;
  }
  // One sign on every machine: the leading component is the first one within
  // rounding of the largest magnitude, so that symmetric sets (axes like
  // (1,-1,0)/sqrt 2) do not hang on the last bit.
  const double vmax = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
  int big = 0;
  while (big < 2 && !(std::fabs(v[big]) >= (1 - 1e-6) * vmax)) ++big;
  if (v[big] < 0)
    for (int i = 0; i < 3; ++i) v[i] = -v[i];
}

void SPLIT_CLUSTER(std::span<const double> ELEM_CENTROID, std::span<int64_t> list, int64_t count,
                   int64_t& split) {
  if (count < 1) return;
  split = cut(ELEM_CENTROID, list.data(), count) + 1;
}

void BUILD_CLUSTER_TREE(int64_t NELEM, std::span<const double> ELEM_CENTROID,
                        const ClusterLimits& limits, ClusterTree& t) {
  const int64_t maxl = limits.maxl, nlevmx = limits.nlevmx;
  const int64_t ncellmx = limits.ncellmx, nleafmx = limits.nleafmx, rworkmx = limits.rworkmx;
  if (nlevmx < 2) fatal_stop("cluster tree: nlevmx must be at least 2");
  t = ClusterTree{};
  t.NELEM = NELEM;
  t.ELEM_ORDER.resize(size_t(std::max<int64_t>(NELEM, 0)));
  for (int64_t i = 1; i <= NELEM; ++i) t.ELEM_ORDER[i - 1] = i;
  t.LEVEL_START.assign(size_t(nlevmx + 2), 0);
  t.LEVEL_START[0] = 1;
  t.LEVEL_START[1] = 2;
  // The root.
  t.CELL_CODE = {0};
  t.CELL_FIRST = {1};
  t.CELL_COUNT = {NELEM};
  t.CELL_PARENT = {1};
  t.CELL_CHILD = {0, 0};
  t.ncell = 1;
  t.nlev = 1;
  t.iwork = {0};
  int64_t W = 0;  // running rwork total
  // ncellmx or nleafmx exceeded: the run stops with the size the whole tree needs.
  auto outgrown = [&](std::string_view text) {
    ClusterLimits whole = limits;
    whole.ncellmx = whole.nleafmx = whole.rworkmx = std::numeric_limits<int64_t>::max();
    ClusterTree need;
    BUILD_CLUSTER_TREE(NELEM, ELEM_CENTROID, whole, need);
    stop_on_capacity(text, need.ncell, need.nleaf, ncellmx, nleafmx);
  };

  for (int64_t l = 0; l <= nlevmx - 1; ++l) {
    t.LEVEL_START[l + 2] = t.LEVEL_START[l + 1];
    const int64_t c_end = t.LEVEL_START[l + 1];
    for (int64_t c = t.LEVEL_START[l]; c < c_end; ++c) {
      const int64_t n = t.count(c);
      if (!(n > maxl || (l <= 1 && n != 0))) continue;
      const int64_t f = t.first(c);
      const int64_t s1 = cut(ELEM_CENTROID, &t.ELEM_ORDER[f - 1], n);
      const int64_t sizes[2] = {s1, n - s1};
      const int64_t starts[2] = {f, f + s1};
      for (int part = 0; part < 2; ++part) {
        const int64_t s = sizes[part];
        if (s < 1) continue;
        const int64_t z = t.LEVEL_START[l + 2];
        t.ncell = z;
        if (z > ncellmx) outgrown(" ncellmx error");
        t.CELL_PARENT.push_back(c);
        t.CELL_FIRST.push_back(starts[part]);
        t.CELL_COUNT.push_back(s);
        // Unsigned arithmetic: past level 62 the codes no longer fit 63 bits;
        // they wrap (keeping first children odd and second children even)
        // instead of overflowing.
        t.CELL_CODE.push_back(int64_t(2 * uint64_t(t.code(c)) + uint64_t(part + 1)));
        t.CELL_CHILD.push_back(0);
        t.CELL_CHILD.push_back(0);
        t.CELL_CHILD[2 * (c - 1) + part] = z;
        t.nlev = l + 1;
        if (l != 0 && (s <= maxl || l + 1 == nlevmx)) {
          const int64_t k = t.nleaf + 1;
          t.nleaf = k;
          if (k > nleafmx) outgrown(" nleafmx error");
          // Room for leaf k's record. Its block counts as assembled: ACA_SETUP
          // fills every block before anything reads it.
          t.iwork.resize(size_t(leaf_table_words(k, 0, 0)));
          t.leaf_table().set_leaf(k, z, W + 1, LeafState::assembled);
          // 9 s^2 and the sum in 128 bits: a total beyond 64 bits is over any limit.
          const __int128 total = __int128(W) + __int128(9) * s * s;
          if (total > rworkmx) capacity_stop("exceed rwork's maximum size");
          W = int64_t(total);
        }
        t.LEVEL_START[l + 2] = z + 1;
      }
    }
  }
  t.leaf_table().set_nleaf(t.nleaf);
  t.nrwork = W;
  t.iwork.resize(size_t(leaf_table_words(t.nleaf, std::max<int64_t>(NELEM, 0), 0)), 0);
}

}  // namespace elastobem
