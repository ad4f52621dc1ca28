// Near field and its coefficient store, on a small octree: the right-hand-side pass
// against brute-force blocks, the product pass against a dense near-field matrix
// built from NEAR_ELEMENT_BLOCKS over exactly the pairs the lists give, the budget
// boundary, and the rebuilding of LU-factored leaf blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "elastobem/blas.hpp"
#include "fmm/near_element.hpp"
#include "fmm/near_field.hpp"
#include "fmm_kernels/lists.hpp"
#include "fmm_kernels/octree.hpp"
#include "near_model.hpp"

using namespace elastobem;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// One NEAR_FIELD call of the traversal: target, source, the leaf whose block is
// current, and whether it is a direct pair of lists 3 and 4.
struct Call {
  int64_t c, s, leaf;
  bool direct;
};

// A sphere with a small, finely meshed sphere beside it: leaves on several levels,
// so lists 3 and 4 are not empty.
struct NearSetup {
  Model model;
  Octree tree;
  std::vector<Call> calls;
  std::vector<int64_t> w_entry;  // words of the calls before each call

  NearSetup() {
    set_material_constants(2.0, 0.3);
    meshgen::Mesh mesh = meshgen::sphere(1.0, 2);
    meshgen::Mesh small = meshgen::sphere(0.2, 2);
    meshgen::translate(small, {1.35, 0.2, 0.1});
    meshgen::append(mesh, small);
    model = near_fixture::model_of(mesh, 1.0, 0.35);
    near_fixture::random_bc(model, 7);
    TreeLimits lim;
    lim.maxl = 10;
    lim.maxlev = 6;
    BUILD_TREE(model.NELEM, model.ELEM_CENTROID.data(), model.ROOT_CORNER, model.ROOT_SIZE, lim, tree);

    // The near part of the downward traversal: levels ascending, cells ascending, list
    // 1 (with the self entry), then lists 3 and 4, each in record order.
    int64_t k = 0, w = 0;
    for (int64_t L = 1; L <= tree.nlev; ++L)
      for (int64_t c = tree.level_start(L); c < tree.level_end(L); ++c) {
        const CellRecord R = cell_record(tree, c);
        if (L >= 2)
          for (const int64_t s : R.list1()) {
            if (s == c) {
              ++k;
              EXPECT_EQ(tree.leaf_table().cell(k), c);
            }
            calls.push_back({c, s, k, false});
          }
        if (L >= 2)
          for (const int64_t s : R.list3()) calls.push_back({c, s, k, true});
        if (L >= 3)
          for (const int64_t s : R.list4()) calls.push_back({c, s, k, true});
      }
    for (const Call& cl : calls) {
      w_entry.push_back(w);
      w += 9 * tree.count(cl.c) * tree.count(cl.s);
    }
  }

  int64_t n3() const { return 3 * model.NELEM; }
  std::span<const int64_t> elems(int64_t c) const {
    return {tree.ELEM_ORDER.data() + tree.first(c) - 1, static_cast<size_t>(tree.count(c))};
  }
  int64_t words(const Call& cl) const { return 9 * tree.count(cl.c) * tree.count(cl.s); }

  // One pass of the near field over the traversal, y = 0 first.
  NearCounters pass(std::span<const double> x, std::span<double> y, std::vector<double>& rwork,
                    std::vector<int64_t>& iwork, std::vector<double>& store, int64_t budget, PassKind kind,
                    double alpha, double beta) const {
    std::fill(y.begin(), y.end(), 0.0);
    NearCounters cnt(budget);
    for (const Call& cl : calls) {
      const int64_t ft = tree.first(cl.c), fs = tree.first(cl.s);
      const int64_t nt = tree.count(cl.c), ns = tree.count(cl.s);
      std::span<double> blk;
      std::span<const int64_t> piv;
      if (cl.leaf > 0) {
        const int64_t lc = tree.leaf_table().cell(cl.leaf), n = tree.count(lc), f = tree.first(lc);
        blk = std::span<double>(rwork).subspan(tree.leaf_table().offset(cl.leaf) - 1, 9 * n * n);
        piv = std::span<const int64_t>(LeafTable{iwork}.pivots(f), 3 * n);
      }
      const NearPair pair{.kind = cl.c == cl.s ? NearKind::self : NearKind::cell,
                          .tlist = elems(cl.c),
                          .slist = elems(cl.s),
                          .yt = y.subspan(3 * (ft - 1), 3 * nt),
                          .xs = x.subspan(3 * (fs - 1), 3 * ns),
                          .sym = {}};
      NEAR_FIELD(pair, model, LeafBlock<double>{blk, piv, LeafState::factored}, store, cnt,
                 NearPass{.kind = kind, .ALPHA = alpha, .BETA = beta});
    }
    return cnt;
  }

