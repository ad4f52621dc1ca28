// First half of every application of the fast multipole operator: the multipole
// moments of the leaves from their elements, carried up the tree.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "elastobem/model.hpp"
#include "fmm_kernels/harmonics.hpp"
#include "fmm_kernels/octree.hpp"

namespace elastobem {

// MPOLE and LOCALEXP of every cell: 4 x nterm complex values per cell, cells
// consecutive in cell order (component 0 scalar, 1..3 the x, y, z components).
struct Expansions {
  int64_t p = 0;
  int64_t nterm = 0;
  int64_t ncell = 0;
  std::vector<cplx> MPOLE, LOCALEXP;
  // A set of wide elements at a tighter limit than the tree's own
  // (MARK_WIDE_ELEMENTS with looser = the tree's): the right-hand side's pass. UPWARD
  // forms the moments with it and DOWNWARD takes its direct sources besides the
  // tree's own, both from here, so the two halves of a pass cannot disagree. Empty
  // for the products, which use the tree's own set alone.
  std::optional<WideElements> tighter;
  const WideElements& wide(const Octree& tree) const { return tighter ? *tighter : tree.WIDE_ELEMENTS; }

  void allocate(int64_t order, int64_t cells) {
    p = order;
    nterm = nterms(order);
    ncell = cells;
    MPOLE.assign(static_cast<size_t>(4 * nterm * cells), cplx{});
    LOCALEXP.assign(static_cast<size_t>(4 * nterm * cells), cplx{});
    tighter.reset();
  }
  cplx* mpole(int64_t c) { return &MPOLE[static_cast<size_t>(4 * nterm * (c - 1))]; }
  const cplx* mpole(int64_t c) const { return &MPOLE[static_cast<size_t>(4 * nterm * (c - 1))]; }
  cplx* local(int64_t c) { return &LOCALEXP[static_cast<size_t>(4 * nterm * (c - 1))]; }
  const cplx* local(int64_t c) const { return &LOCALEXP[static_cast<size_t>(4 * nterm * (c - 1))]; }
};

// M += the moments of the n elements list[0..n) (element numbers) about the centre
// c, their densities xs (3n values, tree order) weighted by the kernels that
// BC_TYPE selects: type 1 a single layer (traction), type 2 a double layer
// (displacement). nq quadrature points per element (GAUSS_TRGL may change it).
// A component of another type writes a console record per quadrature point and
// adds nothing.
void P2M(cplx* M, const Model& model, const int64_t* list, int64_t n, int64_t p, const double c[3],
         const double* xs, int64_t& nq);

// Clears every MPOLE and LOCALEXP, forms the leaves' moments of x (3*NELEM values,
// tree order) and translates them level by level up to level 1. A wide element's
// moments are formed in the ancestor of its leaf that it fits, or nowhere (see
// WideElements): those of ex.wide(tree).
void UPWARD(const double* x, const Model& model, const Octree& tree, Expansions& ex);

// Centre of the parent of a cell of level L, from the cell's own indices.
std::array<double, 3> parent_centre(const Octree& tree, int64_t c, int64_t L);

}  // namespace elastobem
