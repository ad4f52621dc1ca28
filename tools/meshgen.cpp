#include "meshgen.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace meshgen {
namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

// Orders the vertices of a triangle so that its normal has a positive
// component along `out`.
std::array<int64_t, 3> oriented(const std::vector<Vec3>& nodes, std::array<int64_t, 3> t,
                                const Vec3& out) {
  const Vec3& p1 = nodes[t[0] - 1];
  Vec3 c = cross(sub(nodes[t[1] - 1], p1), sub(nodes[t[2] - 1], p1));
  if (dot(c, out) < 0) std::swap(t[1], t[2]);
  return t;
}

}  // namespace

// ---- shapes ------------------------------------------------------------------

Mesh cube(double a, int64_t n, int64_t n_top) {
  if (n_top == 0) n_top = n;
  if (n < 1 || n_top < 1) throw std::invalid_argument("cube: n must be at least 1");
  Mesh m;
  // Grid points on the common refinement of both divisions, so that the faces share
  // the nodes they have in common.
  const int64_t N = std::lcm(n, n_top);
  std::map<std::array<int64_t, 3>, int64_t> id;  // grid point -> node number
  auto node = [&](int64_t i, int64_t j, int64_t k) {
    std::array<int64_t, 3> key{i, j, k};
    auto it = id.find(key);
    if (it != id.end()) return it->second;
    m.nodes.push_back({a * double(i) / double(N), a * double(j) / double(N), a * double(k) / double(N)});
    id[key] = m.nnode();
    return m.nnode();
  };
  // Each face: the fixed axis, its side (0 or n), and the two running axes.
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      const int64_t nf = axis == 2 && side == 1 ? n_top : n, step = N / nf;
      int u = (axis + 1) % 3, v = (axis + 2) % 3;
      Vec3 out{0, 0, 0};
      out[axis] = side ? 1.0 : -1.0;
      for (int64_t i = 0; i < nf; ++i) {
        for (int64_t j = 0; j < nf; ++j) {
          auto at = [&](int64_t di, int64_t dj) {
            std::array<int64_t, 3> g{};
            g[axis] = side ? N : 0;
            g[u] = (i + di) * step;
            g[v] = (j + dj) * step;
            return node(g[0], g[1], g[2]);
          };
          int64_t p00 = at(0, 0), p10 = at(1, 0), p11 = at(1, 1), p01 = at(0, 1);
          m.elems.push_back(oriented(m.nodes, {p00, p10, p11}, out));
          m.elems.push_back(oriented(m.nodes, {p00, p11, p01}, out));
        }
      }
    }
  }
  return m;
}

