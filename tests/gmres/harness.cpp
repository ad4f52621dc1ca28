/*
 * Provides dense-matrix helpers and run(), which drives GMRES_SOLVE through its
 * reverse-communication loop. run resets the solver state, sends the LOG, CONSOLE and STDERR units
 * to temporary files and builds a workspace fenced by sentinel words. It then answers each
 * request: kinds 1 to 3 are products with A, ML or MR, kind 4 is a block of dot products, and kind
 * 0 ends the loop. After each call it checks the guards and b and records faults. It also records
 * the true residual of each candidate whose norm is requested. history parses fixed-width
 * iteration lines from captured text.
 */
#include "harness.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "elastobem/blas.hpp"
#include "elastobem/gmres.hpp"
#include "elastobem/records.hpp"
#include "gmres/gmres_engine.hpp"

namespace gmres_test {

using namespace elastobem;

Dense identity(int64_t n) {
  Dense I{n, std::vector<double>(n * n, 0.0)};
  for (int64_t i = 0; i < n; ++i) I(i, i) = 1.0;
  return I;
}

Dense shifted_random(int64_t n, double d, double spread, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Dense A{n, std::vector<double>(n * n)};
  // Dividing by sqrt(n) keeps the perturbation's norm near spread for any n.
  const double scale = spread / std::sqrt(static_cast<double>(n));
  for (auto& v : A.a) v = scale * u(gen);
  for (int64_t i = 0; i < n; ++i) A(i, i) += d;
  return A;
}

std::vector<double> random_vector(int64_t n, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (auto& e : v) e = u(gen);
  return v;
}

std::vector<double> multiply(const Dense& A, const std::vector<double>& x) {
  std::vector<double> y(A.n, 0.0);
  for (int64_t i = 0; i < A.n; ++i) {
    double s = 0;
    for (int64_t k = 0; k < A.n; ++k) s += A(i, k) * x[k];
    y[i] = s;
  }
  return y;
}

Dense inverse(const Dense& A) {
  const int64_t n = A.n;
  Dense a = A, inv = identity(n);
  for (int64_t col = 0; col < n; ++col) {
    int64_t piv = col;
    for (int64_t r = col + 1; r < n; ++r)
      if (std::fabs(a(r, col)) > std::fabs(a(piv, col))) piv = r;
    for (int64_t k = 0; k < n; ++k) {
      // Whole rows are swapped in both matrices so inv receives the same row operations as a.
      std::swap(a(col, k), a(piv, k));
      std::swap(inv(col, k), inv(piv, k));
    }
    const double d = a(col, col);
    for (int64_t k = 0; k < n; ++k) {
      a(col, k) /= d;
      inv(col, k) /= d;
    }
    for (int64_t r = 0; r < n; ++r) {
      if (r == col) continue;
      const double f = a(r, col);
      // Rows already zero in this column need no elimination.
      if (f == 0) continue;
      for (int64_t k = 0; k < n; ++k) {
        a(r, k) -= f * a(col, k);
        inv(r, k) -= f * inv(col, k);
      }
    }
  }
  return inv;
}

Dense jacobi(const Dense& A) {
  Dense J{A.n, std::vector<double>(A.n * A.n, 0.0)};
  for (int64_t i = 0; i < A.n; ++i) J(i, i) = 1.0 / A(i, i);
  return J;
}

std::vector<double> lu_solve(const Dense& A, const std::vector<double>& b) {
  std::vector<double> a = A.a, x = b;
  std::vector<int64_t> ipiv(A.n);
  const int64_t n = A.n, one = 1;
  int64_t info = 0;
  // dgesv_ overwrites its matrix and right-hand side, hence the copies; x holds the solution, and
  // info is not inspected.
  dgesv_(&n, &one, a.data(), &n, ipiv.data(), x.data(), &n, &info);
  return x;
}

double norm(const std::vector<double>& v) {
  double s = 0;
  for (double e : v) s += e * e;
  return std::sqrt(s);
}

int64_t words(int64_t n, int64_t m, int64_t strategy) {
  const int64_t vcols = strategy == 1 ? m : m + 1;
  // For n = 10 and m = 4 this gives 40 + 40 + 25 + 4 + 10 + 8 = 127 with strategy 1, and 137 with
  // strategy 0, which stores one more basis vector.
  return 4 * n + n * vcols + (m + 1) * (m + 1) + m + n + m + m;
}

namespace {
constexpr int64_t GUARD = 16;
// Compared bit for bit with memcmp, so a changed word is caught even when its value is NaN.
constexpr double SENTINEL = -7.25e217;

std::string slurp(std::FILE* f) {
  // Flushes and rewinds before reading, then closes the file, so each file can be read only once.
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  std::size_t k;
  while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, k);
  std::fclose(f);
  return s;
}

bool inside(int64_t first, int64_t count, int64_t lwork) {
  // Indices are 1-based: the range first to first + count - 1 must lie in 1 to lwork.
  return first >= 1 && count >= 1 && first + count - 1 <= lwork;
}
bool overlap(int64_t a, int64_t na, int64_t b, int64_t nb) { return a < b + nb && b < a + na; }
}  // namespace

