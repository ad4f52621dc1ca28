// Rotations of harmonic expansions into the frames of the six axis directions,
// so that the plane-wave conversions only ever work along +z.
//
// Direction codes: 1 +z, 2 -z, 3 +y, 4 -y, 5 +x, 6 -x. T_d carries direction d
// onto +z: 2 (x,-y,-z), 3 (x,-z,y), 4 (x,z,-y), 5 (-z,y,x), 6 (z,y,-x).
//
// ROTMAT: complex (-p:p, -p:p, 0:p, 6), first index fastest; block d holds the
// matrices D_d^n(m1, m2) of every order n = 0..p at (m1, m2, n). Entries with
// |m1| > n or |m2| > n are never written or read. The matrices belong to the
// unnormalised harmonics of the expansions and are not unitary:
//   sum_m' D(m', m, n) R_{n,m'}(v) = R_{n,m}(T_d v),
//   sum_m' D(m, m', n) conj S_{n,m'}(T_d v) = conj S_{n,m}(v).
#pragma once
#include <complex>
#include <cstdint>

namespace elastobem {

// Complex values of one ROTMAT block, (2p+1)^2 (p+1).
inline int64_t rotmat_block_size(int64_t p) { return (2 * p + 1) * (2 * p + 1) * (p + 1); }
// First element of block d (1..6) of ROTMAT.
inline std::complex<double>* rotmat_block(std::complex<double>* ROTMAT, int64_t p, int64_t d) {
  return ROTMAT + (d - 1) * rotmat_block_size(p);
}
inline const std::complex<double>* rotmat_block(const std::complex<double>* ROTMAT, int64_t p,
                                                int64_t d) {
  return ROTMAT + (d - 1) * rotmat_block_size(p);
}
// Entry (m1, m2, n) of one block.
inline int64_t rotmat_index(int64_t p, int64_t m1, int64_t m2, int64_t n) {
  const int64_t w = 2 * p + 1;
  return (m1 + p) + w * ((m2 + p) + w * n);
}

// Fills the six blocks of ROTMAT (6 * rotmat_block_size(p) values). The factorials
// reach (2p)!, so orders above 85 give non-finite matrices.
void ROTATE_SETUP(int64_t p, std::complex<double>* ROTMAT);

// One block for the rotation by theta about the integer axis (not normalised).
void ROTATE(const int64_t axis[3], double theta, int64_t p, std::complex<double>* D);

// F = the multipole expansion E (4 x nterm) in the frame of block D. F must not
// overlap E.
void ROTATE_MPOLE(const std::complex<double>* E, std::complex<double>* F, int64_t p,
                  const std::complex<double>* D);

// L += the local expansion G (4 x nterm, in the frame of block D) turned back
// into the global frame.
void UNROTATE_LOCAL(const std::complex<double>* G, std::complex<double>* L, int64_t p,
                    const std::complex<double>* D);

// F = the expansion E (4 x nterm, multipole or local) turned by half a turn about
// the x axis (axis 1: (x, -y, -z), F(n,m) = (-1)^(n+m) conj E(n,m)) or the y axis
// (axis 2: (-x, y, -z), F(n,m) = (-1)^n conj E(n,m)): exact, O(p^2). Directions 2,
// 4 and 6 are 1, 3 and 5 turned so, which spares their rotations. F may be E.
void HALF_TURN(const std::complex<double>* E, std::complex<double>* F, int64_t p, int axis);

// v = T_d v for d = 2..6; any other code leaves v unchanged. Exact.
void ROTATE_SHIFT(double v[3], int64_t d);

}  // namespace elastobem
