// Passes of the fast multipole operator on the generated sphere with its default
// input.fmm (the model of bench/run_models.sh): the right-hand-side pass, which
// integrates and stores the near field, and one product pass as GMRES asks for it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/read_model.hpp"
#include "elastobem/records.hpp"
#include "fmm/downward.hpp"
#include "fmm/fmm_driver.hpp"
#include "fmm/fmm_rhs.hpp"
#include "fmm/preconditioner.hpp"
#include "fmm/upward.hpp"
#include "meshgen.hpp"

using namespace elastobem;

namespace {

struct SphereCase {
  Model model;
  FmmParameters prm;
  explicit SphereCase(int level) {
    const meshgen::Mesh m = meshgen::sphere(1.0, level);
    meshgen::ModelHeader h;
    h.method = 1;
    auto in = ListReader::from_text(
        meshgen::model_text(m, h, meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3))), "input.dat");
    double E = 0, nu = 0;
    READ_HEADER(in, model, E, nu);
    set_material_constants(E, nu);
    ALLOCATE_MODEL(model);
    READ_MODEL(in, model);
    auto f = ListReader::from_text(meshgen::fmm_text(meshgen::default_fmm_params(m.nelem())), "input.fmm");
    prm = READ_FMM_PARAMETERS(f);
  }
};

void counters(benchmark::State& state, const SphereCase& c, const FmmState& st) {
  state.counters["elements"] = static_cast<double>(c.model.NELEM);
  state.counters["levels"] = static_cast<double>(st.tree.nlev);
  state.counters["np"] = static_cast<double>(c.prm.np);
}

void BM_RightHandSidePass(benchmark::State& state) {
  SphereCase c(static_cast<int>(state.range(0)));
  FmmState st;
  FMM_SETUP(c.model, c.prm, st);
  std::vector<double> W(3 * c.model.NELEM);
  for (auto _ : state) {
    FMM_RHS(c.model, st, W.data());
    benchmark::DoNotOptimize(c.model.SOLUTION.data());
  }
  counters(state, c, st);
}
BENCHMARK(BM_RightHandSidePass)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProductPass(benchmark::State& state) {
  SphereCase c(static_cast<int>(state.range(0)));
  FmmState st;
  FMM_SETUP(c.model, c.prm, st);
  const int64_t n = 3 * c.model.NELEM;
  std::vector<double> W(n), z(n);
  FMM_RHS(c.model, st, W.data());
  LEAF_PRECOND(n, W, z, st.rwork, st.tree.iwork, st.tree.CELL_FIRST, st.tree.CELL_COUNT);
  const std::vector<double> x(c.model.SOLUTION.begin(), c.model.SOLUTION.begin() + n);
  std::vector<double> y(n);
  for (auto _ : state) {
    UPWARD(x.data(), c.model, st.tree, st.ex);
    DOWNWARD(x.data(), y.data(), c.model, st, 1);
    benchmark::DoNotOptimize(y.data());
  }
  counters(state, c, st);
}
BENCHMARK(BM_ProductPass)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
