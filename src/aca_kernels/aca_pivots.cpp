#include "aca_kernels/aca_pivots.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "aca_kernels/aca_entries.hpp"
#include "elastobem/records.hpp"

namespace elastobem {

namespace {

constexpr double FOUR_PI = 12.566370614359172;

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool listed(const int64_t* list, int64_t count, int64_t idx) {
  for (int64_t q = 0; q < count; ++q)
    if (list[q] == idx) return true;
  return false;
}

// The cell index of a coordinate, kept inside lo..hi: a point on the outer
// face belongs to the last cell, also when rounding puts it a hair beyond.
// 0 for a coordinate that is not a number, which then lies in no cell.
int64_t cell_index(double q, int64_t lo, int64_t hi) {
  if (!(q == q)) return 0;
  if (q < double(lo)) return lo;
  if (q > double(hi)) return hi;
  return static_cast<int64_t>(q);
}

// Every point in exactly one grid cell, or a record naming it.
void grid_self_check(const std::vector<int64_t>& in_cells) {
  for (std::size_t i = 0; i < in_cells.size(); ++i)
    if (in_cells[i] != 1) list_write(CONSOLE, {int64_t(i + 1), in_cells[i]});
}

void fill_list(int64_t* list, int64_t KMAX) {
  if (KMAX > 0) std::fill_n(list, KMAX, int64_t{0});
}

}  // namespace

void GRID_ORDER_INIT(std::array<std::array<int64_t, 3>, 64>& GRID_ORDER) {
  GRID_ORDER = {{{4, 4, 4}, {1, 1, 1}, {1, 4, 4}, {4, 1, 1}, {1, 1, 4}, {4, 4, 1}, {4, 1, 4},
                 {1, 4, 1}, {1, 2, 4}, {3, 1, 1}, {4, 4, 3}, {1, 2, 1}, {4, 1, 3}, {2, 4, 4},
                 {1, 1, 2}, {4, 3, 1}, {2, 1, 4}, {1, 4, 2}, {4, 3, 4}, {3, 4, 1}, {1, 1, 3},
                 {3, 4, 4}, {4, 1, 2}, {1, 3, 1}, {3, 1, 4}, {4, 2, 1}, {1, 4, 3}, {2, 1, 1},
                 {4, 4, 2}, {1, 3, 4}, {2, 4, 1}, {4, 2, 4}, {1, 2, 2}, {3, 1, 2}, {2, 3, 1},
                 {2, 4, 3}, {2, 2, 4}, {4, 2, 3}, {2, 1, 3}, {1, 3, 2}, {2, 2, 1}, {3, 4, 3},
                 {3, 2, 4}, {4, 3, 2}, {2, 1, 2}, {1, 3, 3}, {3, 2, 1}, {2, 4, 2}, {3, 3, 4},
                 {4, 2, 2}, {3, 1, 3}, {1, 2, 3}, {3, 3, 1}, {3, 4, 2}, {2, 3, 4}, {4, 3, 3},
                 {2, 2, 2}, {2, 3, 3}, {3, 2, 2}, {2, 2, 3}, {3, 3, 2}, {3, 2, 3}, {2, 3, 2},
                 {3, 3, 3}}};
}

void PLANE_ORDER_INIT(std::array<std::array<int64_t, 2>, 64>& PLANE_ORDER) {
  PLANE_ORDER = {{{1, 1}, {8, 8}, {1, 8}, {8, 1}, {4, 1}, {5, 8}, {1, 5}, {8, 4}, {6, 1}, {3, 8},
                  {8, 6}, {1, 3}, {6, 8}, {3, 1}, {1, 6}, {8, 3}, {7, 8}, {2, 1}, {8, 2}, {1, 7},
                  {8, 5}, {1, 4}, {4, 8}, {5, 1}, {8, 7}, {1, 2}, {2, 8}, {7, 1}, {7, 7}, {2, 2},
                  {2, 7}, {7, 2}, {2, 4}, {5, 7}, {7, 4}, {4, 2}, {3, 7}, {6, 2}, {7, 6}, {2, 5},
                  {3, 2}, {4, 7}, {7, 3}, {2, 6}, {6, 7}, {5, 2}, {2, 3}, {7, 5}, {3, 3}, {3, 6},
                  {6, 3}, {6, 6}, {3, 4}, {5, 3}, {6, 5}, {4, 6}, {4, 3}, {3, 5}, {6, 4}, {5, 6},
                  {4, 4}, {5, 5}, {5, 4}, {4, 5}}};
}

double FROBENIUS_NORM(const double* A, int64_t m, int64_t n) {
  if (m < 1 || n < 1) return 0.0;
  double s = 0.0;
  for (int64_t k = 0; k < m * n; ++k) s += A[k] * A[k];
  return std::sqrt(s);
}

void GRID_PIVOTS(const double* ELEM_CENTROID, int64_t n, const int64_t* LIST, int64_t* pivots,
                 int64_t KMAX) {
  fill_list(pivots, KMAX);
  if (n < 1) return;
  std::array<std::array<int64_t, 3>, 64> GRID_ORDER;
  GRID_ORDER_INIT(GRID_ORDER);
  auto x = [&](int64_t i) { return &ELEM_CENTROID[3 * (LIST[i - 1] - 1)]; };

  double L[3], h[3];
  for (int a = 0; a < 3; ++a) {
    double lo = x(1)[a], hi = x(1)[a];
    for (int64_t i = 2; i <= n; ++i) {
      lo = std::min(lo, x(i)[a]);
      hi = std::max(hi, x(i)[a]);
    }
    L[a] = lo - 1e-5;
    h[a] = (hi + 1e-5 - L[a]) / 4.0;
  }
  std::vector<std::array<int64_t, 3>> cell(n);
  for (int64_t i = 1; i <= n; ++i)
    for (int a = 0; a < 3; ++a)
      cell[i - 1][a] = cell_index(std::floor((x(i)[a] - L[a]) / h[a]) + 1.0, 1, 4);

  std::vector<int64_t> in_cells(n, 0);
  int64_t count = 0;
  for (const auto& g : GRID_ORDER) {
    double c[3];
    for (int a = 0; a < 3; ++a) c[a] = L[a] + double(2 * g[a] - 1) * h[a] / 2.0;
    // Every point of the cell competes, also one that rounding puts on a
    // corner, so that a cell of a single element still gives its pivot.
    double best = std::numeric_limits<double>::infinity();
    int64_t best_pos = 0;
    for (int64_t i = 1; i <= n; ++i) {
      if (cell[i - 1] != g) continue;
      ++in_cells[i - 1];
      const double d = std::sqrt(std::pow(x(i)[0] - c[0], 2) + std::pow(x(i)[1] - c[1], 2) +
                                 std::pow(x(i)[2] - c[2], 2));
      if (d < best) {
        best = d;
        best_pos = i;
      }
    }
    if (best_pos != 0 && count < KMAX) pivots[count++] = best_pos;
  }
  grid_self_check(in_cells);
}

void LINE_PLANE_CROSS(const double* d, const double* Q, const double* P0, const double* X,
                      double* OUT) {
  double e[3], diff[3], pm[3];
  for (int a = 0; a < 3; ++a) diff[a] = Q[a] - X[a];
  const double len = FROBENIUS_NORM(diff, 3, 1);
  for (int a = 0; a < 3; ++a) e[a] = diff[a] / len;
  for (int a = 0; a < 3; ++a) pm[a] = P0[a] - X[a];
  const double de = dot3(d, e);
  const double t = std::fabs(de) < 1e-12 ? 0.0 : dot3(pm, d) / de;
  for (int a = 0; a < 3; ++a) OUT[a] = X[a] + t * e[a];
  double off[3];
  for (int a = 0; a < 3; ++a) off[a] = OUT[a] - P0[a];
  if (std::fabs(dot3(d, off)) > 1e-6) list_write(CONSOLE, {"cross point is not on the plane"});
}

void PLANE_GRID_PIVOTS(const double* P_eye, const double* P_plane, const double* ELEM_CENTROID,
                       int64_t n, const int64_t* LIST, int64_t* pivots, int64_t KMAX) {
  fill_list(pivots, KMAX);
  if (n < 1) return;
  std::array<std::array<int64_t, 2>, 64> PLANE_ORDER;
  PLANE_ORDER_INIT(PLANE_ORDER);
  double d[3], ep[3];
  for (int a = 0; a < 3; ++a) ep[a] = P_eye[a] - P_plane[a];
  const double dn = FROBENIUS_NORM(ep, 3, 1);
  for (int a = 0; a < 3; ++a) d[a] = ep[a] / dn;

  std::vector<std::array<double, 3>> c(n);
  for (int64_t i = 1; i <= n; ++i) {
    double out[3];
    LINE_PLANE_CROSS(d, P_eye, P_plane, &ELEM_CENTROID[3 * (LIST[i - 1] - 1)], out);
    for (int a = 0; a < 3; ++a) c[i - 1][a] = out[a] - P_plane[a];
  }

  // In-plane axes from the first crossing point away from P_plane: a first
  // point on the line of sight through the centre made every coordinate NaN.
  double ax[3] = {0, 0, 0}, bx[3];
  bool have_axis = false;
  for (int64_t i = 0; i < n && !have_axis; ++i) {
    const double len = FROBENIUS_NORM(c[i].data(), 3, 1);
    if (len > 0.0 && std::isfinite(len)) {
      for (int a = 0; a < 3; ++a) ax[a] = c[i][a] / len;
      have_axis = true;
    }
  }
  if (!have_axis) {
    // Every point projects onto P_plane: any axis normal to d will do.
    const int a0 = std::fabs(d[0]) <= std::fabs(d[1]) && std::fabs(d[0]) <= std::fabs(d[2])
                       ? 0
                       : (std::fabs(d[1]) <= std::fabs(d[2]) ? 1 : 2);
    double t[3] = {0, 0, 0};
    t[a0] = 1.0;
    const double td = dot3(t, d);
    for (int a = 0; a < 3; ++a) ax[a] = t[a] - td * d[a];
    const double len = FROBENIUS_NORM(ax, 3, 1);
    for (int a = 0; a < 3; ++a) ax[a] /= len;
  }
  bx[0] = d[1] * ax[2] - d[2] * ax[1];
  bx[1] = d[2] * ax[0] - d[0] * ax[2];
  bx[2] = d[0] * ax[1] - d[1] * ax[0];

  std::vector<double> al(n), be(n);
  double amin = 0, amax = 0, bmin = 0, bmax = 0;
  for (int64_t i = 0; i < n; ++i) {
    al[i] = dot3(c[i].data(), ax);
    be[i] = dot3(c[i].data(), bx);
    if (i == 0) {
      amin = amax = al[0];
      bmin = bmax = be[0];
    } else {
      amin = std::min(amin, al[i]);
      amax = std::max(amax, al[i]);
      bmin = std::min(bmin, be[i]);
      bmax = std::max(bmax, be[i]);
    }
  }
  const double Aa = std::max(std::fabs(amin), std::fabs(amax)) + 0.1;
  const double Ab = std::max(std::fabs(bmin), std::fabs(bmax)) + 0.1;
  const double ha = 2.0 * Aa / 8.0, hb = 2.0 * Ab / 8.0;
  std::vector<std::array<int64_t, 2>> cell(n);
  for (int64_t i = 0; i < n; ++i) {
    cell[i][0] = cell_index(std::ceil(al[i] / ha), -3, 4);
    cell[i][1] = cell_index(std::ceil(be[i] / hb), -3, 4);
    // A coordinate that is not a number puts the point in no cell.
    if (!(al[i] == al[i]) || !(be[i] == be[i])) cell[i] = {99, 99};
  }

  std::vector<int64_t> in_cells(n, 0);
  int64_t count = 0;
  for (const auto& g : PLANE_ORDER) {
    const int64_t S = g[0], U = g[1];
    const std::array<int64_t, 2> idx = {U - 4, 5 - S};
    const double ca = double(2 * U - 9) * ha / 2.0, cb = double(9 - 2 * S) * hb / 2.0;
    double best = std::numeric_limits<double>::infinity();  // as in GRID_PIVOTS
    int64_t best_pos = 0;
    for (int64_t i = 0; i < n; ++i) {
      if (cell[i] != idx) continue;
      ++in_cells[i];
      const double dist = std::sqrt(std::pow(al[i] - ca, 2) + std::pow(be[i] - cb, 2));
      if (dist < best) {
        best = dist;
        best_pos = i + 1;
      }
    }
    if (best_pos != 0 && count < KMAX) pivots[count++] = best_pos;
  }
  grid_self_check(in_cells);
}

void LOCAL_FRAME(const double* P1, const double* P2, const double* n, double* F) {
  double e1[3];
  for (int a = 0; a < 3; ++a) e1[a] = P2[a] - P1[a];
  const double len = FROBENIUS_NORM(e1, 3, 1);
  for (int a = 0; a < 3; ++a) e1[a] /= len;
  const double e2[3] = {n[1] * e1[2] - n[2] * e1[1], n[2] * e1[0] - n[0] * e1[2],
                        n[0] * e1[1] - n[1] * e1[0]};
  for (int a = 0; a < 3; ++a) {
    F[0 + 3 * a] = e1[a];
    F[1 + 3 * a] = e2[a];
    F[2 + 3 * a] = n[a];
  }
}

void TO_LOCAL(const double* F, const double* O, const double* P, double* OUT) {
  const double q[3] = {P[0] - O[0], P[1] - O[1], P[2] - O[2]};
  for (int r = 0; r < 3; ++r) OUT[r] = F[r] * q[0] + F[r + 3] * q[1] + F[r + 6] * q[2];
}

void LAPLACE_TRI_TERMS(const double* p, const double V[3][3], double& G1, double& G2,
                       double& G3) {
  const double x = p[0], y = p[1], h = p[2];
  double R[3];
  for (int k = 0; k < 3; ++k)
    R[k] = std::sqrt((V[k][0] - x) * (V[k][0] - x) + (V[k][1] - y) * (V[k][1] - y) + h * h);
  double s1 = 0, s2 = 0, s3 = 0;
  for (int a = 0; a < 3; ++a) {
    const int b = (a + 1) % 3;
    const double dx = V[b][0] - V[a][0], dy = V[b][1] - V[a][1];
    const double l = std::sqrt(dx * dx + dy * dy);
    const double tx = dx / l, ty = dy / l;
    const double nx = dy / l, ny = -dx / l;
    const double w = (V[a][0] - x) * nx + (V[a][1] - y) * ny;
    const double sa = (V[a][0] - x) * tx + (V[a][1] - y) * ty;
    const double sb = (V[b][0] - x) * tx + (V[b][1] - y) * ty;
    const double A = (w == 0.0 && h == 0.0) ? 0.0 : (sb / R[b] - sa / R[a]) / (w * w + h * h);
    s1 += nx * A;
    s2 += ny * A;
    s3 += w * A;
  }
  G1 = -h * s1 / FOUR_PI;
  G2 = -h * s2 / FOUR_PI;
  G3 = -s3 / FOUR_PI;
}

void LAPLACE_TRI_COEF(const double* p, const double V[3][3], double& G1, double& G2,
                      double& G3) {
  const double x = p[0], y = p[1], h = p[2];
  double R[3];
  for (int k = 0; k < 3; ++k)
    R[k] = std::sqrt((V[k][0] - x) * (V[k][0] - x) + (V[k][1] - y) * (V[k][1] - y) + h * h);
  double sx = 0, sy = 0, sth = 0, sphi = 0;
  for (int a = 0; a < 3; ++a) {
    const int b = (a + 1) % 3;
    const double dx = V[b][0] - V[a][0], dy = V[b][1] - V[a][1];
    const double l = std::sqrt(dx * dx + dy * dy);
    const double tx = dx / l, ty = dy / l;
    const double nx = ty, ny = -tx;
    const double u = (V[a][0] - x) * nx + (V[a][1] - y) * ny;
    const double sa = (V[a][0] - x) * tx + (V[a][1] - y) * ty;
    const double sb = (V[b][0] - x) * tx + (V[b][1] - y) * ty;
    const double ds = std::fabs(sb - sa);
    const double L = std::log((R[a] + R[b] + ds) / (R[a] + R[b] - ds));
    const double th =
        std::fabs(u) < 1e-12
            ? 0.0
            : std::atan2(std::fabs(h) * u * (R[a] * sb - R[b] * sa), R[a] * R[b] * u * u + sa * sb * h * h);
    // In-plane angle subtended by the edge.
    const double ax = V[a][0] - x, ay = V[a][1] - y, bx = V[b][0] - x, by = V[b][1] - y;
    const double ra = std::sqrt(ax * ax + ay * ay), rb = std::sqrt(bx * bx + by * by);
    double phi = 0.0;
    if (ra > 1e-12 && rb > 1e-12) {
      const double cs = (ax * bx + ay * by) / (ra * rb);
      if (1.0 - std::fabs(cs) > 1e-12) {
        phi = std::acos(cs);
        if (ax * by - ay * bx < 0.0) phi = -phi;
      }
    }
    sx += nx * L;
    sy += ny * L;
    sth += th;
    sphi += phi;
  }
  const double sigma = h < -1e-12 ? -1.0 : 1.0;
  G1 = -sx / FOUR_PI;
  G2 = -sy / FOUR_PI;
  G3 = sigma * (sth - std::fabs(sphi)) / FOUR_PI;
}

void GRADIENT_DIRECTION(std::string_view MODE, const double* X, const Model& model,
                        const double* W, int64_t n, int64_t comp, double* G,
                        const int64_t* LIST) {
  G[0] = G[1] = G[2] = 0.0;
  const bool mat = MODE == "MAT";
  for (int64_t q = 0; q < n; ++q) {
    const int64_t j = LIST[q];
    const double* P1 = model.vertex(j, 0);
    double F[9], V[3][3], p[3];
    LOCAL_FRAME(P1, model.vertex(j, 1), model.normal(j), F);
    for (int v = 0; v < 3; ++v) TO_LOCAL(F, P1, model.vertex(j, v), V[v]);
    TO_LOCAL(F, P1, X, p);
    double D[3], S[3];
    LAPLACE_TRI_TERMS(p, V, D[0], D[1], D[2]);
    LAPLACE_TRI_COEF(p, V, S[0], S[1], S[2]);
    // The field vectors are in the element's frame; G is summed in global
    // components, where the caller measures positions.
    double Dg[3], Sg[3];
    for (int a = 0; a < 3; ++a) {
      Dg[a] = F[3 * a] * D[0] + F[1 + 3 * a] * D[1] + F[2 + 3 * a] * D[2];
      Sg[a] = F[3 * a] * S[0] + F[1 + 3 * a] * S[1] + F[2 + 3 * a] * S[2];
    }
    // The type of this element's own component, not of position q.
    const int64_t t = model.bc_type(j, static_cast<int>(comp - 1));
    const double* add = nullptr;
    double sign = 1.0;
    if (mat) {
      if (t == 1) add = Sg, sign = -1.0;
      else if (t == 2) add = Dg;
    } else {
      if (t == 2) add = Sg;
      else if (t == 1) add = Dg, sign = -1.0;
    }
    if (add)
      for (int a = 0; a < 3; ++a) G[a] += sign * W[q] * add[a];
  }
}

void SORT_BY_ABS(PosKey* pairs, int64_t n) {
  if (n < 2) return;
  // Stable, so equal keys keep their order; a NaN key goes last.
  std::stable_sort(pairs, pairs + n, [](const PosKey& a, const PosKey& b) {
    const double x = std::fabs(a.key), y = std::fabs(b.key);
    if (std::isnan(x)) return false;
    if (std::isnan(y)) return true;
    return x < y;
  });
}

void PLANE_NEAREST_PIVOTS(int64_t n, int64_t* pivots, int64_t KMAX,
                          const double* ELEM_CENTROID, const int64_t* LIST, const double* S,
                          const double* G, double c) {
  fill_list(pivots, KMAX);
  if (n < 1 || KMAX < 1) return;
  auto key = [&](int64_t i) {
    const double* x = &ELEM_CENTROID[3 * (LIST[i - 1] - 1)];
    const double r[3] = {x[0] - S[0], x[1] - S[1], x[2] - S[2]};
    return std::fabs(c - dot3(r, G));
  };
  // The table holds as many pairs as there are points, at most KMAX.
  const int64_t size = std::min(n, KMAX);
  std::vector<PosKey> table(size);
  auto largest = [&]() {
    int64_t slot = 0;
    for (int64_t q = 1; q < size; ++q)
      if (table[q].key > table[slot].key) slot = q;
    return slot;
  };
  for (int64_t i = 1; i <= size; ++i) table[i - 1] = {i, key(i)};
  int64_t big = largest();
  for (int64_t i = size + 1; i <= n; ++i) {
    const double k = key(i);
    if (k < table[big].key) {
      table[big] = {i, k};
      big = largest();
    }
  }
  SORT_BY_ABS(table.data(), size);
  for (int64_t q = 0; q < size; ++q) pivots[q] = table[q].position;
}

void NEXT_FREE_INDEX(int64_t n, const int64_t* LIST, int64_t& IDX) {
  if (n < 1 || IDX < 1 || IDX > n || LIST[IDX - 1] != -1) return;
  int64_t i = IDX;
  for (int64_t step = 0; step < n; ++step) {
    i = i < n ? i + 1 : 1;
    if (LIST[i - 1] != -1) {
      IDX = i;
      return;
    }
  }
}

// ---- single-strategy pivot routines ----------------------------------------

void ROW_PIVOT_UNI(int64_t KMAX, int64_t M, int64_t& PIVOT, int64_t* list, int64_t k) {
  PIVOT = 1 + ((k - 1) * M) / KMAX;
  list[k - 1] = PIVOT;
}

void ROW_PIVOT_MAX(const double* c, int64_t M, int64_t& PIVOT, int64_t* list, int64_t k) {
  if (k == 1) {
    PIVOT = 1;
    list[0] = 1;
    return;
  }
  // Strict comparison: the lowest index wins a tie and a NaN never wins.
  double w = 0;
  int64_t cand = 0;
  for (int64_t i = 1; i <= M; ++i) {
    const double a = std::fabs(c[i - 1]);
    if (a > w && !listed(list, k - 1, i)) {
      cand = i;
      w = a;
    }
  }
  // A zero residual column says nothing about the rows not yet visited:
  // go on with the first of them rather than repeat a used row, or rows
  // that still carry the block would never be seen.
  if (cand == 0) {
    for (int64_t i = 1; i <= M; ++i) {
      if (!listed(list, k - 1, i)) {
        cand = i;
        break;
      }
    }
  }
  if (cand != 0) PIVOT = cand;
  list[k - 1] = PIVOT;
}

void COL_PIVOT_MAX(const double* r, int64_t N, int64_t& PIVOT, int64_t* list, int64_t k) {
  double w = 0;
  int64_t cand = 1;
  for (int64_t j = 1; j <= N; ++j) {
    const double a = std::fabs(r[j - 1]);
    if (a > w && !listed(list, k - 1, j)) {
      cand = j;
      w = a;
    }
  }
  PIVOT = cand;
  list[k - 1] = cand;
}

void ROW_PIVOT_GCA(const double* ELEM_CENTROID, int64_t M, const int64_t* ROWS, int64_t* list,
                   int64_t k, int64_t& PIVOT, int64_t KMAX) {
  if (k == 1) GRID_PIVOTS(ELEM_CENTROID, M, ROWS, list, KMAX);
  PIVOT = list[k - 1];
}

void COL_PIVOT_GCA(const double* ELEM_CENTROID, int64_t N, const int64_t* COLS, int64_t* list,
                   int64_t k, int64_t& PIVOT, int64_t KMAX) {
  ROW_PIVOT_GCA(ELEM_CENTROID, N, COLS, list, k, PIVOT, KMAX);
}

void ROW_PIVOT_GMA(const double* P_eye, const double* P_plane, const double* ELEM_CENTROID,
                   int64_t M, const int64_t* ROWS, int64_t* list, int64_t k, int64_t& PIVOT,
                   int64_t KMAX) {
  if (k == 1) PLANE_GRID_PIVOTS(P_eye, P_plane, ELEM_CENTROID, M, ROWS, list, KMAX);
  PIVOT = list[k - 1];
}

void COL_PIVOT_GMA(const double* P_eye, const double* P_plane, const double* ELEM_CENTROID,
                   int64_t N, const int64_t* COLS, int64_t* list, int64_t k, int64_t& PIVOT,
                   int64_t KMAX) {
  ROW_PIVOT_GMA(P_eye, P_plane, ELEM_CENTROID, N, COLS, list, k, PIVOT, KMAX);
}

namespace {
// Position (1-based) of the element of LIST whose centroid is nearest to X.
int64_t nearest_position(const Model& model, const int64_t* LIST, int64_t n, const double* X) {
  int64_t best = 1;
  double bd = std::numeric_limits<double>::infinity();
  for (int64_t i = 1; i <= n; ++i) {
    const double* c = model.centroid(LIST[i - 1]);
    const double d = (c[0] - X[0]) * (c[0] - X[0]) + (c[1] - X[1]) * (c[1] - X[1]) +
                     (c[2] - X[2]) * (c[2] - X[2]);
    if (d < bd) {
      bd = d;
      best = i;
    }
  }
  return best;
}
}  // namespace

void ROW_PIVOT_GRA(const PivotGeometry& geo, int64_t& PIVOT, int64_t* list, int64_t k,
                   int64_t KMAX) {
  if (k == 1) {
    fill_list(list, KMAX);
    if (geo.M >= 1 && geo.N >= 1) {
      // The row of the block's own component pair at the row cell's centre,
      // seen with the normal of the row element nearest to it (the centre is
      // no element and has no free term).
      const Model& m = geo.model;
      const int64_t near = geo.ROWS[nearest_position(m, geo.ROWS, geo.M, geo.ROW_CENTRE) - 1];
      std::vector<double> W(geo.N);
      ACA_POINT_ENTRIES(geo.ROW_COMP, geo.COL_COMP, geo.MODE, geo.ROW_CENTRE, m.normal(near),
                        geo.COLS, geo.N, W.data(), m);
      double G[3];
      GRADIENT_DIRECTION(geo.MODE, geo.ROW_CENTRE, m, W.data(), geo.N, geo.COL_COMP, G,
                         geo.COLS);
      const double c = std::pow(FROBENIUS_NORM(W.data(), geo.N, 1), 2);
      PLANE_NEAREST_PIVOTS(geo.M, list, KMAX, m.ELEM_CENTROID.data(), geo.ROWS, geo.ROW_CENTRE,
                           G, c);
    }
  }
  PIVOT = list[k - 1];
}

void COL_PIVOT_GRA(const PivotGeometry& geo, int64_t& PIVOT, int64_t* list, int64_t k,
                   int64_t KMAX) {
  if (k == 1) {
    fill_list(list, KMAX);
    if (geo.M >= 1 && geo.N >= 1) {
      // No source stands at a point, so the column of the source element
      // nearest to the column cell's centre takes its place.
      const Model& m = geo.model;
      const int64_t jc = nearest_position(m, geo.COLS, geo.N, geo.COL_CENTRE);
      std::vector<double> W(geo.M);
      ACA_ENTRIES(geo.ROW_COMP, geo.COL_COMP, geo.MODE, geo.ROWS, &geo.COLS[jc - 1], geo.M, 1,
                  W.data(), m);
      double G[3];
      GRADIENT_DIRECTION(geo.MODE, geo.COL_CENTRE, m, W.data(), geo.M, geo.ROW_COMP, G,
                         geo.ROWS);
      const double c = std::pow(FROBENIUS_NORM(W.data(), geo.M, 1), 2);
      PLANE_NEAREST_PIVOTS(geo.N, list, KMAX, m.ELEM_CENTROID.data(), geo.COLS, geo.COL_CENTRE,
                           G, c);
    }
  }
  if (KMAX > 0) {
    std::vector<ListItem> items(list, list + KMAX);
    list_write(CONSOLE, items);
  }
  PIVOT = list[k - 1];
}

}  // namespace elastobem
