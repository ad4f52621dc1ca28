// ILP64 BLAS and LAPACK (64-bit integers), as exported by the OpenMP build of
// OpenBLAS64. Fortran calling convention: everything by pointer, column-major.
#pragma once
#include <cstdint>

extern "C" {
void dgesv_(const int64_t* n, const int64_t* nrhs, double* a, const int64_t* lda, int64_t* ipiv,
            double* b, const int64_t* ldb, int64_t* info);
void dgetrf_(const int64_t* m, const int64_t* n, double* a, const int64_t* lda, int64_t* ipiv,
             int64_t* info);
void dgetrs_(const char* trans, const int64_t* n, const int64_t* nrhs, const double* a,
             const int64_t* lda, const int64_t* ipiv, double* b, const int64_t* ldb, int64_t* info,
             std::size_t trans_len = 1);
void dgeev_(const char* jobvl, const char* jobvr, const int64_t* n, double* a, const int64_t* lda,
            double* wr, double* wi, double* vl, const int64_t* ldvl, double* vr,
            const int64_t* ldvr, double* work, const int64_t* lwork, int64_t* info,
            std::size_t jobvl_len = 1, std::size_t jobvr_len = 1);
void dgesvd_(const char* jobu, const char* jobvt, const int64_t* m, const int64_t* n, double* a,
             const int64_t* lda, double* s, double* u, const int64_t* ldu, double* vt,
             const int64_t* ldvt, double* work, const int64_t* lwork, int64_t* info,
             std::size_t jobu_len = 1, std::size_t jobvt_len = 1);
void dcopy_(const int64_t* n, const double* x, const int64_t* incx, double* y,
            const int64_t* incy);
void daxpy_(const int64_t* n, const double* alpha, const double* x, const int64_t* incx,
            double* y, const int64_t* incy);
double ddot_(const int64_t* n, const double* x, const int64_t* incx, const double* y,
             const int64_t* incy);
double dnrm2_(const int64_t* n, const double* x, const int64_t* incx);
void drot_(const int64_t* n, double* x, const int64_t* incx, double* y, const int64_t* incy,
           const double* c, const double* s);
void drotg_(double* a, double* b, double* c, double* s);
void dgemv_(const char* trans, const int64_t* m, const int64_t* n, const double* alpha,
            const double* a, const int64_t* lda, const double* x, const int64_t* incx,
            const double* beta, double* y, const int64_t* incy, std::size_t trans_len = 1);
void dgemm_(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
            const int64_t* k, const double* alpha, const double* a, const int64_t* lda,
            const double* b, const int64_t* ldb, const double* beta, double* c,
            const int64_t* ldc, std::size_t transa_len = 1, std::size_t transb_len = 1);
void dtrsv_(const char* uplo, const char* trans, const char* diag, const int64_t* n,
            const double* a, const int64_t* lda, double* x, const int64_t* incx,
            std::size_t uplo_len = 1, std::size_t trans_len = 1, std::size_t diag_len = 1);
}
