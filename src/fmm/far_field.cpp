#include "fmm/far_field.hpp"

#include <algorithm>
#include <array>

#include "fmm/cell_loop.hpp"
#include "fmm_kernels/lists.hpp"
#include "fmm_kernels/rotations.hpp"

namespace elastobem {
namespace {

constexpr int64_t opposite(int64_t d) { return d % 2 == 1 ? d + 1 : d - 1; }

// A work array of the calling thread, kept between cells and passes.
template <int Tag>
cplx* thread_work(int64_t size) {
  thread_local std::vector<cplx> work;
  if (static_cast<int64_t>(work.size()) < size) work.resize(static_cast<size_t>(size));
  return work.data();
}

// Directions 2, 4 and 6 are 1, 3 and 5 turned half a turn about x, x and y: each
// pair shares one rotation of the sources' expansions and one of the targets' sums.
struct DirectionPair {
  int64_t d, d2;
  int axis;
};
constexpr DirectionPair kPairs[3] = {{1, 2, 1}, {3, 4, 1}, {5, 6, 2}};

// Targets a thread takes at once: siblings and cousins share most of their sources,
// whose waves then stay in that thread's cache.
constexpr int64_t kTargetChunk = 16;

// One shift of a chunk: source wave S by factors F (or factors at `extra` in the
// chunk's own table) into accumulator `acc`, the scalar moved by v.
struct ShiftJob {
  const cplx* S = nullptr;
  const cplx* F = nullptr;
  int64_t extra = -1;
  int64_t acc = 0;
  double v[3] = {0, 0, 0};
};

}  // namespace

FarFieldTables far_field_tables(int64_t nout, int64_t batch) {
  FarFieldTables ft;
  ft.tables = plane_wave_tables(nout);
  ft.samples = pw_kept_samples(ft.tables);
  ft.batch = std::max<int64_t>(batch, 1);
  // Node groups of some 48 samples: a chunk's sources then hold a few hundred kB of
  // waves per group.
  for (int64_t k = 1, start = 0; k <= ft.tables.nout;) {
    FarFieldTables::NodeGroup g{k, k, start};
    int64_t n = 0;
    for (; k <= ft.tables.nout && n < 24; ++k) {
      n += pw_kept(ft.tables.PW_NSAMPLES[k - 1]);
      g.k1 = k;
    }
    ft.groups.push_back(g);
    start += n;
  }
  ft.shift.resize(static_cast<size_t>(98 * ft.samples));
  for (int64_t iz = 2; iz <= 3; ++iz)
    for (int64_t iy = -3; iy <= 3; ++iy)
      for (int64_t ix = -3; ix <= 3; ++ix) {
        const int64_t w[3] = {ix, iy, iz};
        const double wd[3] = {static_cast<double>(ix), static_cast<double>(iy), static_cast<double>(iz)};
        X2X_FACTORS(ft.tables, wd, ft.shift.data() + FarFieldTables::offset_index(w) * ft.samples);
      }
  return ft;
}

int64_t far_field_batch(int64_t nout) {
  // Two waves per source, and a batch meets some half again as many sources as it
  // has targets.
  const int64_t per_target = 3 * pw_exp_size(plane_wave_tables(nout)) * static_cast<int64_t>(sizeof(cplx));
  return std::max<int64_t>(256, (int64_t{512} << 20) / per_target);
}

void PLANE_WAVE_LEVEL(int64_t L, const Octree& tree, Expansions& ex, const cplx* ROTMAT, FarFieldTables& ft) {
  const int64_t p = ex.p;
  const int64_t span = 4 * ex.nterm;
  const PlaneWaveTables& tables = ft.tables;
  const int64_t pwsize = pw_exp_size(tables);
  const double h = tree.ROOT_SIZE / static_cast<double>(int64_t{1} << L);
  const int64_t first = tree.level_start(L), last = tree.level_end(L);
  const int64_t nL = last - first;

  // Per cell of the level: its place among the batch's sources and which of the pair's
  // two directions it sends in (bit 0: d, bit 1: d2).
  std::vector<int64_t> slot(static_cast<size_t>(nL), -1);
  std::vector<int> sends(static_cast<size_t>(nL), 0);
  std::vector<int64_t> sources;
  std::vector<cplx>& OUT = ft.OUT;

  for (const DirectionPair& pr : kPairs) {
    const cplx* block = rotmat_block(ROTMAT, p, pr.d);
    for (int64_t b0 = first; b0 < last; b0 += ft.batch) {
      const int64_t b1 = std::min(last, b0 + ft.batch);
      // The sources of the batch's targets, in the order first met.
      sources.clear();
      for (int64_t t = b0; t < b1; ++t) {
        const CellRecord rec = cell_record(tree, t);
        for (int k = 0; k < 2; ++k)
          for (const int64_t s : rec.dir(static_cast<int>(opposite(k == 0 ? pr.d : pr.d2)))) {
            if (slot[s - first] < 0) {
              slot[s - first] = static_cast<int64_t>(sources.size());
              sources.push_back(s);
            }
            sends[s - first] |= 1 << k;
          }
      }
      if (sources.empty()) continue;
      const int64_t ns = static_cast<int64_t>(sources.size());
      if (static_cast<int64_t>(OUT.size()) < 2 * pwsize * ns) OUT.resize(static_cast<size_t>(2 * pwsize * ns));
      cplx* out = OUT.data();

      // Outgoing waves of the sources in the pair's two frames.
      cell_loop(ns, [&](int64_t i) {
        const int64_t s = sources[i];
        const int mask = sends[s - first];
        const cplx* E = ex.mpole(s);
        if (pr.d != 1) {
          cplx* rot = thread_work<0>(span);
          ROTATE_MPOLE(E, rot, p, block);
          E = rot;
        }
        if (mask & 1) M2X(h, tables, E, out + pwsize * (2 * i), p);
        if (mask & 2) {
          cplx* turned = thread_work<1>(span);
          HALF_TURN(E, turned, p, pr.axis);
          M2X(h, tables, turned, out + pwsize * (2 * i + 1), p);
        }
      });

      // Each target gathers its incoming waves, direction by direction, and turns them
      // into one local expansion in the frame of d. A thread takes a few neighbouring
      // targets and shifts their sources' waves a group of nodes at a time, so that
      // the part of the waves it reads again stays in its cache; each target still
      // sums its sources in list order.
      const int64_t nchunk = (b1 - b0 + kTargetChunk - 1) / kTargetChunk;
      cell_loop(nchunk, [&](int64_t ci) {
        const int64_t t0 = b0 + ci * kTargetChunk, t1 = std::min(b1, t0 + kTargetChunk);
        cplx* acc = thread_work<2>(2 * kTargetChunk * pwsize);
        cplx* G = thread_work<3>(span);
        cplx* sum = thread_work<4>(span);
        thread_local std::vector<ShiftJob> jobs;
        thread_local std::vector<cplx> extra;  // factors of offsets outside the table
        jobs.clear();
        extra.clear();
        bool has[kTargetChunk][2] = {};
        for (int64_t t = t0; t < t1; ++t) {
          const CellRecord rec = cell_record(tree, t);
          const auto ct = cell_coords(tree.id(t), L);
          for (int k = 0; k < 2; ++k) {
            const int64_t dir = k == 0 ? pr.d : pr.d2;
            const auto list = rec.dir(static_cast<int>(opposite(dir)));
            if (list.empty()) continue;
            const int64_t a = 2 * (t - t0) + k;
            has[t - t0][k] = true;
            std::fill(acc + a * pwsize, acc + (a + 1) * pwsize, cplx{});
            for (const int64_t s : list) {
              const auto cs = cell_coords(tree.id(s), L);
              const int64_t w[3] = {ct[0] - cs[0], ct[1] - cs[1], ct[2] - cs[2]};
              ShiftJob job;
              job.S = out + pwsize * (2 * slot[s - first] + k);
              job.acc = a;
              for (int c = 0; c < 3; ++c) job.v[c] = static_cast<double>(w[c]) * h;
              double vr[3] = {static_cast<double>(w[0]), static_cast<double>(w[1]), static_cast<double>(w[2])};
              ROTATE_SHIFT(vr, dir);
              const int64_t wr[3] = {static_cast<int64_t>(vr[0]), static_cast<int64_t>(vr[1]),
                                     static_cast<int64_t>(vr[2])};
              const int64_t idx = FarFieldTables::offset_index(wr);
              if (idx >= 0) {
                job.F = ft.shift.data() + idx * ft.samples;
              } else {
                job.extra = static_cast<int64_t>(extra.size());
                extra.resize(extra.size() + static_cast<size_t>(ft.samples));
                X2X_FACTORS(tables, vr, extra.data() + job.extra);
              }
              jobs.push_back(job);
            }
          }
        }
        for (ShiftJob& job : jobs)
          if (job.extra >= 0) job.F = extra.data() + job.extra;
        for (const FarFieldTables::NodeGroup& g : ft.groups)
          for (const ShiftJob& job : jobs)
            X2X_APPLY(job.S, acc + job.acc * pwsize, tables, job.F + g.factor_start, job.v, g.k0, g.k1);

        for (int64_t t = t0; t < t1; ++t) {
          bool any = false;
          for (int k = 0; k < 2; ++k) {
            if (!has[t - t0][k]) continue;
            X2L(h, tables, G, acc + (2 * (t - t0) + k) * pwsize, p);
            if (k == 1) HALF_TURN(G, G, p, pr.axis);
            if (!any) {
              std::copy(G, G + span, sum);
            } else {
              for (int64_t j = 0; j < span; ++j) sum[j] += G[j];
            }
            any = true;
          }
          if (!any) continue;
          cplx* Lt = ex.local(t);
          if (pr.d == 1) {
            for (int64_t j = 0; j < span; ++j) Lt[j] += sum[j];
          } else {
            UNROTATE_LOCAL(sum, Lt, p, block);
          }
        }
      });

      for (const int64_t s : sources) {
        slot[s - first] = -1;
        sends[s - first] = 0;
      }
    }
  }
}

}  // namespace elastobem
