// The hierarchical matrix against the dense matrix of the same model: every
// element pair covered once, the product and the right-hand side within the
// cross-approximation error, the preconditioner and the factored diagonal
// blocks, and the per-thread lists.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "aca/aca_preconditioner.hpp"
#include "aca/block_records.hpp"
#include "aca/cluster_tree.hpp"
#include "aca/hmatrix_product.hpp"
#include "aca/hmatrix_setup.hpp"
#include "aca_kernels/aca_entries.hpp"
#include "elastobem/blas.hpp"
#include "elastobem/model.hpp"
#include "elastobem/records.hpp"
#include "mesh_fixture.hpp"
#include "meshgen.hpp"

namespace elastobem {
namespace {

// A model of a generated mesh, with boundary-condition types mixed over
// elements and components and smooth prescribed values.
Model model_of(const meshgen::Mesh& mesh, double alpha, double beta) {
  set_material_constants(1.0, 0.3);
  Model m;
  m.ALPHA = alpha;
  m.BETA = beta;
  m.NELEM = mesh.nelem();
  m.NNODE = mesh.nnode();
  for (const auto& p : mesh.nodes) m.NODE_COORD.insert(m.NODE_COORD.end(), p.begin(), p.end());
  for (const auto& t : mesh.elems) m.ELEM_NODES.insert(m.ELEM_NODES.end(), t.begin(), t.end());
  for (int64_t e = 1; e <= m.NELEM; ++e) {
    const auto c = meshgen::centroid(mesh, e);
    const auto nn = meshgen::unit_normal(mesh, e);
    m.ELEM_CENTROID.insert(m.ELEM_CENTROID.end(), c.begin(), c.end());
    m.ELEM_NORMAL.insert(m.ELEM_NORMAL.end(), nn.begin(), nn.end());
    for (int k = 0; k < 3; ++k) {
      m.BC_TYPE.push_back((e + k) % 4 == 0 ? 2 : 1);
      m.BC_VALUE.push_back(std::cos(1.7 * c[size_t(k)] + 0.3 * double(k)) + 0.2 * c[0]);
    }
  }
  m.SOLUTION.assign(size_t(3 * m.NELEM), 0.0);
  m.REMOTE_STRESS.assign(1, 0.0);
  m.REMOTE_DIR.assign(1, 0);
  return m;
}

// Everything the setup builds for one model.
struct HSystem {
  Model model;
  ClusterTree tree;
  std::vector<double> rwork;
  BlockLists lists;
  std::vector<double> b;
  int64_t maxl = 0;

  HSystem(Model m, int64_t maxl_, int64_t nprocs, int64_t nlists) : model(std::move(m)), maxl(maxl_) {
    BUILD_CLUSTER_TREE(model.NELEM, model.ELEM_CENTROID, ClusterLimits{.maxl = maxl}, tree);
    rwork.assign(size_t(tree.nrwork), 0.0);
    lists = make_block_lists(nlists);
    b.assign(size_t(3 * model.NELEM), 0.0);
    ACA_SETUP(model, tree, maxl, nprocs, rwork, lists, b);
  }
  int64_t n() const { return 3 * model.NELEM; }
  std::vector<double> product(const std::vector<double>& x, int64_t precond_kind) const {
    std::vector<double> y(size_t(n()), -7.0);
    ACA_MATVEC(x.data(), y.data(), model.NELEM, tree.CELL_FIRST, tree.CELL_COUNT, tree.iwork,
               precond_kind, rwork, lists);
    return y;
  }
};

// The dense matrix and right-hand side in tree order, entry by entry from the
// element integration.
struct Dense {
  std::vector<double> A, b;
};
Dense dense_system(const Model& m, const ClusterTree& tree) {
  const int64_t n = 3 * m.NELEM;
  Dense d{std::vector<double>(size_t(n * n)), std::vector<double>(size_t(n), 0.0)};
  for (int64_t p = 1; p <= m.NELEM; ++p)
    for (int64_t q = 1; q <= m.NELEM; ++q) {
      double U[9], R[9];
      const int64_t I = tree.elem_at(p), J = tree.elem_at(q);
      ACA_ELEMENT_COEF(I, J, U, R, m);
      for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) {
          d.A[size_t((3 * (p - 1) + a) + (3 * (q - 1) + c) * n)] = U[a + 3 * c];
          d.b[size_t(3 * (p - 1) + a)] += R[a + 3 * c] * m.bc_value(J, c);
        }
    }
  return d;
}

std::vector<double> dense_times(const std::vector<double>& A, const std::vector<double>& x) {
  const size_t n = x.size();
  std::vector<double> y(n, 0.0);
  for (size_t j = 0; j < n; ++j)
    for (size_t i = 0; i < n; ++i) y[i] += A[i + j * n] * x[j];
  return y;
}

double rel_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double num = 0, den = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    num += (a[i] - b[i]) * (a[i] - b[i]);
    den += b[i] * b[i];
  }
  return std::sqrt(num / den);
}

