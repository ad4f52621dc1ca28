// Pivot lists from the cell geometry and their helpers, against orderings and
// potentials computed independently in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "aca_kernels/aca_entries.hpp"
#include "aca_kernels/aca_partial.hpp"
#include "aca_kernels/aca_pivots.hpp"
#include "elastobem/records.hpp"
#include "patch_mesh.hpp"

namespace elastobem {
namespace {

// Captures what the code writes to the console while alive.
class ConsoleCapture {
 public:
  ConsoleCapture() : f_(std::tmpfile()) { attach_unit(CONSOLE, f_); }
  ~ConsoleCapture() {
    attach_unit(CONSOLE, stdout);
    std::fclose(f_);
  }
  std::string text() {
    unit(CONSOLE).flush();
    std::fflush(f_);
    std::rewind(f_);
    std::string s;
    for (int ch; (ch = std::fgetc(f_)) != EOF;) s += char(ch);
    return s;
  }

 private:
  std::FILE* f_;
};

// Element "centroids" only: what the grid strategies read.
struct PointSet {
  Model m;
  std::vector<int64_t> list;  // element numbers in the order the strategy sees them
  void add(double x, double y, double z) {
    m.ELEM_CENTROID.insert(m.ELEM_CENTROID.end(), {x, y, z});
    ++m.NELEM;
  }
};

TEST(GeometricPivots, VisitingOrdersCoverEveryCellCornersFirst) {
  std::array<std::array<int64_t, 3>, 64> g;
  std::array<std::array<int64_t, 2>, 64> p;
  GRID_ORDER_INIT(g);
  PLANE_ORDER_INIT(p);
  std::set<std::array<int64_t, 3>> gs(g.begin(), g.end());
  std::set<std::array<int64_t, 2>> ps(p.begin(), p.end());
  EXPECT_EQ(gs.size(), 64u);
  EXPECT_EQ(ps.size(), 64u);
  for (int e = 0; e < 64; ++e) {
    for (int64_t v : g[e]) EXPECT_TRUE(v >= 1 && v <= 4);
    for (int64_t v : p[e]) EXPECT_TRUE(v >= 1 && v <= 8);
    const bool corner = std::all_of(g[e].begin(), g[e].end(), [](int64_t v) { return v == 1 || v == 4; });
    EXPECT_EQ(corner, e < 8) << e;
    const bool centre = std::all_of(g[e].begin(), g[e].end(), [](int64_t v) { return v == 2 || v == 3; });
    EXPECT_EQ(centre, e >= 56) << e;
    const bool pcorner = (p[e][0] == 1 || p[e][0] == 8) && (p[e][1] == 1 || p[e][1] == 8);
    EXPECT_EQ(pcorner, e < 4) << e;
    const bool pcentre = (p[e][0] == 4 || p[e][0] == 5) && (p[e][1] == 4 || p[e][1] == 5);
    EXPECT_EQ(pcentre, e >= 60) << e;
  }
  // Spot values of both tables.
  EXPECT_EQ(g[8], (std::array<int64_t, 3>{1, 2, 4}));
  EXPECT_EQ(g[37], (std::array<int64_t, 3>{4, 2, 3}));
  EXPECT_EQ(p[4], (std::array<int64_t, 2>{4, 1}));
  EXPECT_EQ(p[55], (std::array<int64_t, 2>{4, 6}));
}

// Points in the cube [0, 4]^3, whose grid cells are the unit cubes: in every
// cell a "key" point near the centre and decoys farther out; the box corners
// are decoys of the two corner cells. Cells in `empty` get no point.
struct GridCase {
  PointSet ps;
  std::map<std::array<int64_t, 3>, int64_t> key_pos;  // cell -> position of its key point
};
GridCase grid_case(unsigned seed, const std::set<std::array<int64_t, 3>>& empty = {}) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> jit(-0.05, 0.05), off(0.3, 0.45), sgn(-1, 1);
  struct P { double x[3]; std::array<int64_t, 3> cell; bool key; };
  std::vector<P> pts;
  pts.push_back({{0, 0, 0}, {1, 1, 1}, false});
  pts.push_back({{4, 4, 4}, {4, 4, 4}, false});
  for (int64_t ix = 1; ix <= 4; ++ix)
    for (int64_t iy = 1; iy <= 4; ++iy)
      for (int64_t iz = 1; iz <= 4; ++iz) {
        const std::array<int64_t, 3> cell{ix, iy, iz};
        if (empty.count(cell)) continue;
        const double c[3] = {ix - 0.5, iy - 0.5, iz - 0.5};
        pts.push_back({{c[0] + jit(gen), c[1] + jit(gen), c[2] + jit(gen)}, cell, true});
        for (int d = 0; d < 2; ++d) {
          P q{{c[0], c[1], c[2]}, cell, false};
          q.x[d] += (sgn(gen) < 0 ? -1 : 1) * off(gen);
          pts.push_back(q);
        }
      }
  std::shuffle(pts.begin(), pts.end(), gen);
  GridCase g;
  for (const P& p : pts) g.ps.add(p.x[0], p.x[1], p.x[2]);
  // The strategy sees the elements in a permuted order.
  const int64_t n = int64_t(pts.size());
  std::vector<int64_t> perm(n);
  for (int64_t i = 0; i < n; ++i) perm[i] = i + 1;
  std::shuffle(perm.begin(), perm.end(), gen);
  g.ps.list = perm;
  for (int64_t pos = 1; pos <= n; ++pos) {
    const P& p = pts[perm[pos - 1] - 1];
    if (p.key) g.key_pos[p.cell] = pos;
  }
  return g;
}

TEST(GeometricPivots, GridListsTheKeyPointOfEveryOccupiedCellInVisitingOrder) {
  std::array<std::array<int64_t, 3>, 64> order;
  GRID_ORDER_INIT(order);
  struct Case { int64_t kmax; std::set<std::array<int64_t, 3>> empty; };
  for (const Case& t : {Case{8, {}}, Case{64, {}}, Case{100, {{2, 2, 2}, {1, 2, 4}, {3, 3, 3}}},
                        Case{12, {{1, 4, 4}, {4, 1, 1}}}}) {
    GridCase g = grid_case(17 + t.kmax);
    g = grid_case(17 + t.kmax, t.empty);
    std::vector<int64_t> expect;
    for (const auto& cell : order)
      if (!t.empty.count(cell) && int64_t(expect.size()) < t.kmax) expect.push_back(g.key_pos.at(cell));
    expect.resize(t.kmax, 0);
    std::vector<int64_t> got(t.kmax, -5);
    ConsoleCapture cap;
    GRID_PIVOTS(g.ps.m.ELEM_CENTROID.data(), int64_t(g.ps.list.size()), g.ps.list.data(),
                got.data(), t.kmax);
    EXPECT_EQ(got, expect) << "KMAX " << t.kmax;
    EXPECT_EQ(cap.text(), "");  // every point in exactly one cell
  }
}

TEST(GeometricPivots, GridDegenerateSets) {
  std::vector<int64_t> got(4, -5);
  // One element: its own cell's only point is found, even though it sits on
  // a corner of that cell.
  PointSet one;
  one.add(0.3, -2.0, 7.0);
  one.list = {1};
  GRID_PIVOTS(one.m.ELEM_CENTROID.data(), 1, one.list.data(), got.data(), 4);
  EXPECT_EQ(got, (std::vector<int64_t>{1, 0, 0, 0}));
  // Coincident points: the first one in list order.
  PointSet dup;
  for (int i = 0; i < 3; ++i) dup.add(1.0, 1.0, 1.0);
  dup.list = {3, 1, 2};
  GRID_PIVOTS(dup.m.ELEM_CENTROID.data(), 3, dup.list.data(), got.data(), 4);
  EXPECT_EQ(got, (std::vector<int64_t>{1, 0, 0, 0}));
  // Far from the origin the padding is lost to rounding: the extreme point
  // still lands in the outer cell instead of in none.
  PointSet far;
  far.add(1e12, 1e12, 1e12);
  far.add(1e12 + 4096, 1e12 + 4096, 1e12 + 4096);
  far.list = {1, 2};
  ConsoleCapture cap;
  GRID_PIVOTS(far.m.ELEM_CENTROID.data(), 2, far.list.data(), got.data(), 4);
  EXPECT_EQ(got, (std::vector<int64_t>{2, 1, 0, 0}));  // cell (4, 4, 4) comes first
  EXPECT_EQ(cap.text(), "");
  // A point that is not a number lies in no cell and is reported.
  PointSet bad;
  bad.add(0, 0, 0);
  bad.add(std::numeric_limits<double>::quiet_NaN(), 0, 0);
  bad.list = {1, 2};
  ConsoleCapture cap2;
  GRID_PIVOTS(bad.m.ELEM_CENTROID.data(), 2, bad.list.data(), got.data(), 4);
  EXPECT_EQ(cap2.text(), list_records({int64_t{2}, int64_t{0}}) + "\n");
}

// The plane grid on z = 0 seen from (0, 0, 10): with the first point on the
// positive x axis the in-plane axes are x and y, and with extremes at +-3.9
// the cells are the unit squares of [-4, 4]^2.
struct PlaneCase {
  std::vector<std::array<double, 3>> pts;
  std::vector<int64_t> expect;  // by PLANE_ORDER, the key point of each cell
};
PlaneCase plane_case(unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> jit(-0.04, 0.04), off(0.3, 0.45);
  PlaneCase c;
  c.pts.push_back({2.3, 0.0, 0.0});    // cell (3, 0): the frame's first point, a decoy
  c.pts.push_back({3.9, 3.9, 0.0});    // extremes, decoys of the corner cells
  c.pts.push_back({-3.9, -3.9, 0.0});
  std::map<std::pair<int64_t, int64_t>, int64_t> key;
  for (int64_t a = -3; a <= 4; ++a)
    for (int64_t b = -3; b <= 4; ++b) {
      c.pts.push_back({a - 0.5 + jit(gen), b - 0.5 + jit(gen), 0.0});
      key[{a, b}] = int64_t(c.pts.size());
      c.pts.push_back({a - 0.5 + off(gen) * (jit(gen) < 0 ? -1 : 1), b - 0.5, 0.0});
    }
  std::array<std::array<int64_t, 2>, 64> order;
  PLANE_ORDER_INIT(order);
  for (const auto& g : order) c.expect.push_back(key.at({g[1] - 4, 5 - g[0]}));
  return c;
}

void rotate(const double* R, const double* t, const double* x, double* out) {
  for (int a = 0; a < 3; ++a) out[a] = R[a] * x[0] + R[a + 3] * x[1] + R[a + 6] * x[2] + t[a];
}

TEST(GeometricPivots, PlaneGridProjectsFromTheEyeAndIsRigidMotionInvariant) {
  const PlaneCase pc = plane_case(5);
  const int64_t n = int64_t(pc.pts.size());
  // A rotation (about (1, 2, 2)/3 by 0.7 rad) and a shift.
  const double u[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3}, th = 0.7, cs = std::cos(th), sn = std::sin(th);
  double R[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double cross = (i == j) ? 0.0 : ((i + 1) % 3 == j ? -u[3 - i - j] : u[3 - i - j]);
      R[i + 3 * j] = cs * (i == j) + (1 - cs) * u[i] * u[j] + sn * cross;
    }
  const double shift[3] = {5.0, -3.0, 12.0}, zero[3] = {0, 0, 0};
  const double eye0[3] = {0, 0, 10}, plane0[3] = {0, 0, 0};
  std::mt19937_64 gen(9);
  std::uniform_real_distribution<double> lam(0.3, 1.8);
  for (bool moved : {false, true})
    for (bool lifted : {false, true}) {
      SCOPED_TRACE(testing::Message() << "moved " << moved << " lifted " << lifted);
      PointSet ps;
      double eye[3], plane[3];
      rotate(R, moved ? shift : zero, eye0, eye);
      rotate(R, moved ? shift : zero, plane0, plane);
      if (!moved) std::copy(eye0, eye0 + 3, eye), std::copy(plane0, plane0 + 3, plane);
      for (const auto& p : pc.pts) {
        double q[3] = {p[0], p[1], p[2]};
        if (lifted) {  // slide along the line of sight, to either side of the plane
          const double l = lam(gen);
          for (int a = 0; a < 3; ++a) q[a] = eye0[a] + l * (q[a] - eye0[a]);
        }
        double w[3];
        if (moved) rotate(R, shift, q, w);
        else std::copy(q, q + 3, w);
        ps.add(w[0], w[1], w[2]);
      }
      for (int64_t i = 1; i <= n; ++i) ps.list.push_back(i);
      std::vector<int64_t> got(64, -5);
      ConsoleCapture cap;
      PLANE_GRID_PIVOTS(eye, plane, ps.m.ELEM_CENTROID.data(), n, ps.list.data(), got.data(), 64);
      EXPECT_EQ(got, pc.expect);
      EXPECT_EQ(cap.text(), "");
      // KMAX cuts the list.
      std::vector<int64_t> short_list(5, -5);
      PLANE_GRID_PIVOTS(eye, plane, ps.m.ELEM_CENTROID.data(), n, ps.list.data(),
                        short_list.data(), 5);
      EXPECT_EQ(short_list, std::vector<int64_t>(pc.expect.begin(), pc.expect.begin() + 5));
    }
}

TEST(GeometricPivots, PlaneGridDegenerateViews) {
  const double eye[3] = {0, 0, 10}, plane[3] = {0, 0, 0};
  std::vector<int64_t> got(4, -5);
  // The first point on the line of sight through the plane point: the axes
  // come from the next point instead of turning every coordinate into NaN.
  PointSet ps;
  ps.add(0, 0, 3);
  ps.add(1.5, 0, 0);
  ps.add(-1.5, 0.5, 0);
  ps.list = {1, 2, 3};
  PLANE_GRID_PIVOTS(eye, plane, ps.m.ELEM_CENTROID.data(), 3, ps.list.data(), got.data(), 4);
  std::vector<int64_t> sorted(got.begin(), got.begin() + 3);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(got[3], 0);
  // Every point on the line of sight: one cell, the first point.
  PointSet line;
  line.add(0, 0, 1);
  line.add(0, 0, -2);
  line.list = {1, 2};
  PLANE_GRID_PIVOTS(eye, plane, line.m.ELEM_CENTROID.data(), 2, line.list.data(), got.data(), 4);
  EXPECT_EQ(got, (std::vector<int64_t>{1, 0, 0, 0}));
  // A point level with the eye never reaches the plane: reported, still listed.
  PointSet level;
  level.add(1, 1, 0);
  level.add(2, 0, 10);
  level.list = {1, 2};
  ConsoleCapture cap;
  PLANE_GRID_PIVOTS(eye, plane, level.m.ELEM_CENTROID.data(), 2, level.list.data(), got.data(), 4);
  EXPECT_EQ(cap.text(), " cross point is not on the plane\n");
}

TEST(GeometricPivots, LinePlaneCross) {
  const double d[3] = {0, 0, 1}, Q[3] = {1, 1, 4}, P0[3] = {0, 0, 2}, X[3] = {3, -1, 0};
  double out[3];
  LINE_PLANE_CROSS(d, Q, P0, X, out);
  EXPECT_NEAR(out[0], 2.0, 1e-15);
  EXPECT_NEAR(out[1], 0.0, 1e-15);
  EXPECT_NEAR(out[2], 2.0, 1e-15);
}

// A literal bubble sort by |key|, as the reference order.
std::vector<PosKey> bubble(std::vector<PosKey> v) {
  for (int64_t L = int64_t(v.size()); L > 1; --L) {
    bool swapped = false;
    for (int64_t j = 0; j + 1 < L; ++j)
      if (std::fabs(v[j].key) > std::fabs(v[j + 1].key)) {
        std::swap(v[j], v[j + 1]);
        swapped = true;
      }
    if (!swapped) break;
  }
  return v;
}

TEST(GeometricPivots, SortByAbsIsTheStableBubbleOrder) {
  std::vector<PosKey> a = {{1, 3.0}, {2, -1.0}, {3, 2.0}};
  SORT_BY_ABS(a.data(), 3);
  EXPECT_EQ(a[0].key, -1.0);
  EXPECT_EQ(a[1].key, 2.0);
  EXPECT_EQ(a[2].key, 3.0);
  std::mt19937_64 gen(3);
  std::uniform_int_distribution<int> k(-4, 4);
  for (int n : {0, 1, 2, 7, 50}) {
    std::vector<PosKey> v(n);
    for (int i = 0; i < n; ++i) v[i] = {i + 1, double(k(gen))};  // many equal |keys|
    const auto ref = bubble(v);
    SORT_BY_ABS(v.data(), n);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(v[i].position, ref[i].position) << n << " " << i;
      EXPECT_EQ(v[i].key, ref[i].key);
    }
  }
}

