// The fast multipole operator against the dense matrix of the same combined
// equation (ALPHA x displacement equation - BETA x traction equation), assembled
// here from the closed-form element integrals.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/element_integration.hpp"
#include "core/read_model.hpp"
#include "elastobem/records.hpp"
#include "fmm/downward.hpp"
#include "fmm/far_field.hpp"
#include "fmm/fmm_driver.hpp"
#include "fmm/fmm_rhs.hpp"
#include "fmm/preconditioner.hpp"
#include "fmm/upward.hpp"
#include "fmm_kernels/lists.hpp"
#include "mesh_fixture.hpp"
#include "meshgen.hpp"

namespace elastobem {
namespace {

Model model_of(const meshgen::Mesh& m, const std::vector<meshgen::BC>& bc, const meshgen::ModelHeader& h) {
  auto in = ListReader::from_text(meshgen::model_text(m, h, bc), "input.dat");
  Model model;
  double E = 0, nu = 0;
  READ_HEADER(in, model, E, nu);
  set_material_constants(E, nu);
  ALLOCATE_MODEL(model);
  READ_MODEL(in, model);
  return model;
}

// Small triangles scattered over the unit cube, with a dense clump near one corner:
// a deep, uneven tree (lists 3 and 4, split coarser cells descended into) whose
// sources are almost points, so the expansions converge as for point sources and a
// pair counted twice or never would show as an error that does not fall with p. (On coarse
// meshes elements reach out of the cells that hold their centroids and the far
// field converges much more slowly.)
meshgen::Mesh cloud(int64_t nspread, int64_t nclump, double size) {
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  meshgen::Mesh m;
  for (int64_t e = 0; e < nspread + nclump; ++e) {
    meshgen::Vec3 c{u(gen), u(gen), u(gen)};
    if (e >= nspread)
      for (auto& x : c) x = 0.8 + 0.06 * x;
    for (int v = 0; v < 3; ++v) {
      meshgen::Vec3 q;
      for (int a = 0; a < 3; ++a) q[a] = c[a] + size * (u(gen) - 0.5);
      m.nodes.push_back(q);
    }
    m.elems.push_back({3 * e + 1, 3 * e + 2, 3 * e + 3});
  }
  return m;
}

// The cloud with mixed types per component and random prescribed values.
Model clustered_model(double alpha, double beta) {
  meshgen::Mesh m = cloud(400, 200, 1e-3);
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto bc = meshgen::apply_bc(m, [&](const meshgen::Face& f) {
    meshgen::BC b;
    for (int k = 0; k < 3; ++k) {
      b.type[k] = (f.index + k) % 3 == 0 ? 1 : 2;
      b.value[k] = u(gen);
    }
    return b;
  });
  meshgen::ModelHeader h;
  h.method = 1;
  h.E = 2.0;
  h.nu = 0.3;
  h.alpha = alpha;
  h.beta = beta;
  return model_of(m, bc, h);
}

// Blocks of the pair (I, J) for the unknowns (which = 0) or the prescribed values
// (which = 1) of J, as the fast multipole method defines them: the combined
// equation with the BETA part subtracted, free terms added to the in-plane
// integrals of self and coincident pairs.
void reference_block(const Model& model, int64_t I, int64_t J, int which, double* B) {
  KernelIntegrals A;
  const PairKind kind = pair_integrals(I, J, model, IntegralParts{true, true}, A);
  const double al = model.ALPHA, be = model.BETA;
  double cu = 0, ct = 0;
  if (kind == PairKind::self) cu = ct = 0.5;
  if (kind == PairKind::coincident) cu = 0.5, ct = -0.5;
  for (int k = 0; k < 3; ++k) {
    const bool traction_unknown = model.bc_type(J, k) == 1;
    const bool want_gt = (which == 0) == traction_unknown;
    for (int i = 0; i < 3; ++i) {
      const double d = i == k ? 1.0 : 0.0;
      const double IT = A.T[i + 3 * k], IK = A.K[i + 3 * k];
      const double Gu = al * (cu * d + IT) - be * A.H[i + 3 * k];
      const double Gt = -al * A.U[i + 3 * k] - be * (ct * d - IK);
      B[i + 3 * k] = want_gt ? Gt : Gu;
    }
  }
}

// y = A x in element order, A the unknown-side (which = 0) or known-side matrix;
// without its diagonal blocks when off_diagonal is set.
std::vector<double> dense_product(const Model& model, const std::vector<double>& x, int which,
                                  bool off_diagonal = false) {
  const int64_t n = model.NELEM;
  std::vector<double> y(3 * n, 0.0);
#pragma omp parallel for schedule(dynamic, 8)
  for (int64_t I = 1; I <= n; ++I) {
    double B[9];
    for (int64_t J = 1; J <= n; ++J) {
      if (off_diagonal && I == J) continue;
      reference_block(model, I, J, which, B);
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) y[3 * (I - 1) + i] += B[i + 3 * k] * x[3 * (J - 1) + k];
    }
  }
  return y;
}

// The unknown-side product with x and the known-side product with the prescribed
// values (b = minus the latter), each also without the diagonal blocks, from one
// pass over the pairs.
struct DenseProducts {
  std::vector<double> y, y_off, b, b_off;
};
DenseProducts dense_products(const Model& model, const std::vector<double>& x) {
  const int64_t n = model.NELEM;
  DenseProducts d;
  for (auto* v : {&d.y, &d.y_off, &d.b, &d.b_off}) v->assign(3 * n, 0.0);
#pragma omp parallel for schedule(dynamic, 8)
  for (int64_t I = 1; I <= n; ++I) {
    double A[9], K[9];
    for (int64_t J = 1; J <= n; ++J) {
      reference_block(model, I, J, 0, A);
      reference_block(model, I, J, 1, K);
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
          const double ay = A[i + 3 * k] * x[3 * (J - 1) + k];
          const double kb = -K[i + 3 * k] * model.BC_VALUE[3 * (J - 1) + k];
          d.y[3 * (I - 1) + i] += ay;
          d.b[3 * (I - 1) + i] += kb;
          if (I != J) {
            d.y_off[3 * (I - 1) + i] += ay;
            d.b_off[3 * (I - 1) + i] += kb;
          }
        }
    }
  }
  return d;
}

