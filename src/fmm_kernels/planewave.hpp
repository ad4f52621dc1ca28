// Plane-wave (exponential) expansions along +z: the quadrature tables, the
// conversion of a multipole expansion into outgoing plane waves (M2X), their
// diagonal translation (X2X) and the conversion of incoming plane waves into a
// local expansion (X2L, X2LZ). Other directions are reached by rotation.
//
// PW_EXP: complex (4, nexpmax, nout), the four components of one sample
// adjacent, then the nexpmax slots of one node, then the next node. Sample
// j = 1..M_k of node k (angle 2 pi j / M_k) lives in slot (j, k). The waves are
// those of real sources: the sample half a turn on (j + M_k/2) is the conjugate
// of sample j, so only samples 1..M_k/2 of a node with an even count are kept
// (pw_kept); the other slots are never written or read here.
#pragma once
#include <complex>
#include <cstdint>

namespace elastobem {

inline constexpr int64_t PW_MAX_NOUT = 26;

// Fills the first nout entries of the three tables for nout = 8, 17 or 26
// (nodes for a cell of edge 1, weights, sample counts); any other size stops
// the run with "n out of bounds in vwts()" and leaves the arrays unchanged.
void vwts(double* PW_NODES, double* PW_WEIGHTS, int64_t* PW_NSAMPLES, int64_t nout);

// The quadrature of one run, kept together so that sizes and tables cannot be
// passed apart or swapped.
struct PlaneWaveTables {
  int64_t nout = 0;
  int64_t nexpmax = 0;  // largest sample count: slots reserved per node
  double PW_NODES[PW_MAX_NOUT] = {};
  double PW_WEIGHTS[PW_MAX_NOUT] = {};
  int64_t PW_NSAMPLES[PW_MAX_NOUT] = {};
};

// vwts for nout, with nexpmax.
PlaneWaveTables plane_wave_tables(int64_t nout);

// Samples kept of a node of M samples: half of an even count, else all.
inline int64_t pw_kept(int64_t M) { return M % 2 == 0 ? M / 2 : M; }

// Complex values of one PW_EXP.
inline int64_t pw_exp_size(const PlaneWaveTables& t) { return 4 * t.nexpmax * t.nout; }
// Offset of component q (0..3) of sample j (1-based) of node k (1-based).
inline int64_t pw_exp_index(const PlaneWaveTables& t, int64_t q, int64_t j, int64_t k) {
  return q + 4 * ((j - 1) + t.nexpmax * (k - 1));
}

// PW = the outgoing plane waves of the expansion E (4 x nterm, order p) of a cell
// scaled to edge h. Only the slots j <= M_k are written. PW must not overlap E.
void M2X(double h, const PlaneWaveTables& tables, const std::complex<double>* E,
         std::complex<double>* PW, int64_t p);
// PW = M2X of E and PW2 = M2X of E turned half a turn about axis 1 (x) or 2 (y),
// from one pass over E.
void M2X_PAIR(double h, const PlaneWaveTables& tables, const std::complex<double>* E, std::complex<double>* PW,
              std::complex<double>* PW2, int64_t p, int axis);

// D += S shifted by the translation vector (target centre minus source centre):
// vrot in the frame of the direction, v the same vector in the global frame,
// which moves the scalar component to the target centre. h is the edge S was
// made for. D must not overlap S.
void X2X(const std::complex<double>* S, std::complex<double>* D, const PlaneWaveTables& tables,
         const double vrot[3], const double v[3], double h);

// The same shift in two steps, for shifts that recur: F (one value per kept
// sample, node by node, pw_kept_samples in all) for the shift w = vrot / h in
// cell widths, then D += S shifted by F. X2X is the two together.
int64_t pw_kept_samples(const PlaneWaveTables& t);
void X2X_FACTORS(const PlaneWaveTables& tables, const double w[3], std::complex<double>* F);
// Nodes k0..k1 only (k1 < 0: to the last), F then starting at node k0's factors.
void X2X_APPLY(const std::complex<double>* S, std::complex<double>* D, const PlaneWaveTables& tables,
               const std::complex<double>* F, const double v[3], int64_t k0 = 1, int64_t k1 = -1);
// The same from a wave kept in single precision (each value widened exactly).
void X2X_APPLY(const std::complex<float>* S, std::complex<double>* D, const PlaneWaveTables& tables,
               const std::complex<double>* F, const double v[3], int64_t k0 = 1, int64_t k1 = -1);
// X2X_APPLY without the processor's vector instructions; X2X_APPLY gives the same bits.
void X2X_APPLY_PLAIN(const std::complex<double>* S, std::complex<double>* D, const PlaneWaveTables& tables,
                     const std::complex<double>* F, const double v[3], int64_t k0, int64_t k1);
void X2X_APPLY_PLAIN(const std::complex<float>* S, std::complex<double>* D, const PlaneWaveTables& tables,
                     const std::complex<double>* F, const double v[3], int64_t k0, int64_t k1);

// G = the local expansion (order p) of the incoming plane waves PW of a cell of
// edge h; every term of G is overwritten.
void X2L(double h, const PlaneWaveTables& tables, std::complex<double>* G,
         const std::complex<double>* PW, int64_t p);

// L += the same local expansion (direction +z needs no rotation back).
void X2LZ(double h, const PlaneWaveTables& tables, std::complex<double>* L,
          const std::complex<double>* PW, int64_t p);

}  // namespace elastobem
