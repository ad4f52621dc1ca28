// The hierarchical matrix of method 2 on spheres: setup (all blocks and b) and
// one product, as stored (kind 0) and with the leaf blocks applied from their
// LU factors (kind 2, what every GMRES product does). Counters: the words
// stored (reals), the low-rank words among them, their share of the dense
// matrix, and the low-rank share of the entries. Levels 4 and 5 are 5,120 and
// 20,480 elements; level 5 holds some 4 GB.
//
// With ELASTOBEM_BENCH_MESH naming a surface mesh in the fixture format (such
// as bench/aca_box.py writes), the setup of that mesh too: the displacement
// prescribed everywhere (E = 1), and the two condition types alternating over
// elements and components (E = 2.1e11), leaves of 50.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "aca/aca_preconditioner.hpp"
#include "aca/hmatrix_product.hpp"
#include "aca/hmatrix_setup.hpp"
#include "meshgen.hpp"

namespace {
using namespace elastobem;

// The model of a mesh: u = 1e-3 x prescribed, or with `mixed` the condition types
// alternating over elements and components.
Model model_of(const meshgen::Mesh& mesh, double beta, bool mixed) {
  Model m;
  m.ALPHA = 1.0;
  m.BETA = beta;
  m.NELEM = mesh.nelem();
  m.NNODE = mesh.nnode();
  for (const auto& p : mesh.nodes) m.NODE_COORD.insert(m.NODE_COORD.end(), p.begin(), p.end());
  for (const auto& t : mesh.elems) m.ELEM_NODES.insert(m.ELEM_NODES.end(), t.begin(), t.end());
  for (int64_t e = 1; e <= m.NELEM; ++e) {
    const auto c = meshgen::centroid(mesh, e);
    const auto n = meshgen::unit_normal(mesh, e);
    m.ELEM_CENTROID.insert(m.ELEM_CENTROID.end(), c.begin(), c.end());
    m.ELEM_NORMAL.insert(m.ELEM_NORMAL.end(), n.begin(), n.end());
    for (int k = 0; k < 3; ++k) {
      m.BC_TYPE.push_back(mixed ? 1 + (e + k) % 2 : 1);
      m.BC_VALUE.push_back(1e-3 * c[size_t(k)]);
    }
  }
  m.SOLUTION.assign(size_t(3 * m.NELEM), 0.0);
  return m;
}

Model sphere_model(int level) {
  set_material_constants(1.0, 0.3);
  return model_of(meshgen::sphere(1.0, level), -0.1, false);
}

// The mesh of a fixture file ("# comment", "NNODE NELEM", the nodes, the
// triangles); mixed: condition types alternating, E = 2.1e11. An unreadable file
// gives no elements.
Model mesh_model(const std::string& path, bool mixed) {
  set_material_constants(mixed ? 2.1e11 : 1.0, 0.3);
  std::ifstream f(path);
  std::string comment;
  std::getline(f, comment);
  int64_t nnode = 0, nelem = 0;
  f >> nnode >> nelem;
  meshgen::Mesh mesh;
  mesh.nodes.resize(size_t(std::max<int64_t>(nnode, 0)));
  mesh.elems.resize(size_t(std::max<int64_t>(nelem, 0)));
  for (auto& p : mesh.nodes) f >> p[0] >> p[1] >> p[2];
  for (auto& t : mesh.elems) f >> t[0] >> t[1] >> t[2];
  if (!f) return Model{};
  return model_of(mesh, 0.0, mixed);
}

struct HSystem {
  Model model;
  ClusterTree tree;
  std::vector<double> rwork, b;
  BlockLists lists;
  HSystem(int level, int64_t maxl) : HSystem(sphere_model(level), maxl) {}
  HSystem(Model m, int64_t maxl) : model(std::move(m)) {
    BUILD_CLUSTER_TREE(model.NELEM, model.ELEM_CENTROID, ClusterLimits{.maxl = maxl}, tree);
    rwork.assign(size_t(tree.nrwork), 0.0);
    b.assign(size_t(3 * model.NELEM), 0.0);
    lists = make_block_lists(std::max(omp_get_num_procs(), omp_get_max_threads()));
    ACA_SETUP(model, tree, maxl, omp_get_num_procs(), rwork, lists, b);
  }
  void counters(benchmark::State& state) const {
    double stored = double(tree.nrwork), lowrank = 0, lowrank_entries = 0;
    for (const auto& h : lists.DENSE_HEADS)
      for (const DENSE_NODE* d = &h; d->VALID; d = d->NEXT.get()) stored += double(d->NSTORED);
    for (const auto& h : lists.LOWRANK_HEADS)
      for (const LOWRANK_NODE* r = &h; r->VALID; r = r->NEXT.get()) {
        lowrank += double(r->NSTORED);
        lowrank_entries += double(r->NROW * r->NCOL);
      }
    stored += lowrank;
    const double full = 9.0 * double(model.NELEM) * double(model.NELEM);
    state.counters["elements"] = double(model.NELEM);
    state.counters["words"] = stored;
    state.counters["lowrank words"] = lowrank;
    state.counters["stored/dense"] = stored / full;
    state.counters["lowrank share"] = lowrank_entries / full;
  }
};

// Arguments: sphere level (3: 1,280 elements, 4: 5,120, 5: 20,480), maxl.
void BM_HMatrixSetup(benchmark::State& state) {
  std::unique_ptr<HSystem> h;
  for (auto _ : state) {
    h.reset();
    h = std::make_unique<HSystem>(int(state.range(0)), state.range(1));
  }
  h->counters(state);
}
BENCHMARK(BM_HMatrixSetup)
    ->Args({3, 50})
    ->Args({4, 50})
    ->Args({4, 100})
    ->Args({5, 50})
    ->Args({5, 100})
    ->Unit(benchmark::kMillisecond);

void BM_HMatrixProduct(benchmark::State& state) {
  HSystem h(int(state.range(0)), state.range(1));
  const int64_t kind = state.range(2);
  std::vector<double> x(size_t(3 * h.model.NELEM), 1.0), y(x.size()), z(x.size());
  if (kind != 0)
    ACA_PRECOND(x.data(), z.data(), h.rwork, h.tree.iwork, h.tree.CELL_FIRST, h.tree.CELL_COUNT);
  for (auto _ : state) {
    ACA_MATVEC(x.data(), y.data(), h.model.NELEM, h.tree.CELL_FIRST, h.tree.CELL_COUNT, h.tree.iwork,
               kind, h.rwork, h.lists);
    benchmark::DoNotOptimize(y.data());
  }
  h.counters(state);
  state.SetLabel(kind ? "leaf blocks applied from LU" : "as stored");
}
BENCHMARK(BM_HMatrixProduct)
    ->Args({3, 50, 0})
    ->Args({3, 50, 2})
    ->Args({4, 50, 2})
    ->Args({4, 100, 2})
    ->Args({5, 50, 2})
    ->Args({5, 100, 2})
    ->Unit(benchmark::kMillisecond);

void BM_HMatrixSetupMesh(benchmark::State& state, const std::string& path) {
  const bool mixed = state.range(0) != 0;
  std::unique_ptr<HSystem> h;
  for (auto _ : state) {
    h.reset();
    Model m = mesh_model(path, mixed);
    if (m.NELEM < 1) {
      state.SkipWithError("cannot read the mesh");
      return;
    }
    h = std::make_unique<HSystem>(std::move(m), 50);
  }
  h->counters(state);
  state.SetLabel(mixed ? "types alternating, E 2.1e11" : "displacement prescribed");
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("ELASTOBEM_BENCH_MESH"))
    benchmark::RegisterBenchmark("BM_HMatrixSetupMesh", BM_HMatrixSetupMesh, std::string(path))
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
