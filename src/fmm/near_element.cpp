#include "fmm/near_element.hpp"

#include "core/element_integration.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {

void NEAR_ELEMENT_BLOCKS(const Model& model, double* UNKNOWN_BLOCK, double* KNOWN_BLOCK, int64_t I,
                         int64_t J, double ALPHA, double BETA) {
  for (int k = 0; k < 9; ++k) {
    UNKNOWN_BLOCK[k] = 0.0;
    KNOWN_BLOCK[k] = 0.0;
  }
  // A NaN coupling constant counts as non-zero.
  const IntegralParts parts{ALPHA != 0.0, BETA != 0.0};
  if (!parts.ut && !parts.kh) return;
  KernelIntegrals A;
  const PairKind kind = pair_integrals(I, J, model, parts, A);

  if (parts.ut) {
    // Self and coincident pairs: the free term is added to the in-plane principal
    // value of T. That value is not zero on a triangle that is not symmetric about
    // its centroid; dropping it leaves an error that refinement does not reduce.
    if (kind != PairKind::regular)
      for (int k = 0; k < 9; k += 4) A.T[k] += 0.5;
    for (int k = 0; k < 3; ++k) {
      const int64_t type = model.bc_type(J, k);
      if (type == 1) {
        for (int i = 0; i < 3; ++i) {
          UNKNOWN_BLOCK[i + 3 * k] = -ALPHA * A.U[i + 3 * k];
          KNOWN_BLOCK[i + 3 * k] = ALPHA * A.T[i + 3 * k];
        }
      } else if (type == 2) {
        for (int i = 0; i < 3; ++i) {
          UNKNOWN_BLOCK[i + 3 * k] = ALPHA * A.T[i + 3 * k];
          KNOWN_BLOCK[i + 3 * k] = -ALPHA * A.U[i + 3 * k];
        }
      } else {
        fatal_stop(NEAR_WRONG_BC_TEXT);
      }
    }
  }

  if (parts.kh) {
    // Q = I_K - c_t with c_t = +1/2 for the self pair and -1/2 for a coincident one.
    if (kind != PairKind::regular) {
      const double ct = kind == PairKind::self ? 0.5 : -0.5;
      for (int k = 0; k < 9; k += 4) A.K[k] -= ct;
    }
    // The traction equation enters with the opposite sign of the conventional method.
    for (int k = 0; k < 3; ++k) {
      const int64_t type = model.bc_type(J, k);
      if (type == 1) {
        for (int i = 0; i < 3; ++i) {
          UNKNOWN_BLOCK[i + 3 * k] += BETA * A.K[i + 3 * k];
          KNOWN_BLOCK[i + 3 * k] -= BETA * A.H[i + 3 * k];
        }
      } else if (type == 2) {
        for (int i = 0; i < 3; ++i) {
          UNKNOWN_BLOCK[i + 3 * k] -= BETA * A.H[i + 3 * k];
          KNOWN_BLOCK[i + 3 * k] += BETA * A.K[i + 3 * k];
        }
      } else {
        fatal_stop(NEAR_WRONG_BC_TEXT);
      }
    }
  }
}

void NEAR_ELEMENT_COEF(const Model& model, const double* DENSITY, double* NEAR_PRODUCT,
                       double* KNOWN_BLOCK, int64_t I, int64_t J, double ALPHA, double BETA) {
  double unknown[9];
  NEAR_ELEMENT_BLOCKS(model, unknown, KNOWN_BLOCK, I, J, ALPHA, BETA);
  for (int i = 0; i < 3; ++i)
    NEAR_PRODUCT[i] += unknown[i] * DENSITY[0] + unknown[i + 3] * DENSITY[1] + unknown[i + 6] * DENSITY[2];
}

}  // namespace elastobem
