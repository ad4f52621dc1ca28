#include "fmm/near_field.hpp"

#include <omp.h>

#include <algorithm>
#include <vector>

#include "core/lu_product.hpp"
#include "elastobem/blas.hpp"
#include "fmm/near_element.hpp"

namespace elastobem {

namespace {

// Orders up to which the compiled loops are used; above them the library's products.
constexpr int64_t SMALL_ORDER = 200;
// Below this order a fork costs more than the product it would share.
constexpr int64_t PARALLEL_ORDER = 48;

}  // namespace

void GETCOEF(std::span<const double> LU, int64_t m, std::span<double> A, std::span<const int64_t> piv) {
  if (m <= 0) return;
  const double* lu = LU.data();
  double* a = A.data();
  std::fill(a, a + m * m, 0.0);
  if (m <= SMALL_ORDER) {
    // A(:, j) = sum over k <= j of L(:, k) U(k, j), k ascending. The zeros of the
    // triangles are skipped: with finite factors this is bit for bit the full product.
#pragma omp parallel for schedule(static) if (m >= PARALLEL_ORDER && !omp_in_parallel())
    for (int64_t j = 0; j < m; ++j) {
      double* aj = a + j * m;
      const double* uj = lu + j * m;
      for (int64_t k = 0; k <= j; ++k) {
        const double u = uj[k];
        const double* lk = lu + k * m;
        aj[k] += u;  // unit diagonal of L
        for (int64_t i = k + 1; i < m; ++i) aj[i] += lk[i] * u;
      }
    }
  } else {
    std::vector<double> L(static_cast<size_t>(m * m), 0.0), U(static_cast<size_t>(m * m), 0.0);
    for (int64_t k = 0; k < m; ++k) {
      for (int64_t i = 0; i <= k; ++i) U[i + k * m] = lu[i + k * m];
      L[k + k * m] = 1.0;
      for (int64_t i = k + 1; i < m; ++i) L[i + k * m] = lu[i + k * m];
    }
    const double one = 1.0;
    dgemm_("N", "N", &m, &m, &m, &one, L.data(), &m, U.data(), &m, &one, a, &m);
  }
  // Undo the interchanges, last first.
  for (int64_t i = m; i >= 1; --i) {
    const int64_t p = piv[i - 1];
    if (p != i)
      for (int64_t j = 0; j < m; ++j) std::swap(a[(i - 1) + j * m], a[(p - 1) + j * m]);
  }
}

namespace {

template <class Word>
void near_field(const NearPair& pair, const Model& model, const LeafBlock<Word>& leaf,
                std::span<Word> NEAR_STORE, NearCounters& counters, const NearPass& pass) {
  const std::span<const int64_t> tlist = pair.tlist, slist = pair.slist;
  const std::span<double> yt = pair.yt;
  const std::span<const double> xs = pair.xs;
  const int64_t nt = static_cast<int64_t>(tlist.size());
  const int64_t ns = static_cast<int64_t>(slist.size());
  auto symmetric = [&](int64_t i) { return !pair.sym.empty() && pair.sym[static_cast<size_t>(i)] != 0; };
  const bool self = pair.kind == NearKind::self;
  const int64_t at = counters.next(pair.kind, nt * near_source_words(pair.sym, ns));

  bool integrate = true;
  if (pass.kind == PassKind::product) {
    if (at > 0) {
      const Word* K = NEAR_STORE.data() + (at - 1);
      for (int64_t i = 0; i < ns; ++i) {
        const double* x = xs.data() + 3 * i;
        if (symmetric(i)) {
          for (int64_t j = 0; j < nt; ++j) {
            double* y = yt.data() + 3 * j;
            const double k11 = static_cast<double>(K[0]), k12 = static_cast<double>(K[1]),
                         k13 = static_cast<double>(K[2]), k22 = static_cast<double>(K[3]),
                         k23 = static_cast<double>(K[4]), k33 = static_cast<double>(K[5]);
            y[0] += k11 * x[0] + k12 * x[1] + k13 * x[2];
            y[1] += k12 * x[0] + k22 * x[1] + k23 * x[2];
            y[2] += k13 * x[0] + k23 * x[1] + k33 * x[2];
            K += 6;
          }
          continue;
        }
        for (int64_t j = 0; j < nt; ++j) {
          double* y = yt.data() + 3 * j;
          for (int r = 0; r < 3; ++r)
            y[r] += static_cast<double>(K[3 * r]) * x[0] + static_cast<double>(K[3 * r + 1]) * x[1] +
                    static_cast<double>(K[3 * r + 2]) * x[2];
          K += 9;
        }
      }
      integrate = false;
    } else if (self && leaf.state == LeafState::factored) {
      // P L U x is applied factor by factor (O(m^2)) instead of rebuilding P L U
      // (O(m^3)) for one product; the result agrees to rounding.
      add_factored_matvec(leaf.blk.data(), 3 * nt, leaf.piv.data(), xs.data(), yt.data());
      integrate = false;
    } else if (self && leaf.state == LeafState::assembled) {
      // A product before the first preconditioning.
      const int64_t m = 3 * nt;
      for (int64_t q = 0; q < m; ++q) {
        const double xq = xs[static_cast<size_t>(q)];
        const Word* col = leaf.blk.data() + q * m;
        for (int64_t r = 0; r < m; ++r) yt[static_cast<size_t>(r)] += static_cast<double>(col[r]) * xq;
      }
      integrate = false;
    }
  }

  if (integrate) {
    const bool store_self = pass.kind == PassKind::rhs && self;
    const bool store_pair = pass.kind == PassKind::rhs && at > 0;
    Word* st = store_pair ? NEAR_STORE.data() + (at - 1) : nullptr;
    const int64_t ld = 3 * nt;
    for (int64_t i = 0; i < ns; ++i) {
      for (int64_t j = 0; j < nt; ++j) {
        double K[9];
        NEAR_ELEMENT_COEF(model, xs.data() + 3 * i, yt.data() + 3 * j, K, tlist[j], slist[i], pass.ALPHA,
                          pass.BETA);
        if (store_self) {
          Word* b = leaf.blk.data() + 3 * j + 3 * i * ld;
          for (int q = 0; q < 3; ++q)
            for (int r = 0; r < 3; ++r) b[r + q * ld] = static_cast<Word>(K[r + 3 * q]);
        } else if (store_pair && symmetric(i)) {
          // The upper triangle, row by row.
          st[0] = static_cast<Word>(K[0]);
          st[1] = static_cast<Word>(K[3]);
          st[2] = static_cast<Word>(K[6]);
          st[3] = static_cast<Word>(K[4]);
          st[4] = static_cast<Word>(K[7]);
          st[5] = static_cast<Word>(K[8]);
          st += 6;
        } else if (store_pair) {
          for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q) st[3 * r + q] = static_cast<Word>(K[r + 3 * q]);
          st += 9;
        }
      }
    }
  }
}

}  // namespace

void NEAR_FIELD(const NearPair& pair, const Model& model, const LeafBlock<double>& leaf,
                std::span<double> NEAR_STORE, NearCounters& counters, const NearPass& pass) {
  near_field(pair, model, leaf, NEAR_STORE, counters, pass);
}

void NEAR_FIELD(const NearPair& pair, const Model& model, const LeafBlock<float>& leaf,
                std::span<float> NEAR_STORE, NearCounters& counters, const NearPass& pass) {
  near_field(pair, model, leaf, NEAR_STORE, counters, pass);
}

}  // namespace elastobem
