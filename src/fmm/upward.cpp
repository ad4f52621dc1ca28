#include "fmm/upward.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "elastobem/records.hpp"
#include "fmm/cell_loop.hpp"
#include "fmm/quadrature.hpp"
#include "fmm_kernels/translations.hpp"

namespace elastobem {

std::array<double, 3> parent_centre(const Octree& tree, int64_t c, int64_t L) {
  const double h = tree.ROOT_SIZE / static_cast<double>(int64_t{1} << L);
  const auto i = cell_coords(tree.id(c), L);
  std::array<double, 3> cp;
  for (int a = 0; a < 3; ++a) cp[a] = tree.ROOT_CORNER[a] + static_cast<double>(2 * (i[a] / 2) + 1) * h;
  return cp;
}

void P2M(cplx* M, const Model& model, const int64_t* list, int64_t n, int64_t p, const double c[3],
         const double* xs, int64_t& nq) {
  std::array<double, GAUSS_TRGL_MAXPTS> XI{}, ETA{}, WEIGHT{};
  GAUSS_TRGL(nq, XI, ETA, WEIGHT);

  const double lambda = MATERIAL_CONSTANTS.LAME_LAMBDA;
  const double mu = MATERIAL_CONSTANTS.SHEAR_MODULUS;
  // The double layer's lambda part is lambda (n.u) div_y U, and the Kelvin field's
  // divergence is a pure gradient, (a - b) grad(1/r): a scalar moment alone carries
  // it. Taken as moments of grad R through the Kelvin operator instead, it comes out
  // as lambda (a - b), a cancellation whose truncation error grows as 1/(1 - 2 nu).
  // With the 2 mu (n.u) of the same moment: 2 mu - 2 lambda mu / (lambda + mu).
  const double lam2 = 2.0 * mu * mu / (lambda + mu);
  const int64_t nt = nterms(p);
  // Leaves are formed side by side: one work set per thread, kept between calls.
  thread_local std::vector<cplx> buf;
  if (static_cast<int64_t>(buf.size()) < 8 * nt) buf.resize(static_cast<size_t>(8 * nt));
  cplx* R = buf.data();
  cplx* Dn = R + nt;
  cplx* D[3] = {R + 2 * nt, R + 3 * nt, R + 4 * nt};
  cplx* XD = R + 5 * nt;
  cplx* RS = R + 6 * nt;  // the single layer's sums over the quadrature points
  cplx* RY = R + 7 * nt;
  static constexpr double unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  for (int64_t a = 0; a < n; ++a) {
    const int64_t e = list[a];
    const double* P1 = model.vertex(e, 0);
    const double* P2 = model.vertex(e, 1);
    const double* P3 = model.vertex(e, 2);
    const double u[3] = {P2[0] - P1[0], P2[1] - P1[1], P2[2] - P1[2]};
    const double v[3] = {P3[0] - P1[0], P3[1] - P1[1], P3[2] - P1[2]};
    const double cr[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double area = 0.5 * std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
    const double* nrm = model.normal(e);
    const double* xe = xs + 3 * a;

    // The densities by kind: x1 single layer (type 1), x2 double layer (type 2).
    double x1[3] = {}, x2[3] = {};
    bool wrong = false, layer2 = false;
    for (int j = 0; j < 3; ++j) {
      const int64_t type = model.bc_type(e, j);
      if (type == 1) {
        x1[j] = xe[j];
      } else if (type == 2) {
        x2[j] = xe[j];
        layer2 = true;
      } else {
        wrong = true;
      }
    }
    const double nx2 = nrm[0] * x2[0] + nrm[1] * x2[1] + nrm[2] * x2[2];
    if (!layer2) {
      std::fill(RS, RS + nt, cplx{});
      std::fill(RY, RY + nt, cplx{});
    }

    for (int64_t q = 0; q < nq; ++q) {
      const double xi = XI[q], eta = ETA[q], zeta = 1.0 - xi - eta;
      double y[3];
      for (int k = 0; k < 3; ++k) y[k] = xi * P1[k] + eta * P2[k] + zeta * P3[k];
      const double w = WEIGHT[q] * area;
      REG_HARMONICS(p, R, y, c, w);
      const double yc[3] = {y[0] - c[0], y[1] - c[1], y[2] - c[2]};
      const double x1yc = x1[0] * yc[0] + x1[1] * yc[1] + x1[2] * yc[2];

      if (!layer2) {
        // The density is the same at every point: its moments are those of the
        // harmonics' sums, taken into the leaf once per element.
        for (int64_t t = 0; t < nt; ++t) {
          RS[t] += R[t];
          RY[t] += x1yc * R[t];
        }
      } else {
        for (int k = 0; k < 3; ++k) DERIV_HARMONICS(D[k], R, p, unit[k]);
        // The derivative is linear in the direction: the double layer's sums over the
        // components close into a few terms per harmonic.
        for (int64_t t = 0; t < nt; ++t) {
          Dn[t] = nrm[0] * D[0][t] + nrm[1] * D[1][t] + nrm[2] * D[2][t];
          XD[t] = x2[0] * D[0][t] + x2[1] * D[1][t] + x2[2] * D[2][t];
        }
        const double c1 = mu * (yc[0] * nrm[0] + yc[1] * nrm[1] + yc[2] * nrm[2]);
        const double c2 = lam2 * nx2 - x1yc;
        const double c3 = mu * (yc[0] * x2[0] + yc[1] * x2[1] + yc[2] * x2[2]);
        for (int64_t t = 0; t < nt; ++t) {
          cplx* Mt = M + 4 * t;
          const cplx r = R[t], xd = XD[t], dn = Dn[t];
          for (int i = 0; i < 3; ++i) Mt[1 + i] += (mu * nrm[i]) * xd + (mu * x2[i]) * dn - x1[i] * r;
          Mt[0] += c2 * r + c1 * xd + c3 * dn;
        }
      }
      if (wrong) {
        for (int j = 0; j < 3; ++j) {
          const int64_t type = model.bc_type(e, j);
          if (type == 1 || type == 2) continue;
          // Leaves are integrated side by side: one record at a time.
#pragma omp critical(elastobem_console)
          fmt_write(CONSOLE, "(A8,I8,A43)", {" Element ", e, " has wrong boundary condition type!"});
        }
      }
    }
    if (!layer2) {
      for (int64_t t = 0; t < nt; ++t) {
        cplx* Mt = M + 4 * t;
        const cplx r = RS[t];
        for (int j = 0; j < 3; ++j) Mt[1 + j] -= x1[j] * r;
        Mt[0] -= RY[t];
      }
    }
  }
}

namespace {

// Points of the triangle rule of the moments. The moments integrate the harmonics,
// polynomials of degree up to p, over each element: the 7-point rule (degree 5) is
// exact up to degree 5, and beyond it its error stays below the expansions' own for
// elements that fit their cell. Measured, method 1 against method 3 on the graded
// cube of 3,450 elements at np 10 (15): 9.4e-5 (9.2e-6) with 7 points, 7.9e-5
// (6.7e-6) with the 13-point rule of degree 7, 4.2e-4 (2.0e-4) with 3 points; on
// a sphere of 5,120 elements 2.8e-5 with any of them.
constexpr int64_t MOMENT_POINTS = 7;

}  // namespace

void UPWARD(const double* x, const Model& model, const Octree& tree, Expansions& ex) {
  const WideElements& wide = ex.wide(tree);
  const int64_t p = ex.p;
  const int64_t span = 4 * ex.nterm;
  const int64_t ncell = tree.level_end(tree.nlev) - 1;
  cplx* MP = ex.MPOLE.data();
  cplx* LO = ex.LOCALEXP.data();
#pragma omp parallel for schedule(static)
  for (int64_t c = 0; c < ncell; ++c) {
    for (int64_t k = 0; k < span; ++k) {
      MP[span * c + k] = cplx{};
      LO[span * c + k] = cplx{};
    }
  }

  // The moments of the cells of a level are independent of each other, so they are
  // formed side by side; so are the parents, each taking its own children's moments
  // in cell order, which keeps the sums those of a cell-by-cell pass. A wide
  // element's moments are formed not in its leaf but in the ancestor it fits, after
  // that cell has taken its children's.
  auto moments = [&](int64_t c, int64_t pos, int64_t n, const std::array<double, 3>& cc) {
    int64_t nq = MOMENT_POINTS;
    P2M(ex.mpole(c), model, &tree.ELEM_ORDER[pos - 1], n, p, cc.data(), x + 3 * (pos - 1), nq);
  };
  std::vector<int64_t> cells, child_begin;
  for (int64_t L = tree.nlev; L >= 1; --L) {
    cells.clear();
    for (int64_t c = tree.level_start(L); c < tree.level_end(L); ++c)
      if (tree.is_leaf(c, L) || !wide.wide_moments(c).empty()) cells.push_back(c);
    cell_loop(static_cast<int64_t>(cells.size()), [&](int64_t i) {
      const int64_t c = cells[static_cast<size_t>(i)];
      const auto cc = tree.centre(c, L);
      if (tree.is_leaf(c, L)) {
        const int64_t f = tree.first(c), end = f + tree.count(c);
        // The runs of elements that are not wide, in order: the same sums as one call.
        for (int64_t a = f; a < end;) {
          if (wide.wide(a)) {
            ++a;
            continue;
          }
          int64_t b = a;
          while (b < end && !wide.wide(b)) ++b;
          moments(c, a, b - a, cc);
          a = b;
        }
      }
      for (const int64_t pos : wide.wide_moments(c)) moments(c, pos, 1, cc);
    });
    if (L == 1) continue;
    // Children are a contiguous run of the level, in the order of their parents.
    const int64_t pfirst = tree.level_start(L - 1), plast = tree.level_end(L - 1);
    child_begin.assign(static_cast<size_t>(plast - pfirst + 1), 0);
    for (int64_t c = tree.level_start(L); c < tree.level_end(L); ++c) ++child_begin[tree.parent(c) - pfirst + 1];
    for (int64_t i = 0; i < plast - pfirst; ++i) child_begin[i + 1] += child_begin[i];
    cell_loop(plast - pfirst, [&](int64_t i) {
      const int64_t par = pfirst + i;
      const int64_t c0 = tree.level_start(L) + child_begin[i], c1 = tree.level_start(L) + child_begin[i + 1];
      if (c0 == c1) return;
      const auto cp = parent_centre(tree, c0, L);
      for (int64_t c = c0; c < c1; ++c) {
        const auto cc = tree.centre(c, L);
        M2M(p, ex.mpole(par), cp.data(), ex.mpole(c), cc.data());
      }
    });
  }
}

}  // namespace elastobem