  // What the preconditioner does to every leaf block on its first call.
  void factor(std::vector<double>& rwork, std::vector<int64_t>& iwork) const {
    for (int64_t k = 1; k <= tree.nleaf; ++k) {
      const int64_t c = tree.leaf_table().cell(k), m = 3 * tree.count(c), f = tree.first(c);
      int64_t info = 0;
      dgetrf_(&m, &m, rwork.data() + tree.leaf_table().offset(k) - 1, &m, LeafTable{iwork}.pivots(f), &info);
      ASSERT_EQ(info, 0);
    }
  }

  // The real system's unknown-side block of target element I and source element J.
  void block(const Model& m, int64_t I, int64_t J, double* unknown) const {
    double known[9];
    NEAR_ELEMENT_BLOCKS(m, unknown, known, I, J, m.ALPHA, m.BETA);
  }

  // Dense near-field matrix in tree order over the calls selected by `take` (each
  // element pair at most once), from the unknown-side blocks of the real types.
  template <class Take>
  std::vector<double> dense(Take take) const {
    const int64_t N = n3();
    std::vector<double> A(N * N, 0.0);
    std::vector<char> seen(model.NELEM * model.NELEM, 0);
    for (size_t q = 0; q < calls.size(); ++q) {
      if (!take(q)) continue;
      const Call& cl = calls[q];
      for (int64_t i = 0; i < tree.count(cl.s); ++i)
        for (int64_t j = 0; j < tree.count(cl.c); ++j) {
          const int64_t pj = tree.first(cl.c) + j, pi = tree.first(cl.s) + i;
          EXPECT_EQ(seen[(pj - 1) * model.NELEM + pi - 1]++, 0) << "pair integrated twice";
          double b[9];
          block(model, tree.elem_at(pj), tree.elem_at(pi), b);
          for (int q2 = 0; q2 < 3; ++q2)
            for (int r = 0; r < 3; ++r) A[(3 * (pj - 1) + r) + N * (3 * (pi - 1) + q2)] = b[r + 3 * q2];
        }
    }
    return A;
  }

  std::vector<double> apply(const std::vector<double>& A, const std::vector<double>& x) const {
    const int64_t N = n3();
    std::vector<double> y(N, 0.0);
    for (int64_t q = 0; q < N; ++q)
      for (int64_t r = 0; r < N; ++r) y[r] += A[r + N * q] * x[q];
    return y;
  }
};

void expect_close(const std::vector<double>& got, const std::vector<double>& want, double rel) {
  double scale = 0;
  for (const double v : want) scale = std::max(scale, std::fabs(v));
  ASSERT_GT(scale, 0.0);
  for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], rel * scale) << "entry " << i;
}

std::vector<double> random_vector(int64_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> v(n);
  for (auto& e : v) e = d(gen);
  return v;
}

const NearSetup& setup() {
  static const NearSetup s;
  return s;
}

}  // namespace

TEST(NearField, TraversalCoversListsOfSeveralKinds) {
  const NearSetup& S = setup();
  int64_t self = 0, near = 0, direct = 0;
  for (const Call& cl : S.calls) (cl.direct ? direct : cl.c == cl.s ? self : near)++;
  EXPECT_EQ(self, S.tree.nleaf);
  EXPECT_GT(near, 0);
  EXPECT_GT(direct, 0);
}

