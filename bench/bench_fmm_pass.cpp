// Passes of the fast multipole operator: the right-hand-side pass, which integrates
// and stores the near field, and one product pass as GMRES asks for it (after the
// preconditioner has factored the leaf blocks). On the generated sphere with its
// default input.fmm (the model of bench/run_models.sh), and on a graded cube (top
// face 40 x 40 squares, the others 5 x 5) at two leaf sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/read_model.hpp"
#include "elastobem/records.hpp"
#include "fmm/downward.hpp"
#include "fmm/fmm_driver.hpp"
#include "fmm/fmm_rhs.hpp"
#include "fmm/upward.hpp"
#include "meshgen.hpp"

using namespace elastobem;

namespace {

struct Case {
  Model model;
  FmmParameters prm;
  Case(const meshgen::Mesh& m, int64_t maxl) {
    meshgen::ModelHeader h;
    h.method = 1;
    auto in = ListReader::from_text(
        meshgen::model_text(m, h, meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3))), "input.dat");
    double E = 0, nu = 0;
    READ_HEADER(in, model, E, nu);
    set_material_constants(E, nu);
    ALLOCATE_MODEL(model);
    READ_MODEL(in, model);
    meshgen::FmmParams p = meshgen::default_fmm_params(m.nelem());
    if (maxl > 0) p.maxl = maxl;
    auto f = ListReader::from_text(meshgen::fmm_text(p), "input.fmm");
    prm = READ_FMM_PARAMETERS(f);
  }
};

// range(0): the sphere's level, or 0 for the graded cube; range(1): maxl for the
// cube.
Case make_case(const benchmark::State& state) {
  if (state.range(0) > 0) return Case(meshgen::sphere(1.0, static_cast<int>(state.range(0))), 0);
  return Case(meshgen::cube(1.0, 5, 40), state.range(1));
}

// The spheres of levels 4 and 5, the graded cube with leaves of 20 and 50.
void cases(benchmark::internal::Benchmark* b) {
  b->Args({4, 0})->Args({5, 0})->Args({0, 20})->Args({0, 50})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void counters(benchmark::State& state, const Case& c, const FmmState& st) {
  state.counters["elements"] = static_cast<double>(c.model.NELEM);
  state.counters["levels"] = static_cast<double>(st.tree.nlev);
  state.counters["maxl"] = static_cast<double>(c.prm.maxl);
  state.counters["np"] = static_cast<double>(c.prm.np);
  state.counters["store_MB"] =
      static_cast<double>(st.store_words) * (st.single ? sizeof(float) : sizeof(double)) / 1.0e6;
  state.counters["leaf_MB"] = static_cast<double>(st.tree.nrwork) * (st.single ? sizeof(float) : sizeof(double)) / 1.0e6;
}

void BM_RightHandSidePass(benchmark::State& state) {
  Case c = make_case(state);
  FmmState st;
  FMM_SETUP(c.model, c.prm, st);
  std::vector<double> W(3 * c.model.NELEM);
  for (auto _ : state) {
    FMM_RHS(c.model, st, W.data());
    benchmark::DoNotOptimize(c.model.SOLUTION.data());
  }
  counters(state, c, st);
}
BENCHMARK(BM_RightHandSidePass)->Apply(cases);

void BM_ProductPass(benchmark::State& state) {
  Case c = make_case(state);
  FmmState st;
  FMM_SETUP(c.model, c.prm, st);
  const int64_t n = 3 * c.model.NELEM;
  std::vector<double> W(n), z(n);
  FMM_RHS(c.model, st, W.data());
  FMM_PRECONDITION(st, W, z);
  const std::vector<double> x(c.model.SOLUTION.begin(), c.model.SOLUTION.begin() + n);
  std::vector<double> y(n);
  for (auto _ : state) {
    UPWARD(x.data(), c.model, st.tree, st.ex);
    DOWNWARD(x.data(), y.data(), c.model, st, PassKind::product);
    benchmark::DoNotOptimize(y.data());
  }
  counters(state, c, st);
}
BENCHMARK(BM_ProductPass)->Apply(cases);

}  // namespace

BENCHMARK_MAIN();
