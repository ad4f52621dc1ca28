#include "core/rigid_shift.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <numeric>

#include "core/element_integration.hpp"
#include "core/free_field.hpp"
#include "core/read_model.hpp"
#include "elastobem/records.hpp"

namespace elastobem {
namespace {

constexpr double FOUR_PI = 4.0 * 3.14159265358979323846;
// A cluster is expanded about its centre p from a point farther than this many
// times its radius: the second-order term leaves some (1/3)^3 of each cluster's
// solid angle.
constexpr double FAR_RATIO = 3.0;
constexpr int64_t LEAF_SIZE = 8;

// A cluster of elements [lo, hi) of the permutation: p the area-weighted centre,
// N the sum of area times normal, M(a, b) = sum of A n_a (c - p)_b, rho the
// largest distance from p to a vertex.
struct Cluster {
  int64_t lo = 0, hi = 0;
  int64_t child[2] = {-1, -1};
  double p[3] = {0, 0, 0}, N[3] = {0, 0, 0}, M[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  double rho = 0;
};

struct ClusterTree {
  std::vector<int64_t> perm;  // 1-based element numbers
  std::vector<Cluster> nodes;
};

int64_t build(const Model& model, const std::vector<double>& an, ClusterTree& t, int64_t lo, int64_t hi) {
  const int64_t id = int64_t(t.nodes.size());
  t.nodes.push_back(Cluster{});
  Cluster c;
  c.lo = lo;
  c.hi = hi;
  double area = 0, lower[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, upper[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (int64_t k = lo; k < hi; ++k) {
    const int64_t e = t.perm[k];
    const double* an_e = &an[3 * (e - 1)];
    const double A = std::sqrt(an_e[0] * an_e[0] + an_e[1] * an_e[1] + an_e[2] * an_e[2]);
    const double* x = model.centroid(e);
    area += A;
    for (int a = 0; a < 3; ++a) {
      c.p[a] += A * x[a];
      c.N[a] += an_e[a];
      lower[a] = std::min(lower[a], x[a]);
      upper[a] = std::max(upper[a], x[a]);
    }
  }
  for (int a = 0; a < 3; ++a) c.p[a] /= area;
  for (int64_t k = lo; k < hi; ++k) {
    const int64_t e = t.perm[k];
    const double* an_e = &an[3 * (e - 1)];
    const double* x = model.centroid(e);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) c.M[3 * a + b] += an_e[a] * (x[b] - c.p[b]);
    for (int v = 0; v < 3; ++v) {
      const double* P = model.vertex(e, v);
      const double d2 = (P[0] - c.p[0]) * (P[0] - c.p[0]) + (P[1] - c.p[1]) * (P[1] - c.p[1]) +
                        (P[2] - c.p[2]) * (P[2] - c.p[2]);
      c.rho = std::max(c.rho, std::sqrt(d2));
    }
  }
  if (hi - lo > LEAF_SIZE) {
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (upper[a] - lower[a] > upper[axis] - lower[axis]) axis = a;
    const int64_t mid = lo + (hi - lo) / 2;
    // Ties go by element number, so the tree is the same wherever it is built.
    std::nth_element(t.perm.begin() + lo, t.perm.begin() + mid, t.perm.begin() + hi, [&](int64_t a, int64_t b) {
      const double xa = model.centroid(a)[axis], xb = model.centroid(b)[axis];
      return xa < xb || (xa == xb && a < b);
    });
    c.child[0] = build(model, an, t, lo, mid);
    c.child[1] = build(model, an, t, mid, hi);
  }
  t.nodes[size_t(id)] = c;
  return id;
}

// The integral of h/R^3 over the cluster, h the height of x over each element
// along its normal, from its expansion about p (x far from it).
double far_solid_angle(const Cluster& c, const double* x) {
  const double r[3] = {c.p[0] - x[0], c.p[1] - x[1], c.p[2] - x[2]};
  const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
  const double R = std::sqrt(r2);
  const double r3 = r2 * R, r5 = r3 * r2;
  double rMr = 0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) rMr += r[a] * c.M[3 * a + b] * r[b];
  const double trM = c.M[0] + c.M[4] + c.M[8];
  const double dipole = (c.N[0] * r[0] + c.N[1] * r[1] + c.N[2] * r[2]) / r3;
  return -(dipole + (trM * r2 - 3.0 * rMr) / r5);
}

struct Edge {
  int64_t a, b, run;  // a < b; run: how often from a to b, less how often back
};

// The edges whose runs do not cancel, one per node pair with its net run.
std::vector<Edge> net_runs(std::vector<Edge> edges) {
  std::sort(edges.begin(), edges.end(),
            [](const Edge& x, const Edge& y) { return x.a < y.a || (x.a == y.a && x.b < y.b); });
  std::vector<Edge> open;
  for (size_t i = 0; i < edges.size();) {
    Edge sum{edges[i].a, edges[i].b, 0};
    for (; i < edges.size() && edges[i].a == sum.a && edges[i].b == sum.b; ++i) sum.run += edges[i].run;
    if (sum.run != 0) open.push_back(sum);
  }
  return open;
}

// Beyond this many edges that do not close by themselves the surface is taken as
// open rather than searched for the nodes that would close them.
constexpr size_t MAX_SEAM_EDGES = 100000;

}  // namespace

bool CLOSED_SURFACE(const Model& model) {
  const int64_t nnode = model.NNODE, nelem = model.NELEM;
  // Nodes at the same coordinates are one node: faces meshed apart still close.
  std::vector<int64_t> order(static_cast<size_t>(nnode));
  std::iota(order.begin(), order.end(), int64_t{1});
  auto less = [&](int64_t a, int64_t b) {
    const double *p = model.node(a), *q = model.node(b);
    for (int k = 0; k < 3; ++k)
      if (p[k] != q[k]) return p[k] < q[k];
    return a < b;
  };
  std::sort(order.begin(), order.end(), less);
  std::vector<int64_t> same(size_t(nnode + 1), 0);
  for (size_t i = 0; i < order.size(); ++i) {
    const bool equal = i > 0 && std::equal(model.node(order[i]), model.node(order[i]) + 3, model.node(order[i - 1]));
    same[size_t(order[i])] = equal ? same[size_t(order[i - 1])] : order[i];
  }
  std::vector<Edge> edges;
  edges.reserve(static_cast<size_t>(3 * nelem));
  for (int64_t e = 1; e <= nelem; ++e)
    for (int v = 0; v < 3; ++v) {
      const int64_t a = same[size_t(model.node_of(e, v))], b = same[size_t(model.node_of(e, (v + 1) % 3))];
      if (a == b) return false;
      edges.push_back(a < b ? Edge{a, b, 1} : Edge{b, a, -1});
    }
  std::vector<Edge> open = net_runs(edges);
  if (open.empty()) return true;
  // Graded meshes meet coarser faces along edges with nodes of the finer side on
  // them: those edges close once cut at such nodes.
  if (open.size() > MAX_SEAM_EDGES) return false;
  std::vector<int64_t> ends;
  for (const Edge& g : open) ends.insert(ends.end(), {g.a, g.b});
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  std::stable_sort(ends.begin(), ends.end(),
                   [&](int64_t p, int64_t q) { return model.node(p)[0] < model.node(q)[0]; });
  std::vector<Edge> cut;
  for (const Edge& g : open) {
    const double *A = model.node(g.a), *B = model.node(g.b);
    const double ab[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
    const double len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    const double mag = std::max({std::fabs(A[0]), std::fabs(A[1]), std::fabs(A[2]), std::fabs(B[0]),
                                 std::fabs(B[1]), std::fabs(B[2])});
    // Off the line by rounding only: relative to the edge and to where it stands.
    const double tol = 1e-10 * std::sqrt(len2) + 64.0 * std::numeric_limits<double>::epsilon() * mag;
    std::vector<std::pair<double, int64_t>> on{{0.0, g.a}, {1.0, g.b}};
    const double xlo = std::min(A[0], B[0]) - tol, xhi = std::max(A[0], B[0]) + tol;
    auto it = std::lower_bound(ends.begin(), ends.end(), xlo,
                               [&](int64_t p, double x) { return model.node(p)[0] < x; });
    for (; it != ends.end() && model.node(*it)[0] <= xhi; ++it) {
      const double* Q = model.node(*it);
      const double aq[3] = {Q[0] - A[0], Q[1] - A[1], Q[2] - A[2]};
      const double t = (aq[0] * ab[0] + aq[1] * ab[1] + aq[2] * ab[2]) / len2;
      if (!(t > 0.0 && t < 1.0) || *it == g.a || *it == g.b) continue;
      double off = 0;
      for (int k = 0; k < 3; ++k) off = std::max(off, std::fabs(aq[k] - t * ab[k]));
      if (off <= tol) on.emplace_back(t, *it);
    }
    std::sort(on.begin(), on.end());
    for (size_t i = 0; i + 1 < on.size(); ++i) {
      const int64_t a = on[i].second, b = on[i + 1].second;
      if (a == b) return false;
      cut.push_back(a < b ? Edge{a, b, g.run} : Edge{b, a, -g.run});
    }
  }
  return net_runs(cut).empty();
}

std::vector<double> RIGID_BODY_FACTORS(const Model& model) {
  const int64_t nelem = model.NELEM;
  // Area times unit normal of every element.
  std::vector<double> an(size_t(3 * nelem));
  for (int64_t e = 1; e <= nelem; ++e) {
    double c[3];
    const double A = 0.5 * element_cross(model.vertex(e, 0), model.vertex(e, 1), model.vertex(e, 2), c);
    for (int a = 0; a < 3; ++a) an[size_t(3 * (e - 1) + a)] = A * model.normal(e)[a];
  }
  ClusterTree t;
  t.perm.resize(size_t(nelem));
  std::iota(t.perm.begin(), t.perm.end(), int64_t{1});
  build(model, an, t, 0, nelem);

  std::vector<double> kappa(static_cast<size_t>(nelem));
  // Each point's sum runs on one thread in a fixed order: the same bits at any
  // thread count.
#pragma omp parallel for schedule(static)
  for (int64_t I = 1; I <= nelem; ++I) {
    const double* x = model.centroid(I);
    double omega = 0;   // solid angles of the elements other than I
    double free = 0.5;  // I's own free term, and those of its coincident elements
    int64_t stack[128];
    int64_t top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const Cluster& c = t.nodes[size_t(stack[--top])];
      const double d2 = (c.p[0] - x[0]) * (c.p[0] - x[0]) + (c.p[1] - x[1]) * (c.p[1] - x[1]) +
                        (c.p[2] - x[2]) * (c.p[2] - x[2]);
      if (d2 > FAR_RATIO * FAR_RATIO * c.rho * c.rho) {
        omega += far_solid_angle(c, x);
      } else if (c.child[0] < 0) {
        for (int64_t k = c.lo; k < c.hi; ++k) {
          const int64_t J = t.perm[size_t(k)];
          if (J == I) continue;
          // A crack's other face: the free term the element integration gives it.
          if (pair_kind(I, J, model) == PairKind::coincident) {
            free += 0.5;
            continue;
          }
          omega += solid_angle(x, model.vertex(J, 0), model.vertex(J, 1), model.vertex(J, 2), model.normal(J));
        }
      } else {
        stack[top++] = c.child[1];
        stack[top++] = c.child[0];
      }
    }
    kappa[size_t(I - 1)] = free + omega / FOUR_PI;
  }
  return kappa;
}

int64_t SOLID_REGION(const Model& model) {
  if (model.NELEM < 1 || !CLOSED_SURFACE(model)) return -1;
  const std::vector<double> kappa = RIGID_BODY_FACTORS(model);
  const double K = std::round(kappa[0]);
  if (K != 0.0 && K != 1.0) return -1;
  for (const double k : kappa)
    if (!(std::fabs(k - K) <= 0.25)) return -1;
  return int64_t(K);
}

bool TAKE_OUT_RIGID_SHIFT(Model& model) {
  const int64_t nelem = model.NELEM;
  if (nelem < 1) return false;
  const auto norm = [](const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };

  // A bounded solid: the mean prescribed displacement, against the spread about it.
  double d0[3] = {0, 0, 0}, spread0 = 0;
  int64_t count[3] = {0, 0, 0};
  for (int64_t i = 0; i < 3 * nelem; ++i)
    if (model.BC_TYPE[size_t(i)] == 1) d0[i % 3] += model.BC_VALUE[size_t(i)], ++count[i % 3];
  for (int k = 0; k < 3; ++k) d0[k] = count[k] > 0 ? d0[k] / double(count[k]) : 0.0;
  {
    double s[3] = {0, 0, 0};
    for (int64_t i = 0; i < 3 * nelem; ++i)
      if (model.BC_TYPE[size_t(i)] == 1) s[i % 3] += std::pow(model.BC_VALUE[size_t(i)] - d0[i % 3], 2);
    for (int k = 0; k < 3; ++k) spread0 += count[k] > 0 ? s[k] / double(count[k]) : 0.0;
    spread0 = std::sqrt(spread0);
  }
  // Sums that overflow take nothing out: the data are solved as given.
  const bool bounded = count[0] + count[1] + count[2] > 0 && std::isfinite(norm(d0)) && std::isfinite(spread0) &&
                       norm(d0) > SHIFT_RATIO * spread0;

  // A solid extending to infinity under remote loads: the free field at the
  // model's centre, against the field about it and the prescribed values.
  double centre[3] = {0, 0, 0}, d1[3] = {0, 0, 0};
  bool infinite = false;
  if (model.ALPHA != 0.0 && model.NLOAD >= 1) {
    // The centre of the centroids' box, as the reader's cube holds it.
    for (int k = 0; k < 3; ++k) centre[k] = model.ROOT_CORNER[k] + 0.5 * model.ROOT_SIZE;
    const double zero[3] = {0, 0, 0};
    FREE_FIELD_DISPLACEMENT(model, centre, zero, 1.0, d1);
    double s = 0;
    for (int64_t e = 1; e <= nelem; ++e) {
      const double* c = model.centroid(e);
      double u[3];
      FREE_FIELD_DISPLACEMENT(model, c, centre, 1.0, u);
      s += u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
      for (int k = 0; k < 3; ++k)
        if (model.bc_type(e, k) == 1) s += std::pow(model.bc_value(e, k) - d1[k], 2);
    }
    infinite = std::isfinite(norm(d1)) && std::isfinite(s) && norm(d1) > SHIFT_RATIO * std::sqrt(s / double(nelem));
  }
  if (!bounded && !infinite) return false;

  // Only where the whole surface agrees on kappa is the change of unknowns exact.
  const int64_t region = SOLID_REGION(model);
  const double* d = nullptr;
  if (region == 0 && bounded) d = d0;
  if (region == 1 && infinite) {
    d = d1;
    std::copy(centre, centre + 3, model.REMOTE_ORIGIN.begin());
  }
  if (d == nullptr) return false;
  std::copy(d, d + 3, model.RIGID_SHIFT.begin());
  model.BC_GIVEN = model.BC_VALUE;
  for (int64_t i = 0; i < 3 * nelem; ++i)
    if (model.BC_TYPE[size_t(i)] == 1) model.BC_VALUE[size_t(i)] -= d[i % 3];
  return true;
}

}  // namespace elastobem
