// The first call: checks, corrections, warnings and errors, byte for byte in
// their units, and the workspace arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "elastobem/gmres.hpp"
#include "elastobem/records.hpp"
#include "gmres/gmres_engine.hpp"
#include "harness.hpp"

using namespace gmres_test;
using elastobem::GMRES_SOLVE;

namespace {

const std::string EMPTY = " \n";
const std::string HEADER = "  Iteration     Residual (% error)    \n";

std::string i22(int64_t v) {
  std::string d = std::to_string(v);
  return std::string(d.size() < 22 ? 22 - d.size() : 0, ' ') + d;
}
// A list-directed record that starts with a text.
std::string rec(const std::string& text) { return " " + text + "\n"; }
// A record of a text and a 64-bit integer.
std::string rec(const std::string& text, int64_t v, const std::string& after = "") {
  std::string r = " ";
  r += text;
  r += i22(v);
  if (!after.empty()) {
    r += ' ';
    r += after;
  }
  r += '\n';
  return r;
}
std::string msg(std::initializer_list<std::string> records) {
  std::string s = EMPTY;
  for (const auto& r : records) s += r;
  return s + EMPTY;
}

Solve small_problem(int64_t n) {
  Solve s;
  s.A = shifted_random(n, 3.0, 1.0, 7);
  s.b = random_vector(n, 8);
  s.N = s.NLOC = n;
  s.x0 = random_vector(n, 9);
  s.rcontrol = {1e-10, 0, 0, 0, 0};
  return s;
}

// Console output discarded while direct calls run.
struct QuietConsole {
  std::FILE* f = std::tmpfile();
  QuietConsole() {
    elastobem::attach_unit(elastobem::CONSOLE, f);
    elastobem::attach_unit(elastobem::LOG, nullptr);
  }
  ~QuietConsole() {
    elastobem::attach_unit(elastobem::CONSOLE, stdout);
    std::fclose(f);
  }
};

}  // namespace

