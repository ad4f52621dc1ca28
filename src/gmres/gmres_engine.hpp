// The GMRES iteration engine and the state it keeps between calls.
#pragma once
#include <array>
#include <cstdint>

namespace elastobem {

// 1-based word positions of the blocks of WORK.
struct GmresBlocks {
  int64_t x, b, r0, w, V, H, y, xcur, s, c;
  int64_t end;  // one past the last word used
};
// The layout for vector length n, restart length m and a basis of vcols columns.
GmresBlocks gmres_blocks(int64_t n, int64_t m, int64_t vcols);

// Where the engine resumes on its next call.
enum class GmresPoint : int {
  START = 0,
  AFTER_BB,
  AFTER_LEFT_B,
  AFTER_LEFT_B_NORM,
  AFTER_X0_PRODUCT,
  AFTER_LEFT_R0,
  AFTER_BETA,
  AFTER_RIGHT_VJ,
  AFTER_PRODUCT,
  AFTER_LEFT_PRODUCT,
  AFTER_MGS_DOT,
  AFTER_CGS_DOTS,
  AFTER_NU,
  AFTER_CAND_RIGHT,      // candidate of an Arnoldi step, sPA != 0
  AFTER_CAND_NORM,
  AFTER_TEST_RIGHT,      // candidate of the true-residual test, sPA = 0
  AFTER_TRUE_PRODUCT,
  AFTER_TRUE_NORM,
  AFTER_TRUE_LEFT,
  AFTER_ETA_T,
  AFTER_FINAL_XNORM,
  AFTER_UPDATE_RIGHT,    // update at a restart
  AFTER_RESTART_PRODUCT,
  AFTER_RESTART_LEFT,
  AFTER_RESTART_BETA,
};

// Everything GMRES keeps between the calls of one solve.
struct GmresState {
  bool in_progress = false;  // GMRES_SOLVE: a solve is under way
  GmresPoint point = GmresPoint::START;
  int64_t strategy = 1;  // residual at a restart: 1 product, 0 Arnoldi relation
  double bn = 0, sA = 0, sb = 0, sPA = 0, sPb = 0;
  int64_t j = 0, cycles = 0, i = 0;
  int64_t done = 0;  // iterations of the completed cycles
  double beta = 0, rho = 0, xnorm = 0, eta = 0, rnorm = 0, eta_t = 0, p = 0;
  int64_t sweeps = 0;
  bool cand_ready = false;  // xcur holds the candidate of the current step
  bool breakdown = false;   // the current step ended with a zero new basis vector
};

// The one state of the process; tests reset it between cases.
GmresState& gmres_state();
void gmres_reset_state();

// Advances the solve until it needs the caller; fills GMRES_REQUEST.
void GMRES_STEP(int64_t NLOC, int64_t M, const GmresBlocks& blk, double* WORK,
                std::array<int64_t, 5>& GMRES_REQUEST, std::array<int64_t, 8>& GMRES_ICONTROL,
                const std::array<double, 5>& GMRES_RCONTROL, std::array<int64_t, 3>& GMRES_INFO,
                std::array<double, 2>& GMRES_RINFO);

// The restart length that the quadratic rule allows in LWORK words for order N
// (at most M), or 0 when none fits. `passed` is element 8 of GMRES_ICONTROL as
// the caller passed it, `strategy` the corrected one that sets the layout.
int64_t gmres_lowered_m(int64_t N, int64_t M, int64_t LWORK, int64_t passed, int64_t strategy);

// Output unit of a unit number in GMRES_ICONTROL.
int gmres_unit(int64_t u);

}  // namespace elastobem