TEST(GeometricPivots, PlaneNearestTakesTheSmallestKeysInOrder) {
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> d(-2.0, 2.0);
  PointSet ps;
  const int64_t n = 40;
  for (int64_t i = 0; i < n; ++i) ps.add(d(gen), d(gen), d(gen));
  for (int64_t i = n; i >= 1; --i) ps.list.push_back(i);
  const double S[3] = {0.1, -0.2, 0.3}, G[3] = {0.7, -1.1, 0.4}, c = 0.25;
  // Brute force: every key, sorted by (key, position).
  std::vector<std::pair<double, int64_t>> all;
  for (int64_t pos = 1; pos <= n; ++pos) {
    const double* x = ps.m.centroid(ps.list[pos - 1]);
    all.push_back({std::fabs(c - ((x[0] - S[0]) * G[0] + (x[1] - S[1]) * G[1] + (x[2] - S[2]) * G[2])), pos});
  }
  std::sort(all.begin(), all.end());
  for (int64_t kmax : {int64_t{1}, int64_t{6}, n, n + 5}) {
    std::vector<int64_t> got(kmax, -5), expect(kmax, 0);
    for (int64_t q = 0; q < std::min(n, kmax); ++q) expect[q] = all[q].second;
    PLANE_NEAREST_PIVOTS(n, got.data(), kmax, ps.m.ELEM_CENTROID.data(), ps.list.data(), S, G, c);
    EXPECT_EQ(got, expect) << kmax;
  }
}

