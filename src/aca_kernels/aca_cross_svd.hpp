// Cross approximation from pivot rows and columns chosen in advance by the
// geometry of the two cells, with the pseudo-inverse of the pivot submatrix
// from a singular value decomposition.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "aca_kernels/aca_partial.hpp"

namespace elastobem {

// The skeleton terms of B ~ C W+ R: C = ACA_U(:, 1:K) (raw pivot columns),
// R = ACA_V(1:K, :) (raw pivot rows, leading dimension KMAX), W (K x K,
// leading dimension KMAX) where they cross. Singular values of W of magnitude
// 1e-10 or less are dropped; the kept terms are packed into the leading
// columns of ACA_U and rows of ACA_V, everything else is zeroed.
void CROSS_SVD_TERMS(int64_t K, int64_t M, int64_t N, int64_t KMAX, const double* W,
                     double* ACA_U, double* ACA_V);

// Gathers up to KMAX pivot rows and columns from the lists of the method code
// ("GCA", "GMA", see ROW_PIVOT) and forms the skeleton
// approximation. RANK is the number of pivot pairs gathered (0 when a list is
// empty), not the number of kept terms. NORM2_EST = 0; REL_CHANGE is not
// written.
template <AcaEntrySource Source>
void ACA_CROSS_SVD(std::string_view ACA_METHOD, Source& source, int64_t M, int64_t N,
                   int64_t KMAX, double* ACA_U, double* ACA_V, int64_t& RANK,
                   double& REL_CHANGE, double& NORM2_EST, const PivotGeometry* geo) {
  (void)REL_CHANGE;
  NORM2_EST = 0;
  RANK = 0;
  if (KMAX < 1 || M < 1 || N < 1) return;
  std::vector<int64_t> ROW_LIST(KMAX, 0), COL_LIST(KMAX, 0);
  std::vector<double> W(KMAX * KMAX, 0.0);
  std::vector<double> row(N);
  auto U = [&](int64_t i, int64_t l) -> double& { return ACA_U[(i - 1) + (l - 1) * M]; };
  auto V = [&](int64_t l, int64_t j) -> double& { return ACA_V[(l - 1) + (j - 1) * KMAX]; };

  int64_t K = 0, ip = 0, jp = 0;
  for (int64_t k = 1; k <= KMAX; ++k) {
    ROW_PIVOT(ACA_METHOD, M, KMAX, ip, ROW_LIST.data(), k, nullptr, geo);
    if (ip < 1 || ip > M) break;
    source.row(ip, row.data());
    for (int64_t j = 1; j <= N; ++j) V(k, j) = row[j - 1];
    COL_PIVOT(ACA_METHOD, N, jp, COL_LIST.data(), k, row.data(), geo, KMAX);
    if (jp < 1 || jp > N) break;
    source.col(jp, &U(1, k));
    for (int64_t a = 1; a <= k; ++a) {
      W[(a - 1) + (k - 1) * KMAX] = U(ROW_LIST[a - 1], k);
      W[(k - 1) + (a - 1) * KMAX] = V(k, COL_LIST[a - 1]);
    }
    K = k;
  }
  CROSS_SVD_TERMS(K, M, N, KMAX, W.data(), ACA_U, ACA_V);
  RANK = K;
}

}  // namespace elastobem
