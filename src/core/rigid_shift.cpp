#include "core/rigid_shift.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <numeric>

#include "core/element_integration.hpp"
#include "core/free_field.hpp"
#include "core/mesh_checks.hpp"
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

// Element J's part of the rigid-body factor at collocation point I: the free term
// that the element integration gives a crack's other face, or J's solid angle.
void add_element(const Model& model, int64_t I, int64_t J, double& omega, double& free) {
  if (J == I) return;
  if (pair_kind(I, J, model) == PairKind::coincident) {
    free += 0.5;
    return;
  }
  omega += solid_angle(model.centroid(I), model.vertex(J, 0), model.vertex(J, 1), model.vertex(J, 2), model.normal(J));
}

// The rigid-body factor at collocation point I, every element taken exactly.
double factor_directly(const Model& model, int64_t I) {
  double omega = 0, free = 0.5;
  for (int64_t J = 1; J <= model.NELEM; ++J) add_element(model, I, J, omega, free);
  return free + omega / FOUR_PI;
}

// The rigid-body factor at collocation point I: its own free term, those its
// crack's other face gives it, and the solid angles of the other elements.
double factor_at(const Model& model, const ClusterTree& t, int64_t I) {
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
      for (int64_t k = c.lo; k < c.hi; ++k) add_element(model, I, t.perm[size_t(k)], omega, free);
    } else {
      stack[top++] = c.child[1];
      stack[top++] = c.child[0];
    }
  }
  return free + omega / FOUR_PI;
}

ClusterTree factor_tree(const Model& model) {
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
  return t;
}

std::vector<double> all_factors(const Model& model, const ClusterTree& t) {
  std::vector<double> kappa(static_cast<size_t>(model.NELEM));
  // Each point's sum runs on one thread in a fixed order: the same bits at any
  // thread count.
#pragma omp parallel for schedule(static)
  for (int64_t I = 1; I <= model.NELEM; ++I) kappa[size_t(I - 1)] = factor_at(model, t, I);
  return kappa;
}

// The region, confirmed at every point only where the first point's factor says
// it could be one that is asked about (neither otherwise): the factors are
// computed at every point at most once a run, and a cavity at the origin under
// remote loads pays for one point.
SolidRegion region_of(const Model& model, const std::vector<int64_t>& same, bool bounded_asked,
                      bool infinite_asked) {
  if (model.NELEM < 1 || !CLOSED_SURFACE(model, same)) return SolidRegion::neither;
  const double K = std::round(factor_directly(model, 1));
  const SolidRegion region = K == 0.0 ? SolidRegion::bounded : K == 1.0 ? SolidRegion::infinite : SolidRegion::neither;
  if (!(region == SolidRegion::bounded && bounded_asked) && !(region == SolidRegion::infinite && infinite_asked))
    return SolidRegion::neither;
  for (const double k : all_factors(model, factor_tree(model)))
    if (!(std::fabs(k - K) <= 0.25)) return SolidRegion::neither;
  return region;
}

