#include "core/lu_product.hpp"

#include <cstddef>
#include <utility>
#include <vector>

namespace elastobem {

namespace {

template <class Word>
void factored_matvec(const Word* lu, int64_t m, const int64_t* piv, const double* x, double* y) {
  thread_local std::vector<double> work;
  work.assign(static_cast<std::size_t>(m), 0.0);
  double* z = work.data();
  for (int64_t k = 0; k < m; ++k) {  // z = U x
    const double xk = x[k];
    const Word* col = lu + k * m;
    for (int64_t i = 0; i <= k; ++i) z[i] += static_cast<double>(col[i]) * xk;
  }
  for (int64_t k = m - 1; k >= 0; --k) {  // z = L z, unit diagonal; z[k] is final here
    const double zk = z[k];
    const Word* col = lu + k * m;
    for (int64_t i = k + 1; i < m; ++i) z[i] += static_cast<double>(col[i]) * zk;
  }
  for (int64_t i = m; i >= 1; --i) {  // the interchanges, last first
    const int64_t p = piv[i - 1];
    if (p != i) std::swap(z[i - 1], z[p - 1]);
  }
  for (int64_t i = 0; i < m; ++i) y[i] += z[i];
}

}  // namespace

void add_factored_matvec(const double* lu, int64_t m, const int64_t* piv, const double* x, double* y) {
  factored_matvec(lu, m, piv, x, y);
}

void add_factored_matvec(const float* lu, int64_t m, const int64_t* piv, const double* x, double* y) {
  factored_matvec(lu, m, piv, x, y);
}

}  // namespace elastobem