// Rejected calls: the message on the error unit (6 when negative), the status,
// one request 0, no header, x untouched.
TEST(GmresControls, RejectedCallsWriteTheirErrorAndTouchNothing) {
  struct Case {
    const char* name;
    int64_t N, NLOC, M, eu, prec, LWORK, status;
    std::string text;
  };
  const std::string err = rec(" ERROR GMRES : ");
  const std::string space = rec("     Not enough space for the problem");
  const std::vector<Case> cases = {
      {"N = 0", 0, 5, 3, 6, 0, -1, -1, msg({err, rec("     N < 1 ")})},
      {"NLOC = 0, negative unit", 5, 0, 3, -2, 0, 200, -1, msg({err, rec("     N < 1 ")})},
      {"M = 0", 5, 5, 0, 6, 0, -1, -2, msg({rec(" ERROR GMRES :"), rec("     M < 1 ")})},
      {"kind 4, errors to 0", 5, 5, 3, 0, 4, -1, -5,
       msg({err, rec("     Undefined preconditioner ")})},
      {"kind -1", 5, 5, 3, 6, -1, -1, -5, msg({err, rec("     Undefined preconditioner ")})},
      {"M > NLOC < N", 10, 5, 8, 6, 0, 1000, -2, msg({err, rec("     M bigger than NLOC ")})},
      {"NLOC != N, short", 10, 12, 4, 6, 0, 100, -3, msg({err, space})},
      {"no m fits", 10, 10, 4, 6, 0, 61, -3,
       msg({err, space, rec("     the space does not permit any m")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Solve s = small_problem(std::max<int64_t>(c.NLOC, 1));
    s.N = c.N;
    s.NLOC = c.NLOC;
    if (c.NLOC == 0) s.x0.clear(), s.b.clear();
    s.M = c.M;
    s.LWORK = c.LWORK;
    s.icontrol = {c.eu, 0, 6, c.prec, 0, 1, 100, 1};
    const Outcome o = run(s);
    EXPECT_TRUE(o.faults.empty()) << o.faults.front();
    EXPECT_EQ(o.info[0], c.status);
    EXPECT_EQ(o.requests, (std::vector<std::array<int64_t, 5>>{{0, 0, 0, 0, 0}}));
    EXPECT_EQ(c.eu == 0 ? o.err : o.log, c.text);
    EXPECT_EQ(c.eu == 0 ? o.log : o.err, "");
    EXPECT_EQ(o.console, "");
    if (!o.x.empty() && !s.x0.empty()) {
      EXPECT_EQ(o.x, s.x0);
    }
  }
}

// All corrections at once, with warnings on unit 6: each message in the
// documented order and spelling, the corrected controls, M lowered to N, the
// need for M = N with the larger formula, and a solve that still converges.
TEST(GmresControls, CorrectionsAndTheirWarnings) {
  Solve s = small_problem(5);
  s.M = 15;
  s.icontrol = {6, 6, 0, 0, -1, 7, 0, 5};
  const Outcome o = run(s);
  ASSERT_TRUE(o.faults.empty()) << o.faults.front();
  const std::string warn = rec(" WARNING GMRES : ");
  const std::string expected =
      msg({warn, rec("       For M = ", 15, " optimal value "),
           rec("       for LWORK =  ", 406)}) +
      msg({rec(" WARNING  GMRES : "), rec("       Undefined orthogonalisation "),
           rec("       Default MGS ")}) +
      msg({warn, rec("       Undefined intial guess "), rec("       Default x0 = 0 ")}) +
      msg({rec(" WARNING GMRES :"), rec("       Negative max number of iterations"),
           rec("       Default N ")}) +
      msg({rec(" WARNING GMRES :"), rec("       Undefined strategy for the residual"),
           rec("       at restart"), rec("       Default 1 ")}) +
      msg({warn, rec("       Parameter M bigger than N"),
           rec("       New value for M ", 5)});
  EXPECT_EQ(o.log, expected);
  // History unit 0: the header goes to standard error and the console, no lines.
  EXPECT_EQ(o.err, HEADER);
  EXPECT_EQ(o.console, HEADER);
  EXPECT_EQ(o.M, 5);
  EXPECT_EQ(o.icontrol, (std::array<int64_t, 8>{6, 6, 0, 0, 0, 0, 5, 1}));
  EXPECT_EQ(o.info[2], words(5, 5, 0));
  EXPECT_EQ(o.info[0], 0);
  EXPECT_LE(std::fabs(o.x[0] - lu_solve(s.A, s.b)[0]), 1e-9);
}

// An undefined residual strategy is reported even with warnings off: then on
// standard error. Nothing else is written there but the header.
TEST(GmresControls, StrategyWarningGoesToStandardErrorWhenWarningsAreOff) {
  Solve s = small_problem(6);
  s.M = 3;
  s.icontrol = {6, 0, 6, 0, 0, 0, 100, 5};
  const Outcome o = run(s);
  ASSERT_TRUE(o.faults.empty()) << o.faults.front();
  EXPECT_EQ(o.err, msg({rec(" WARNING GMRES :"), rec("       Undefined strategy for the residual"),
                        rec("       at restart"), rec("       Default 1 ")}));
  EXPECT_EQ(o.info[2], words(6, 3, 0));
  EXPECT_EQ(o.log.substr(0, HEADER.size()), HEADER);
  EXPECT_EQ(o.info[0], 0);
}

// One word short of the need: M is lowered by the quadratic rule (one step
// further for strategy 0), the warning names the new M, GMRES_INFO(3) keeps
// the need for the requested M, and the solve fits the short workspace.
TEST(GmresControls, ShortWorkspaceLowersM) {
  for (int64_t strategy = 0; strategy <= 1; ++strategy) {
    SCOPED_TRACE("strategy " + std::to_string(strategy));
    Solve s = small_problem(10);
    s.M = 4;
    s.icontrol = {6, 6, 0, 0, 0, 0, 500, strategy};
    const int64_t need = words(10, 4, strategy);
    ASSERT_EQ(need, strategy ? 127 : 137);
    s.LWORK = need - 1;
    const Outcome o = run(s);
    ASSERT_TRUE(o.faults.empty()) << o.faults.front();
    EXPECT_EQ(o.M, 3);
    EXPECT_EQ(o.info[2], need);
    EXPECT_EQ(o.info[0], 0);
    const std::string lowered =
        msg({rec(" WARNING GMRES : "), rec("       Workspace too small for M"),
             rec("       New value for M ", 3)});
    EXPECT_NE(o.log.find(lowered), std::string::npos) << o.log;
    EXPECT_LE(std::fabs(o.x[3] - lu_solve(s.A, s.b)[3]), 1e-8);
  }
}

// Every workspace size from "nothing fits" to "all fits": the lowered M always
// fits, is the largest that fits for strategy 1 and one less for strategy 0,
// and the call is rejected exactly when that leaves no M.
TEST(GmresControls, LoweredMAlwaysFitsTheWorkspace) {
  QuietConsole quiet;
  for (int64_t N = 1; N <= 24; ++N)
    for (int64_t strategy = 0; strategy <= 1; ++strategy)
      for (int64_t lwork = words(N, 1, 1) - 2; lwork <= words(N, N, strategy); ++lwork) {
        int64_t largest = 0;
        while (largest < N && words(N, largest + 1, 1) <= lwork) ++largest;
        int64_t want = words(N, N, strategy) <= lwork ? N : largest - (strategy == 0 ? 1 : 0);
        std::vector<double> work(std::max<int64_t>(lwork, 1), 0.0);
        std::array<int64_t, 5> req{};
        std::array<int64_t, 8> ic{6, 0, 6, 0, 0, 0, 10, strategy};
        std::array<int64_t, 3> info{0, 0, 0};
        std::array<double, 2> rinfo{};
        int64_t M = N;
        elastobem::gmres_reset_state();
        GMRES_SOLVE(N, N, M, lwork, work.data(), req, ic, {1e-8, 0, 0, 0, 0}, info, rinfo);
        SCOPED_TRACE("N " + std::to_string(N) + " strategy " + std::to_string(strategy) +
                     " LWORK " + std::to_string(lwork));
        if (want < 1) {
          ASSERT_EQ(info[0], -3);
          ASSERT_EQ(req[0], 0);
        } else {
          ASSERT_EQ(info[0], 0);
          ASSERT_EQ(M, want);
          ASSERT_LE(words(N, M, strategy), lwork);
          ASSERT_EQ(req[0], 4);
        }
      }
  elastobem::gmres_reset_state();
}

// Sizes whose workspace formula overflows 64 bits: no undefined behaviour (the
// sanitizer build checks), the need reported saturated, M lowered to N or to
// what fits.
TEST(GmresControls, HugeSizesAreHandledSafely) {
  QuietConsole quiet;
  std::FILE* log = std::tmpfile();
  elastobem::attach_unit(elastobem::LOG, log);
  auto first_call = [](int64_t N, int64_t NLOC, int64_t& M, int64_t lwork, int64_t warn_unit,
                       std::array<int64_t, 3>& info) {
    std::vector<double> work(16, 0.0);
    std::array<int64_t, 5> req{};
    // A given initial guess: the engine touches no vector before its first request.
    std::array<int64_t, 8> ic{6, warn_unit, 6, 0, 0, 1, 10, 1};
    std::array<double, 2> rinfo{};
    elastobem::gmres_reset_state();
    GMRES_SOLVE(N, NLOC, M, lwork, work.data(), req, ic, {1e-8, 0, 0, 0, 0}, info, rinfo);
    elastobem::gmres_reset_state();
    return req[0];
  };
  const int64_t top = std::numeric_limits<int64_t>::max();
  const int64_t big = int64_t{1} << 62;
  std::array<int64_t, 3> info{};
  int64_t M = big;
  EXPECT_EQ(first_call(big, big, M, 1000, 6, info), 0);
  EXPECT_EQ(info[0], -3);

  // Only the first call of the solve is made: it returns the b.b request
  // without touching WORK beyond its first words.
  info = {0, 0, 0};
  M = top;
  EXPECT_EQ(first_call(2, 2, M, top, 0, info), 4);
  EXPECT_EQ(info[0], 0);
  EXPECT_EQ(M, 2);
  EXPECT_EQ(info[2], words(2, 2, 1));

  // The workspace arithmetic itself, where no real workspace could follow.
  using u128 = unsigned __int128;
  auto need = [](int64_t n, int64_t m) {
    return static_cast<u128>(m) * (static_cast<u128>(n) + m + 5) + 5 * static_cast<u128>(n) + 1;
  };
  const int64_t n = int64_t{1} << 40;
  const int64_t m = elastobem::gmres_lowered_m(n, n, top, 1, 1);
  EXPECT_GE(m, 1);
  EXPECT_LE(need(n, m), static_cast<u128>(top));
  EXPECT_GT(need(n, m + 1), static_cast<u128>(top));
  EXPECT_EQ(elastobem::gmres_lowered_m(big, big, top, 1, 1), 0);
  EXPECT_EQ(elastobem::gmres_lowered_m(top, top, top, 0, 0), 0);
  EXPECT_EQ(elastobem::gmres_lowered_m(5, 5, -1, 1, 1), 0);

  std::fflush(log);
  std::rewind(log);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), log));
  std::fclose(log);
  elastobem::attach_unit(elastobem::LOG, nullptr);
  EXPECT_NE(text.find(rec("       for LWORK =  ", top)), std::string::npos) << text;
}