TEST(NearField, RightHandSidePassFillsLeafBlocksAndStore) {
  const NearSetup& S = setup();
  Model swapped = S.model;
  near_fixture::swap_types(swapped);
  NearSetup T = S;  // the pass sees the exchanged types
  T.model = swapped;

  const int64_t N = S.n3();
  std::vector<double> g(N), y(N);
  for (int64_t p = 1; p <= S.model.NELEM; ++p)
    for (int k = 0; k < 3; ++k) g[3 * (p - 1) + k] = S.model.bc_value(S.tree.elem_at(p), k);
  std::vector<double> rwork(S.tree.nrwork, NaN), store(1 << 22, NaN);
  std::vector<int64_t> iwork = S.tree.iwork;
  const NearCounters cnt =
      T.pass(g, y, rwork, iwork, store, int64_t(store.size()), PassKind::rhs, S.model.ALPHA, S.model.BETA);

  // y: the known side of the real system times the prescribed values, that is the
  // unknown side under the exchanged types.
  expect_close(y, T.apply(T.dense([](size_t) { return true; }), g), 1e-13);

  // Leaf blocks and stored pairs: the real system's unknown-side blocks, bit for bit.
  int64_t pos = 0, stored_words = 0;
  for (const Call& cl : S.calls) {
    const auto tl = S.elems(cl.c), sl = S.elems(cl.s);
    const int64_t ld = 3 * tl.size();
    const double* blk = rwork.data() + S.tree.leaf_table().offset(cl.leaf) - 1;
    for (size_t i = 0; i < sl.size(); ++i)
      for (size_t j = 0; j < tl.size(); ++j) {
        double b[9];
        S.block(S.model, tl[j], sl[i], b);
        for (int r = 0; r < 3; ++r)
          for (int q = 0; q < 3; ++q) {
            if (cl.c == cl.s)
              ASSERT_EQ(blk[(3 * j + r) + ld * (3 * i + q)], b[r + 3 * q]);
            else
              ASSERT_EQ(store[pos + 3 * r + q], b[r + 3 * q]);
          }
        if (cl.c != cl.s) pos += 9;
      }
    if (cl.c != cl.s) stored_words += S.words(cl);
  }
  EXPECT_EQ(cnt.stored(), stored_words);
  EXPECT_TRUE(std::isnan(store[stored_words]));
  EXPECT_EQ(cnt.counted(), S.w_entry.back() + S.words(S.calls.back()));
}

TEST(NearField, ProductPassMatchesDenseNearFieldForEveryBudget) {
  const NearSetup& S = setup();
  NearSetup T = S;
  near_fixture::swap_types(T.model);
  const int64_t N = S.n3();
  const std::vector<double> g(N, 0.5), x = random_vector(N, 11);
  const auto dense_all = S.dense([](size_t) { return true; });
  const std::vector<double> want = S.apply(dense_all, x);

  // A budget that ends right after the cell pair q, and one word short of it.
  size_t q_mid = 0;
  for (size_t q = S.calls.size() / 2; q < S.calls.size(); ++q)
    if (S.calls[q].c != S.calls[q].s) {
      q_mid = q;
      break;
    }
  ASSERT_GT(q_mid, 0u);
  const int64_t b_mid = S.w_entry[q_mid] + S.words(S.calls[q_mid]);
  const int64_t b_all = S.w_entry.back() + S.words(S.calls.back());

  std::vector<double> first;
  for (const int64_t budget : {int64_t{0}, int64_t{-5}, b_mid - 1, b_mid, b_all}) {
    SCOPED_TRACE(budget);
    std::vector<double> rwork(S.tree.nrwork, NaN), y(N);
    std::vector<double> store(std::max<int64_t>(budget, 0), NaN);  // unread words stay NaN
    std::vector<int64_t> iwork = S.tree.iwork;
    const NearCounters rhs = T.pass(g, y, rwork, iwork, store, budget, PassKind::rhs, S.model.ALPHA, S.model.BETA);
    S.factor(rwork, iwork);

    const NearCounters prod =
        S.pass(x, y, rwork, iwork, store, budget, PassKind::product, S.model.ALPHA, S.model.BETA);
    EXPECT_EQ(prod.stored(), rhs.stored());
    EXPECT_EQ(prod.counted(), rhs.counted());
    expect_close(y, want, 1e-12);
    // Stored and recomputed pairs give the same bits; only the budget differs.
    if (first.empty())
      first = y;
    else
      for (int64_t i = 0; i < N; ++i) ASSERT_EQ(y[i], first[i]) << i;

    // With the couplings at zero only the leaf blocks and the stored pairs contribute:
    // exactly the cell pairs that fit when their turn came.
    auto stored = [&](size_t q) {
      const Call& cl = S.calls[q];
      return cl.c == cl.s || S.w_entry[q] + S.words(cl) <= budget;
    };
    S.pass(x, y, rwork, iwork, store, budget, PassKind::product, 0.0, 0.0);
    expect_close(y, S.apply(S.dense(stored), x), 1e-12);
    if (budget == b_mid) {
      EXPECT_TRUE(stored(q_mid));
    }
    if (budget == b_mid - 1) {
      EXPECT_FALSE(stored(q_mid));
    }
  }
}

