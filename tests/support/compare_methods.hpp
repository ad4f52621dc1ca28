// Method 1 against method 3 through the binary, on one model with several sets of
// fast multipole parameters.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "meshgen.hpp"
#include "result_files.hpp"
#include "run_binary.hpp"

namespace elastobem::test {

#ifdef ELASTOBEM_BIN
// The model solved once by method 3 and by method 1 with each parameter set, on 4
// threads: method 1's computed_differences from method 3, per set. The header's method
// is set here; BETA must be 0 (method 1 subtracts the traction equation).
inline std::vector<std::array<double, 2>> method1_against_method3(const meshgen::Mesh& m,
                                                                 const std::vector<meshgen::BC>& bc,
                                                                 meshgen::ModelHeader h,
                                                                 const std::vector<meshgen::FmmParams>& runs) {
  auto solve = [&](int64_t method, const meshgen::FmmParams& prm) {
    h.method = method;
    const RunResult r = run_elastobem(meshgen::model_text(m, h, bc), meshgen::fmm_text(prm), RunOptions{4, {}});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rows = read_dat(r.file("output.dat"));
    EXPECT_EQ(int64_t(rows.size()), m.nelem());
    return rows;
  };
  const auto s3 = solve(3, runs.at(0));
  std::vector<std::array<double, 2>> d;
  for (const meshgen::FmmParams& prm : runs) d.push_back(computed_differences(solve(1, prm), s3, bc));
  return d;
}

// The default parameters (np and nout among them) with tol 1e-8 and the near field
// stored, once per leaf size.
inline std::vector<meshgen::FmmParams> leaf_sizes(int64_t nelem, const std::vector<int64_t>& maxls) {
  std::vector<meshgen::FmmParams> runs;
  for (const int64_t maxl : maxls) {
    meshgen::FmmParams prm = meshgen::default_fmm_params(nelem);
    prm.maxl = maxl;
    prm.tol = 1e-8;
    prm.ncoef = 1;
    runs.push_back(prm);
  }
  return runs;
}
#endif

}  // namespace elastobem::test
