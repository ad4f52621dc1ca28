// A reverse-communication caller of GMRES_SOLVE for the tests: a dense matrix
// with brute-force products, explicit preconditioner matrices, naive dot
// products, and a workspace watched for every protocol rule.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace gmres_test {

// Column-major n x n.
struct Dense {
  int64_t n = 0;
  std::vector<double> a;
  double& operator()(int64_t i, int64_t j) { return a[i + j * n]; }  // 0-based
  double operator()(int64_t i, int64_t j) const { return a[i + j * n]; }
};
Dense identity(int64_t n);
// d*I plus a deterministic random perturbation of norm about `spread`.
Dense shifted_random(int64_t n, double d, double spread, uint64_t seed);
std::vector<double> random_vector(int64_t n, uint64_t seed);
std::vector<double> multiply(const Dense& A, const std::vector<double>& x);
// The inverse by Gauss-Jordan elimination with partial pivoting.
Dense inverse(const Dense& A);
Dense jacobi(const Dense& A);
// The solution of A x = b by LAPACK's LU.
std::vector<double> lu_solve(const Dense& A, const std::vector<double>& b);
double norm(const std::vector<double>& v);

struct Solve {
  Dense A;
  Dense ML, MR;  // applied as matrices for requests 2 and 3; empty: never expected
  std::vector<double> b;
  std::vector<double> x0;  // stored in x before the first call when not empty
  int64_t N = 0, NLOC = 0, M = 0;
  int64_t LWORK = -1;  // -1: exactly the words needed for M, N and element 8
  std::array<int64_t, 8> icontrol{0, 0, 6, 2, 0, 0, 500, 1};
  std::array<double, 5> rcontrol{1e-10, 0, 0, 0, 0};
  int64_t max_calls = 200000;
};

struct Outcome {
  int64_t M = 0;  // the caller's M after the solve
  std::array<int64_t, 8> icontrol{};
  std::array<int64_t, 3> info{};
  std::array<double, 2> rinfo{};
  std::vector<double> x;
  std::vector<std::array<int64_t, 5>> requests;  // every request, the final 0 included
  std::vector<std::string> faults;                // protocol violations seen
  std::string log, console, err;                  // what went to units 6, console, 0
  // Residual norm ||b - A x|| of every candidate whose norm was requested
  // (the x.x request on the candidate block), in order.
  std::vector<double> candidate_residuals;
};

// Words GMRES needs (independent of the solver's own formula).
int64_t words(int64_t n, int64_t m, int64_t strategy);

// Runs one solve from a reset solver state to request 0.
Outcome run(const Solve& s);

// History lines "it eta eta_t|--" parsed from a text.
struct HistoryLine {
  int64_t it;
  double eta;
  bool has_true;
  double eta_t;
};
std::vector<HistoryLine> history(const std::string& text);

}  // namespace gmres_test