TEST(GeometricPivots, NextFreeIndexAndNorm) {
  const std::vector<int64_t> list = {-1, 4, -1, -1, 0};
  struct Case { int64_t in, out; };
  for (const Case& t : {Case{1, 2}, Case{2, 2}, Case{3, 5}, Case{4, 5}, Case{5, 5}}) {
    int64_t idx = t.in;
    NEXT_FREE_INDEX(5, list.data(), idx);
    EXPECT_EQ(idx, t.out) << t.in;
  }
  const std::vector<int64_t> wrap = {3, -1, -1};
  int64_t idx = 3;
  NEXT_FREE_INDEX(3, wrap.data(), idx);
  EXPECT_EQ(idx, 1);
  const std::vector<int64_t> none = {-1, -1};
  idx = 2;
  NEXT_FREE_INDEX(2, none.data(), idx);  // nothing free: left alone, no endless loop
  EXPECT_EQ(idx, 2);

  const double A[6] = {1, 2, 2, 0, 4, 0};
  EXPECT_EQ(FROBENIUS_NORM(A, 3, 1), 3.0);
  EXPECT_EQ(FROBENIUS_NORM(A, 3, 2), 5.0);
  EXPECT_EQ(FROBENIUS_NORM(A, 3, 0), 0.0);
}

