#include "aca_kernels/aca_partial.hpp"

namespace elastobem {

void ROW_PIVOT(std::string_view ACA_METHOD, int64_t M, int64_t KMAX, int64_t& PIVOT,
               int64_t* ROW_LIST, int64_t k, const double* c, const PivotGeometry* geo) {
  if (ACA_METHOD == "UNI") {
    ROW_PIVOT_UNI(KMAX, M, PIVOT, ROW_LIST, k);
  } else if (ACA_METHOD == "MAX") {
    ROW_PIVOT_MAX(c, M, PIVOT, ROW_LIST, k);
  } else if (ACA_METHOD == "GRA" || ACA_METHOD == "GMA" || ACA_METHOD == "GCA") {
    // The lists need the geometry and room for entry k.
    if (!geo || k < 1 || k > KMAX) {
      PIVOT = 0;
      return;
    }
    const double* centroids = geo->model.ELEM_CENTROID.data();
    if (ACA_METHOD == "GRA")
      ROW_PIVOT_GRA(*geo, PIVOT, ROW_LIST, k, KMAX);
    else if (ACA_METHOD == "GMA")
      ROW_PIVOT_GMA(geo->COL_CENTRE, geo->ROW_CENTRE, centroids, M, geo->ROWS, ROW_LIST, k,
                    PIVOT, KMAX);
    else
      ROW_PIVOT_GCA(centroids, M, geo->ROWS, ROW_LIST, k, PIVOT, KMAX);
  }
}

void COL_PIVOT(std::string_view ACA_METHOD, int64_t N, int64_t& PIVOT, int64_t* COL_LIST,
               int64_t k, const double* r, const PivotGeometry* geo, int64_t KMAX) {
  if (ACA_METHOD == "UNI" || ACA_METHOD == "MAX" || ACA_METHOD == "GRA") {
    COL_PIVOT_MAX(r, N, PIVOT, COL_LIST, k);
  } else if (ACA_METHOD == "GMA" || ACA_METHOD == "GCA") {
    if (!geo || k < 1 || k > KMAX) {
      PIVOT = 0;
      return;
    }
    const double* centroids = geo->model.ELEM_CENTROID.data();
    if (ACA_METHOD == "GMA")
      COL_PIVOT_GMA(geo->ROW_CENTRE, geo->COL_CENTRE, centroids, N, geo->COLS, COL_LIST, k,
                    PIVOT, KMAX);
    else
      COL_PIVOT_GCA(centroids, N, geo->COLS, COL_LIST, k, PIVOT, KMAX);
  }
}

}  // namespace elastobem
