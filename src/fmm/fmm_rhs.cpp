#include "fmm/fmm_rhs.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/free_field.hpp"
#include "fmm/fmm_driver.hpp"
#include "fmm_kernels/planewave.hpp"
#include "fmm_kernels/rotations.hpp"

namespace elastobem {
namespace {

// Only 1 and 2 trade places: any other value stays as it is, so the element
// routines still meet it and stop, and the run never goes on with a type that
// was turned into a valid one.
int64_t exchanged(int64_t t) { return t == 1 ? 2 : t == 2 ? 1 : t; }

}  // namespace

int64_t rhs_order(int64_t p) { return std::min(p + RHS_EXTRA_ORDER, FMM_MAX_ORDER); }

void FMM_RHS(Model& model, FmmState& st, double* WORK) {
  const Octree& tree = st.tree;
  const int64_t nelem = model.NELEM;
  double* b = model.SOLUTION.data();
  for (int64_t k = 1; k <= nelem; ++k) {
    const int64_t e = tree.elem_at(k);
    for (int i = 0; i < 3; ++i) {
      b[3 * (k - 1) + i] = model.BC_VALUE[3 * (e - 1) + i];
      WORK[3 * (e - 1) + i] = 0.0;
      model.BC_TYPE[3 * (k - 1) + i] = exchanged(model.BC_TYPE[3 * (k - 1) + i]);
    }
  }
  {
    // The far field of this one pass is formed at a higher order, with the finest
    // plane waves and with elements reaching out of their cells by at most
    // RHS_REACH_LIMIT. Its kernels are those of the prescribed values (with the
    // displacement prescribed, the double layer or, with BETA, the hypersingular
    // kernel), which lose one to two digits against the products' at the same
    // order, and with the displacement prescribed the equation magnifies the error
    // of b into the solution by a factor that grows with the model (about 20 at
    // 5,120 elements): b must carry the digits the solution is to have.
    const int64_t p = st.ex.p, nout = st.nout, pr = rhs_order(p);
    st.ex = Expansions{};
    st.ex.allocate(pr, tree.ncell);
    std::vector<cplx> rot(static_cast<size_t>(6 * rotmat_block_size(pr)));
    ROTATE_SETUP(pr, rot.data());
    std::swap(st.ROTMAT, rot);
    st.nout = PW_MAX_NOUT;
    st.ex.tighter = MARK_WIDE_ELEMENTS(tree, element_boxes(model).data(), RHS_REACH_LIMIT, &tree.WIDE_ELEMENTS);
    UPWARD(b, model, tree, st.ex);
    DOWNWARD(b, WORK, model, st, PassKind::rhs);
    st.ex = Expansions{};
    st.ex.allocate(p, tree.ncell);
    std::swap(st.ROTMAT, rot);
    st.nout = nout;
  }
  for (int64_t i = 0; i < 3 * nelem; ++i) {
    b[i] = -WORK[i];
    model.BC_TYPE[i] = exchanged(model.BC_TYPE[i]);
  }
  // The traction equation's part is subtracted here.
  ADD_FREE_FIELD(model, tree.ELEM_ORDER.data(), model.ALPHA, -model.BETA, b);
}

void REMOTE_STRESS_RHS(const Model& model, const int64_t* ELEM_ORDER, double* B) {
  ADD_FREE_FIELD(model, ELEM_ORDER, model.ALPHA, model.BETA, B);
}

}  // namespace elastobem
