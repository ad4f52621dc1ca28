#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "elastobem/gmres.hpp"
#include "elastobem/records.hpp"
#include "gmres/gmres_engine.hpp"

namespace elastobem {

namespace {
using u128 = unsigned __int128;
constexpr int64_t INT64_TOP = std::numeric_limits<int64_t>::max();

// Words of WORK for vector length n, restart length m and residual strategy
// `strategy` (the basis has one more column unless it is 1). Exact for every
// positive n and m: no 64-bit product can overflow here.
u128 words_needed(int64_t n, int64_t m, int64_t strategy) {
  const u128 un = static_cast<u128>(n), um = static_cast<u128>(m);
  u128 need = um * (un + um + 5) + 5 * un + 1;
  if (strategy != 1) need += un;
  return need;
}
int64_t saturated(u128 v) { return v > static_cast<u128>(INT64_TOP) ? INT64_TOP : static_cast<int64_t>(v); }
bool exceeds(u128 need, int64_t lwork) { return lwork < 0 || need > static_cast<u128>(lwork); }

void message(int u, std::initializer_list<ListItem> first, std::initializer_list<ListItem> second = {},
             std::initializer_list<ListItem> third = {}, std::initializer_list<ListItem> fourth = {}) {
  list_write(u, {});
  for (auto rec : {first, second, third, fourth})
    if (rec.size() != 0) list_write(u, rec);
  list_write(u, {});
}

}  // namespace

int64_t gmres_lowered_m(int64_t N, int64_t M, int64_t LWORK, int64_t passed, int64_t strategy) {
  if (exceeds(words_needed(N, 1, strategy), LWORK)) return 0;
  // Positive root of m^2 + (N+5) m + 5N + 1 = LWORK; the integer check above
  // keeps the discriminant positive.
  const double bq = 5.0 + static_cast<double>(N);
  double disc = bq * bq - 4.0 * (1.0 - static_cast<double>(LWORK) + 5.0 * static_cast<double>(N));
  if (!(disc >= 0)) disc = 0;
  const double root = std::trunc((-bq + std::sqrt(disc)) / 2.0);
  int64_t m = 0;
  if (root >= static_cast<double>(M))
    m = M;
  else if (root >= 1.0)
    m = static_cast<int64_t>(root);
  if (passed == 0) m -= 1;
  // Rounding of the double formula must never let the blocks run past LWORK.
  while (m >= 1 && exceeds(words_needed(N, m, strategy), LWORK)) m -= 1;
  return m < 0 ? 0 : m;
}

namespace {

// The checks and corrections of the first call; false when the call is rejected.
bool first_call(int64_t N, int64_t NLOC, int64_t& M, int64_t LWORK,
                std::array<int64_t, 5>& GMRES_REQUEST, std::array<int64_t, 8>& ic,
                std::array<int64_t, 3>& GMRES_INFO) {
  const int eu = gmres_unit(ic[0] < 0 ? 6 : ic[0]);
  const int64_t wu_number = ic[1];
  const int wu = gmres_unit(wu_number);
  const bool warn = wu_number != 0;
  auto reject = [&](int64_t status) {
    GMRES_INFO[0] = status;
    GMRES_REQUEST = {0, 0, 0, 0, 0};
    return false;
  };

  if (N < 1 || NLOC < 1) {
    message(eu, {" ERROR GMRES : "}, {"     N < 1 "});
    return reject(-1);
  }
  if (M < 1) {
    message(eu, {" ERROR GMRES :"}, {"     M < 1 "});
    return reject(-2);
  }
  if (ic[3] < 0 || ic[3] > 3) {
    message(eu, {" ERROR GMRES : "}, {"     Undefined preconditioner "});
    return reject(-5);
  }
  const int64_t passed = ic[7];
  u128 need = words_needed(NLOC, M, passed);
  if (warn)
    message(wu, {" WARNING GMRES : "}, {"       For M = ", M, " optimal value "},
            {"       for LWORK =  ", saturated(need)});
  if (ic[4] < 0 || ic[4] > 3) {
    ic[4] = 0;
    if (warn)
      message(wu, {" WARNING  GMRES : "}, {"       Undefined orthogonalisation "},
              {"       Default MGS "});
  }
  if (ic[5] != 0 && ic[5] != 1) {
    ic[5] = 0;
    if (warn)
      message(wu, {" WARNING GMRES : "}, {"       Undefined intial guess "}, {"       Default x0 = 0 "});
  }
  if (ic[6] <= 0) {
    ic[6] = N;
    if (warn)
      message(wu, {" WARNING GMRES :"}, {"       Negative max number of iterations"},
              {"       Default N "});
  }
  if (ic[7] != 0 && ic[7] != 1) {
    ic[7] = 1;
    // Written even when warnings are off: the unit is then standard error.
    message(wu, {" WARNING GMRES :"}, {"       Undefined strategy for the residual"},
            {"       at restart"}, {"       Default 1 "});
  }
  if (M > N) {
    M = N;
    if (warn)
      message(wu, {" WARNING GMRES : "}, {"       Parameter M bigger than N"},
              {"       New value for M ", M});
    need = words_needed(NLOC, M, passed);
  }
  // The dot products of one sweep land in r0, which holds NLOC words.
  if (M > NLOC) {
    message(eu, {" ERROR GMRES : "}, {"     M bigger than NLOC "});
    return reject(-2);
  }
  if (exceeds(need, LWORK)) {
    if (NLOC != N) {
      message(eu, {" ERROR GMRES : "}, {"     Not enough space for the problem"});
      return reject(-3);
    }
    const int64_t m = gmres_lowered_m(N, M, LWORK, passed, ic[7]);
    if (m < 1) {
      message(eu, {" ERROR GMRES : "}, {"     Not enough space for the problem"},
              {"     the space does not permit any m"});
      return reject(-3);
    }
    M = m;
    if (warn)
      message(wu, {" WARNING GMRES : "}, {"       Workspace too small for M"},
              {"       New value for M ", M});
  }
  GMRES_INFO[2] = saturated(need);
  return true;
}

void history_header(int64_t hu) {
  for (int u : {gmres_unit(hu), CONSOLE}) {
    fmt_write(u, "(A11,$)", {"  Iteration "});
    fmt_write(u, "(A27)", {"     Residual (% error)    "});
  }
}
}  // namespace

void GMRES_SOLVE(int64_t N, int64_t NLOC, int64_t& M, int64_t LWORK, double* WORK,
                 std::array<int64_t, 5>& GMRES_REQUEST, std::array<int64_t, 8>& GMRES_ICONTROL,
                 const std::array<double, 5>& GMRES_RCONTROL, std::array<int64_t, 3>& GMRES_INFO,
                 std::array<double, 2>& GMRES_RINFO) {
  GmresState& st = gmres_state();
  if (!st.in_progress) {
    if (!first_call(N, NLOC, M, LWORK, GMRES_REQUEST, GMRES_ICONTROL, GMRES_INFO)) return;
    st.in_progress = true;
    st.point = GmresPoint::START;
    history_header(GMRES_ICONTROL[2]);
  }
  const int64_t vcols = GMRES_ICONTROL[7] == 1 ? M : M + 1;
  const GmresBlocks blk = gmres_blocks(NLOC, M, vcols);
  GMRES_STEP(NLOC, M, blk, WORK, GMRES_REQUEST, GMRES_ICONTROL, GMRES_RCONTROL, GMRES_INFO,
             GMRES_RINFO);
  if (GMRES_REQUEST[0] == 0) st.in_progress = false;
}

void GMRES_SET_DEFAULTS(std::array<int64_t, 8>& GMRES_ICONTROL,
                        std::array<double, 5>& GMRES_RCONTROL) {
  GMRES_ICONTROL = {6, 6, 0, 4, 0, 0, -1, 1};
  GMRES_RCONTROL = {1.0e-5, 0.0, 0.0, 0.0, 0.0};
}

}  // namespace elastobem
