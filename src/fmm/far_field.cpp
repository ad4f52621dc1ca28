#include "fmm/far_field.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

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

// Targets a thread takes at once: the children of one parent.
constexpr int64_t kTargetChunk = 8;

// One shift of a chunk: source wave S by factors F (or factors at `extra` in the
// chunk's own table) into accumulator `acc`, the scalar moved by v.
struct ShiftJob {
  const cplx* S = nullptr;
  const std::complex<float>* Sf = nullptr;  // or S in single precision
  const cplx* F = nullptr;
  int64_t extra = -1;
  int64_t extra_src = -1;  // S is the chunk's sum at the parent's centre of this index
  int64_t acc = 0;
  double v[3] = {0, 0, 0};

  void set_source(const cplx* out, const std::complex<float>* outf, int64_t at) {
    if (outf != nullptr) {
      Sf = outf + at;
    } else {
      S = out + at;
    }
  }
};

}  // namespace

FarFieldTables far_field_tables(int64_t nout, int64_t batch, bool single) {
  FarFieldTables ft;
  ft.tables = plane_wave_tables(nout);
  ft.samples = pw_kept_samples(ft.tables);
  ft.batch = std::max<int64_t>(batch, 1);
  ft.single = single;
  // Node groups of some 24 samples: a chunk's sources then hold a few hundred kB of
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
  ft.half_shift.resize(static_cast<size_t>(5 * 8 * 8 * ft.samples));
  for (int64_t uz = -1; uz <= 7; uz += 2)
    for (int64_t uy = -7; uy <= 7; uy += 2)
      for (int64_t ux = -7; ux <= 7; ux += 2) {
        const int64_t u[3] = {ux, uy, uz};
        const double wd[3] = {0.5 * static_cast<double>(ux), 0.5 * static_cast<double>(uy),
                              0.5 * static_cast<double>(uz)};
        X2X_FACTORS(ft.tables, wd, ft.half_shift.data() + FarFieldTables::half_index(u) * ft.samples);
      }
  return ft;
}

int64_t far_field_batch(int64_t nout) {
  // Two waves per source, and a batch meets some half again as many sources as it
  // has targets.
  const int64_t per_target = 3 * pw_exp_size(plane_wave_tables(nout)) * static_cast<int64_t>(sizeof(cplx));
  return std::max<int64_t>(256, (int64_t{512} << 20) / per_target);
}