// ---- Laplace layer fields of a triangle ------------------------------------

// Gauss-Legendre nodes and weights on [0, 1].
void gauss01(int n, std::vector<double>& x, std::vector<double>& w) {
  x.resize(n);
  w.resize(n);
  for (int i = 0; i < n; ++i) {
    double z = std::cos(M_PI * (i + 0.75) / (n + 0.5)), dp = 0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1);
      const double dz = p1 / dp;
      z -= dz;
      if (std::fabs(dz) < 1e-16) break;
    }
    x[i] = 0.5 * (1 - z);
    w[i] = 1.0 / ((1 - z * z) * dp * dp);
  }
}

// (1/4pi) integral over the triangle (z = 0) of f(y), by 4^3 sub-triangles
// with a collapsed 14 x 14 Gauss rule each.
template <class F>
double tri_integral(const double V[3][3], F f) {
  static std::vector<double> x, w;
  if (x.empty()) gauss01(14, x, w);
  std::vector<std::array<std::array<double, 2>, 3>> tris = {
      {{{V[0][0], V[0][1]}, {V[1][0], V[1][1]}, {V[2][0], V[2][1]}}}};
  for (int level = 0; level < 3; ++level) {
    std::vector<std::array<std::array<double, 2>, 3>> next;
    for (const auto& t : tris) {
      auto mid = [&](int a, int b) {
        return std::array<double, 2>{(t[a][0] + t[b][0]) / 2, (t[a][1] + t[b][1]) / 2};
      };
      const auto m01 = mid(0, 1), m12 = mid(1, 2), m20 = mid(2, 0);
      next.push_back({t[0], m01, m20});
      next.push_back({m01, t[1], m12});
      next.push_back({m20, m12, t[2]});
      next.push_back({m01, m12, m20});
    }
    tris = next;
  }
  double s = 0;
  for (const auto& t : tris) {
    const double area2 = std::fabs((t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) -
                                   (t[2][0] - t[0][0]) * (t[1][1] - t[0][1]));
    for (std::size_t i = 0; i < x.size(); ++i)
      for (std::size_t j = 0; j < x.size(); ++j) {
        const double a = x[i], b = x[j] * (1 - x[i]);
        const double y0 = t[0][0] + a * (t[1][0] - t[0][0]) + b * (t[2][0] - t[0][0]);
        const double y1 = t[0][1] + a * (t[1][1] - t[0][1]) + b * (t[2][1] - t[0][1]);
        s += w[i] * w[j] * (1 - x[i]) * area2 * f(y0, y1);
      }
  }
  return s / (4 * M_PI);
}

