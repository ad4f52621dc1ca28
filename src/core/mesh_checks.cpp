#include "core/mesh_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace elastobem {
namespace {

// Disjoint sets whose root is always the lowest member, so that the result does
// not depend on the order of the unions.
struct Sets {
  std::vector<int64_t> parent;
  explicit Sets(int64_t n) : parent(size_t(n)) { std::iota(parent.begin(), parent.end(), int64_t{0}); }
  int64_t find(int64_t a) {
    while (parent[size_t(a)] != a) a = parent[size_t(a)] = parent[size_t(parent[size_t(a)])];
    return a;
  }
  void unite(int64_t a, int64_t b) {
    a = find(a);
    b = find(b);
    if (a < b) parent[size_t(b)] = a;
    if (b < a) parent[size_t(a)] = b;
  }
};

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

std::vector<int64_t> SAME_NODES(const Model& model) {
  const int64_t nnode = model.NNODE;
  std::vector<int64_t> same(size_t(nnode + 1));
  std::iota(same.begin(), same.end(), int64_t{0});
  // Only nodes that elements use: a stray node far off would widen the cells.
  std::vector<double> tol(size_t(nnode + 1), -1.0);
  for (int64_t e = 1; e <= model.NELEM; ++e)
    for (int v = 0; v < 3; ++v) {
      const double* p = model.vertex(e, v);
      tol[size_t(model.node_of(e, v))] = std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
    }
  for (int64_t e = 1; e <= model.NELEM; ++e)
    for (int v = 0; v < 3; ++v) {
      const int64_t a = model.node_of(e, v), b = model.node_of(e, (v + 1) % 3);
      const double *P = model.node(a), *Q = model.node(b);
      const double len = std::max({std::fabs(P[0] - Q[0]), std::fabs(P[1] - Q[1]), std::fabs(P[2] - Q[2])});
      tol[size_t(a)] = std::max(tol[size_t(a)], len);
      tol[size_t(b)] = std::max(tol[size_t(b)], len);
    }
  double widest = 0;
  for (double& t : tol) widest = std::max(widest, t *= NODE_MATCH * std::numeric_limits<double>::epsilon());
  // Cells twice the widest tolerance: copies sit in the same or adjacent cells, and
  // a cell index stays below 1/(32 eps).
  const double h = 2.0 * widest;
  if (!(h > 0.0) || !std::isfinite(h)) return same;
  using Key = std::array<int64_t, 3>;
  std::vector<std::pair<Key, int64_t>> cells;
  cells.reserve(static_cast<size_t>(nnode));
  for (int64_t k = 1; k <= nnode; ++k) {
    const double* p = model.node(k);
    if (tol[size_t(k)] >= 0.0)
      cells.push_back({{int64_t(std::floor(p[0] / h)), int64_t(std::floor(p[1] / h)), int64_t(std::floor(p[2] / h))}, k});
  }
  std::sort(cells.begin(), cells.end());
  Sets sets(nnode + 1);
  for (const auto& [key, k] : cells) {
    const double* p = model.node(k);
    for (int64_t dx = -1; dx <= 1; ++dx)
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dz = -1; dz <= 1; ++dz) {
          const Key near{key[0] + dx, key[1] + dy, key[2] + dz};
          // Each pair once: from the cell that sorts first, or the lower node.
          if (near < key) continue;
          auto it = std::lower_bound(cells.begin(), cells.end(), std::pair<Key, int64_t>{near, 0});
          for (; it != cells.end() && it->first == near; ++it) {
            const int64_t j = it->second;
            if (near == key && j <= k) continue;
            const double* q = model.node(j);
            const double off = std::max({std::fabs(p[0] - q[0]), std::fabs(p[1] - q[1]), std::fabs(p[2] - q[2])});
            if (off <= std::max(tol[size_t(k)], tol[size_t(j)])) sets.unite(k, j);
          }
        }
  }
  for (int64_t k = 1; k <= nnode; ++k) same[size_t(k)] = sets.find(k);
  return same;
}

bool CLOSED_SURFACE(const Model& model, const std::vector<int64_t>& same) {
  const int64_t nelem = model.NELEM;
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

SurfaceBodies SURFACE_BODIES(const Model& model, const std::vector<int64_t>& same) {
  const int64_t nelem = model.NELEM;
  Sets nodes(model.NNODE + 1);
  for (int64_t e = 1; e <= nelem; ++e) {
    const int64_t a = same[size_t(model.node_of(e, 0))];
    nodes.unite(a, same[size_t(model.node_of(e, 1))]);
    nodes.unite(a, same[size_t(model.node_of(e, 2))]);
  }
  // Connected parts, numbered in the order of their first elements, with their boxes.
  std::vector<int64_t> part_of_root(size_t(model.NNODE + 1), -1), part(static_cast<size_t>(nelem));
  std::vector<std::array<double, 6>> box;  // lower x y z, upper x y z
  for (int64_t e = 1; e <= nelem; ++e) {
    int64_t& p = part_of_root[size_t(nodes.find(same[size_t(model.node_of(e, 0))]))];
    if (p < 0) {
      p = int64_t(box.size());
      box.push_back({HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL});
    }
    part[size_t(e - 1)] = p;
    auto& b = box[size_t(p)];
    for (int v = 0; v < 3; ++v)
      for (int k = 0; k < 3; ++k) {
        b[size_t(k)] = std::min(b[size_t(k)], model.vertex(e, v)[k]);
        b[size_t(k + 3)] = std::max(b[size_t(k + 3)], model.vertex(e, v)[k]);
      }
  }
  // A part's solid lies inside the box of its outer surface: parts whose boxes
  // overlap or touch are one body. A sweep along x.
  const int64_t nparts = int64_t(box.size());
  std::vector<int64_t> by_x(static_cast<size_t>(nparts));
  std::iota(by_x.begin(), by_x.end(), int64_t{0});
  std::sort(by_x.begin(), by_x.end(), [&](int64_t a, int64_t b) {
    return box[size_t(a)][0] < box[size_t(b)][0] || (box[size_t(a)][0] == box[size_t(b)][0] && a < b);
  });
  Sets parts(nparts);
  for (size_t i = 0; i < by_x.size(); ++i) {
    const auto& a = box[size_t(by_x[i])];
    for (size_t j = i + 1; j < by_x.size() && box[size_t(by_x[j])][0] <= a[3]; ++j) {
      const auto& b = box[size_t(by_x[j])];
      if (b[1] <= a[4] && a[1] <= b[4] && b[2] <= a[5] && a[2] <= b[5]) parts.unite(by_x[i], by_x[j]);
    }
  }
  SurfaceBodies bodies;
  bodies.of_element.resize(size_t(nelem));
  std::vector<int64_t> body_of_part(size_t(nparts), 0);
  for (int64_t e = 1; e <= nelem; ++e) {
    int64_t& b = body_of_part[size_t(parts.find(part[size_t(e - 1)]))];
    if (b == 0) b = ++bodies.count;
    bodies.of_element[size_t(e - 1)] = b;
  }
  return bodies;
}

}  // namespace elastobem
