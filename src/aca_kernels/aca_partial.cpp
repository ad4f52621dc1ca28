#include "aca_kernels/aca_partial.hpp"

#include <cmath>

namespace elastobem {

namespace {
bool listed(const int64_t* list, int64_t count, int64_t idx) {
  for (int64_t q = 0; q < count; ++q)
    if (list[q] == idx) return true;
  return false;
}
}  // namespace

void ROW_PIVOT(std::string_view ACA_METHOD, int64_t M, int64_t KMAX, int64_t& PIVOT,
               int64_t* ROW_LIST, int64_t k, const double* c) {
  if (ACA_METHOD == "UNI") {
    PIVOT = 1 + ((k - 1) * M) / KMAX;
    ROW_LIST[k - 1] = PIVOT;
    return;
  }
  if (ACA_METHOD == "MAX") {
    if (k == 1) {
      PIVOT = 1;
      ROW_LIST[0] = 1;
      return;
    }
    // Strict comparison: the lowest index wins a tie and a NaN never wins.
    double w = 0;
    int64_t cand = 0;
    for (int64_t i = 1; i <= M; ++i) {
      const double a = std::fabs(c[i - 1]);
      if (a > w && !listed(ROW_LIST, k - 1, i)) {
        cand = i;
        w = a;
      }
    }
    // A zero residual column says nothing about the rows not yet visited:
    // go on with the first of them rather than repeat a used row, or rows
    // that still carry the block would never be seen.
    if (cand == 0) {
      for (int64_t i = 1; i <= M; ++i) {
        if (!listed(ROW_LIST, k - 1, i)) {
          cand = i;
          break;
        }
      }
    }
    if (cand != 0) PIVOT = cand;
    ROW_LIST[k - 1] = PIVOT;
    return;
  }
}

void COL_PIVOT(std::string_view ACA_METHOD, int64_t N, int64_t& PIVOT, int64_t* COL_LIST,
               int64_t k, const double* r) {
  if (ACA_METHOD == "UNI" || ACA_METHOD == "MAX" || ACA_METHOD == "GRA") {
    double w = 0;
    int64_t cand = 1;
    for (int64_t j = 1; j <= N; ++j) {
      const double a = std::fabs(r[j - 1]);
      if (a > w && !listed(COL_LIST, k - 1, j)) {
        cand = j;
        w = a;
      }
    }
    PIVOT = cand;
    COL_LIST[k - 1] = cand;
  }
}

}  // namespace elastobem