double single_layer(const double V[3][3], const double* p) {
  return tri_integral(V, [&](double y0, double y1) {
    return 1.0 / std::sqrt((y0 - p[0]) * (y0 - p[0]) + (y1 - p[1]) * (y1 - p[1]) + p[2] * p[2]);
  });
}
double double_layer(const double V[3][3], const double* p) {
  return tri_integral(V, [&](double y0, double y1) {
    const double R = std::sqrt((y0 - p[0]) * (y0 - p[0]) + (y1 - p[1]) * (y1 - p[1]) + p[2] * p[2]);
    return p[2] / (R * R * R);
  });
}

TEST(LaplaceFields, GradientsOfTheSingleAndDoubleLayerPotentials) {
  const double V[3][3] = {{0, 0, 0}, {1.2, 0, 0}, {0.3, 0.9, 0}};
  // Above and below, over the inside, outside, beyond a vertex, on an edge's line.
  const double pts[][3] = {{0.4, 0.3, 0.5},  {0.4, 0.3, -0.7}, {2.0, 1.5, 0.6},
                           {-0.8, -0.6, -1.1}, {0.6, 0.0, 0.4}, {0.3, 0.9, 0.8}};
  const double hstep = 1e-3;
  for (const auto& p : pts) {
    SCOPED_TRACE(testing::Message() << p[0] << " " << p[1] << " " << p[2]);
    double D[3], S[3];
    LAPLACE_TRI_TERMS(p, V, D[0], D[1], D[2]);
    LAPLACE_TRI_COEF(p, V, S[0], S[1], S[2]);
    for (int a = 0; a < 3; ++a) {
      double pp[3] = {p[0], p[1], p[2]}, pm[3] = {p[0], p[1], p[2]};
      pp[a] += hstep;
      pm[a] -= hstep;
      // Fourth-order central difference.
      double pp2[3] = {p[0], p[1], p[2]}, pm2[3] = {p[0], p[1], p[2]};
      pp2[a] += 2 * hstep;
      pm2[a] -= 2 * hstep;
      auto fd = [&](auto f) {
        return (8 * (f(V, pp) - f(V, pm)) - (f(V, pp2) - f(V, pm2))) / (12 * hstep);
      };
      EXPECT_NEAR(S[a], fd(single_layer), 1e-8) << "single, axis " << a;
      EXPECT_NEAR(D[a], fd(double_layer), 1e-8) << "double, axis " << a;
    }
  }
}