TEST(NearField, LargeSelfBlockThroughLibraryProducts) {
  // One cell of 72 elements: 3nt = 216 > 200 switches both the rebuild and the
  // self-block product to the library.
  set_material_constants(1.0, 0.2);
  Model model = near_fixture::model_of(meshgen::plate(1.0, 1.0, 6, 6), 0.9, 0.2);
  near_fixture::random_bc(model, 3);
  const int64_t nt = model.NELEM, m = 3 * nt;
  ASSERT_EQ(nt, 72);
  std::vector<int64_t> list(nt);
  for (int64_t e = 0; e < nt; ++e) list[e] = e + 1;
  std::vector<double> blk(m * m, NaN), y(m, 0.0), store;
  std::vector<int64_t> piv(m);
  const std::vector<double> x = random_vector(m, 5);
  Model swapped = model;
  near_fixture::swap_types(swapped);
  const NearPair self{.kind = NearKind::self, .tlist = list, .slist = list, .yt = y, .xs = x, .sym = {}};
  NearCounters cnt(0);
  NEAR_FIELD(self, swapped, LeafBlock<double>{blk, piv, LeafState::empty}, store, cnt,
             NearPass{.kind = PassKind::rhs, .ALPHA = model.ALPHA, .BETA = model.BETA});
  EXPECT_EQ(cnt.stored(), 0);
  EXPECT_EQ(cnt.counted(), 9 * nt * nt);

  const std::vector<double> original = blk;
  std::vector<double> want(m, 0.0);
  for (int64_t q = 0; q < m; ++q)
    for (int64_t r = 0; r < m; ++r) want[r] += original[r + m * q] * x[q];
  // A product before the block is factored takes it as assembled.
  std::fill(y.begin(), y.end(), 1.0);
  const NearPass product{.kind = PassKind::product, .ALPHA = model.ALPHA, .BETA = model.BETA};
  NearCounters cnt1(0);
  NEAR_FIELD(self, model, LeafBlock<double>{blk, piv, LeafState::assembled}, store, cnt1, product);
  for (auto& v : y) v -= 1.0;
  expect_close(y, want, 1e-12);
  int64_t info = 0;
  dgetrf_(&m, &m, blk.data(), &m, piv.data(), &info);
  ASSERT_EQ(info, 0);

  std::fill(y.begin(), y.end(), 1.0);
  NearCounters cnt2(0);
  NEAR_FIELD(self, model, LeafBlock<double>{blk, piv, LeafState::factored}, store, cnt2, product);
  for (auto& v : y) v -= 1.0;
  expect_close(y, want, 1e-12);
}

TEST(Getcoef, RebuildsTheFactoredMatrix) {
  for (const int64_t m : {int64_t{3}, int64_t{50}, int64_t{200}, int64_t{201}, int64_t{260}}) {
    SCOPED_TRACE(m);
    std::vector<double> M = random_vector(m * m, unsigned(m));
    for (int64_t i = 0; i < m; ++i) M[i + m * i] += 0.1;  // pivoting happens, nothing is singular
    std::vector<double> LU = M, A(m * m, NaN);
    std::vector<int64_t> piv(m);
    int64_t info = 0;
    dgetrf_(&m, &m, LU.data(), &m, piv.data(), &info);
    ASSERT_EQ(info, 0);
    GETCOEF(LU, m, A, piv);
    double scale = 0;
    for (const double v : M) scale = std::max(scale, std::fabs(v));
    for (int64_t i = 0; i < m * m; ++i) ASSERT_NEAR(A[i], M[i], 1e-13 * m * scale) << i;
  }
}

TEST(Getcoef, IsPermutedLowerTimesUpper) {
  // Independent of any factorisation: P L U from explicit triangles, full sums with
  // k ascending, the interchanges undone last first. Up to order 200 the compiled
  // loops give exactly these bits.
  struct Case {
    int64_t m;
    std::vector<int64_t> piv;
  };
  std::vector<int64_t> rev(200);
  for (int64_t i = 0; i < 200; ++i) rev[i] = i < 100 ? 200 - i : i + 1;
  for (const Case& cs : {Case{3, {1, 2, 3}}, Case{3, {3, 3, 3}}, Case{3, {2, 3, 3}}, Case{200, rev}}) {
    const int64_t m = cs.m;
    SCOPED_TRACE(m);
    const std::vector<double> LU = random_vector(m * m, 17);
    std::vector<double> want(m * m, 0.0), A(m * m, NaN);
    for (int64_t j = 0; j < m; ++j)
      for (int64_t i = 0; i < m; ++i) {
        double s = 0.0;
        for (int64_t k = 0; k < m; ++k) {
          const double l = i == k ? 1.0 : (k < i ? LU[i + m * k] : 0.0);
          const double u = k <= j ? LU[k + m * j] : 0.0;
          s += l * u;
        }
        want[i + m * j] = s;
      }
    for (int64_t i = m; i >= 1; --i)
      for (int64_t j = 0; j < m; ++j) std::swap(want[(i - 1) + m * j], want[(cs.piv[i - 1] - 1) + m * j]);
    GETCOEF(LU, m, A, cs.piv);
    for (int64_t i = 0; i < m * m; ++i) ASSERT_EQ(A[i], want[i]) << i;
  }
}
