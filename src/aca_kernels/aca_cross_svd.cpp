#include "aca_kernels/aca_cross_svd.hpp"

#include <cmath>

#include "elastobem/blas.hpp"

namespace elastobem {

void CROSS_SVD_TERMS(int64_t K, int64_t M, int64_t N, int64_t KMAX, const double* W,
                     double* ACA_U, double* ACA_V) {
  std::vector<double> w(K * K), C(M * K), R(K * N);
  for (int64_t b = 0; b < K; ++b)
    for (int64_t a = 0; a < K; ++a) w[a + b * K] = W[a + b * KMAX];
  for (int64_t l = 0; l < K; ++l)
    for (int64_t i = 0; i < M; ++i) C[i + l * M] = ACA_U[i + l * M];
  for (int64_t j = 0; j < N; ++j)
    for (int64_t l = 0; l < K; ++l) R[l + j * K] = ACA_V[l + j * KMAX];
  std::fill_n(ACA_U, M * KMAX, 0.0);
  std::fill_n(ACA_V, KMAX * N, 0.0);
  // Nothing gathered: LAPACK rejects an empty work array, and there is no term.
  if (K < 1) return;

  std::vector<double> sigma(K), Usv(K * K), Vt(K * K), work(5 * K), vrow(N);
  const int64_t lwork = 5 * K;
  int64_t info = 0;
  dgesvd_("A", "A", &K, &K, w.data(), &K, sigma.data(), Usv.data(), &K, Vt.data(), &K,
          work.data(), &lwork, &info);

  const int64_t one = 1;
  const double unit = 1.0, zero = 0.0;
  int64_t c = 0;
  for (int64_t l = 0; l < K; ++l) {
    if (!(std::fabs(sigma[l]) > 1e-10)) continue;
    ++c;
    // ACA_V(c, :) = Usv(:, l)^T R / sigma_l; ACA_U(:, c) = C Vt(l, :)^T.
    const double inv = 1.0 / sigma[l];
    dgemm_("T", "N", &one, &N, &K, &inv, &Usv[l * K], &K, R.data(), &K, &zero, vrow.data(),
           &one);
    for (int64_t j = 0; j < N; ++j) ACA_V[(c - 1) + j * KMAX] = vrow[j];
    dgemm_("N", "T", &M, &one, &K, &unit, C.data(), &M, &Vt[l], &K, &zero, &ACA_U[(c - 1) * M],
           &M);
  }
}

}  // namespace elastobem
