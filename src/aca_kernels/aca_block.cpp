#include "aca_kernels/aca_block.hpp"

#include <algorithm>

#include "aca_kernels/aca_entries.hpp"
#include "aca_kernels/aca_cross_svd.hpp"
#include "aca_kernels/aca_heuristic.hpp"
#include "aca_kernels/aca_partial.hpp"

namespace elastobem {

void ACA_BLOCK(int64_t ROW_COMP, int64_t COL_COMP, std::string_view MODE, int64_t KMAX,
               const int64_t* ROWS, int64_t M, const int64_t* COLS, int64_t N,
               const Model& model, double* ACA_U, double* ACA_V, int64_t& RANK,
               const double* ROW_CENTRE, const double* COL_CENTRE, PairEntryCache* cache) {
  constexpr std::string_view ACA_METHOD = "MAX";
  ACA_BLOCK_METHOD(ACA_METHOD, ROW_COMP, COL_COMP, MODE, KMAX, ROWS, M, COLS, N, model, ACA_U,
                   ACA_V, RANK, ROW_CENTRE, COL_CENTRE, cache);
}

void ACA_BLOCK_METHOD(std::string_view ACA_METHOD, int64_t ROW_COMP, int64_t COL_COMP,
                      std::string_view MODE, int64_t KMAX, const int64_t* ROWS, int64_t M,
                      const int64_t* COLS, int64_t N, const Model& model, double* ACA_U,
                      double* ACA_V, int64_t& RANK, const double* ROW_CENTRE,
                      const double* COL_CENTRE, PairEntryCache* cache) {
  if (KMAX > 0) {
    std::fill_n(ACA_U, std::max<int64_t>(M, 0) * KMAX, 0.0);
    std::fill_n(ACA_V, KMAX * std::max<int64_t>(N, 0), 0.0);
  }
  RANK = 0;
  ElementEntrySource source{ROW_COMP, COL_COMP, MODE, ROWS, M, COLS, N, model, cache};
  const PivotGeometry geo{model, ROW_COMP, COL_COMP, MODE,       ROWS,
                          M,     COLS,     N,        ROW_CENTRE, COL_CENTRE};
  double REL_CHANGE = 0, NORM2_EST = 0;
  if (ACA_METHOD == "GCA" || ACA_METHOD == "GMA")
    ACA_CROSS_SVD(ACA_METHOD, source, M, N, KMAX, ACA_U, ACA_V, RANK, REL_CHANGE, NORM2_EST,
                  &geo);
  if (ACA_METHOD == "UNI" || ACA_METHOD == "MAX")
    ACA_PARTIAL(ACA_METHOD, source, M, N, KMAX, ACA_U, ACA_V, RANK, REL_CHANGE, NORM2_EST, &geo);
  if (ACA_METHOD == "HEU")
    ACA_HEURISTIC(source, M, N, KMAX, ACA_U, ACA_V, RANK, REL_CHANGE, NORM2_EST);
}

}  // namespace elastobem