Mesh sphere(double r, int level) {
  if (level < 0) throw std::invalid_argument("sphere: level must be at least 0");
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<Vec3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                         {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  for (auto& p : v) {
    double s = norm(p);
    for (auto& c : p) c /= s;
  }
  std::vector<std::array<int64_t, 3>> f = {
      {0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
      {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
      {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  for (int l = 0; l < level; ++l) {
    std::map<std::pair<int64_t, int64_t>, int64_t> mid;
    auto midpoint = [&](int64_t i, int64_t j) {
      std::pair<int64_t, int64_t> key{std::min(i, j), std::max(i, j)};
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      Vec3 p{v[i][0] + v[j][0], v[i][1] + v[j][1], v[i][2] + v[j][2]};
      double s = norm(p);
      for (auto& c : p) c /= s;
      v.push_back(p);
      mid[key] = int64_t(v.size()) - 1;
      return int64_t(v.size()) - 1;
    };
    std::vector<std::array<int64_t, 3>> g;
    g.reserve(4 * f.size());
    for (const auto& tri : f) {
      int64_t a = midpoint(tri[0], tri[1]), b = midpoint(tri[1], tri[2]), c = midpoint(tri[2], tri[0]);
      g.push_back({tri[0], a, c});
      g.push_back({tri[1], b, a});
      g.push_back({tri[2], c, b});
      g.push_back({a, b, c});
    }
    f = std::move(g);
  }
  Mesh m;
  m.nodes.reserve(v.size());
  for (const auto& p : v) m.nodes.push_back({r * p[0], r * p[1], r * p[2]});
  m.elems.reserve(f.size());
  for (const auto& tri : f) {
    std::array<int64_t, 3> t1{tri[0] + 1, tri[1] + 1, tri[2] + 1};
    const Vec3& p0 = m.nodes[t1[0] - 1];
    const Vec3& p1 = m.nodes[t1[1] - 1];
    const Vec3& p2 = m.nodes[t1[2] - 1];
    Vec3 c{(p0[0] + p1[0] + p2[0]) / 3, (p0[1] + p1[1] + p2[1]) / 3, (p0[2] + p1[2] + p2[2]) / 3};
    m.elems.push_back(oriented(m.nodes, t1, c));
  }
  return m;
}

Mesh hollow_sphere(double a, double b, int level) {
  if (!(a > 0 && b > a)) throw std::invalid_argument("hollow_sphere: needs 0 < a < b");
  Mesh m = sphere(b, level);
  append(m, cavity(a, level));
  return m;
}

Mesh cavity(double r, int level) {
  Mesh m = sphere(r, level);
  flip(m);
  return m;
}

Mesh plate(double lx, double ly, int64_t nx, int64_t ny) {
  if (nx < 1 || ny < 1) throw std::invalid_argument("plate: nx and ny must be at least 1");
  Mesh m;
  for (int64_t j = 0; j <= ny; ++j)
    for (int64_t i = 0; i <= nx; ++i)
      m.nodes.push_back({lx * double(i) / double(nx), ly * double(j) / double(ny), 0.0});
  auto id = [&](int64_t i, int64_t j) { return j * (nx + 1) + i + 1; };
  for (int64_t j = 0; j < ny; ++j) {
    for (int64_t i = 0; i < nx; ++i) {
      m.elems.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      m.elems.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  }
  return m;
}

// ---- operations ----------------------------------------------------------------

void translate(Mesh& m, const Vec3& d) {
  for (auto& p : m.nodes)
    for (int k = 0; k < 3; ++k) p[k] += d[k];
}

Mesh translated(Mesh m, const Vec3& d) {
  translate(m, d);
  return m;
}

void flip(Mesh& m) {
  for (auto& t : m.elems) std::swap(t[1], t[2]);
}

void append(Mesh& m, const Mesh& other) {
  int64_t off = m.nnode();
  m.nodes.insert(m.nodes.end(), other.nodes.begin(), other.nodes.end());
  for (auto t : other.elems) m.elems.push_back({t[0] + off, t[1] + off, t[2] + off});
}

Vec3 centroid(const Mesh& m, int64_t e) {
  const auto& t = m.elems[e - 1];
  const Vec3& p1 = m.nodes[t[0] - 1];
  const Vec3& p2 = m.nodes[t[1] - 1];
  const Vec3& p3 = m.nodes[t[2] - 1];
  return {((p1[0] + p2[0]) + p3[0]) / 3.0, ((p1[1] + p2[1]) + p3[1]) / 3.0,
          ((p1[2] + p2[2]) + p3[2]) / 3.0};
}

Vec3 unit_normal(const Mesh& m, int64_t e) {
  const auto& t = m.elems[e - 1];
  const Vec3& p1 = m.nodes[t[0] - 1];
  Vec3 c = cross(sub(m.nodes[t[1] - 1], p1), sub(m.nodes[t[2] - 1], p1));
  double s = norm(c);
  return {c[0] / s, c[1] / s, c[2] / s};
}

// ---- boundary conditions ---------------------------------------------------------

std::vector<BC> apply_bc(const Mesh& m, const BcRule& rule) {
  std::vector<BC> bc;
  bc.reserve(m.elems.size());
  for (int64_t e = 1; e <= m.nelem(); ++e) bc.push_back(rule(Face{e, centroid(m, e), unit_normal(m, e)}));
  return bc;
}

BcRule bc_uniform_strain(double eps) {
  return [eps](const Face& f) {
    BC b;
    b.type = {1, 1, 1};
    b.value = {eps * f.centroid[0], eps * f.centroid[1], eps * f.centroid[2]};
    return b;
  };
}

BcRule bc_traction_free() {
  return [](const Face&) { return BC{}; };
}

BcRule bc_pressure(double p) {
  return [p](const Face& f) {
    BC b;
    b.value = {-p * f.normal[0], -p * f.normal[1], -p * f.normal[2]};
    return b;
  };
}

double lame_radial_displacement(double r, double a, double b, double p, double E, double nu) {
  double a3 = a * a * a, b3 = b * b * b;
  double A = p * a3 * (1.0 - 2.0 * nu) / (E * (b3 - a3));
  double B = p * a3 * b3 * (1.0 + nu) / (2.0 * E * (b3 - a3));
  return A * r + B / (r * r);
}

double lame_radial_stress(double r, double a, double b, double p) {
  double a3 = a * a * a, b3 = b * b * b;
  return p * a3 / (b3 - a3) * (1.0 - b3 / (r * r * r));
}

double lame_hoop_stress(double r, double a, double b, double p) {
  double a3 = a * a * a, b3 = b * b * b;
  return p * a3 / (b3 - a3) * (1.0 + b3 / (2.0 * r * r * r));
}

BcRule bc_lame(double a, double b, double p, double E, double nu) {
  return [=](const Face& f) {
    BC bc;
    double r = norm(f.centroid);
    if (r < 0.5 * (a + b)) {
      bc.value = {-p * f.normal[0], -p * f.normal[1], -p * f.normal[2]};
    } else {
      // The exact field at the collocation point, which lies inside the sphere.
      double ur = lame_radial_displacement(r, a, b, p, E, nu);
      bc.type = {1, 1, 1};
      for (int k = 0; k < 3; ++k) bc.value[k] = ur * f.centroid[k] / r;
    }
    return bc;
  };
}

BcRule bc_cube_tension(double S) {
  return [S](const Face& f) {
    BC bc;
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (std::fabs(f.normal[k]) > std::fabs(f.normal[axis])) axis = k;
    if (f.normal[axis] < 0) {
      bc.type[axis] = 1;  // symmetry plane: no normal displacement, no shear
    } else if (axis == 2) {
      bc.value[2] = S;
    }
    return bc;
  };
}

// ---- model files -------------------------------------------------------------------

std::string real_text(double x) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, res.ptr);
}

namespace {
// A header line: the values, then a comment the reader skips.
void header_line(std::ostringstream& o, const std::string& values, const char* comment) {
  o << values;
  for (std::size_t c = values.size(); c < 32; ++c) o << ' ';
  o << "  " << comment << '\n';
}
}  // namespace

std::string model_text(const Mesh& m, const ModelHeader& s, const std::vector<BC>& bc) {
  if (int64_t(bc.size()) != m.nelem()) throw std::invalid_argument("model_text: one BC per element");
  std::ostringstream o;
  o << s.title.substr(0, 80) << '\n';
  header_line(o, std::to_string(s.method), "METHOD: 1 fast multipole, 2 ACA, 3 conventional");
  header_line(o, std::to_string(m.nelem()) + " " + std::to_string(m.nnode()) + " " + std::to_string(s.nfield),
              "NELEM, NNODE, NFIELD");
  header_line(o, std::to_string(s.loads.size()), "NLOAD");
  for (const auto& l : s.loads)
    header_line(o, real_text(l.stress) + " " + std::to_string(l.axis), "remote stress, axis (1 x, 2 y, 3 z)");
  header_line(o, real_text(s.E) + " " + real_text(s.nu), "E, nu");
  header_line(o, real_text(s.alpha) + " " + real_text(s.beta), "alpha, beta");
  o << "Nodes: number, x, y, z\n";
  for (int64_t k = 1; k <= m.nnode(); ++k) {
    const Vec3& p = m.nodes[k - 1];
    o << k << ' ' << real_text(p[0]) << ' ' << real_text(p[1]) << ' ' << real_text(p[2]) << '\n';
  }
  o << "Elements: number, nodes N1 N2 N3, types b1 b2 b3, values g1 g2 g3\n";
  for (int64_t e = 1; e <= m.nelem(); ++e) {
    const auto& t = m.elems[e - 1];
    const BC& b = bc[e - 1];
    o << e << ' ' << t[0] << ' ' << t[1] << ' ' << t[2] << ' ' << b.type[0] << ' ' << b.type[1] << ' '
      << b.type[2] << ' ' << real_text(b.value[0]) << ' ' << real_text(b.value[1]) << ' '
      << real_text(b.value[2]) << '\n';
  }
  return o.str();
}

namespace {
void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + path);
}
}  // namespace

void write_model(const std::string& path, const Mesh& m, const ModelHeader& header, const std::vector<BC>& bc) {
  write_text(path, model_text(m, header, bc));
}

namespace {
// The store's bytes per element and unit of maxl when a share of the elements has
// symmetric blocks (6 words instead of 9). With 9-word blocks (36 bytes per element
// pair in single precision) a 1,310,720-element sphere stores 409 bytes per unit at
// maxl 30, 386 at 40 and 354 at 50: wider leaves keep fewer pairs per unit.
double store_bytes(double symmetric_share, double maxl) {
  const double m = std::clamp(maxl, 10.0, 50.0);
  return (409.0 - 2.75 * (m - 30.0)) * (9.0 - 3.0 * symmetric_share) / 9.0;
}
}  // namespace

int64_t fmm_bytes_per_element(int64_t maxl, double symmetric_share) {
  // The near-field store, 5 maxl single-precision words of leaf blocks, 4/maxl cells
  // with their expansions (at np + 5 while the right-hand side is formed, else at np
  // beside the GMRES workspace), and the model itself (measured: 14.0 kB at maxl 40
  // on a 1,310,720-element sphere with symmetric blocks, where this gives 14.2).
  const double m = static_cast<double>(std::max<int64_t>(maxl, 1));
  const double cells = 4.0 / m;
  const double rhs = 17400.0 * cells, solve = 8400.0 * cells + 1340.0;
  return static_cast<int64_t>(store_bytes(symmetric_share, m) * m + 20.0 * m + std::max(rhs, solve) + 1000.0);
}

FmmParams default_fmm_params(int64_t nelem, int64_t memory_bytes, double symmetric_share) {
  FmmParams p;
  p.ncellmx = std::max<int64_t>(2000, nelem / 4);
  p.nleafmx = p.ncellmx;
  // Wide leaves are the cheapest as long as their near field can be stored: every
  // product then multiplies it out of memory instead of integrating it again. The
  // widest leaves whose solve fits in 80% of this machine's memory are taken.
  p.maxl = 10;
  for (const int64_t m : {50, 40, 35, 30, 25, 20, 15})
    if (static_cast<double>(nelem) * static_cast<double>(fmm_bytes_per_element(m, symmetric_share)) <=
        0.8 * static_cast<double>(memory_bytes)) {
      p.maxl = m;
      break;
    }
  p.ncoef = fmm_ncoef(nelem, p.maxl, symmetric_share);
  return p;
}

int64_t fmm_ncoef(int64_t nelem, int64_t maxl, double symmetric_share) {
  // Units of 10^8 doubles. The leaf blocks and the words of the self pairs count
  // against them as well, and the pairs per element vary with the depth of the tree
  // (a 1,310,720-element sphere at maxl 30 needs a fifth more than the store's
  // estimate): twice the estimate. The solver keeps within the memory it finds in
  // any case, so a grant beyond the near field costs nothing.
  const double m = static_cast<double>(std::max<int64_t>(maxl, 1));
  const double words = static_cast<double>(nelem) * store_bytes(symmetric_share, m) * m / 8.0;
  return static_cast<int64_t>(std::ceil(2.0 * words / 1.0e8)) + 1;
}

std::string fmm_text(const FmmParams& p) {
  std::ostringstream o;
  o << p.maxl << ' ' << p.maxlev << ' ' << p.np << ' ' << p.nout << ' ' << real_text(p.tol)
    << "    maxl, maxlev, np, nout, tol\n";
  o << p.unused << ' ' << p.ncellmx << ' ' << p.nleafmx << ' ' << p.mgmres << ' ' << p.ncoef
    << "    (unused), ncellmx, nleafmx, mgmres, ncoef\n";
  return o.str();
}

void write_fmm(const std::string& path, const FmmParams& p) { write_text(path, fmm_text(p)); }

}  // namespace meshgen