std::vector<double> random_vector(int64_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n));
  for (double& v : x) v = u(gen);
  return x;
}

// Sphere of 320 elements and an elongated ellipsoid-like box of the same size,
// so that the partition finds admissible pairs at several levels.
meshgen::Mesh sphere320() { return meshgen::sphere(1.0, 2); }
meshgen::Mesh stretched_cube() {
  meshgen::Mesh m = meshgen::cube(1.0, 4);  // 192 elements
  for (auto& p : m.nodes) p[2] *= 6.0;
  return m;
}

// ---- coverage -------------------------------------------------------------------------

// Counts how often every (row position, column position) pair is covered by a
// stored block: leaves, dense nodes, and the (1,1) node of every low-rank pair.
std::vector<int> coverage(const HSystem& h, int64_t& nlowrank_pairs, int64_t& ndense) {
  const int64_t N = h.model.NELEM;
  std::vector<int> cover(size_t(N * N), 0);
  auto mark = [&](int64_t r0, int64_t m, int64_t c0, int64_t n) {
    for (int64_t r = r0; r < r0 + m; ++r)
      for (int64_t c = c0; c < c0 + n; ++c) ++cover[size_t((r - 1) + (c - 1) * N)];
  };
  for (int64_t k = 1; k <= h.tree.nleaf; ++k) {
    const int64_t c = h.tree.leaf_table().cell(k);
    mark(h.tree.first(c), h.tree.count(c), h.tree.first(c), h.tree.count(c));
  }
  nlowrank_pairs = 0;
  ndense = 0;
  for (int64_t t = 0; t < h.lists.nlists(); ++t) {
    for (const DENSE_NODE* d = &h.lists.DENSE_HEADS[size_t(t)]; d->VALID; d = d->NEXT.get()) {
      EXPECT_NE(d->ROW_CELL, d->COL_CELL);
      EXPECT_EQ(d->ROW_START, h.tree.first(d->ROW_CELL));
      EXPECT_EQ(d->NROW, h.tree.count(d->ROW_CELL));
      EXPECT_EQ(d->NCOL, h.tree.count(d->COL_CELL));
      EXPECT_EQ(int64_t(d->BLOCK.size()), 9 * d->NROW * d->NCOL);
      EXPECT_EQ(d->NSTORED, 9 * d->NROW * d->NCOL);
      EXPECT_TRUE(h.tree.is_leaf(d->ROW_CELL) || d->NROW <= h.maxl);
      mark(d->ROW_START, d->NROW, d->COL_START, d->NCOL);
      ++ndense;
    }
    int64_t idx = 0;
    for (const LOWRANK_NODE* r = &h.lists.LOWRANK_HEADS[size_t(t)]; r->VALID; r = r->NEXT.get(), ++idx) {
      // Nine nodes per pair, in the component order (1,1), (1,2), ..., (3,3).
      EXPECT_EQ(r->ROW_COMP, 1 + (idx % 9) / 3);
      EXPECT_EQ(r->COL_COMP, 1 + idx % 3);
      EXPECT_TRUE(r->HAS_UV);
      EXPECT_GE(r->RANK, 0);
      EXPECT_LE(r->RANK, std::min(r->NROW, r->NCOL));
      EXPECT_EQ(int64_t(r->U.size()), r->NROW * r->RANK);
      EXPECT_EQ(int64_t(r->V.size()), r->RANK * r->NCOL);
      EXPECT_EQ(r->NSTORED, r->RANK * (r->NROW + r->NCOL));
      if (idx % 9 == 0) {
        mark(r->ROW_START, r->NROW, r->COL_START, r->NCOL);
        ++nlowrank_pairs;
      }
    }
    EXPECT_EQ(idx % 9, 0);
  }
  return cover;
}