// A rejected call leaves the solver idle: the next call starts a new solve.
TEST(GmresControls, RejectedCallLeavesTheSolverIdle) {
  QuietConsole quiet;
  std::vector<double> work(words(4, 2, 1), 1.0);
  std::array<int64_t, 5> req{};
  std::array<int64_t, 8> ic{6, 0, 6, 0, 0, 0, 10, 1};
  std::array<int64_t, 3> info{0, 0, 0};
  std::array<double, 2> rinfo{};
  elastobem::gmres_reset_state();
  int64_t M = 0;
  GMRES_SOLVE(4, 4, M, static_cast<int64_t>(work.size()), work.data(), req, ic,
              {1e-8, 0, 0, 0, 0}, info, rinfo);
  EXPECT_EQ(info[0], -2);
  EXPECT_FALSE(elastobem::gmres_state().in_progress);
  M = 2;
  info = {0, 0, 0};
  GMRES_SOLVE(4, 4, M, static_cast<int64_t>(work.size()), work.data(), req, ic,
              {1e-8, 0, 0, 0, 0}, info, rinfo);
  EXPECT_EQ(req, (std::array<int64_t, 5>{4, 5, 5, 9, 1}));
  EXPECT_TRUE(elastobem::gmres_state().in_progress);
  EXPECT_EQ(info[2], words(4, 2, 1));
  elastobem::gmres_reset_state();
}