TEST(LaplaceFields, FrameAndLocalCoordinates) {
  const double P1[3] = {1, 2, 3}, P2[3] = {1, 2, 5}, n[3] = {1, 0, 0};
  double F[9], out[3];
  LOCAL_FRAME(P1, P2, n, F);
  const double P[3] = {4, 7, 6};
  TO_LOCAL(F, P1, P, out);
  // e1 = z, e2 = x cross z = -y, e3 = x.
  EXPECT_DOUBLE_EQ(out[0], 3.0);
  EXPECT_DOUBLE_EQ(out[1], -5.0);
  EXPECT_DOUBLE_EQ(out[2], 3.0);
}

// A model of two triangles, one per boundary-condition type of component 2.
Model two_triangles() {
  Model m;
  m.NODE_COORD = {0, 0, 0, 1.1, 0.1, 0.2, 0.2, 0.9, -0.1, 3, 0, 1, 3.2, 1, 1.3, 2.5, 0.5, 2.2};
  m.NNODE = 6;
  m.ELEM_NODES = {1, 2, 3, 4, 5, 6};
  m.NELEM = 2;
  m.ELEM_CENTROID.assign(6, 0.0);
  m.ELEM_NORMAL.assign(6, 0.0);
  for (int64_t e = 1; e <= 2; ++e) {
    const double *a = m.vertex(e, 0), *b = m.vertex(e, 1), *c = m.vertex(e, 2);
    double u[3], v[3];
    for (int k = 0; k < 3; ++k) {
      m.ELEM_CENTROID[3 * (e - 1) + k] = (a[k] + b[k] + c[k]) / 3;
      u[k] = b[k] - a[k];
      v[k] = c[k] - a[k];
    }
    const double nn[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double l = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
    for (int k = 0; k < 3; ++k) m.ELEM_NORMAL[3 * (e - 1) + k] = nn[k] / l;
  }
  m.BC_TYPE = {2, 1, 2, 1, 2, 1};  // component 2: type 1 on element 1, type 2 on element 2
  return m;
}

TEST(LaplaceFields, GradientDirectionSumsGlobalFieldsByEachElementsType) {
  const Model m = two_triangles();
  const int64_t list[2] = {1, 2};
  const double X[3] = {1.5, -1.0, 2.0}, W[2] = {0.7, -1.3};
  // Reference: each element's potential in global coordinates, differentiated
  // numerically; the single layer where the element's component 2 carries the
  // displacement kernel of the mode, the double layer where it carries the
  // traction kernel.
  auto potential = [&](int64_t e, bool single, const double* x) {
    double F[9], V[3][3], p[3];
    LOCAL_FRAME(m.vertex(e, 0), m.vertex(e, 1), m.normal(e), F);
    for (int v = 0; v < 3; ++v) TO_LOCAL(F, m.vertex(e, 0), m.vertex(e, v), V[v]);
    TO_LOCAL(F, m.vertex(e, 0), x, p);
    return single ? single_layer(V, p) : double_layer(V, p);
  };
  for (const char* mode : {"MAT", "RHS"}) {
    double G[3];
    GRADIENT_DIRECTION(mode, X, m, W, 2, 2, G, list);
    const bool mat = std::string(mode) == "MAT";
    for (int a = 0; a < 3; ++a) {
      double expect = 0;
      for (int64_t e = 1; e <= 2; ++e) {
        const bool type1 = m.bc_type(e, 1) == 1;
        const bool single = mat ? type1 : !type1;
        const double sign = type1 ? -1.0 : 1.0;
        double xp[3] = {X[0], X[1], X[2]}, xm[3] = {X[0], X[1], X[2]};
        xp[a] += 1e-4;
        xm[a] -= 1e-4;
        expect += sign * W[e - 1] * (potential(e, single, xp) - potential(e, single, xm)) / 2e-4;
      }
      EXPECT_NEAR(G[a], expect, 1e-7) << mode << " axis " << a;
    }
  }
}

// ---- the gradient strategy on element blocks --------------------------------

TEST(GradientPivots, PointEntriesAtACentroidAreTheElementEntries) {
  set_material_constants(1.0, 0.3);
  const Model m = testing_patch::patches(3, 2, true, 1.0, 0.5);
  const int64_t half = 12;
  std::vector<int64_t> cols;
  for (int64_t e = half + 1; e <= 2 * half; ++e) cols.push_back(e);
  for (const char* mode : {"MAT", "RHS"})
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) {
        const int64_t I = 5;
        std::vector<double> e1(half), e2(half);
        ACA_ENTRIES(a, b, mode, &I, cols.data(), 1, half, e1.data(), m);
        ACA_POINT_ENTRIES(a, b, mode, m.centroid(I), m.normal(I), cols.data(), half, e2.data(), m);
        EXPECT_EQ(e1, e2) << mode << a << b;
      }
}