struct CoverCase {
  const char* name;
  int64_t maxl, nprocs;  // nprocs 4, 8, 16: start levels 0, 1, 2
  bool sphere;
};

class SetupCoverage : public ::testing::TestWithParam<CoverCase> {};

// Every element pair in exactly one block, and the product within the
// accuracy of the cross approximation, at every start level of the work list.
TEST_P(SetupCoverage, EveryElementPairOnceAndTheProductAccurate) {
  const CoverCase c = GetParam();
  HSystem h(model_of(c.sphere ? sphere320() : stretched_cube(), 1.0, 0.0), c.maxl, c.nprocs, 3);
  int64_t nlow = 0, ndense = 0;
  const std::vector<int> cover = coverage(h, nlow, ndense);
  int64_t bad = 0;
  for (int v : cover) bad += v != 1;
  EXPECT_EQ(bad, 0);
  const Dense d = dense_system(h.model, h.tree);
  const auto x = random_vector(h.n(), 8);
  EXPECT_LT(rel_diff(h.product(x, 0), dense_times(d.A, x)), 2e-4);
  EXPECT_LT(rel_diff(h.b, d.b), 2e-4);
}

INSTANTIATE_TEST_SUITE_P(
    StartLevels, SetupCoverage,
    ::testing::Values(CoverCase{"sphere_L0", 10, 4, true}, CoverCase{"sphere_L1", 10, 8, true},
                      CoverCase{"sphere_L2", 10, 16, true}, CoverCase{"box_L1_single_leaves", 1, 8, false},
                      CoverCase{"box_L0", 6, 1, false}, CoverCase{"box_L2", 6, 13, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockList, StartLevelsAndListShape) {
  EXPECT_EQ(START_LEVEL(1), 0);
  EXPECT_EQ(START_LEVEL(4), 0);
  EXPECT_EQ(START_LEVEL(5), 1);
  EXPECT_EQ(START_LEVEL(12), 1);
  EXPECT_EQ(START_LEVEL(13), 2);

  Model m = model_of(sphere320(), 1.0, 0.0);
  ClusterTree tree;
  BUILD_CLUSTER_TREE(m.NELEM, m.ELEM_CENTROID, ClusterLimits{.maxl = 10}, tree);
  // Distinct centroids: every cut has two sides, so L = 0 lists every sibling pair.
  EXPECT_EQ(int64_t(BUILD_BLOCK_LIST(tree, 0).size()), tree.ncell - 1);
  // L = 1: the 8 child pairs of the two level-1 cells, then the siblings from level 2 on.
  const auto l1 = BUILD_BLOCK_LIST(tree, 1);
  EXPECT_EQ(int64_t(l1.size()), 8 + tree.ncell - tree.level_start(2) + 1);
  EXPECT_EQ(l1[0], (std::array<int64_t, 2>{4, 6}));

  // One element: one leaf (cell 3), no sibling anywhere, an empty list.
  Model one = model_of(meshgen::plate(1, 1, 1, 1), 1.0, 0.0);
  one.NELEM = 1;
  ClusterTree t1;
  BUILD_CLUSTER_TREE(1, one.ELEM_CENTROID, ClusterLimits{.maxl = 4}, t1);
  for (int64_t L : {0, 1, 2}) EXPECT_TRUE(BUILD_BLOCK_LIST(t1, L).empty());
}

// ---- product and right-hand side against the dense system ------------------------------

TEST(HMatrixProduct, MatchesDenseMatrixWithinAcaError) {
  for (double beta : {0.0, 0.1}) {
    HSystem h(model_of(sphere320(), 1.0, beta), 10, 4, 2);
    const Dense d = dense_system(h.model, h.tree);
    for (unsigned seed : {1u, 2u}) {
      const auto x = random_vector(h.n(), seed);
      EXPECT_LT(rel_diff(h.product(x, 0), dense_times(d.A, x)), 2e-3) << "beta " << beta;
    }
    EXPECT_LT(rel_diff(h.b, d.b), 2e-3) << "beta " << beta;
  }
}

TEST(HMatrixProduct, ExactWhenNothingIsAdmissible) {
  // A cube of 48 elements with leaves of up to 40: the cells of levels 0 and 1
  // are not splittable and touch, so every block is dense.
  HSystem h(model_of(meshgen::cube(1.0, 2), 1.0, 0.2), 40, 4, 2);
  int64_t nlow = 0, ndense = 0;
  coverage(h, nlow, ndense);
  ASSERT_EQ(nlow, 0);
  const Dense d = dense_system(h.model, h.tree);
  const auto x = random_vector(h.n(), 3);
  EXPECT_LT(rel_diff(h.product(x, 0), dense_times(d.A, x)), 1e-14);
  EXPECT_LT(rel_diff(h.b, d.b), 1e-14);
}

// The L-shaped body of a generator's mesh (flat faces meeting at edges), the
// two condition types alternating over elements and components, the values
// those of a uniform strain: tractions of size E eps against displacements of
// size eps times a length. The product with the field's unknown values and the
// right-hand side agree with the dense system's in any units of stress and
// length. Measured 1.5e-6 to 1.6e-6 (product) and 1.7e-6 to 2.2e-6 (b) in
// every unit: the blocks weight their traction columns, so neither kind of
// column is lost beside the other.
TEST(HMatrixProduct, BodyWithEdgesInAnyUnits) {
  const meshgen::Mesh body = elastobem::test::mesh_fixture("l_bracket_coarse.mesh");
  ASSERT_EQ(body.nelem(), 708);
  const double eps[3][3] = {{1.0e-3, 0.3e-3, 0.2e-3}, {0.3e-3, -0.5e-3, 0.4e-3}, {0.2e-3, 0.4e-3, 0.7e-3}};
  struct Case { double E, scale; };
  for (const Case& c : {Case{1.0, 1.0}, Case{2.1e11, 1.0}, Case{2.1e5, 1e-3}, Case{1.0, 1e3}}) {
    SCOPED_TRACE(testing::Message() << "E " << c.E << ", lengths times " << c.scale);
    meshgen::Mesh mesh = body;
    for (auto& p : mesh.nodes)
      for (double& x : p) x *= c.scale;
    Model m = model_of(mesh, 1.0, 0.0);
    set_material_constants(c.E, 0.3);
    const double mu = MATERIAL_CONSTANTS.SHEAR_MODULUS, lambda = MATERIAL_CONSTANTS.LAME_LAMBDA;
    // Component k of the field's displacement (type 1) or traction at element e.
    auto value = [&](const Model& model, int64_t e, int k, int64_t type) {
      double v = 0;
      for (int j = 0; j < 3; ++j)
        v += type == 1 ? eps[k][j] * model.centroid(e)[j]
                       : (2 * mu * eps[k][j] + (k == j ? lambda * (eps[0][0] + eps[1][1] + eps[2][2]) : 0.0)) *
                             model.normal(e)[j];
      return v;
    };
    for (int64_t e = 1; e <= m.NELEM; ++e)
      for (int k = 0; k < 3; ++k) {
        m.BC_TYPE[size_t(3 * (e - 1) + k)] = 1 + (e + k) % 2;
        m.BC_VALUE[size_t(3 * (e - 1) + k)] = value(m, e, k, 1 + (e + k) % 2);
      }
    HSystem h(std::move(m), 20, 8, 2);
    std::vector<double> x(size_t(h.n()));
    for (int64_t p = 1; p <= h.model.NELEM; ++p)
      for (int k = 0; k < 3; ++k) {
        const int64_t e = h.tree.elem_at(p);
        x[size_t(3 * (p - 1) + k)] = value(h.model, e, k, 3 - h.model.bc_type(e, k));
      }
    const Dense d = dense_system(h.model, h.tree);
    EXPECT_LT(rel_diff(h.product(x, 0), dense_times(d.A, x)), 4e-6);
    EXPECT_LT(rel_diff(h.b, d.b), 4e-6);
  }
  set_material_constants(1.0, 0.3);
}

TEST(HMatrixProduct, ZeroPrescribedValuesGiveZeroRhs) {
  Model m = model_of(sphere320(), 1.0, 0.1);
  std::fill(m.BC_VALUE.begin(), m.BC_VALUE.end(), 0.0);
  HSystem h(std::move(m), 10, 8, 2);
  for (double v : h.b) ASSERT_EQ(v, 0.0);
}

TEST(HMatrixProduct, FactoredDiagonalBlocksActAsTheMatrixAndPreconditionerInvertsThem) {
  HSystem h(model_of(stretched_cube(), 1.0, 0.0), 12, 4, 2);
  const auto x = random_vector(h.n(), 4);
  const auto y0 = h.product(x, 0);
  const std::vector<double> stored = h.rwork;

  std::vector<double> z(size_t(h.n()), 0.0), z2(size_t(h.n()), 0.0);
  ACA_PRECOND(x.data(), z.data(), h.rwork, h.tree.iwork, h.tree.CELL_FIRST, h.tree.CELL_COUNT);
  for (int64_t k = 1; k <= h.tree.nleaf; ++k) EXPECT_EQ(h.tree.leaf_table().state(k), LeafState::factored);
  // Every leaf block times its slice of z gives back the slice of x.
  for (int64_t k = 1; k <= h.tree.nleaf; ++k) {
    const int64_t c = h.tree.leaf_table().cell(k), f = h.tree.first(c), m = 3 * h.tree.count(c);
    const double* a = &stored[size_t(h.tree.leaf_table().offset(k) - 1)];
    for (int64_t i = 0; i < m; ++i) {
      double s = 0;
      for (int64_t j = 0; j < m; ++j) s += a[i + j * m] * z[size_t(3 * (f - 1) + j)];
      EXPECT_NEAR(s, x[size_t(3 * (f - 1) + i)], 1e-10);
    }
  }
  // The second call solves with the same factors.
  const std::vector<double> factored = h.rwork;
  ACA_PRECOND(x.data(), z2.data(), h.rwork, h.tree.iwork, h.tree.CELL_FIRST, h.tree.CELL_COUNT);
  EXPECT_EQ(z, z2);
  EXPECT_EQ(h.rwork, factored);

  // With the factors in place, kind 2 rebuilds the blocks; kind 0 would not.
  EXPECT_LT(rel_diff(h.product(x, 2), y0), 1e-13);
  EXPECT_EQ(h.rwork, factored);
}

// Which thread builds a block, and how many threads walk the lists, must not
// change a bit of the matrix, of b or of a product.
TEST(HMatrixProduct, SameBitsAtAnyThreadCount) {
  const int saved = omp_get_max_threads();
  const Model m = model_of(sphere320(), 1.0, 0.1);
  omp_set_num_threads(1);
  HSystem one(m, 10, 8, 6);
  omp_set_num_threads(4);
  HSystem four(m, 10, 8, 6);
  EXPECT_EQ(four.b, one.b);
  EXPECT_EQ(four.rwork, one.rwork);
  const auto x = random_vector(one.n(), 5);
  const auto y4 = four.product(x, 0);
  EXPECT_EQ(y4, one.product(x, 0));
  omp_set_num_threads(3);
  EXPECT_EQ(four.product(x, 0), y4);
  // The lists share the product's work: every list holds blocks.
  for (int64_t t = 0; t < 6; ++t)
    EXPECT_TRUE(one.lists.LOWRANK_HEADS[size_t(t)].VALID || one.lists.DENSE_HEADS[size_t(t)].VALID) << t;
  omp_set_num_threads(saved);
}

// ---- builders --------------------------------------------------------------------------

TEST(BlockBuilders, AppendOnlyToTheirListAndTouchOnlyTheRowCell) {
  // Two separated groups: rows 1..16 of one sphere, columns of one far away.
  meshgen::Mesh a = meshgen::sphere(0.5, 1);  // 80 elements
  meshgen::Mesh far = meshgen::sphere(0.5, 1);
  meshgen::translate(far, {8, 1, 0});
  meshgen::append(a, far);
  Model m = model_of(a, 1.0, 0.1);
  std::vector<int64_t> order(size_t(m.NELEM));
  for (int64_t i = 0; i < m.NELEM; ++i) order[size_t(i)] = i + 1;
  std::vector<double> bc_tree(m.BC_VALUE);
  const double rc[3] = {0, 0, 0}, cc[3] = {8, 1, 0};
  CellPair p;
  p.ROW_CELL = 5;
  p.COL_CELL = 9;
  p.ROW_START = 1;
  p.M = 16;
  p.COL_START = 81;
  p.N = 80;
  p.KMAX = 16;
  p.ROW_CENTRE = rc;
  p.COL_CENTRE = cc;

  BlockLists lists = make_block_lists(1);
  LOWRANK_NODE* ltail = &lists.LOWRANK_HEADS[0];
  std::vector<double> rhs(size_t(3 * p.M), 0.0);
  ACA_STORE_LOWRANK(p, m, order, ltail);
  ACA_RHS_BLOCK(p, m, order, bc_tree, rhs);
  int64_t nodes = 0;
  for (const LOWRANK_NODE* r = &lists.LOWRANK_HEADS[0]; r->VALID; r = r->NEXT.get()) ++nodes;
  EXPECT_EQ(nodes, 9);
  EXPECT_EQ(ltail, lists.LOWRANK_HEADS[0].NEXT->NEXT->NEXT->NEXT->NEXT->NEXT->NEXT->NEXT->NEXT.get());
  EXPECT_FALSE(ltail->VALID);

  // The low-rank right-hand side against the brute-force one.
  std::vector<double> exact(size_t(3 * p.M), 0.0);
  std::vector<double> Ublk(size_t(9 * p.M * p.N));
  ACA_DENSE_BLOCK(&order[0], &order[80], p.M, p.N, Ublk.data(), &bc_tree[240], exact.data(), m);
  EXPECT_LT(rel_diff(rhs, exact), 1e-4);
  // And each stored node against the brute-force component block.
  for (const LOWRANK_NODE* r = &lists.LOWRANK_HEADS[0]; r->VALID; r = r->NEXT.get()) {
    double num = 0, den = 0;
    for (int64_t i = 0; i < p.M; ++i)
      for (int64_t j = 0; j < p.N; ++j) {
        double s = 0;
        for (int64_t h = 0; h < r->RANK; ++h) s += r->U[size_t(i + h * p.M)] * r->V[size_t(h + j * r->RANK)];
        const double e = Ublk[size_t((3 * i + r->ROW_COMP - 1) + (3 * j + r->COL_COMP - 1) * 3 * p.M)];
        num += (s - e) * (s - e);
        den += e * e;
      }
    EXPECT_LT(std::sqrt(num / den), 2e-4) << r->ROW_COMP << r->COL_COMP;
  }

  // A dense pair: one node holding exactly the dense block.
  DENSE_NODE* dtail = &lists.DENSE_HEADS[0];
  std::vector<double> rhs2(size_t(3 * p.M), 0.0);
  ACA_STORE_DENSE(p, m, order, bc_tree, rhs2, dtail);
  ASSERT_TRUE(lists.DENSE_HEADS[0].VALID);
  EXPECT_EQ(dtail, lists.DENSE_HEADS[0].NEXT.get());
  EXPECT_EQ(lists.DENSE_HEADS[0].ROW_CELL, 5);
  EXPECT_EQ(lists.DENSE_HEADS[0].COL_CELL, 9);
  EXPECT_EQ(lists.DENSE_HEADS[0].BLOCK, Ublk);
  EXPECT_EQ(rhs2, exact);
}

// Component blocks that are zero have rank 0 and hold no factors: between
// elements of one plane the traction kernel (here the matrix of a
// traction-prescribed plate) couples in-plane to in-plane components and the
// normal to the normal not at all.
TEST(BlockBuilders, ZeroComponentBlocksStoreNothing) {
  meshgen::Mesh plate = meshgen::plate(1.0, 1.0, 4, 4);  // z = 0, 32 elements
  Model m = model_of(plate, 1.0, 0.0);
  std::fill(m.BC_TYPE.begin(), m.BC_TYPE.end(), 2);
  std::vector<int64_t> order(size_t(m.NELEM));
  for (int64_t i = 0; i < m.NELEM; ++i) order[size_t(i)] = i + 1;
  const double centre[3] = {0, 0, 0};
  CellPair p;
  p.ROW_START = 1;
  p.M = 8;
  p.COL_START = 17;
  p.N = 16;
  p.KMAX = 8;
  p.ROW_CENTRE = p.COL_CENTRE = centre;
  BlockLists lists = make_block_lists(1);
  LOWRANK_NODE* tail = &lists.LOWRANK_HEADS[0];
  ACA_STORE_LOWRANK(p, m, order, tail);
  int64_t zero = 0;
  for (const LOWRANK_NODE* r = &lists.LOWRANK_HEADS[0]; r->VALID; r = r->NEXT.get()) {
    const bool vanishes = (r->ROW_COMP <= 2) == (r->COL_COMP <= 2);
    EXPECT_EQ(r->RANK == 0, vanishes) << r->ROW_COMP << r->COL_COMP;
    if (r->RANK == 0) {
      EXPECT_EQ(r->NSTORED, 0);
      EXPECT_TRUE(r->U.empty());
      EXPECT_TRUE(r->V.empty());
      ++zero;
    }
  }
  EXPECT_EQ(zero, 5);
}

TEST(BlockStore, PiecesAreAlignedAndDisjointAcrossChunks) {
  // Sizes around the alignment, and one piece larger than a whole chunk.
  const std::vector<size_t> sizes = {1, 7, 8, 9, 90000, 3, 5'000'000, 2, 64, 1'000'000};
  BlockStore store;
  std::vector<double*> pieces;
  for (size_t q = 0; q < sizes.size(); ++q) {
    double* p = store.take(sizes[q]);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << q;
    std::fill_n(p, sizes[q], double(q));
    pieces.push_back(p);
  }
  for (size_t q = 0; q < sizes.size(); ++q)
    for (size_t i = 0; i < sizes[q]; ++i) ASSERT_EQ(pieces[q][i], double(q)) << q << " " << i;

  // A node outside any store owns its array; equality is by content.
  RealArray own, placed;
  own.allocate(3, nullptr);
  placed.allocate(3, &store);
  for (size_t i = 0; i < 3; ++i) own[i] = placed[i] = 0.5 * double(i);
  EXPECT_EQ(own, placed);
  EXPECT_EQ(own, std::vector<double>({0.0, 0.5, 1.0}));
  EXPECT_FALSE(own == std::vector<double>({0.0, 0.5}));
}

// ---- single blocks ---------------------------------------------------------------------

TEST(DenseBlockProduct, RebuildFromFactorsOnBothSidesOfTheLibraryLimit) {
  for (int64_t m : {1, 66, 67}) {
    const int64_t R = 3 * m;
    std::vector<double> A = random_vector(R * R, unsigned(m));
    std::vector<double> x = random_vector(R + 6, 9), y_ref(size_t(R + 3), 0.5), y(size_t(R + 3), 0.5);
    // Row start 2, column start 3: offsets of 3 and 6 words.
    for (int64_t i = 0; i < R; ++i)
      for (int64_t j = 0; j < R; ++j) y_ref[size_t(3 + i)] += A[size_t(i + j * R)] * x[size_t(6 + j)];
    std::vector<double> LU = A;
    std::vector<int64_t> piv(static_cast<size_t>(R));
    int64_t info = 0;
    dgetrf_(&R, &R, LU.data(), &R, piv.data(), &info);
    ASSERT_EQ(info, 0);
    // As stored: a different cell pair ignores the pivots and kind.
    MATVECPROD(1, 2, m, m, A.data(), 2, 3, x.data(), y.data(), piv.data(), 2);
    for (int64_t i = 0; i < R + 3; ++i) EXPECT_NEAR(y[size_t(i)], y_ref[size_t(i)], 1e-12);
    // From the factors.
    std::fill(y.begin(), y.end(), 0.5);
    MATVECPROD(4, 4, m, m, LU.data(), 2, 3, x.data(), y.data(), piv.data(), 2);
    for (int64_t i = 0; i < R + 3; ++i) EXPECT_NEAR(y[size_t(i)], y_ref[size_t(i)], 1e-11) << m;
    // ACA_GETCOEF gives back the matrix.
    std::vector<double> back(size_t(R * R));
    ACA_GETCOEF(LU.data(), R, back.data(), piv.data());
    for (int64_t i = 0; i < R * R; ++i) ASSERT_NEAR(back[size_t(i)], A[size_t(i)], 1e-12);
  }
  // Identity pivots: P L U is L U.
  const double LU[4] = {2, 0.5, 3, 4};  // L = [1 0; .5 1], U = [2 3; 0 4]
  const int64_t piv[2] = {1, 2};
  double out[4];
  ACA_GETCOEF(LU, 2, out, piv);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], 5.5);
}

