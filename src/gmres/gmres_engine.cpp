#include "gmres/gmres_engine.hpp"

#include <cmath>

#include "elastobem/blas.hpp"
#include "elastobem/gmres.hpp"
#include "elastobem/records.hpp"

namespace elastobem {

namespace {
GmresState g_state;
constexpr int NO_UNIT = -1000;

constexpr int64_t ONE = 1;

void copy(int64_t n, const double* from, double* to) { dcopy_(&n, from, &ONE, to, &ONE); }
void axpy(int64_t n, double a, const double* x, double* y) { daxpy_(&n, &a, x, &ONE, y, &ONE); }
void zero(int64_t n, double* v) {
  for (int64_t k = 0; k < n; ++k) v[k] = 0.0;
}
// v := b - v
void b_minus(int64_t n, const double* b, double* v) {
  for (int64_t k = 0; k < n; ++k) v[k] = b[k] - v[k];
}
void rot(double* a, double* b, double c, double s) { drot_(&ONE, a, &ONE, b, &ONE, &c, &s); }

void history_line(int64_t hu, int64_t it, double eta, const double* eta_t) {
  if (hu == 0) return;
  for (int u : {gmres_unit(hu), CONSOLE}) {
    fmt_write(u, "(I5,9X,E11.4,$)", {it, eta});
    if (eta_t)
      fmt_write(u, "(5X,E11.4)", {*eta_t});
    else
      fmt_write(u, "(9X,A2)", {"--"});
  }
}

void error(int64_t eu, std::initializer_list<ListItem> second) {
  const int u = gmres_unit(eu < 0 ? 6 : eu);
  list_write(u, {});
  list_write(u, {" ERROR GMRES : "});
  list_write(u, second);
  list_write(u, {});
}

void warning(int64_t wu, std::initializer_list<const char*> lines) {
  if (wu == 0) return;
  const int u = gmres_unit(wu);
  list_write(u, {});
  for (const char* l : lines) list_write(u, {l});
  list_write(u, {});
}
}  // namespace

GmresState& gmres_state() { return g_state; }
void gmres_reset_state() { g_state = GmresState{}; }

int gmres_unit(int64_t u) {
  // Only the program's output units exist; a write to any other number is lost.
  if (u == STDERR || u == LOG || u == DAT || u == PLT) return static_cast<int>(u);
  return NO_UNIT;
}

GmresBlocks gmres_blocks(int64_t n, int64_t m, int64_t vcols) {
  GmresBlocks b{};
  b.x = 1;
  b.b = b.x + n;
  b.r0 = b.b + n;
  b.w = b.r0 + n;
  b.V = b.w + n;
  b.H = b.V + n * vcols;
  b.y = b.H + (m + 1) * (m + 1);
  b.xcur = b.y + m;
  b.s = b.xcur + n;
  b.c = b.s + m;
  b.end = b.c + m;
  return b;
}

void GMRES_STEP(int64_t NLOC, int64_t M, const GmresBlocks& blk, double* WORK,
                std::array<int64_t, 5>& GMRES_REQUEST, std::array<int64_t, 8>& GMRES_ICONTROL,
                const std::array<double, 5>& GMRES_RCONTROL, std::array<int64_t, 3>& GMRES_INFO,
                std::array<double, 2>& GMRES_RINFO) {
  GmresState& st = g_state;
  const int64_t n = NLOC, m = M, ldh = m + 1;
  auto at = [&](int64_t pos) { return WORK + (pos - 1); };
  double* const x = at(blk.x);
  const double* const b = at(blk.b);
  double* const r0 = at(blk.r0);
  double* const w = at(blk.w);
  double* const V = at(blk.V);
  double* const H = at(blk.H);
  double* const y = at(blk.y);
  double* const xcur = at(blk.xcur);
  double* const s = at(blk.s);
  double* const c = at(blk.c);
  auto Hp = [&](int64_t i, int64_t k) { return H + (i - 1) + (k - 1) * ldh; };
  auto gp = [&](int64_t i) { return Hp(i, m + 1); };
  auto vpos = [&](int64_t i) { return blk.V + (i - 1) * n; };  // word position of v_i
  auto v = [&](int64_t i) { return at(vpos(i)); };

  const int64_t kind = GMRES_ICONTROL[3];
  const bool left = kind == 1 || kind == 3;
  const bool right = kind == 2 || kind == 3;
  const int64_t ortho = GMRES_ICONTROL[4];
  const bool iterated = ortho == 1 || ortho == 3;
  const int64_t wu = GMRES_ICONTROL[1];
  const int64_t hu = GMRES_ICONTROL[2];
  const int64_t limit = GMRES_ICONTROL[6];
  const double tau = GMRES_RCONTROL[0];

  auto ask = [&](GmresPoint next, int64_t what, int64_t r2, int64_t r3, int64_t r4, int64_t r5) {
    st.point = next;
    GMRES_REQUEST = {what, r2, r3, r4, r5};
  };
  auto finish = [&] {
    st.point = GmresPoint::START;
    GMRES_REQUEST = {0, 0, 0, 0, 0};
  };
  // A NaN or an infinity in a norm stays in every later iterate: end the solve.
  auto not_finite = [&](double value, int64_t iteration) {
    error(GMRES_ICONTROL[0], {"     Residual not finite at iteration ", iteration});
    GMRES_INFO[0] = GMRES_NOT_FINITE;
    GMRES_RINFO = {value, value};
    finish();
  };
  // y := H(1..j,1..j)^-1 g(1..j); xcur := V(:,1..j) y
  auto form_update = [&](int64_t j) {
    copy(j, gp(1), y);
    dtrsv_("U", "N", "N", &j, H, &ldh, y, &ONE);
    const double one = 1.0, nil = 0.0;
    dgemv_("N", &n, &j, &one, V, &n, y, &ONE, &nil, xcur, &ONE);
  };
  double h = 0, nu = 0;
  int64_t it = 0;

  switch (st.point) {
    case GmresPoint::START: goto start;
    case GmresPoint::AFTER_BB: goto after_bb;
    case GmresPoint::AFTER_LEFT_B: goto after_left_b;
    case GmresPoint::AFTER_LEFT_B_NORM: goto after_left_b_norm;
    case GmresPoint::AFTER_X0_PRODUCT: goto after_x0_product;
    case GmresPoint::AFTER_LEFT_R0: goto after_left_r0;
    case GmresPoint::AFTER_BETA: goto after_beta;
    case GmresPoint::AFTER_RIGHT_VJ: goto after_right_vj;
    case GmresPoint::AFTER_PRODUCT: goto after_product;
    case GmresPoint::AFTER_LEFT_PRODUCT: goto after_left_product;
    case GmresPoint::AFTER_MGS_DOT: goto after_mgs_dot;
    case GmresPoint::AFTER_CGS_DOTS: goto after_cgs_dots;
    case GmresPoint::AFTER_NU: goto after_nu;
    case GmresPoint::AFTER_CAND_RIGHT: goto cand_sum;
    case GmresPoint::AFTER_CAND_NORM: goto after_cand_norm;
    case GmresPoint::AFTER_TEST_RIGHT: goto test_sum;
    case GmresPoint::AFTER_TRUE_PRODUCT: goto after_true_product;
    case GmresPoint::AFTER_TRUE_NORM: goto after_true_norm;
    case GmresPoint::AFTER_TRUE_LEFT: goto after_true_left;
    case GmresPoint::AFTER_ETA_T: goto after_eta_t;
    case GmresPoint::AFTER_FINAL_XNORM: goto after_final_xnorm;
    case GmresPoint::AFTER_UPDATE_RIGHT: goto update_sum;
    case GmresPoint::AFTER_RESTART_PRODUCT: goto after_restart_product;
    case GmresPoint::AFTER_RESTART_LEFT: goto after_restart_left;
    case GmresPoint::AFTER_RESTART_BETA: goto after_restart_beta;
  }
  finish();  // unreachable: every point is handled
  return;

start:
  st.strategy = GMRES_ICONTROL[7];
  st.cycles = 0;
  st.done = 0;
  st.beta = 0;
  if (GMRES_ICONTROL[5] == 0) zero(n, x);
  return ask(GmresPoint::AFTER_BB, 4, blk.b, blk.b, blk.r0, 1);

after_bb:
  st.bn = std::sqrt(r0[0]);
  if (!std::isfinite(st.bn)) return not_finite(st.bn, 0);
  if (st.bn == 0) {
    zero(n, x);
    warning(wu, {" WARNING GMRES : ", "       Null right hand side", "       solution set to zero"});
    GMRES_INFO[0] = 0;
    GMRES_INFO[1] = 0;
    GMRES_RINFO = {0.0, 0.0};
    return finish();
  }
  st.sA = GMRES_RCONTROL[1];
  st.sb = GMRES_RCONTROL[2];
  if (st.sA == 0 && st.sb == 0) st.sb = st.bn;
  st.sPA = GMRES_RCONTROL[3];
  st.sPb = GMRES_RCONTROL[4];
  if (st.sPA == 0 && st.sPb == 0) {
    if (left) return ask(GmresPoint::AFTER_LEFT_B, 2, blk.b, 0, blk.r0, 0);
    st.sPb = st.bn;
  }
  goto initial_residual;

after_left_b:
  return ask(GmresPoint::AFTER_LEFT_B_NORM, 4, blk.r0, blk.r0, blk.w, 1);

after_left_b_norm:
  st.sPb = std::sqrt(w[0]);
  if (!std::isfinite(st.sPb)) return not_finite(st.sPb, 0);

initial_residual:
  if (GMRES_ICONTROL[5] == 1) return ask(GmresPoint::AFTER_X0_PRODUCT, 1, blk.x, 0, blk.r0, 0);
  copy(n, b, r0);
  goto left_r0;

after_x0_product:
  b_minus(n, b, r0);

left_r0:
  if (left) return ask(GmresPoint::AFTER_LEFT_R0, 2, blk.r0, 0, blk.w, 0);
  copy(n, r0, w);

after_left_r0:
  return ask(GmresPoint::AFTER_BETA, 4, blk.w, blk.w, blk.r0, 1);

after_beta:
  st.beta = std::sqrt(r0[0]);
  if (!std::isfinite(st.beta)) return not_finite(st.beta, 0);
  if (st.beta == 0) {
    GMRES_INFO[0] = 0;
    GMRES_INFO[1] = 0;
    GMRES_RINFO = {0.0, 0.0};
    warning(wu, {" WARNING GMRES : ", "       Intial residual is zero",
                 "       initial guess is solution"});
    return finish();
  }

cycle_start:
  zero(n, v(1));
  axpy(n, 1.0 / st.beta, w, v(1));
  *gp(1) = st.beta;
  for (int64_t i = 2; i <= m + 1; ++i) *gp(i) = 0.0;
  st.j = 1;

step_start:
  st.cand_ready = false;
  st.breakdown = false;
  if (right) return ask(GmresPoint::AFTER_RIGHT_VJ, 3, vpos(st.j), 0, blk.w, 0);
  copy(n, v(st.j), w);

after_right_vj:
  return ask(GmresPoint::AFTER_PRODUCT, 1, blk.w, 0, blk.r0, 0);

after_product:
  if (left) return ask(GmresPoint::AFTER_LEFT_PRODUCT, 2, blk.r0, 0, blk.w, 0);
  copy(n, r0, w);

after_left_product:
  for (int64_t i = 1; i <= st.j; ++i) *Hp(i, st.j) = 0.0;
  st.sweeps = 0;

sweep_start:
  st.sweeps += 1;
  st.p = 0;
  if (ortho <= 1) {
    st.i = 1;
    goto mgs_dot;
  }
  return ask(GmresPoint::AFTER_CGS_DOTS, 4, vpos(1), blk.w, blk.r0, st.j);

mgs_dot:
  return ask(GmresPoint::AFTER_MGS_DOT, 4, vpos(st.i), blk.w, blk.r0, 1);

after_mgs_dot:
  h = r0[0];
  st.p += h * h;
  *Hp(st.i, st.j) += h;
  axpy(n, -h, v(st.i), w);
  st.i += 1;
  if (st.i <= st.j) goto mgs_dot;
  goto norm_dot;

after_cgs_dots: {
  for (int64_t i = 1; i <= st.j; ++i) *Hp(i, st.j) += r0[i - 1];
  const double minus_one = -1.0, one = 1.0;
  const int64_t j = st.j;
  dgemv_("N", &n, &j, &minus_one, V, &n, r0, &ONE, &one, w, &ONE);
  const double pn = dnrm2_(&j, r0, &ONE);
  st.p = pn * pn;
}

norm_dot:
  return ask(GmresPoint::AFTER_NU, 4, blk.w, blk.w, blk.r0, 1);

after_nu:
  nu = std::sqrt(r0[0]);
  if (iterated) {
    st.p = std::sqrt(st.p);
    if (st.p >= nu && st.sweeps < 3) goto sweep_start;
  }
  *Hp(st.j + 1, st.j) = nu;
  if (nu == 0) {
    // Exact breakdown: the Krylov space is invariant; the candidate of this
    // step is decided by its true residual and the cycle ends here.
    st.breakdown = true;
  } else if (st.j < m || GMRES_ICONTROL[7] == 0) {
    zero(n, v(st.j + 1));
    axpy(n, 1.0 / nu, w, v(st.j + 1));
  }
  for (int64_t i = 1; i < st.j; ++i) rot(Hp(i, st.j), Hp(i + 1, st.j), c[i - 1], s[i - 1]);
  {
    double a = *Hp(st.j, st.j), bb = *Hp(st.j + 1, st.j);
    drotg_(&a, &bb, &c[st.j - 1], &s[st.j - 1]);
  }
  rot(gp(st.j), gp(st.j + 1), c[st.j - 1], s[st.j - 1]);
  rot(Hp(st.j, st.j), Hp(st.j + 1, st.j), c[st.j - 1], s[st.j - 1]);
  *Hp(st.j + 1, st.j) = 0.0;
  st.rho = std::fabs(*gp(st.j + 1));
  if (st.sPA != 0) {
    form_update(st.j);
    if (right) return ask(GmresPoint::AFTER_CAND_RIGHT, 3, blk.xcur, 0, blk.r0, 0);
    copy(n, xcur, r0);
    goto cand_sum;
  }
  st.xnorm = 1.0;
  goto test;

cand_sum:
  copy(n, x, xcur);
  axpy(n, 1.0, r0, xcur);
  st.cand_ready = true;
  return ask(GmresPoint::AFTER_CAND_NORM, 4, blk.xcur, blk.xcur, blk.r0, 1);

after_cand_norm:
  st.xnorm = std::sqrt(r0[0]);

test:
  st.eta = st.rho / (st.xnorm * st.sPA + st.sPb);
  it = st.done + st.j;
  if (!std::isfinite(st.eta)) {
    history_line(hu, it, st.eta, nullptr);
    return not_finite(st.eta, it);
  }
  if (st.eta <= tau || it >= limit || st.breakdown) {
    st.strategy = 1;
    if (!st.cand_ready) {
      form_update(st.j);
      if (right) return ask(GmresPoint::AFTER_TEST_RIGHT, 3, blk.xcur, 0, blk.r0, 0);
      copy(n, xcur, r0);
      goto test_sum;
    }
    goto true_residual;
  }
  history_line(hu, it, st.eta, nullptr);
  goto next_step;

test_sum:
  copy(n, x, xcur);
  axpy(n, 1.0, r0, xcur);
  st.cand_ready = true;

true_residual:
  copy(n, xcur, r0);
  return ask(GmresPoint::AFTER_TRUE_PRODUCT, 1, blk.r0, 0, blk.w, 0);

after_true_product:
  b_minus(n, b, w);
  return ask(GmresPoint::AFTER_TRUE_NORM, 4, blk.w, blk.w, blk.r0, 1);

after_true_norm:
  st.rnorm = std::sqrt(r0[0]);
  if (left) return ask(GmresPoint::AFTER_TRUE_LEFT, 2, blk.w, 0, blk.r0, 0);
  copy(n, w, r0);

after_true_left:
  return ask(GmresPoint::AFTER_ETA_T, 4, blk.r0, blk.r0, blk.w, 1);

after_eta_t:
  st.eta_t = std::sqrt(w[0]) / (st.sPA * st.xnorm + st.sPb);
  it = st.done + st.j;
  history_line(hu, it, st.eta, &st.eta_t);
  if (!std::isfinite(st.eta_t) || !std::isfinite(st.rnorm)) return not_finite(st.eta_t, it);
  if (st.eta_t <= tau || it >= limit) {
    copy(n, xcur, x);
    if (st.sA != 0) return ask(GmresPoint::AFTER_FINAL_XNORM, 4, blk.x, blk.x, blk.r0, 1);
    st.xnorm = 1.0;
    goto end_of_solve;
  }
  if (st.breakdown) goto restart;
  goto next_step;

after_final_xnorm:
  st.xnorm = std::sqrt(r0[0]);

end_of_solve: {
  GMRES_RINFO[0] = st.eta_t;
  GMRES_RINFO[1] = st.rnorm / (st.sA * st.xnorm + st.sb);
  // Written so that a NaN estimate or residual never counts as converged; at a
  // breakdown the true residual alone decides.
  const bool estimate_ok = st.eta <= tau || st.breakdown;
  if (!(estimate_ok && st.eta_t <= tau) || std::isnan(st.rnorm))
    GMRES_INFO[0] = GMRES_NOT_CONVERGED;
  return finish();
}

next_step:
  st.j += 1;
  if (st.j <= m) goto step_start;
  st.j = m;

restart:
  st.cycles += 1;
  st.done += st.j;
  if (!st.cand_ready) {
    form_update(st.j);
    if (right) return ask(GmresPoint::AFTER_UPDATE_RIGHT, 3, blk.xcur, 0, blk.r0, 0);
    copy(n, xcur, r0);
    goto update_sum;
  }
  goto restart_x;

update_sum:
  copy(n, x, xcur);
  axpy(n, 1.0, r0, xcur);

restart_x:
  copy(n, xcur, x);
  if (st.strategy == 1) {
    copy(n, x, w);
    return ask(GmresPoint::AFTER_RESTART_PRODUCT, 1, blk.w, 0, blk.r0, 0);
  }
  {
    // The residual of the cycle in the Krylov basis: undo the rotations on g.
    st.beta = std::fabs(*gp(m + 1));
    for (int64_t i = m; i >= 1; --i) {
      *gp(i) = 0.0;
      rot(gp(i), gp(i + 1), c[i - 1], -s[i - 1]);
    }
    const int64_t cols = m + 1;
    const double one = 1.0, nil = 0.0;
    dgemv_("N", &n, &cols, &one, V, &n, gp(1), &ONE, &nil, w, &ONE);
  }
  goto cycle_start;

after_restart_product:
  b_minus(n, b, r0);
  if (left) return ask(GmresPoint::AFTER_RESTART_LEFT, 2, blk.r0, 0, blk.w, 0);
  copy(n, r0, w);

after_restart_left:
  return ask(GmresPoint::AFTER_RESTART_BETA, 4, blk.w, blk.w, blk.r0, 1);

after_restart_beta:
  st.beta = std::sqrt(r0[0]);
  if (!std::isfinite(st.beta)) return not_finite(st.beta, st.done);
  if (st.beta == 0) {
    // x solves the system exactly: a new basis cannot start from a zero residual.
    GMRES_RINFO = {0.0, 0.0};
    return finish();
  }
  goto cycle_start;
}

}  // namespace elastobem
