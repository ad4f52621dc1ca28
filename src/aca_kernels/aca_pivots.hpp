// Pivot lists chosen in advance from the geometry of the two cells of a block,
// the single-strategy pivot routines, and the small geometric helpers they use.
//
// A pivot list holds KMAX positions 1..n within the cell's element list (not
// element numbers); an entry 0 means the list has no further pivot.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "elastobem/model.hpp"

namespace elastobem {

// What the geometric strategies read besides the residuals: the model, the
// block's component pair and mode, its element lists and the two cell centres.
struct PivotGeometry {
  const Model& model;
  int64_t ROW_COMP, COL_COMP;
  std::string_view MODE;
  const int64_t* ROWS;
  int64_t M;
  const int64_t* COLS;
  int64_t N;
  const double* ROW_CENTRE;
  const double* COL_CENTRE;
};

// Visiting orders of the 4 x 4 x 4 grid (ix, iy, iz) and of the 8 x 8 plane
// grid (S, U), corners first.
void GRID_ORDER_INIT(std::array<std::array<int64_t, 3>, 64>& GRID_ORDER);
void PLANE_ORDER_INIT(std::array<std::array<int64_t, 2>, 64>& PLANE_ORDER);

// sqrt of the sum of squares of an m x n array (0 when m or n < 1).
double FROBENIUS_NORM(const double* A, int64_t m, int64_t n);

// One element per non-empty cell of a 4 x 4 x 4 grid over the bounding box of
// the centroids of LIST (n element numbers), nearest to the cell's centre,
// cells in GRID_ORDER; at most KMAX positions into `pivots`.
void GRID_PIVOTS(const double* ELEM_CENTROID, int64_t n, const int64_t* LIST, int64_t* pivots,
                 int64_t KMAX);

// The centroids projected centrally from P_eye onto the plane through P_plane
// normal to P_eye - P_plane; one element per non-empty cell of an 8 x 8 grid
// on that plane, cells in PLANE_ORDER.
void PLANE_GRID_PIVOTS(const double* P_eye, const double* P_plane, const double* ELEM_CENTROID,
                       int64_t n, const int64_t* LIST, int64_t* pivots, int64_t KMAX);

// The point where the line from X towards Q meets the plane through P0 with
// unit normal d (X itself when the line runs along the plane).
void LINE_PLANE_CROSS(const double* d, const double* Q, const double* P0, const double* X,
                      double* OUT);

// Frame of a triangle: rows e1 = (P2 - P1)/|P2 - P1|, e2 = n x e1, e3 = n.
// F is 3 x 3 column-major, F[r + 3c] = component c of e_(r+1).
void LOCAL_FRAME(const double* P1, const double* P2, const double* n, double* F);
// OUT = F (P - O).
void TO_LOCAL(const double* F, const double* O, const double* P, double* OUT);

// For p = (x, y, h) and a triangle V (three local vertices, x and y used), in
// the triangle's frame: the gradient with respect to p of the potential
// (1/4pi) * integral of h/R^3 (TERMS) and of (1/4pi) * integral of 1/R (COEF).
void LAPLACE_TRI_TERMS(const double* p, const double V[3][3], double& G1, double& G2,
                       double& G3);
void LAPLACE_TRI_COEF(const double* p, const double V[3][3], double& G1, double& G2,
                      double& G3);

// G (3, global components) = sum over positions q of W(q) times the field
// vector of the Laplace layer of element LIST(q) at X: the single layer where
// the element's component `comp` (1..3) carries the displacement kernel in
// this MODE, the double layer where it carries the traction kernel.
void GRADIENT_DIRECTION(std::string_view MODE, const double* X, const Model& model,
                        const double* W, int64_t n, int64_t comp, double* G,
                        const int64_t* LIST);

// The min(n, KMAX) positions of LIST with the smallest keys |c - (x_i - S).G|,
// in ascending order of key.
void PLANE_NEAREST_PIVOTS(int64_t n, int64_t* pivots, int64_t KMAX,
                          const double* ELEM_CENTROID, const int64_t* LIST, const double* S,
                          const double* G, double c);

// Orders (position, key) pairs by ascending |key|; equal keys keep their order.
struct PosKey {
  int64_t position;
  double key;
};
void SORT_BY_ABS(PosKey* pairs, int64_t n);

// When LIST(IDX) = -1, moves IDX cyclically to the next entry that is not -1
// (IDX unchanged when there is none).
void NEXT_FREE_INDEX(int64_t n, const int64_t* LIST, int64_t& IDX);

// Single-strategy pivot routines of step k (1-based). Each returns the pivot in
// PIVOT and records it in list(k); the list-based ones fill the whole list at
// k = 1 and return list(k), 0 when the list has no further pivot.
void ROW_PIVOT_UNI(int64_t KMAX, int64_t M, int64_t& PIVOT, int64_t* list, int64_t k);
void ROW_PIVOT_MAX(const double* c, int64_t M, int64_t& PIVOT, int64_t* list, int64_t k);
void ROW_PIVOT_GCA(const double* ELEM_CENTROID, int64_t M, const int64_t* ROWS, int64_t* list,
                   int64_t k, int64_t& PIVOT, int64_t KMAX);
void ROW_PIVOT_GMA(const double* P_eye, const double* P_plane, const double* ELEM_CENTROID,
                   int64_t M, const int64_t* ROWS, int64_t* list, int64_t k, int64_t& PIVOT,
                   int64_t KMAX);
void ROW_PIVOT_GRA(const PivotGeometry& geo, int64_t& PIVOT, int64_t* list, int64_t k,
                   int64_t KMAX);
void COL_PIVOT_MAX(const double* r, int64_t N, int64_t& PIVOT, int64_t* list, int64_t k);
void COL_PIVOT_GCA(const double* ELEM_CENTROID, int64_t N, const int64_t* COLS, int64_t* list,
                   int64_t k, int64_t& PIVOT, int64_t KMAX);
void COL_PIVOT_GMA(const double* P_eye, const double* P_plane, const double* ELEM_CENTROID,
                   int64_t N, const int64_t* COLS, int64_t* list, int64_t k, int64_t& PIVOT,
                   int64_t KMAX);
// The gradient strategy with rows and columns exchanged; writes the whole list
// to the console on every call.
void COL_PIVOT_GRA(const PivotGeometry& geo, int64_t& PIVOT, int64_t* list, int64_t k,
                   int64_t KMAX);

}  // namespace elastobem