TEST(GradientPivots, RowListsArePermutationsAndTheColumnListIsPrinted) {
  set_material_constants(1.0, 0.3);
  const Model m = testing_patch::patches(4, 3, true, 1.0, 0.5);
  const int64_t half = 24;
  std::vector<int64_t> rows(half), cols(half);
  for (int64_t e = 0; e < half; ++e) {
    rows[e] = e + 1;
    cols[e] = half + 1 + (5 * e) % half;
  }
  double rc[3] = {0, 0, 0}, cc[3] = {0, 0, 0};
  for (int64_t e = 0; e < half; ++e)
    for (int k = 0; k < 3; ++k) {
      rc[k] += m.centroid(rows[e])[k] / half;
      cc[k] += m.centroid(cols[e])[k] / half;
    }
  const PivotGeometry geo{m, 2, 1, "MAT", rows.data(), half, cols.data(), half, rc, cc};
  for (int64_t kmax : {int64_t{5}, half}) {
    std::vector<int64_t> rl(kmax, 0), cl(kmax, 0);
    int64_t piv = 0;
    ROW_PIVOT("GRA", half, kmax, piv, rl.data(), 1, nullptr, &geo);
    EXPECT_EQ(piv, rl[0]);
    std::set<int64_t> distinct(rl.begin(), rl.end());
    EXPECT_EQ(int64_t(distinct.size()), kmax);
    for (int64_t p : rl) EXPECT_TRUE(p >= 1 && p <= half);
    ROW_PIVOT("GRA", half, kmax, piv, rl.data(), 2, nullptr, &geo);
    EXPECT_EQ(piv, rl[1]);

    ConsoleCapture cap;
    COL_PIVOT_GRA(geo, piv, cl.data(), 1, kmax);
    COL_PIVOT_GRA(geo, piv, cl.data(), 2, kmax);
    EXPECT_EQ(piv, cl[1]);
    std::set<int64_t> cd(cl.begin(), cl.end());
    EXPECT_EQ(int64_t(cd.size()), kmax);
    std::vector<ListItem> items(cl.begin(), cl.end());
    const std::string rec = list_records(items) + "\n";
    EXPECT_EQ(cap.text(), rec + rec);
  }
}

}  // namespace
}  // namespace elastobem