TEST(LowRankProduct, StridedComponentsAgainstBruteForce) {
  const int64_t M = 4, N = 5, K = 2;
  const auto U = random_vector(M * K, 11), V = random_vector(K * N, 12), x = random_vector(3 * 12, 13);
  std::vector<double> y(size_t(3 * 12), 0.25), ref = y;
  // Rows at positions 3..6 component 2, columns at positions 7..11 component 3.
  LOWRANK_MATVEC(2, 3, y.data(), x.data(), M, N, 3, 7, U.data(), V.data(), K);
  for (int64_t i = 0; i < M; ++i)
    for (int64_t j = 0; j < N; ++j) {
      double a = 0;
      for (int64_t h = 0; h < K; ++h) a += U[size_t(i + h * M)] * V[size_t(h + j * K)];
      ref[size_t(3 * (3 + i - 1) + 1)] += a * x[size_t(3 * (7 + j - 1) + 2)];
    }
  for (size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], ref[i], 1e-14) << i;
  // Rank 0 adds nothing.
  std::vector<double> y0 = y;
  LOWRANK_MATVEC(1, 1, y.data(), x.data(), M, N, 1, 1, U.data(), V.data(), 0);
  EXPECT_EQ(y, y0);
}

// ---- stops -----------------------------------------------------------------------------