Outcome run(const Solve& s) {
  gmres_reset_state();
  std::FILE* flog = std::tmpfile();
  std::FILE* fcon = std::tmpfile();
  std::FILE* ferr = std::tmpfile();
  attach_unit(LOG, flog);
  attach_unit(CONSOLE, fcon);
  attach_unit(STDERR, ferr);

  Outcome out;
  const int64_t n = s.NLOC;
  int64_t M = s.M;
  const int64_t lwork =
      s.LWORK >= 0 ? s.LWORK : words(n, std::min(s.M, s.N), s.icontrol[7]);
  std::vector<double> buf(2 * GUARD + std::max<int64_t>(lwork, 0),
                          std::numeric_limits<double>::quiet_NaN());
  for (int64_t k = 0; k < GUARD; ++k) buf[k] = buf[buf.size() - 1 - k] = SENTINEL;
  double* WORK = buf.data() + GUARD;
  // b goes to WORK(n+1 to 2n) and x0 to WORK(1 to n), each only when the workspace can hold it.
  const bool has_b = lwork >= 2 * n && static_cast<int64_t>(s.b.size()) == n;
  if (has_b) std::copy(s.b.begin(), s.b.end(), WORK + n);
  if (!s.x0.empty() && lwork >= n) std::copy(s.x0.begin(), s.x0.end(), WORK);

  std::array<int64_t, 5> req{};
  std::array<int64_t, 8> ic = s.icontrol;
  std::array<int64_t, 3> info{0, 0, 0};
  std::array<double, 2> rinfo{0, 0};
  auto fault = [&](const std::string& what) {
    // At most 20 faults are kept; each is labelled with the number of requests seen so far.
    if (out.faults.size() < 20)
      out.faults.push_back("call " + std::to_string(out.requests.size()) + ": " + what);
  };
  auto apply = [&](const Dense& A, int64_t from, int64_t to) {
    // The request indices are 1-based, hence the -1.
    std::vector<double> xin(WORK + from - 1, WORK + from - 1 + n);
    std::vector<double> y = multiply(A, xin);
    std::copy(y.begin(), y.end(), WORK + to - 1);
  };

  for (int64_t call = 0; call < s.max_calls; ++call) {
    // M is passed by reference and may be lowered by the solver; the lowered value is used for
    // xcur and reported in the outcome.
    GMRES_SOLVE(s.N, s.NLOC, M, lwork, WORK, req, ic, s.rcontrol, info, rinfo);
    out.requests.push_back(req);
    for (int64_t k = 0; k < GUARD; ++k)
      if (std::memcmp(&buf[k], &SENTINEL, sizeof(double)) != 0 ||
          std::memcmp(&buf[buf.size() - 1 - k], &SENTINEL, sizeof(double)) != 0) {
        fault("guard word overwritten");
        break;
      }
    if (has_b && std::memcmp(WORK + n, s.b.data(), n * sizeof(double)) != 0) fault("b changed");
    // The request holds the kind in slot 0, then four index or count arguments.
    const int64_t kind = req[0], R2 = req[1], R3 = req[2], R4 = req[3], R5 = req[4];
    if (kind == 0) break;
    if (kind >= 1 && kind <= 3) {
      if (!inside(R2, n, lwork) || !inside(R4, n, lwork)) {
        fault("operand or target outside WORK");
        break;
      }
      if (overlap(R2, n, R4, n)) fault("target overlaps operand");
      const Dense& op = kind == 1 ? s.A : kind == 2 ? s.ML : s.MR;
      // An empty ML or MR has n = 0, so a request for it counts as a fault.
      if (op.n != n) {
        fault("unexpected request kind " + std::to_string(kind));
        break;
      }
      apply(op, R2, R4);
    } else if (kind == 4) {
      // R5 consecutive vectors of n words start at R2, the single vector at R3, and the R5 results
      // go to R4.
      if (R5 < 1 || !inside(R2, R5 * n, lwork) || !inside(R3, n, lwork) ||
          !inside(R4, R5, lwork)) {
        fault("dot-product operands outside WORK");
        break;
      }
      if (overlap(R4, R5, R2, R5 * n) || overlap(R4, R5, R3, n)) fault("target overlaps operand");
      // The harness's own 1-based position of the candidate block, using the current M and
      // strategy: for n = 10, M = 4 and strategy 1 it is 40 + 40 + 25 + 4 + 1 = 110.
      const int64_t xcur = 4 * n + n * (ic[7] == 1 ? M : M + 1) + (M + 1) * (M + 1) + M + 1;
      std::vector<double> dots(R5);
      for (int64_t i = 0; i < R5; ++i) {
        double sum = 0;
        for (int64_t k = 0; k < n; ++k) sum += WORK[R2 - 1 + i * n + k] * WORK[R3 - 1 + k];
        dots[i] = sum;
      }
      // An x . x request on the candidate block triggers the true residual ||b - A x|| on the
      // side.
      if (R2 == xcur && R3 == xcur && R5 == 1) {
        std::vector<double> xc(WORK + xcur - 1, WORK + xcur - 1 + n);
        std::vector<double> r = multiply(s.A, xc);
        for (int64_t k = 0; k < n; ++k) r[k] = s.b[k] - r[k];
        out.candidate_residuals.push_back(norm(r));
      }
      // All dots are computed before any is stored, so the results do not depend on the write
      // order.
      std::copy(dots.begin(), dots.end(), WORK + R4 - 1);
    } else {
      fault("unknown request kind " + std::to_string(kind));
      break;
    }
  }
  // Also reports loops that ended by a break or by reaching max_calls.
  if (out.requests.empty() || out.requests.back()[0] != 0) fault("no final request 0");

  out.M = M;
  out.icontrol = ic;
  out.info = info;
  out.rinfo = rinfo;
  if (lwork >= n && n > 0) out.x.assign(WORK, WORK + n);

  // Units are restored before the files are read and closed by slurp.
  attach_unit(CONSOLE, stdout);
  attach_unit(STDERR, stderr);
  attach_unit(LOG, nullptr);
  out.log = slurp(flog);
  out.console = slurp(fcon);
  out.err = slurp(ferr);
  gmres_reset_state();
  return out;
}

std::vector<HistoryLine> history(const std::string& text) {
  std::vector<HistoryLine> lines;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    // Accepts only 41-character lines (with a true residual) or 36-character lines (with "--"):
    // iteration in columns 0 to 4, nine blanks, eta in columns 14 to 24, eta_t in columns 30 to
    // 40.
    if (l.size() != 41 && l.size() != 36) continue;
    if (l.substr(5, 9) != std::string(9, ' ')) continue;
    HistoryLine h{};
    char* end = nullptr;
    h.it = std::strtoll(l.substr(0, 5).c_str(), &end, 10);
    h.eta = std::strtod(l.substr(14, 11).c_str(), &end);
    h.has_true = l.size() == 41;
    h.eta_t = h.has_true ? std::strtod(l.substr(30, 11).c_str(), &end) : 0.0;
    // A short line must end in nine blanks and "--", otherwise it is skipped.
    if (!h.has_true && l.substr(25) != "         --") continue;
    lines.push_back(h);
  }
  return lines;
}

}  // namespace gmres_test