FmmParameters params(int64_t p, int64_t maxl, int64_t nout, int64_t ncoef = 0) {
  FmmParameters prm;
  prm.maxl = maxl;
  prm.maxlev = 10;
  prm.np = p;
  prm.nout = nout;
  prm.tol = 1e-8;
  prm.ncellmx = 100000;
  prm.nleafmx = 100000;
  prm.mgmres = 50;
  prm.ncoef = ncoef;
  return prm;
}

std::vector<double> to_tree(const Octree& t, const std::vector<double>& v) {
  std::vector<double> r(v.size());
  for (int64_t k = 1; k <= t.NELEM; ++k)
    for (int i = 0; i < 3; ++i) r[3 * (k - 1) + i] = v[3 * (t.elem_at(k) - 1) + i];
  return r;
}
std::vector<double> to_elements(const Octree& t, const std::vector<double>& v) {
  std::vector<double> r(v.size());
  for (int64_t k = 1; k <= t.NELEM; ++k)
    for (int i = 0; i < 3; ++i) r[3 * (t.elem_at(k) - 1) + i] = v[3 * (k - 1) + i];
  return r;
}

// ||a - b|| / ||scale||.
double rel_err(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& scale) {
  double num = 0, den = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    num += (a[i] - b[i]) * (a[i] - b[i]);
    den += scale[i] * scale[i];
  }
  return std::sqrt(num / den);
}
double rel_err(const std::vector<double>& a, const std::vector<double>& b) { return rel_err(a, b, b); }

std::vector<double> random_vector(int64_t n, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (auto& x : v) x = u(gen);
  return v;
}

// The right-hand side's pass (which fills the store and the leaf blocks) and the
// factoring of the leaf blocks, as a solve does them after FMM_SETUP.
std::vector<double> rhs_and_preconditioner(Model& model, FmmState& st) {
  std::vector<double> W(3 * model.NELEM), z(W.size());
  FMM_RHS(model, st, W.data());
  FMM_PRECONDITION(st, W, z);
  return W;
}

// The leaf blocks and the store in doubles whatever nout, with a store of `words`.
void near_arrays_in_doubles(FmmState& st, int64_t words) {
  st.single = false;
  ALLOCATE_NEAR_ARRAYS(st, words);
}

struct Prepared {
  FmmState st;
  std::vector<double> WORK;
  // doubles: the near field in doubles also where nout keeps it in single precision
  // (where the rounding of the self blocks would hide the expansions' error).
  Prepared(Model& model, const FmmParameters& prm, bool doubles = false) {
    FMM_SETUP(model, prm, st);
    if (doubles) near_arrays_in_doubles(st, st.store_words);
    WORK = rhs_and_preconditioner(model, st);
  }
  std::vector<double> product(const Model& model, const std::vector<double>& x_tree) {
    std::vector<double> y(x_tree.size());
    UPWARD(x_tree.data(), model, st.tree, st.ex);
    DOWNWARD(x_tree.data(), y.data(), model, st, PassKind::product);
    return y;
  }
};

struct Quiet {
  Quiet() { attach_unit(CONSOLE, std::tmpfile()); }
  ~Quiet() { attach_unit(CONSOLE, stdout); }
};

struct Reference {
  Model model = clustered_model(1.0, 0.4);
  std::vector<double> x = random_vector(3 * model.NELEM, 5);
  std::vector<double> y = dense_product(model, x, 0);
  // The self terms dominate y for small elements; errors are measured against the rest.
  std::vector<double> y_off = dense_product(model, x, 0, true);
};
const Reference& reference() {
  static const Reference r;
  return r;
}

TEST(FmmPasses, ProductMatchesDenseMatrixAndImprovesWithOrder) {
  const Reference& ref = reference();
  Model model = ref.model;
  double prev = 1.0;
  // Measured: 1.1e-4, 1.3e-5, 7.4e-7 (at p = 15 the 17-node plane waves set the limit).
  for (int64_t p : {4, 9, 15}) {
    Prepared pr(model, params(p, 6, 17), true);
    ASSERT_GE(pr.st.tree.nlev, 5);
    const auto y = to_elements(pr.st.tree, pr.product(model, to_tree(pr.st.tree, ref.x)));
    const double err = rel_err(y, ref.y, ref.y_off);
    SCOPED_TRACE("p = " + std::to_string(p) + ", error " + std::to_string(err));
    EXPECT_LT(err, prev / 5);
    prev = err;
    if (p == 9) {
      EXPECT_LT(err, 2e-5);
    }
  }
  EXPECT_LT(prev, 1.5e-6);
}

