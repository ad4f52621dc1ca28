// The plane-wave far field of one level of the downward pass: every cell takes the
// waves of the cells of its own level in its six directional lists into its local
// expansion.
#pragma once
#include <complex>
#include <cstdint>
#include <vector>

#include "fmm/upward.hpp"
#include "fmm_kernels/octree.hpp"
#include "fmm_kernels/planewave.hpp"

namespace elastobem {

// What the far field keeps for a whole solve: the quadrature, and the shift factors
// of every offset a directional list can hold (in the frame of its direction the
// target lies 2 or 3 widths up and at most 3 widths aside), formed once.
struct FarFieldTables {
  PlaneWaveTables tables;
  int64_t samples = 0;         // samples of one wave, all nodes
  std::vector<std::complex<double>> shift;  // samples values per offset
  int64_t batch = 0;           // targets worked on together (bounds the work arrays)
  std::vector<std::complex<double>> OUT;  // the waves of a batch's sources
  // Below the finest plane waves the waves are kept in single precision (OUTF): their
  // rounding is far below what those waves resolve, and the shifts read half the bytes.
  bool single = false;
  std::vector<std::complex<float>> OUTF;
  // Consecutive nodes k0..k1 shifted together; their factors start at factor_start.
  struct NodeGroup {
    int64_t k0, k1, factor_start;
  };
  std::vector<NodeGroup> groups;

  // Index of the offset w (widths, rotated frame) in `shift`, or -1.
  static int64_t offset_index(const int64_t w[3]) {
    if (w[2] < 2 || w[2] > 3 || w[0] < -3 || w[0] > 3 || w[1] < -3 || w[1] > 3) return -1;
    return ((w[2] - 2) * 7 + (w[1] + 3)) * 7 + (w[0] + 3);
  }
  // Factors of the offsets between a cell and its parent's centre, and between that
  // centre and the cells of the parent's neighbours that a child's lists hold:
  // odd numbers u of half widths, |u_x|, |u_y| <= 7, -1 <= u_z <= 7.
  std::vector<std::complex<double>> half_shift;
  static int64_t half_index(const int64_t u[3]) {
    for (int c = 0; c < 3; ++c)
      if ((u[c] & 1) == 0) return -1;
    if (u[2] < -1 || u[2] > 7 || u[0] < -7 || u[0] > 7 || u[1] < -7 || u[1] > 7) return -1;
    return (((u[2] + 1) / 2) * 8 + (u[1] + 7) / 2) * 8 + (u[0] + 7) / 2;
  }
};

// Below the finest plane waves the expansions are coarser than single precision:
// the near-field store and the far field's waves keep their values in it.
inline bool single_precision(int64_t nout) { return nout < PW_MAX_NOUT; }
// The waves, except with the traction equation (BETA not 0): its hypersingular far
// field is a sum of large terms that cancel, and their rounding to single precision
// leaves the product a noise of some 1e-8 of its size, on which GMRES stalls at the
// tolerances cracks are solved to. A NaN BETA counts as non-zero.
inline bool single_precision_waves(int64_t nout, double BETA) { return single_precision(nout) && BETA == 0.0; }

// Tables for nout, the waves in single precision where `single`; `batch` targets are
// worked on at once.
FarFieldTables far_field_tables(int64_t nout, int64_t batch, bool single);
// Targets per batch for nout: the sources' waves of a batch take some 512 MB.
int64_t far_field_batch(int64_t nout);
// The most the waves of a batch take, in bytes, on a tree whose most populous level
// has `widest` cells.
int64_t far_field_wave_bytes(int64_t nout, int64_t widest, bool single);

// LOCALEXP of every cell of level L += the plane-wave far field of its directional
// lists, from MPOLE of the cells of level L. ROTMAT holds the six rotation blocks.
// Each target's sum is formed in its own list order, so the result does not depend
// on the thread count.
void PLANE_WAVE_LEVEL(int64_t L, const Octree& tree, Expansions& ex, const std::complex<double>* ROTMAT,
                      FarFieldTables& ft);

}  // namespace elastobem