double norm(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// A power of two above the largest |value|: values divided by it lose no bit, and
// their sums and squares cannot overflow.
double scale_of(double largest) {
  if (!(largest > 0.0) || !std::isfinite(largest)) return 1.0;
  int e = 0;
  std::frexp(largest, &e);
  return std::ldexp(1.0, e);
}

// The bounded candidate: each body's mean prescribed displacement, where it
// outweighs the spread of the body's prescribed displacements about it.
std::optional<Model::Translation> bounded_translation(const Model& model, const SurfaceBodies& bodies) {
  const size_t nb = size_t(bodies.count);
  const auto body = [&](int64_t e) { return size_t(bodies.of_element[size_t(e - 1)] - 1); };
  std::vector<double> scale(nb, 0.0);
  for (int64_t e = 1; e <= model.NELEM; ++e)
    for (int k = 0; k < 3; ++k)
      if (model.bc_type(e, k) == 1) scale[body(e)] = std::max(scale[body(e)], std::fabs(model.bc_value(e, k)));
  for (double& s : scale) s = scale_of(s);
  // Summed about the first value, so that a constant is its own mean to the bit.
  std::vector<std::array<double, 3>> first(nb, {0, 0, 0}), mean(nb, {0, 0, 0}), square(nb, {0, 0, 0});
  std::vector<std::array<int64_t, 3>> count(nb, {0, 0, 0});
  for (int64_t e = 1; e <= model.NELEM; ++e)
    for (int k = 0; k < 3; ++k)
      if (model.bc_type(e, k) == 1) {
        const size_t b = body(e);
        const double v = model.bc_value(e, k) / scale[b];
        if (count[b][size_t(k)]++ == 0) first[b][size_t(k)] = v;
        mean[b][size_t(k)] += v - first[b][size_t(k)];
      }
  for (size_t b = 0; b < nb; ++b)
    for (size_t k = 0; k < 3; ++k)
      mean[b][k] = count[b][k] > 0 ? first[b][k] + mean[b][k] / double(count[b][k]) : 0.0;
  for (int64_t e = 1; e <= model.NELEM; ++e)
    for (int k = 0; k < 3; ++k)
      if (model.bc_type(e, k) == 1)
        square[body(e)][size_t(k)] += std::pow(model.bc_value(e, k) / scale[body(e)] - mean[body(e)][size_t(k)], 2);
  Model::Translation t;
  t.ELEM_BODY = bodies.of_element;
  t.D.assign(nb, {0, 0, 0});
  bool any = false;
  for (size_t b = 0; b < nb; ++b) {
    double spread = 0;
    for (size_t k = 0; k < 3; ++k) spread += count[b][k] > 0 ? square[b][k] / double(count[b][k]) : 0.0;
    if (!(norm(mean[b].data()) > TRANSLATION_RATIO * std::sqrt(spread))) continue;
    for (size_t k = 0; k < 3; ++k) t.D[b][k] = mean[b][k] * scale[b];
    any = true;
  }
  if (!any) return std::nullopt;
  return t;
}

// The infinite candidate under remote loads: the free field at the model's centre,
// where it outweighs the field about the centre and the prescribed values about it.
struct InfiniteTranslation {
  std::array<double, 3> d{}, centre{};
};
std::optional<InfiniteTranslation> infinite_translation(const Model& model) {
  if (model.ALPHA == 0.0 || model.NLOAD < 1) return std::nullopt;
  InfiniteTranslation c;
  // The centre of the centroids' box, as the reader's cube holds it.
  for (int k = 0; k < 3; ++k) c.centre[size_t(k)] = model.ROOT_CORNER[size_t(k)] + 0.5 * model.ROOT_SIZE;
  const double zero[3] = {0, 0, 0};
  FREE_FIELD_DISPLACEMENT(model, c.centre.data(), zero, 1.0, c.d.data());
  const auto deviations = [&](int64_t e, double dev[6]) {
    FREE_FIELD_DISPLACEMENT(model, model.centroid(e), c.centre.data(), 1.0, dev);
    for (int k = 0; k < 3; ++k) dev[3 + k] = model.bc_type(e, k) == 1 ? model.bc_value(e, k) - c.d[size_t(k)] : 0.0;
  };
  double largest = std::max({std::fabs(c.d[0]), std::fabs(c.d[1]), std::fabs(c.d[2])});
  for (int64_t e = 1; e <= model.NELEM; ++e) {
    double dev[6];
    deviations(e, dev);
    for (const double v : dev) largest = std::max(largest, std::fabs(v));
  }
  if (!std::isfinite(largest)) return std::nullopt;
  const double scale = scale_of(largest);
  double s = 0;
  for (int64_t e = 1; e <= model.NELEM; ++e) {
    double dev[6];
    deviations(e, dev);
    for (const double v : dev) s += (v / scale) * (v / scale);
  }
  const double d[3] = {c.d[0] / scale, c.d[1] / scale, c.d[2] / scale};
  if (!(norm(d) > TRANSLATION_RATIO * std::sqrt(s / double(model.NELEM)))) return std::nullopt;
  return c;
}

}  // namespace

std::vector<double> RIGID_BODY_FACTORS(const Model& model) { return all_factors(model, factor_tree(model)); }

SolidRegion SOLID_REGION(const Model& model) { return region_of(model, SAME_NODES(model), true, true); }

TranslationPlan PLAN_TRANSLATION(const Model& model) {
  TranslationPlan plan;
  if (model.NELEM < 1) return plan;
  if (model.ALPHA != 0.0)
    for (int64_t l = 0; l < model.NLOAD; ++l) plan.remote_loads = plan.remote_loads || model.REMOTE_STRESS[size_t(l)] != 0.0;
  const bool prescribed = std::find(model.BC_TYPE.begin(), model.BC_TYPE.end(), 1) != model.BC_TYPE.end();
  if (!plan.remote_loads && !prescribed) return plan;
  const std::vector<int64_t> same = SAME_NODES(model);
  std::optional<Model::Translation> bounded;
  if (prescribed) bounded = bounded_translation(model, SURFACE_BODIES(model, same));
  const std::optional<InfiniteTranslation> infinite = infinite_translation(model);
  // Remote loads ask whether the surface bounds its solid: there they have no meaning.
  const bool bounded_asked = plan.remote_loads || bounded.has_value();
  if (!bounded_asked && !infinite) return plan;
  plan.region = region_of(model, same, bounded_asked, infinite.has_value());
  if (plan.region == SolidRegion::bounded && bounded) plan.translation = std::move(bounded);
  if (plan.region == SolidRegion::infinite && infinite) {
    Model::Translation t;
    t.ELEM_BODY.assign(size_t(model.NELEM), 1);
    t.D = {infinite->d};
    plan.translation = std::move(t);
    plan.remote_origin = infinite->centre;
  }
  return plan;
}

void TAKE_OUT_TRANSLATION(Model& model, TranslationPlan plan) {
  if (!plan.translation) return;
  Model::Translation& t = *plan.translation;
  t.BC_GIVEN = model.BC_VALUE;
  for (int64_t e = 1; e <= model.NELEM; ++e)
    for (int k = 0; k < 3; ++k)
      if (model.bc_type(e, k) == 1) model.BC_VALUE[size_t(3 * (e - 1) + k)] -= t.d_of(e)[k];
  model.REMOTE_ORIGIN = plan.remote_origin;
  model.TRANSLATION = std::move(t);
}

}  // namespace elastobem
