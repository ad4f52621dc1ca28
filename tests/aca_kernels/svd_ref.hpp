// Helpers shared by the block approximation tests: random low-rank blocks,
// products of factors, and singular values by one-sided Jacobi rotations
// (independent of LAPACK).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace elastobem::testing_ref {

// A column-major M x N matrix of rank r with entries of order 1.
inline std::vector<double> random_rank(int64_t M, int64_t N, int64_t r, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> a(M * r), b(r * N), B(M * N, 0.0);
  for (auto& x : a) x = d(gen);
  for (auto& x : b) x = d(gen);
  for (int64_t j = 0; j < N; ++j)
    for (int64_t i = 0; i < M; ++i)
      for (int64_t l = 0; l < r; ++l) B[i + j * M] += a[i + l * M] * b[l + j * r];
  return B;
}

// U(:, 1:r) * V(1:r, :) with U of leading dimension M and V of leading dimension KMAX.
inline std::vector<double> product(const std::vector<double>& U, const std::vector<double>& V,
                                   int64_t M, int64_t N, int64_t KMAX, int64_t r) {
  std::vector<double> P(M * N, 0.0);
  for (int64_t j = 0; j < N; ++j)
    for (int64_t l = 0; l < r; ++l)
      for (int64_t i = 0; i < M; ++i) P[i + j * M] += U[i + l * M] * V[l + j * KMAX];
  return P;
}

inline double rel_frobenius(const std::vector<double>& A, const std::vector<double>& B) {
  double e = 0, b = 0;
  for (std::size_t k = 0; k < A.size(); ++k) {
    e += (A[k] - B[k]) * (A[k] - B[k]);
    b += B[k] * B[k];
  }
  return std::sqrt(e / b);
}

// Singular values (descending) of a column-major M x N matrix.
inline std::vector<double> singular_values(std::vector<double> A, int64_t M, int64_t N) {
  if (M < N) {  // work on the transpose, which has more rows than columns
    std::vector<double> T(N * M);
    for (int64_t j = 0; j < N; ++j)
      for (int64_t i = 0; i < M; ++i) T[j + i * N] = A[i + j * M];
    A.swap(T);
    std::swap(M, N);
  }
  for (int sweep = 0; sweep < 60; ++sweep) {
    double off = 0;
    for (int64_t p = 0; p < N; ++p)
      for (int64_t q = p + 1; q < N; ++q) {
        double a = 0, b = 0, c = 0;
        for (int64_t i = 0; i < M; ++i) {
          a += A[i + p * M] * A[i + p * M];
          b += A[i + q * M] * A[i + q * M];
          c += A[i + p * M] * A[i + q * M];
        }
        if (c == 0.0) continue;
        off = std::max(off, std::fabs(c) / std::sqrt(a * b));
        const double z = (b - a) / (2 * c);
        const double t = (z >= 0 ? 1.0 : -1.0) / (std::fabs(z) + std::sqrt(1 + z * z));
        const double cs = 1 / std::sqrt(1 + t * t), sn = cs * t;
        for (int64_t i = 0; i < M; ++i) {
          const double x = A[i + p * M], y = A[i + q * M];
          A[i + p * M] = cs * x - sn * y;
          A[i + q * M] = sn * x + cs * y;
        }
      }
    if (off < 1e-15) break;
  }
  std::vector<double> s(N);
  for (int64_t p = 0; p < N; ++p) {
    double a = 0;
    for (int64_t i = 0; i < M; ++i) a += A[i + p * M] * A[i + p * M];
    s[p] = std::sqrt(a);
  }
  std::sort(s.begin(), s.end(), std::greater<double>());
  return s;
}

}  // namespace elastobem::testing_ref
