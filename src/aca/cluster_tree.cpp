#include "aca/cluster_tree.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "elastobem/blas.hpp"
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
  double v[3];
  PRINCIPAL_AXIS(ELEM_CENTROID, list, n, m, v);
  int64_t a = 0;
  for (int64_t q = 0; q < n; ++q) {
    const double* x = centroid_of(ELEM_CENTROID, list[q]);
    const double proj = (x[0] - m[0]) * v[0] + (x[1] - m[1]) * v[1] + (x[2] - m[2]) * v[2];
    if (proj <= 0) {  // a NaN projection goes to the second part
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
  list_write(CONSOLE, {text});
  list_write(LOG, {text});
  fatal_stop();
}

}  // namespace

void PRINCIPAL_AXIS(std::span<const double> ELEM_CENTROID, const int64_t* list, int64_t n,
                    const double m[3], double v[3]) {
  double A[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int64_t q = 0; q < n; ++q) {
    const double* x = centroid_of(ELEM_CENTROID, list[q]);
    const double d[3] = {x[0] - m[0], x[1] - m[1], x[2] - m[2]};
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) A[i + 3 * j] += d[i] * d[j];
  }
  // Zero-filled so that a failed eigensolve (not examined) reads defined values.
  double WR[3] = {0, 0, 0}, WI[3] = {0, 0, 0}, VL[1] = {0}, VR[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  double work[50] = {};
  const int64_t three = 3, one = 1, lwork = 50;
  int64_t info = 0;
  dgeev_("N", "V", &three, A, &three, WR, WI, VL, &one, VR, &three, work, &lwork, &info);
  const int64_t col = PRINCIPAL_COLUMN(WR);
  for (int i = 0; i < 3; ++i) v[i] = VR[i + 3 * (col - 1)];
  // The library's sign is arbitrary; fixing it makes the child order the same
  // with every LAPACK. The leading component is the first one within rounding
  // of the largest magnitude, so that symmetric sets (axes like (1,-1,0)/sqrt 2)
  // do not hang on the last bit.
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
        if (z > ncellmx) capacity_stop(" ncellmx error");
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
          if (k > nleafmx) capacity_stop(" nleafmx error");
          t.iwork.push_back(z);
          t.iwork.push_back(W + 1);
          t.iwork.push_back(1);
          // 9 s^2 and the sum in 128 bits: a total beyond 64 bits is over any limit.
          const __int128 total = __int128(W) + __int128(9) * s * s;
          if (total > rworkmx) capacity_stop("exceed rwork's maximum size");
          W = int64_t(total);
        }
        t.LEVEL_START[l + 2] = z + 1;
      }
    }
  }
  t.iw(1) = t.nleaf;
  t.nrwork = W;
  t.iwork.resize(size_t(3 * t.nleaf + 3 * std::max<int64_t>(NELEM, 0) + 1), 0);
}

}  // namespace elastobem