int64_t far_field_wave_bytes(int64_t nout, int64_t widest, bool single) {
  // Two waves per source of a batch, some half again as many sources as targets,
  // and never more than a level has.
  const int64_t sources = std::min(3 * far_field_batch(nout) / 2, widest);
  const int64_t bytes = single ? int64_t{sizeof(std::complex<float>)} : int64_t{sizeof(cplx)};
  return 2 * sources * pw_exp_size(plane_wave_tables(nout)) * bytes;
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
  std::vector<int64_t> sources, sibling_start;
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
      cplx* out = nullptr;
      std::complex<float>* outf = nullptr;
      if (ft.single) {
        if (static_cast<int64_t>(ft.OUTF.size()) < 2 * pwsize * ns) ft.OUTF.resize(static_cast<size_t>(2 * pwsize * ns));
        outf = ft.OUTF.data();
      } else {
        if (static_cast<int64_t>(OUT.size()) < 2 * pwsize * ns) OUT.resize(static_cast<size_t>(2 * pwsize * ns));
        out = OUT.data();
      }
      // Wave w of the batch formed in PW: kept as it is, or rounded to single precision.
      auto keep = [&](int64_t w, cplx* PW) {
        if (!ft.single) return;
        std::complex<float>* o = outf + pwsize * w;
        for (int64_t k = 1; k <= tables.nout; ++k) {
          const int64_t base = 4 * tables.nexpmax * (k - 1);
          for (int64_t j = 0; j < 4 * pw_kept(tables.PW_NSAMPLES[k - 1]); ++j)
            o[base + j] = std::complex<float>(PW[base + j]);
        }
      };
      auto wave_at = [&](int64_t w) { return ft.single ? thread_work<5>(pwsize) : out + pwsize * w; };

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
        if (mask == 3) {
          // Both directions: one pass over the expansion serves the two.
          cplx* PW = wave_at(2 * i);
          cplx* PW2 = ft.single ? thread_work<6>(pwsize) : wave_at(2 * i + 1);
          M2X_PAIR(h, tables, E, PW, PW2, p, pr.axis);
          keep(2 * i, PW);
          keep(2 * i + 1, PW2);
          return;
        }
        if (mask & 1) {
          cplx* PW = wave_at(2 * i);
          M2X(h, tables, E, PW, p);
          keep(2 * i, PW);
        }
        if (mask & 2) {
          cplx* turned = thread_work<1>(span);
          HALF_TURN(E, turned, p, pr.axis);
          cplx* PW = wave_at(2 * i + 1);
          M2X(h, tables, turned, PW, p);
          keep(2 * i + 1, PW);
        }
      });

      // Each target gathers its incoming waves, direction by direction, and turns them
      // into one local expansion in the frame of d. A thread takes the children of one
      // parent. The waves of the sources that several of them see alike are first
      // summed at the parent's centre and that sum shifted on to each of them: the
      // shifts are exact products, so this is the same sum with fewer shifts. The
      // shifts run a group of nodes at a time, so that the part of the waves a thread
      // reads again stays in its cache.
      sibling_start.clear();
      for (int64_t t = b0; t < b1; ++t)
        if (t == b0 || tree.parent(t) != tree.parent(t - 1)) sibling_start.push_back(t);
      sibling_start.push_back(b1);
      const int64_t nchunk = static_cast<int64_t>(sibling_start.size()) - 1;
      cell_loop(nchunk, [&](int64_t ci) {
        const int64_t t0 = sibling_start[ci], t1 = sibling_start[ci + 1];
        const int64_t nt = t1 - t0;
        if (nt > kTargetChunk) throw std::logic_error("far field: more than eight children of one parent");
        thread_local std::vector<ShiftJob> jobs, merge_jobs;
        thread_local std::vector<cplx> extra;  // factors of offsets outside the tables
        thread_local std::vector<cplx> merged;  // the sums at the parent's centre
        thread_local std::vector<int64_t> seen, mask_of;
        thread_local std::vector<int64_t> groups;  // masks in the order first met
        jobs.clear();
        merge_jobs.clear();
        extra.clear();
        // Per source of the batch: which children see it (bit i: child t0 + i).
        if (mask_of.size() < sources.size()) mask_of.resize(sources.size(), 0);
        cplx* acc = thread_work<2>(2 * kTargetChunk * pwsize);
        cplx* G = thread_work<3>(span);
        cplx* sum = thread_work<4>(span);
        bool has[kTargetChunk][2] = {};
        const auto pc = cell_coords(tree.id(t0), L);
        const int64_t par[3] = {pc[0] / 2, pc[1] / 2, pc[2] / 2};

        auto factors = [&](const int64_t w[3], int64_t dir, bool half, ShiftJob& job) {
          double vr[3] = {static_cast<double>(w[0]), static_cast<double>(w[1]), static_cast<double>(w[2])};
          ROTATE_SHIFT(vr, dir);
          const int64_t wr[3] = {static_cast<int64_t>(vr[0]), static_cast<int64_t>(vr[1]),
                                 static_cast<int64_t>(vr[2])};
          const int64_t idx = half ? FarFieldTables::half_index(wr) : FarFieldTables::offset_index(wr);
          const double scale = half ? 0.5 : 1.0;
          for (int c = 0; c < 3; ++c) job.v[c] = static_cast<double>(w[c]) * scale * h;
          if (idx >= 0) {
            job.F = (half ? ft.half_shift.data() : ft.shift.data()) + idx * ft.samples;
          } else {
            for (double& c : vr) c *= scale;
            job.extra = static_cast<int64_t>(extra.size());
            extra.resize(extra.size() + static_cast<size_t>(ft.samples));
            X2X_FACTORS(tables, vr, extra.data() + job.extra);
          }
        };

        int64_t nmerged = 0;
        for (int k = 0; k < 2; ++k) {
          const int64_t dir = k == 0 ? pr.d : pr.d2;
          seen.clear();
          for (int64_t t = t0; t < t1; ++t) {
            const auto list = cell_record(tree, t).dir(static_cast<int>(opposite(dir)));
            if (list.empty()) continue;
            const int64_t a = 2 * (t - t0) + k;
            has[t - t0][k] = true;
            std::fill(acc + a * pwsize, acc + (a + 1) * pwsize, cplx{});
            for (const int64_t s : list) {
              int64_t& m = mask_of[static_cast<size_t>(slot[s - first])];
              if (m == 0) seen.push_back(s);
              m |= int64_t{1} << (t - t0);
            }
          }
          groups.clear();
          for (const int64_t s : seen) {
            const int64_t sl = slot[s - first];
            const int64_t m = mask_of[static_cast<size_t>(sl)];
            const auto cs = cell_coords(tree.id(s), L);
            if ((m & (m - 1)) == 0) {
              // One child sees it: shifted straight there.
              const int64_t i = __builtin_ctzll(static_cast<unsigned long long>(m));
              const auto ct = cell_coords(tree.id(t0 + i), L);
              const int64_t w[3] = {ct[0] - cs[0], ct[1] - cs[1], ct[2] - cs[2]};
              ShiftJob job;
              job.set_source(out, outf, pwsize * (2 * sl + k));
              job.acc = 2 * i + k;
              factors(w, dir, false, job);
              jobs.push_back(job);
              continue;
            }
            int64_t g = 0;
            while (g < static_cast<int64_t>(groups.size()) && groups[static_cast<size_t>(g)] != m) ++g;
            if (g == static_cast<int64_t>(groups.size())) groups.push_back(m);
            // Source centre to the parent's centre, in half widths.
            const int64_t u[3] = {4 * par[0] + 1 - 2 * cs[0], 4 * par[1] + 1 - 2 * cs[1], 4 * par[2] + 1 - 2 * cs[2]};
            ShiftJob job;
            job.set_source(out, outf, pwsize * (2 * sl + k));
            job.acc = nmerged + g;
            factors(u, dir, true, job);
            merge_jobs.push_back(job);
          }
          for (const int64_t s : seen) mask_of[static_cast<size_t>(slot[s - first])] = 0;
          // Each sum at the parent's centre on to the children that see its sources.
          for (size_t g = 0; g < groups.size(); ++g)
            for (int64_t i = 0; i < nt; ++i) {
              if (((groups[g] >> i) & 1) == 0) continue;
              const auto ct = cell_coords(tree.id(t0 + i), L);
              const int64_t u[3] = {2 * (ct[0] - 2 * par[0]) - 1, 2 * (ct[1] - 2 * par[1]) - 1,
                                    2 * (ct[2] - 2 * par[2]) - 1};
              ShiftJob job;
              job.extra_src = nmerged + static_cast<int64_t>(g);
              job.acc = 2 * i + k;
              factors(u, dir, true, job);
              jobs.push_back(job);
            }
          nmerged += static_cast<int64_t>(groups.size());
        }
        if (static_cast<int64_t>(merged.size()) < nmerged * pwsize) merged.resize(static_cast<size_t>(nmerged * pwsize));
        std::fill(merged.begin(), merged.begin() + nmerged * pwsize, cplx{});
        for (ShiftJob& job : merge_jobs)
          if (job.extra >= 0) job.F = extra.data() + job.extra;
        for (ShiftJob& job : jobs) {
          if (job.extra >= 0) job.F = extra.data() + job.extra;
          if (job.extra_src >= 0) job.S = merged.data() + job.extra_src * pwsize;
        }
        auto apply = [&](const ShiftJob& job, cplx* D, const FarFieldTables::NodeGroup& g) {
          if (job.Sf != nullptr) {
            X2X_APPLY(job.Sf, D, tables, job.F + g.factor_start, job.v, g.k0, g.k1);
          } else {
            X2X_APPLY(job.S, D, tables, job.F + g.factor_start, job.v, g.k0, g.k1);
          }
        };
        for (const FarFieldTables::NodeGroup& g : ft.groups) {
          for (const ShiftJob& job : merge_jobs) apply(job, merged.data() + job.acc * pwsize, g);
          for (const ShiftJob& job : jobs) apply(job, acc + job.acc * pwsize, g);
        }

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