// The defaults, and that they are rejected until the caller picks a kind.
TEST(GmresControls, DefaultsNeedAPreconditioningKind) {
  std::array<int64_t, 8> ic{};
  std::array<double, 5> rc{};
  elastobem::GMRES_SET_DEFAULTS(ic, rc);
  EXPECT_EQ(ic, (std::array<int64_t, 8>{6, 6, 0, 4, 0, 0, -1, 1}));
  EXPECT_EQ(rc, (std::array<double, 5>{1e-5, 0, 0, 0, 0}));
  Solve s = small_problem(4);
  s.M = 4;
  s.icontrol = ic;
  s.rcontrol = rc;
  Outcome o = run(s);
  EXPECT_EQ(o.info[0], -5);
  EXPECT_EQ(o.log, msg({rec(" ERROR GMRES : "), rec("     Undefined preconditioner ")}));
  s.icontrol[3] = 0;
  o = run(s);
  EXPECT_EQ(o.info[0], 0);
  EXPECT_EQ(o.icontrol[6], 4);  // -1 became N
}

// NLOC different from N is allowed while M <= NLOC: vectors have NLOC words.
TEST(GmresControls, VectorLengthMayDifferFromTheOrder) {
  Solve s = small_problem(7);
  s.N = 9;
  s.M = 5;
  s.icontrol = {6, 0, 0, 0, 0, 0, 100, 1};
  s.LWORK = words(7, 5, 1);
  const Outcome o = run(s);
  ASSERT_TRUE(o.faults.empty()) << o.faults.front();
  EXPECT_EQ(o.info[0], 0);
  EXPECT_LE(std::fabs(o.x[6] - lu_solve(s.A, s.b)[6]), 1e-8);
}
