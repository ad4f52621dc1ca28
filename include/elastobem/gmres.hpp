// Restarted GMRES by reverse communication.
//
// The solver never sees the matrix or the preconditioner: every call returns a
// request in GMRES_REQUEST, the caller carries it out on vectors inside WORK
// and calls again, until the request kind is 0.
//
// The arrays are C++ arrays (0-based); below, "element k" is the documented
// 1-based element, stored at [k-1]. Positions in GMRES_REQUEST are 1-based word
// positions in WORK: use gmres_word() to turn them into pointers.
//
// GMRES_ICONTROL (8):
//   1 unit for error messages (negative: 6 = output.log; 0 = standard error)
//   2 unit for warnings (0: none, except the residual-strategy warning)
//   3 unit for the convergence history (0: no per-iteration lines; the header
//     is written to this unit in any case)
//   4 preconditioning: 0 none, 1 left, 2 right, 3 left and right (else error -5)
//   5 orthogonalisation: 0 MGS, 1 IMGS, 2 CGS, 3 ICGS (else corrected to 0)
//   6 initial guess: 0 zero, 1 the caller's x in WORK(1..NLOC) (else 0)
//   7 maximum number of iterations over all cycles (<= 0 becomes N)
//   8 residual at a restart: 1 recomputed by a product, 0 from the Arnoldi
//     relation (else 1)
// GMRES_RCONTROL (5):
//   1 tolerance on the backward error
//   2, 3 norms of A and b in the unpreconditioned backward error (both 0: ||b||)
//   4, 5 norms of the preconditioned A and b in the convergence test (both 0:
//     ||M_L^-1 b|| with left preconditioning, ||b|| otherwise)
// GMRES_INFO (3): set by the caller to zero before the first call.
//   1 status: 0 normal, -1 N < 1 or NLOC < 1, -2 M < 1 or M > NLOC when
//     NLOC != N, -3 not enough workspace, -5 undefined preconditioning,
//     GMRES_NOT_CONVERGED when the iteration limit ends the solve,
//     GMRES_NOT_FINITE when a residual norm is NaN or infinite
//   2 0 after a null right-hand side or a zero initial residual
//   3 workspace needed for the requested M (after M <= N), set on the first call
// GMRES_RINFO (2): backward errors at the returned x: 1 of the
//   (left-)preconditioned system, 2 of the unpreconditioned system.
// GMRES_REQUEST (5): 1 kind, 2..4 word positions R2, R3, R4, 5 count R5.
//   0 finished (or rejected): x is WORK(1..NLOC)
//   1 WORK(R4..) := A * WORK(R2..)
//   2 WORK(R4..) := M_L^-1 * WORK(R2..)
//   3 WORK(R4..) := M_R^-1 * WORK(R2..)
//   4 for i = 1..R5: WORK(R4+i-1) := column i of the NLOC x R5 block at R2
//     (leading dimension NLOC) dotted with WORK(R3..)
//   Targets never overlap operands; operands are left unchanged.
//
// WORK layout (n = NLOC, m = M after the first-call corrections), 1-based:
//   x 1..n, b n+1..2n (never changed), r0, w, V (n x m, or n x (m+1) when
//   element 8 is 0), H ((m+1) x (m+1)), y (m), xcur (n), s (m), c (m).
//   Words needed: m*(n+m+5) + 5n + 1, plus n when element 8 is not 1 as passed.
//
// Ends of a solve: convergence (status 0); the iteration limit (the last
// candidate, GMRES_NOT_CONVERGED); the first norm of b, of a residual or of
// its estimate that is NaN or infinite (GMRES_NOT_FINITE, with an error
// message and x the last iterate: iterating on could only carry the NaN along);
// b = 0 (x = 0) and a zero initial residual (x kept), both with status 0 and
// GMRES_INFO(2) = 0; a zero residual at a restart (x kept, status 0). An exact
// breakdown of the Arnoldi process ends its cycle and lets the true residual
// decide.
//
// One solve at a time in the process: the state lives in static storage.
#pragma once
#include <array>
#include <cstdint>

namespace elastobem {

inline constexpr int64_t GMRES_NOT_CONVERGED = -4;
inline constexpr int64_t GMRES_NOT_FINITE = -6;

// One step of the solve. M may be lowered on the first call (to N, or to what
// fits into LWORK); the caller's variable then holds the new value.
void GMRES_SOLVE(int64_t N, int64_t NLOC, int64_t& M, int64_t LWORK, double* WORK,
                 std::array<int64_t, 5>& GMRES_REQUEST, std::array<int64_t, 8>& GMRES_ICONTROL,
                 const std::array<double, 5>& GMRES_RCONTROL, std::array<int64_t, 3>& GMRES_INFO,
                 std::array<double, 2>& GMRES_RINFO);

// ICONTROL = (6, 6, 0, 4, 0, 0, -1, 1), RCONTROL = (1e-5, 0, 0, 0, 0). The
// preconditioning kind 4 is deliberately invalid: the caller must choose one.
void GMRES_SET_DEFAULTS(std::array<int64_t, 8>& GMRES_ICONTROL,
                        std::array<double, 5>& GMRES_RCONTROL);

// The word at 1-based position `pos` of WORK.
inline double* gmres_word(double* WORK, int64_t pos) { return WORK + (pos - 1); }

}  // namespace elastobem