// Six one-element leaves with identity blocks, no lists.
struct TinyLeaves {
  std::vector<int64_t> iwork, first, count;
  std::vector<double> rwork;
  BlockLists lists = make_block_lists(2);
  TinyLeaves() {
    const int64_t nleaf = 6;
    iwork.assign(size_t(3 * nleaf + 3 * 6 + 1), 0);
    iwork[0] = nleaf;
    for (int64_t k = 1; k <= nleaf; ++k) {
      iwork[size_t(3 * k - 2)] = k;
      iwork[size_t(3 * k - 1)] = 9 * (k - 1) + 1;
      iwork[size_t(3 * k)] = 1;
      first.push_back(k);
      count.push_back(1);
      for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) rwork.push_back(a == c ? 1.0 : 0.0);
    }
  }
};

std::string console_of(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void nan_product(const std::filesystem::path& path) {
  TinyLeaves t;
  std::vector<double> x(18, 1.0), y(18);
  t.rwork[9 * 4 + 4] = std::nan("");  // position 5, component 2
  t.rwork[9 * 5 + 0] = std::nan("");  // position 6, component 1: not reported
  attach_unit(CONSOLE, std::fopen(path.c_str(), "w"));
  ACA_MATVEC(x.data(), y.data(), 6, t.first, t.count, t.iwork, 0, t.rwork, t.lists);
}

TEST(HMatrixStops, NanInResultNamesTreePositionAndComponent) {
  // The OpenMP run time does not survive a plain fork: re-execute instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fixed name: the re-executed child must find the same file.
  const std::filesystem::path path = ::testing::TempDir() + "elastobem_aca_nan_console.txt";
  EXPECT_EXIT(nan_product(path), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(console_of(path), list_records({" off Diagonal block nan", int64_t{5}, int64_t{2}}) + "\n");
  std::filesystem::remove(path);
}

void singular_precond(const std::filesystem::path& path) {
  TinyLeaves t;
  t.rwork[9 * 3 + 4] = 0.0;  // leaf 4: second diagonal entry zero
  std::vector<double> x(18, 1.0), z(18);
  attach_unit(CONSOLE, std::fopen(path.c_str(), "w"));
  ACA_PRECOND(x.data(), z.data(), t.rwork, t.iwork, t.first, t.count);
}

TEST(HMatrixStops, SingularLeafBlockStopsAtFirstPreconditioning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path path = ::testing::TempDir() + "elastobem_aca_singular_console.txt";
  EXPECT_EXIT(singular_precond(path), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(console_of(path), list_records({" DGETRF error, icon =", int64_t{2}}) + "\n");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace elastobem