// A closed surface with random prescribed values; mixed: the types alternate per
// component, otherwise the displacement is prescribed everywhere.
Model surface_model(meshgen::Mesh m, bool mixed, double beta, double nu = 0.3) {
  meshgen::translate(m, {0.3, -0.2, 0.1});  // away from the origin
  std::mt19937_64 gen(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto bc = meshgen::apply_bc(m, [&](const meshgen::Face& f) {
    meshgen::BC b;
    for (int k = 0; k < 3; ++k) {
      b.type[k] = mixed && (f.index + k) % 3 == 0 ? 2 : 1;
      b.value[k] = u(gen);
    }
    return b;
  });
  meshgen::ModelHeader h;
  h.method = 1;
  h.nu = nu;
  h.beta = beta;
  return model_of(m, bc, h);
}

// One product and the right-hand side at the default order and plane-wave size
// against the dense operator, on a sphere and a box, each at two tree depths.
// Cells one level apart (plane waves to a target one of its own widths away, or
// translations between a cell and one twice its size) carry errors of 1e-3 to
// 1e-2 in these sums; only cells of one size across a gap of one width may use
// the expansions.
TEST(FmmPasses, DefaultOrderMatchesDenseOperatorOnSurfaces) {
  struct Depth {
    int64_t maxl;
    double product_bound, rhs_bound;
  };
  struct Case {
    const char* name;
    meshgen::Mesh mesh;
    bool mixed;
    double beta;
    std::vector<Depth> depths;
  };
  // Measured (product, right-hand side) at the two depths: sphere 1.3e-5, 5.8e-6 |
  // 1.9e-5, 7.1e-6; box 2.7e-5, 7.5e-7 | 1.7e-4, 7.6e-7. Lists that put coarser
  // cells beside same-size ones give 8.7e-4, 1.2e-2 | 8.9e-4, 1.3e-2 and
  // 2.8e-3, 3.0e-3 | 3.8e-3, 3.8e-3. On the sphere the product has the single
  // layer and b the double layer; the box with its mixed types and BETA has all
  // four kernels on both sides. The deeper sphere's cells are barely wider than
  // its elements, which slows the expansions' convergence.
  std::vector<Case> cases = {
      {"sphere", meshgen::sphere(1.0, 3), false, 0.0, {{100, 2e-5, 8e-6}, {20, 3e-5, 1e-5}}},
      {"box, mixed, beta", meshgen::cube(1.0, 8), true, 0.3, {{100, 4e-5, 1.5e-6}, {12, 2.5e-4, 1.5e-6}}},
  };
  for (const Case& c : cases) {
    Model model = surface_model(c.mesh, c.mixed, c.beta);
    const auto types = model.BC_TYPE;
    const auto x = random_vector(3 * model.NELEM, 21);
    const DenseProducts ref = dense_products(model, x);
    int64_t prev_nlev = 0;
    for (const Depth& dp : c.depths) {
      Prepared pr(model, params(10, dp.maxl, 17, 1));
      ASSERT_EQ(model.BC_TYPE, types);
      EXPECT_GT(pr.st.tree.nlev, prev_nlev) << c.name;
      prev_nlev = pr.st.tree.nlev;
      const auto y = to_elements(pr.st.tree, pr.product(model, to_tree(pr.st.tree, x)));
      const std::vector<double> b = to_elements(pr.st.tree, model.SOLUTION);
      const double ey = rel_err(y, ref.y, ref.y_off), eb = rel_err(b, ref.b, ref.b_off);
      EXPECT_LT(ey, dp.product_bound) << c.name << " maxl " << dp.maxl;
      EXPECT_LT(eb, dp.rhs_bound) << c.name << " maxl " << dp.maxl;
    }
  }
}

// A graded box: its top face 8 times finer than the others, so that large side
// elements have their centroids in the small cells beside the fine face. No
// expansion may carry them beyond their cells: their moments are formed in coarser
// cells, and the cells those do not reach take them directly. One product and the
// right-hand side against the dense operator at the default order, with mixed
// types and BETA, at two leaf sizes. Measured (product, right-hand side): 1.9e-5,
// 5.7e-7 with leaves of 10; 9.5e-6, 2.8e-7 with leaves of 40.
TEST(FmmPasses, GradedModelMatchesDenseOperator) {
  struct Depth {
    int64_t maxl;
    double product_bound, rhs_bound;
  };
  Model model = surface_model(meshgen::cube(1.0, 3, 24), true, 0.3);
  const auto x = random_vector(3 * model.NELEM, 23);
  const DenseProducts ref = dense_products(model, x);
  for (const Depth& dp : {Depth{10, 4e-5, 1.2e-6}, Depth{40, 2e-5, 6e-7}}) {
    SCOPED_TRACE("maxl " + std::to_string(dp.maxl));
    FmmState st;
    FMM_SETUP(model, params(10, dp.maxl, 17, 1), st);
    ASSERT_FALSE(st.tree.WIDE_ELEMENTS.WIDE.empty());
    rhs_and_preconditioner(model, st);
    std::vector<double> y(x.size());
    const auto xt = to_tree(st.tree, x);
    UPWARD(xt.data(), model, st.tree, st.ex);
    DOWNWARD(xt.data(), y.data(), model, st, PassKind::product);
    EXPECT_LT(rel_err(to_elements(st.tree, y), ref.y, ref.y_off), dp.product_bound);
    EXPECT_LT(rel_err(to_elements(st.tree, model.SOLUTION), ref.b, ref.b_off), dp.rhs_bound);
  }
}

// Nearly incompressible: the double layer's lambda part, formed as moments of the
// harmonics' gradients, would reach the target as lambda (a - b) times two sums that
// cancel, its truncation error growing as 1/(1 - 2 nu) (at nu 0.49999 the product
// 1.7 and 3.1 off, the right-hand side 4.6e-2 and 7.2e-2). An unstructured body
// with edges, mixed types, both equations: one product and the right-hand side
// against the dense operator at the default order, one bound for every nu.
// Measured (product, right-hand side), nu 0.3 | 0.49999: BETA 0 3.2e-5, 9.6e-7 |
// 4.2e-5, 1.2e-6; BETA 0.3 6.4e-5, 1.9e-6 | 7.2e-5, 1.9e-6.
TEST(FmmPasses, NearlyIncompressibleMaterialKeepsTheAccuracy) {
  struct Case {
    double beta, product_bound, rhs_bound;
  };
  for (const Case& c : {Case{0.0, 5e-5, 1.5e-6}, Case{0.3, 9e-5, 2.5e-6}}) {
    for (const double nu : {0.3, 0.49999}) {
      SCOPED_TRACE("beta " + std::to_string(c.beta) + ", nu " + std::to_string(nu));
      Model model = surface_model(elastobem::test::mesh_fixture("l_bracket_coarse.mesh"), true, c.beta, nu);
      const auto x = random_vector(3 * model.NELEM, 31);
      const DenseProducts ref = dense_products(model, x);
      Prepared pr(model, params(10, 20, 17, 1));
      const double ey = rel_err(to_elements(pr.st.tree, pr.product(model, to_tree(pr.st.tree, x))), ref.y, ref.y_off);
      const double eb = rel_err(to_elements(pr.st.tree, model.SOLUTION), ref.b, ref.b_off);
      EXPECT_LT(ey, c.product_bound);
      EXPECT_LT(eb, c.rhs_bound);
    }
  }
}

// A generator's mesh refined toward a point on two of its mid-planes (elements 1:128),
// the displacement prescribed everywhere: the right-hand side's pass carries the
// double layer, whose expansions converge slowest beside elements that reach out of
// their cells, and the equation magnifies its error most at the finest elements.
// One product and the right-hand side against the dense operator at two leaf sizes.
// Measured (product, right-hand side): 4.4e-6, 6.4e-7 with leaves of 10; 2.7e-6,
// 2.6e-7 with leaves of 50.
TEST(FmmPasses, PointRefinedModelMatchesDenseOperator) {
  struct Depth {
    int64_t maxl;
    double product_bound, rhs_bound;
  };
  Model model = surface_model(elastobem::test::mesh_fixture("point_refined_block.mesh"), false, 0.0);
  const auto x = random_vector(3 * model.NELEM, 29);
  const DenseProducts ref = dense_products(model, x);
  for (const Depth& dp : {Depth{10, 1e-5, 1.5e-6}, Depth{50, 6e-6, 6e-7}}) {
    SCOPED_TRACE("maxl " + std::to_string(dp.maxl));
    Prepared pr(model, params(10, dp.maxl, 17, 1));
    const double ey = rel_err(to_elements(pr.st.tree, pr.product(model, to_tree(pr.st.tree, x))), ref.y, ref.y_off);
    const double eb = rel_err(to_elements(pr.st.tree, model.SOLUTION), ref.b, ref.b_off);
    EXPECT_LT(ey, dp.product_bound);
    EXPECT_LT(eb, dp.rhs_bound);
  }
}

TEST(FmmPasses, TreeExercisesEveryKindOfInteraction) {
  Model model = reference().model;
  FmmState st;
  FMM_SETUP(model, params(6, 6, 8), st);
  const Octree& t = st.tree;
  // descended: same-level entries whose parent is itself separated from the target
  // (a coarser cell that is split and so gives its children instead).
  int64_t n3 = 0, n4 = 0, descended = 0;
  for (int64_t c = t.level_start(1); c <= t.ncell; ++c) {
    const auto rec = cell_record(t, c);
    n3 += rec.c3();
    n4 += rec.c4();
    const int64_t L = t.level_of(c);
    const auto tc = cell_coords(t.id(c), L);
    for (int64_t s : rec.dirs_all()) {
      const auto ps = cell_coords(t.id(t.parent(s)), L - 1);
      bool separated = false;
      for (int a = 0; a < 3; ++a) separated |= tc[a] - 2 * ps[a] < -1 || tc[a] - 2 * ps[a] > 2;
      descended += separated;
    }
  }
  EXPECT_GT(n3, 0);
  EXPECT_GT(n4, 0);
  EXPECT_GT(descended, 0);
}

TEST(FmmPasses, RightHandSideIsMinusKnownSideTimesPrescribedValues) {
  Model model = clustered_model(1.0, 0.4);
  const auto types = model.BC_TYPE;
  const auto b_ref = dense_product(model, model.BC_VALUE, 1);
  const auto b_off = dense_product(model, model.BC_VALUE, 1, true);
  Prepared pr(model, params(14, 6, 26));
  EXPECT_EQ(model.BC_TYPE, types);
  EXPECT_EQ(pr.st.tree.iwork.back(), 1);
  std::vector<double> b = to_elements(pr.st.tree, model.SOLUTION);
  for (auto& v : b) v = -v;
  EXPECT_LT(rel_err(b, b_ref, b_off), 1e-4);
}

TEST(FmmPasses, StoredNearFieldGivesTheSameProductForEveryBudget) {
  Model model = clustered_model(0.7, 0.2);
  const auto x = random_vector(3 * model.NELEM, 9);
  std::vector<double> y0;
  std::vector<int64_t> stored;
  // Nothing stored; a budget that ends inside the traversal; everything stored.
  for (int64_t ncoef : {0, -1, 1}) {
    FmmParameters prm = params(5, 6, 8, ncoef);
    Prepared pr(model, prm, true);
    if (ncoef == -1) {
      // Re-run with a budget in the middle of the traversal.
      pr.st.budget = 20000;
      near_arrays_in_doubles(pr.st, 20000);
      rhs_and_preconditioner(model, pr.st);
    }
    const auto xt = to_tree(pr.st.tree, x);
    const auto y = pr.product(model, xt);
    EXPECT_EQ(pr.st.tree.iwork.back(), 2);
    if (y0.empty()) {
      y0 = y;
    } else {
      EXPECT_LT(rel_err(y, y0), 1e-12) << "ncoef " << ncoef;
    }
    // A second pass with the same x gives the same y, bit for bit.
    EXPECT_EQ(pr.product(model, xt), y);
  }
}

// Below the finest plane waves the store and the leaf blocks keep single-precision
// words: the product then differs from one with doubles by the rounding of those
// words only, far below what the expansions carry (measured 3.0e-8 on this sphere,
// most of it the self blocks', which dominate the product).
TEST(FmmPasses, SinglePrecisionNearFieldAgreesWithDoubles) {
  Model model = surface_model(meshgen::sphere(1.0, 3), true, 0.0);
  const auto x = random_vector(3 * model.NELEM, 4);
  FmmParameters prm = params(10, 30, 17, 1);
  Prepared single(model, prm);
  ASSERT_TRUE(single.st.single);
  ASSERT_GT(single.st.store_words, 0);
  FmmState& st = single.st;
  // The same solve with doubles.
  Prepared twin(model, prm, true);
  const auto xt = to_tree(st.tree, x);
  const auto y1 = single.product(model, xt), y2 = twin.product(model, xt);
  const double d = rel_err(y1, y2);
  EXPECT_GT(d, 0.0);
  EXPECT_LT(d, 5e-8);
  // The preconditioners differ by the rounding of the blocks and their factors
  // alone (measured 4.4e-8).
  std::vector<double> z1(xt.size()), z2(xt.size());
  FMM_PRECONDITION(st, xt, z1);
  FMM_PRECONDITION(twin.st, xt, z2);
  EXPECT_LT(rel_err(z1, z2), 1e-7);
}

// A product is the operator whatever ran before it, each leaf block applied as the
// leaf table says it is: before the right-hand side's pass (empty: everything
// integrated), before the preconditioner has factored the blocks (assembled), after
// it (factored), and after the right-hand side's pass has assembled them again. The
// single-precision words move it by their rounding only (measured 6.1e-9 and 3.2e-8
// from the integrated product).
TEST(FmmPasses, ProductIsTheOperatorWhateverRanBeforeIt) {
  Model model = surface_model(meshgen::sphere(1.0, 3), true, 0.0);
  const auto x = random_vector(3 * model.NELEM, 8);
  FmmState st;
  FMM_SETUP(model, params(10, 30, 17, 1), st);
  ASSERT_TRUE(st.single);
  const auto xt = to_tree(st.tree, x);
  auto product = [&] {
    std::vector<double> y(xt.size());
    UPWARD(xt.data(), model, st.tree, st.ex);
    DOWNWARD(xt.data(), y.data(), model, st, PassKind::product);
    return y;
  };
  auto every_leaf = [&](LeafState state) {
    for (int64_t k = 1; k <= st.tree.nleaf; ++k)
      if (st.tree.leaf_table().state(k) != state) return false;
    return true;
  };
  EXPECT_TRUE(every_leaf(LeafState::empty));
  const auto integrated = product();
  std::vector<double> W(xt.size()), z(xt.size());
  FMM_RHS(model, st, W.data());
  EXPECT_TRUE(every_leaf(LeafState::assembled));
  const auto assembled = product();
  FMM_PRECONDITION(st, xt, z);
  EXPECT_TRUE(every_leaf(LeafState::factored));
  const auto factored = product();
  EXPECT_LT(rel_err(assembled, integrated), 1e-7);
  EXPECT_LT(rel_err(factored, integrated), 1e-7);
  FMM_RHS(model, st, W.data());
  EXPECT_TRUE(every_leaf(LeafState::assembled));
  EXPECT_EQ(product(), assembled);
  FMM_PRECONDITION(st, xt, z);
  EXPECT_EQ(product(), factored);
}

// Below the finest plane waves the far field keeps its waves in single precision:
// the product moves by far less than those waves resolve (about 1e-5 at np 10).
// With the traction equation the waves stay in doubles.
TEST(FmmPasses, SinglePrecisionWavesAgreeWithDoubles) {
  Model model = surface_model(meshgen::sphere(1.0, 4), true, 0.0);
  const auto x = random_vector(3 * model.NELEM, 5);
  Prepared pr(model, params(10, 20, 17, 1));
  ASSERT_GE(pr.st.tree.nlev, 4);
  ASSERT_TRUE(pr.st.single_waves);
  const auto xt = to_tree(pr.st.tree, x);
  const auto y1 = pr.product(model, xt);
  ASSERT_TRUE(pr.st.far.single);
  pr.st.single_waves = false;
  const auto y2 = pr.product(model, xt);
  ASSERT_FALSE(pr.st.far.single);
  const double d = rel_err(y1, y2);
  // Measured 1.0e-9.
  EXPECT_GT(d, 0.0);
  EXPECT_LT(d, 1e-8);

  Model traction_eq = surface_model(meshgen::sphere(1.0, 2), true, 0.3);
  Prepared pc(traction_eq, params(10, 20, 17, 1));
  EXPECT_TRUE(pc.st.single);
  EXPECT_FALSE(pc.st.single_waves);
  pc.product(traction_eq, to_tree(pc.st.tree, random_vector(3 * traction_eq.NELEM, 6)));
  EXPECT_FALSE(pc.st.far.single);
}

// Sources whose three components are all displacement-prescribed (BETA 0) have
// symmetric blocks, -ALPHA times the integral of U: they are stored as 6 words, and
// the product is that of the full blocks (the two triangles agree to rounding,
// which the single-precision words hide). Mixed sources, and any
// source when BETA is not 0, keep 9.
TEST(FmmPasses, SymmetricBlocksStoredAsSixWords) {
  Model model = surface_model(meshgen::sphere(1.0, 3), false, 0.0);
  const auto x = random_vector(3 * model.NELEM, 6);
  const FmmParameters prm = params(10, 30, 17, 1);
  Prepared six(model, prm);
  ASSERT_EQ(six.st.SYMMETRIC.size(), static_cast<size_t>(model.NELEM));
  for (const uint8_t f : six.st.SYMMETRIC) ASSERT_EQ(f, 1);

  // The same solve with every block in 9 words.
  FmmState full;
  FMM_SETUP(model, prm, full);
  full.SYMMETRIC.clear();
  const NearStorePlan plan = plan_near_store(full.tree, {}, int64_t{1} << 40, int64_t{1} << 40);
  full.budget = plan.budget;
  full.store_words = plan.words;
  full.NEAR_STORE_SINGLE.reset(new float[static_cast<size_t>(plan.words)]);
  rhs_and_preconditioner(model, full);
  EXPECT_EQ(3 * six.st.store_words, 2 * full.store_words);

  const auto xt = to_tree(six.st.tree, x);
  std::vector<double> y(xt.size());
  UPWARD(xt.data(), model, full.tree, full.ex);
  DOWNWARD(xt.data(), y.data(), model, full, PassKind::product);
  EXPECT_LT(rel_err(six.product(model, xt), y), 1e-12);  // measured 1.5e-17

  // Mixed types, or a traction equation, leave blocks unsymmetric.
  FmmState mixed, beta;
  Model m1 = surface_model(meshgen::sphere(1.0, 2), true, 0.0), m2 = surface_model(meshgen::sphere(1.0, 2), false, 0.1);
  FMM_SETUP(m1, prm, mixed);
  FMM_SETUP(m2, prm, beta);
  EXPECT_GT(std::count(mixed.SYMMETRIC.begin(), mixed.SYMMETRIC.end(), 0), 0);
  EXPECT_TRUE(beta.SYMMETRIC.empty());
}

// The cells of a level are worked on side by side: the passes and the
// preconditioner give the same bits whatever the thread count, also on a graded
// cavity whose wide elements form moments in coarser cells and are taken directly
// by others.
TEST(FmmPasses, PassesDoNotDependOnTheThreadCount) {
  meshgen::Mesh m = meshgen::cube(1.0, 3, 12);
  meshgen::flip(m);
  Model model = surface_model(m, true, 0.1);
  const auto x = random_vector(3 * model.NELEM, 3);
  const int saved = omp_get_max_threads();
  std::vector<std::vector<double>> y, b, z;
  for (const int threads : {1, 3, 8}) {
    omp_set_num_threads(threads);
    Prepared pr(model, params(4, 4, 17, 1));
    ASSERT_FALSE(pr.st.tree.WIDE_ELEMENTS.DIRECT_SOURCES.empty());
    const auto xt = to_tree(pr.st.tree, x);
    y.push_back(pr.product(model, xt));
    b.push_back(model.SOLUTION);
    z.emplace_back(xt.size());
    FMM_PRECONDITION(pr.st, xt, z.back());
  }
  omp_set_num_threads(saved);
  for (size_t i = 1; i < y.size(); ++i) {
    EXPECT_EQ(y[i], y[0]) << i;
    EXPECT_EQ(b[i], b[0]) << i;
    EXPECT_EQ(z[i], z[0]) << i;
  }
}

TEST(FmmPasses, UpwardMomentsOfOneSingleLayerComponent) {
  // One triangle, traction 1 in component y: the (0,0) term holds -A in the y
  // component and -A (g_y - c_y) in the scalar one (the rule is exact for linear
  // functions).
  meshgen::Mesh m;
  m.nodes = {{0.1, 0.2, 0.3}, {1.3, 0.1, 0.2}, {0.4, 1.1, 0.7}};
  m.elems = {{1, 2, 3}};
  meshgen::BC b;
  b.type = {2, 1, 2};
  meshgen::ModelHeader h;
  Model model = model_of(m, {b}, h);
  const double x[3] = {0, 1, 0};
  const double c[3] = {0.5, 0.5, 0.5};
  const int64_t p = 3, nt = nterms(p);
  std::vector<cplx> M(4 * nt);
  int64_t nq = 7;
  const int64_t list[1] = {1};
  P2M(M.data(), model, list, 1, p, c, x, nq);
  const double* P1 = model.vertex(1, 0);
  const double* P2 = model.vertex(1, 1);
  const double* P3 = model.vertex(1, 2);
  const double u[3] = {P2[0] - P1[0], P2[1] - P1[1], P2[2] - P1[2]};
  const double v[3] = {P3[0] - P1[0], P3[1] - P1[1], P3[2] - P1[2]};
  const double cr[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double A = 0.5 * std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
  const double gy = model.centroid(1)[1];
  EXPECT_NEAR(M[2].real(), -A, 1e-14);
  EXPECT_NEAR(M[0].real(), -A * (gy - c[1]), 1e-14);
  EXPECT_EQ(M[1], cplx{});
  EXPECT_EQ(M[3], cplx{});
  // Zero densities leave the moments zero whatever the types.
  std::vector<cplx> Z(4 * nt);
  const double zero[3] = {0, 0, 0};
  P2M(Z.data(), model, list, 1, p, c, zero, nq);
  for (const cplx& z : Z) EXPECT_EQ(std::abs(z), 0.0);
}

TEST(FmmPasses, WrongTypeSeenByTheMomentsIsReportedPerQuadraturePoint) {
  meshgen::Mesh m;
  m.nodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.elems = {{1, 2, 3}};
  Model model = model_of(m, {meshgen::BC{}}, meshgen::ModelHeader{});
  model.BC_TYPE = {2, 0, 2};
  std::FILE* f = std::tmpfile();
  attach_unit(CONSOLE, f);
  const double c[3] = {0, 0, 0}, x[3] = {1, 1, 1};
  const int64_t list[1] = {1};
  int64_t nq = 7;
  std::vector<cplx> M(4 * nterms(2));
  P2M(M.data(), model, list, 1, 2, c, x, nq);
  unit(CONSOLE).flush();
  attach_unit(CONSOLE, stdout);
  std::rewind(f);
  std::string text;
  for (int ch; (ch = std::fgetc(f)) != EOF;) text += static_cast<char>(ch);
  std::fclose(f);
  std::string line = " Element       1         has wrong boundary condition type!\n";
  std::string want;
  for (int i = 0; i < 7; ++i) want += line;
  EXPECT_EQ(text, want);
}

TEST(FmmPasses, RemoteLoadsEnterWithTheBetaPartSubtracted) {
  // b(with loads) - b(without) = ALPHA u_remote - BETA sigma n at every centroid.
  for (int64_t dir : {1, 2, 3, 4}) {
    Model model = clustered_model(0.8, 0.3);
    Prepared plain(model, params(4, 6, 8));
    const auto b0 = model.SOLUTION;
    model.NLOAD = 1;
    model.REMOTE_STRESS = {2.5};
    model.REMOTE_DIR = {dir};
    Prepared loaded(model, params(4, 6, 8));
    const double E = MATERIAL_CONSTANTS.YOUNGS_MODULUS, nu = MATERIAL_CONSTANTS.POISSONS_RATIO, S = 2.5;
    for (int64_t k = 1; k <= model.NELEM; ++k) {
      const int64_t e = loaded.st.tree.elem_at(k);
      const double* x = model.centroid(e);
      const double* n = model.normal(e);
      for (int i = 0; i < 3; ++i) {
        double want = 0;
        if (dir <= 3) {
          const double strain = i == dir - 1 ? S / E : -nu * S / E;
          want = 0.8 * strain * x[i] - (i == dir - 1 ? 0.3 * S * n[i] : 0.0);
        }
        ASSERT_NEAR(model.SOLUTION[3 * (k - 1) + i] - b0[3 * (k - 1) + i], want, 1e-12) << dir;
      }
    }
  }
}

TEST(FmmPassesDeathTest, LeafTableInAnotherOrderStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Model model = clustered_model(1.0, 0.0);
  FmmState st;
  FMM_SETUP(model, params(4, 6, 8), st);
  ASSERT_GE(st.tree.nleaf, 2);
  // The cells of leaves 1 and 2 exchanged: the first self entry of the traversal is
  // not leaf 1's cell.
  std::swap(st.tree.iwork[1], st.tree.iwork[4]);
  std::vector<double> x(3 * model.NELEM, 1.0), y(x.size());
  UPWARD(x.data(), model, st.tree, st.ex);
  const std::string path = testing::TempDir() + "leaf_order_console.txt";
  EXPECT_EXIT(
      {
        attach_unit(CONSOLE, std::fopen(path.c_str(), "w"));
        DOWNWARD(x.data(), y.data(), model, st, PassKind::rhs);
      },
      testing::ExitedWithCode(1), "^stop!\n$");
  // The diagnostic names the cell met, the cell recorded for leaf 1, the leaf, the
  // position of the self entry in list 1 and the level, on the console.
  const int64_t met = st.tree.leaf_table().cell(2), recorded = st.tree.leaf_table().cell(1);
  const auto rec = cell_record(st.tree, met);
  const auto l1 = rec.list1();
  const int64_t i1 = std::find(l1.begin(), l1.end(), met) - l1.begin() + 1;
  auto field = [](int64_t v) {
    std::string t = std::to_string(v);
    return std::string(22 - t.size(), ' ') + t;
  };
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, " error happens on \n icelliwork(leaf3)leafi1lev\n" + field(met) + field(recorded) + field(1) +
                      "\n" + field(i1) + field(st.tree.level_of(met)) + "\n");
  std::remove(path.c_str());
}

TEST(FmmDriver, BudgetFromStoreUnits) {
  struct Case {
    int64_t ncoef, nrwork, budget;
  };
  for (const Case& c : {Case{0, 500, 0}, Case{-3, 500, -3}, Case{1, 500, 100000000 - 500},
                        Case{1, 100000000, 1}, Case{1, 150000000, 1}, Case{2, 150000000, 50000000},
                        Case{20, 0, 2000000000}, Case{INT64_MAX, 0, INT64_MAX / 4}})
    EXPECT_EQ(fmm_budget(c.ncoef, c.nrwork), c.budget) << c.ncoef << " " << c.nrwork;
}

// The store units mkmodel writes hold the whole near field: every cell pair of the
// traversal passes the budget test, or the pairs left out are integrated again in
// every product. Counted on the trees of the spheres it is used on, up to level 8,
// with the direct pairs of their wide elements (at level 8: 2,232 with leaves of 40,
// 33,348 with 30), in the words the solver plans for them: 6 per element pair where
// every block is symmetric, 9 where none is.
TEST(FmmDriver, DefaultStoreUnitsHoldTheWholeNearField) {
  struct Case {
    int level;
    int64_t maxl;
    bool symmetric;  // 6 words per element pair, else 9
  };
  meshgen::Mesh m;
  int meshed = -1;
  for (const Case& c :
       {Case{8, 30, true}, Case{8, 40, true}, Case{8, 20, false}, Case{6, 50, false}, Case{6, 50, true}}) {
    if (meshed != c.level) m = meshgen::sphere(1.0, c.level), meshed = c.level;
    const int64_t n = m.nelem();
    std::vector<double> cen(static_cast<size_t>(3 * n));
    const std::vector<double> box =
        element_boxes(n, [&](int64_t e, int v) { return m.nodes[m.elems[e - 1][v] - 1].data(); });
    std::array<double, 3> lo{}, hi{};
    for (int64_t e = 0; e < n; ++e) {
      const meshgen::Vec3 v = meshgen::centroid(m, e + 1);
      for (int a = 0; a < 3; ++a) {
        cen[static_cast<size_t>(3 * e + a)] = v[a];
        lo[a] = e == 0 ? v[a] : std::min(lo[a], v[a]);
        hi[a] = e == 0 ? v[a] : std::max(hi[a], v[a]);
      }
    }
    const double size = 1.05 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    std::array<double, 3> corner{};
    for (int a = 0; a < 3; ++a) corner[a] = (lo[a] + hi[a] - size) / 2.0;
    TreeLimits limits;
    limits.maxl = c.maxl;
    limits.maxlev = 20;
    limits.rworkmx = int64_t{1} << 40;
    Octree tree;
    BUILD_TREE(n, cen.data(), corner, size, limits, tree, box.data());
    // Every element symmetric, as the solver marks them with the displacement
    // prescribed everywhere and BETA 0 (wide elements included), or none.
    const std::vector<uint8_t> symmetric(c.symmetric ? static_cast<size_t>(n) : 0, 1);
    // Single-precision words at the default nout: two per unit word. The store the
    // budget allows holds every pair an unlimited one does.
    ASSERT_TRUE(single_precision(17));
    const int64_t budget = 2 * fmm_budget(meshgen::fmm_ncoef(n, c.maxl, c.symmetric ? 1.0 : 0.0), tree.nrwork);
    const int64_t unlimited = std::numeric_limits<int64_t>::max() / 2;
    EXPECT_EQ(plan_near_store(tree, symmetric, budget, unlimited).words,
              plan_near_store(tree, symmetric, unlimited, unlimited).words)
        << "level " << c.level << " maxl " << c.maxl;
  }
}

}  // namespace
}  // namespace elastobem
