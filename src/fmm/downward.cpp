#include "fmm/downward.hpp"

#include <algorithm>
#include <array>

#include "elastobem/records.hpp"
#include "elastobem/stop.hpp"
#include "fmm/cell_loop.hpp"
#include "fmm/near_field.hpp"
#include "fmm_kernels/l2p.hpp"
#include "fmm_kernels/lists.hpp"
#include "fmm_kernels/planewave.hpp"
#include "fmm_kernels/rotations.hpp"
#include "fmm_kernels/translations.hpp"

namespace elastobem {
namespace {

// ---- plane-wave step -------------------------------------------------------------
constexpr int64_t opposite(int64_t d) { return d % 2 == 1 ? d + 1 : d - 1; }

bool contains(std::span<const int64_t> list, int64_t v) { return std::find(list.begin(), list.end(), v) != list.end(); }

// A rotated expansion of the calling thread, kept between cells and passes.
cplx* rotation_work(int64_t size) {
  thread_local std::vector<cplx> work;
  if (static_cast<int64_t>(work.size()) < size) work.resize(static_cast<size_t>(size));
  return work.data();
}

}  // namespace

void DOWNWARD(const double* x, double* y, const Model& model, FmmState& st, int64_t flag) {
  Octree& tree = st.tree;
  Expansions& ex = st.ex;
  const int64_t p = ex.p;
  const int64_t nlev = tree.nlev;
  const int64_t ncell = tree.level_end(nlev) - 1;
  const int64_t nleaf = tree.nleaf;

  const PlaneWaveTables tables = plane_wave_tables(st.nout);
  const int64_t pwsize = pw_exp_size(tables);
  // Incoming plane waves exist only for the cells of the level being processed and of
  // the next finer one, so they are held for those two levels only.
  int64_t slots = 0;
  for (int64_t L = 1; L <= nlev; ++L) {
    const int64_t n = tree.level_end(L) - tree.level_start(L) +
                      (L < nlev ? tree.level_end(L + 1) - tree.level_start(L + 1) : 0);
    slots = std::max(slots, n);
  }
  std::vector<cplx> PW_IN(static_cast<size_t>(pwsize * slots));
  std::vector<char> touched(static_cast<size_t>(slots), 0);

  const int64_t n3 = 3 * tree.NELEM;
#pragma omp parallel for schedule(static) if (n3 > 100000)
  for (int64_t i = 0; i < n3; ++i) y[i] = 0.0;

  // Children of every cell: a contiguous range of the next level.
  std::vector<int64_t> child_begin(static_cast<size_t>(ncell + 1), 0), child_end(static_cast<size_t>(ncell + 1), 0);
  for (int64_t c = 2; c <= ncell; ++c) {
    const int64_t pc = tree.parent(c);
    if (child_begin[pc] == 0) child_begin[pc] = c;
    child_end[pc] = c + 1;
  }

  const std::span<double> store(st.NEAR_STORE.get(), static_cast<size_t>(std::max<int64_t>(st.budget, 0)));
  auto cell_elems = [&](int64_t c) {
    return std::span<const int64_t>(&tree.ELEM_ORDER[tree.first(c) - 1], static_cast<size_t>(tree.count(c)));
  };
  // Source cell s on target cell c, directly.
  auto near = [&](int64_t c, int64_t s, int64_t budget, int64_t f, NearCounters& ctr, std::span<double> blk,
                  std::span<const int64_t> piv) {
    const std::span<double> yt(y + 3 * (tree.first(c) - 1), static_cast<size_t>(3 * tree.count(c)));
    const std::span<const double> xs(x + 3 * (tree.first(s) - 1), static_cast<size_t>(3 * tree.count(s)));
    NEAR_FIELD(cell_elems(c), cell_elems(s), model, yt, xs, blk, piv, store, c, s, ctr, budget, f, model.ALPHA,
               model.BETA);
  };
  // What NEAR_FIELD does to the counters, without the work.
  auto advance = [&](NearCounters& ctr, int64_t c, int64_t s, int64_t budget) {
    const int64_t words = 9 * tree.count(c) * tree.count(s);
    if (c != s && ctr.w + words - 1 <= budget) ctr.pos += words;
    ctr.w += words;
  };
  // Adaptive pairs: by M2L when both cells are well filled, otherwise directly.
  auto by_m2l = [&](int64_t c, int64_t s, int64_t Ls, int64_t Lm) {
    return Ls == Lm && tree.count(c) * tree.count(s) > p * tree.maxl;
  };

  // Every cell of a level writes only its own entries of y, its own local expansion
  // and its own incoming waves, so the cells of a level are worked on side by side;
  // what each cell receives arrives in the same order as in a cell-by-cell pass.
  struct CellStart {
    NearCounters ctr;
    int64_t k = 0;  // self entries met before this cell
  };
  std::vector<CellStart> starts;
  NearCounters ctr;
  int64_t k = 0;
  const int64_t pwbatch = 64;  // source cells whose waves are formed together
  std::vector<cplx> OUT(static_cast<size_t>(pwsize * pwbatch)), OUT_HALF(static_cast<size_t>(pwsize * pwbatch));

  for (int64_t L = 1; L <= nlev; ++L) {
    const double h = tree.ROOT_SIZE / static_cast<double>(int64_t{1} << L);
    const int64_t first = tree.level_start(L), last = tree.level_end(L);
    const int64_t nL = last - first;

    // A. Near field and adaptive pairs. The pass's counters and leaf numbers at the
    // start of every cell come first, in traversal order; they fix where each cell's
    // blocks lie in the store.
    starts.assign(static_cast<size_t>(nL), CellStart{});
    for (int64_t c = first; c < last; ++c) {
      starts[c - first] = {ctr, k};
      const CellRecord rec = cell_record(tree, c);
      if (L != 1) {
        const auto l1 = rec.list1();
        for (size_t i1 = 0; i1 < l1.size(); ++i1) {
          const int64_t s = l1[i1];
          if (s == c) {
            ++k;
            const int64_t recorded = k <= nleaf ? tree.leaf_cell(k) : 0;
            if (recorded != c) {
              list_write(CONSOLE, {"error happens on "});
              list_write(CONSOLE, {"icell", "iwork(leaf3)", "leaf", "i1", "lev"});
              list_write(CONSOLE, {c, recorded, k, static_cast<int64_t>(i1 + 1), L});
              fatal_stop("stop!");
            }
          }
          advance(ctr, c, s, st.budget);
        }
        for (const int64_t s : rec.list3()) {
          const int64_t Ls = tree.level_of(s);
          if (Ls < L + 1 || Ls > nlev || by_m2l(c, s, Ls, L + 1)) continue;
          advance(ctr, c, s, 1);
        }
      }
      if (L >= 3) {
        for (const int64_t s : rec.list4()) {
          const int64_t Ls = tree.level_of(s);
          if (Ls < 2 || Ls > L - 1 || by_m2l(c, s, Ls, L - 1)) continue;
          advance(ctr, c, s, 1);
        }
      }
    }
    if (L != 1)
      cell_loop(nL, [&](int64_t i) {
        const int64_t c = first + i;
        NearCounters cctr = starts[i].ctr;
        int64_t kk = starts[i].k;
        std::span<double> blk;
        std::span<const int64_t> piv;
        const CellRecord rec = cell_record(tree, c);
        const auto cc = tree.centre(c, L);
        if (L != 1) {
          for (const int64_t s : rec.list1()) {
            if (s == c) {
              ++kk;
              const int64_t m = 3 * tree.count(c);
              blk = std::span<double>(st.rwork.data() + (tree.leaf_offset(kk) - 1), static_cast<size_t>(m * m));
              piv = std::span<const int64_t>(&tree.iw(3 * nleaf + 3 * tree.first(c) - 1), static_cast<size_t>(m));
            }
            near(c, s, st.budget, flag, cctr, blk, piv);
          }
          for (const int64_t s : rec.list3()) {
            const int64_t Ls = tree.level_of(s);
            if (Ls < L + 1 || Ls > nlev) continue;
            if (by_m2l(c, s, Ls, L + 1)) {
              const auto cs = tree.centre(s, Ls);
              M2L(p, ex.local(c), cc.data(), ex.mpole(s), cs.data());
            } else {
              near(c, s, 1, 0, cctr, blk, piv);
            }
          }
        }
        if (L >= 3) {
          for (const int64_t s : rec.list4()) {
            const int64_t Ls = tree.level_of(s);
            if (Ls < 2 || Ls > L - 1) continue;
            if (by_m2l(c, s, Ls, L - 1)) {
              const auto cs = tree.centre(s, Ls);
              M2L(p, ex.local(c), cc.data(), ex.mpole(s), cs.data());
            } else {
              near(c, s, 1, 0, cctr, blk, piv);
            }
          }
        }
      });

    // B. Plane-wave far field, one direction at a time.
    const int64_t fine_first = L < nlev ? tree.level_start(L + 1) : 0;
    const int64_t fine_last = L < nlev ? tree.level_end(L + 1) : 0;
    auto slot_of = [&](int64_t t) -> int64_t { return t < last ? t - first : nL + (t - fine_first); };
    auto pw_in = [&](int64_t t) { return PW_IN.data() + pwsize * slot_of(t); };

    for (int64_t d = 1; d <= 6; ++d) {
      const int64_t dop = opposite(d);
      const cplx* block = rotmat_block(st.ROTMAT.data(), p, d);
      // Clear what the previous direction wrote.
      cell_loop(slots, [&](int64_t sl) {
        if (!touched[sl]) return;
        std::fill(PW_IN.begin() + pwsize * sl, PW_IN.begin() + pwsize * (sl + 1), cplx{});
        touched[sl] = 0;
      });
      // Finer cells listing a cell of this level in their opposite list, in cell order.
      std::vector<int64_t> rev_start(static_cast<size_t>(nL + 1), 0), rev;
      if (L < nlev) {
        for (int64_t t3 = fine_first; t3 < fine_last; ++t3)
          for (const int64_t e : cell_record(tree, t3).dir(static_cast<int>(dop)))
            if (e >= first && e < last) ++rev_start[e - first + 1];
        for (int64_t i = 0; i < nL; ++i) rev_start[i + 1] += rev_start[i];
        rev.resize(static_cast<size_t>(rev_start[nL]));
        std::vector<int64_t> fill(rev_start.begin(), rev_start.end() - 1);
        for (int64_t t3 = fine_first; t3 < fine_last; ++t3)
          for (const int64_t e : cell_record(tree, t3).dir(static_cast<int>(dop)))
            if (e >= first && e < last) rev[fill[e - first]++] = t3;
      }

      // Sources with something to send: without targets the waves would go unused.
      std::vector<int64_t> sources;
      for (int64_t c = first; c < last; ++c) {
        const bool half = L < nlev && rev_start[c - first + 1] > rev_start[c - first];
        if (!cell_record(tree, c).dir(static_cast<int>(d)).empty() || half) sources.push_back(c);
      }
      auto has_half = [&](int64_t c) { return L < nlev && rev_start[c - first + 1] > rev_start[c - first]; };

      struct Send {
        int64_t slot;     // target's PW_IN slot
        int64_t t, Lt;    // target and its level
        const cplx* S;    // outgoing waves
        int64_t c;        // source
        double hs;
      };
      std::vector<Send> sends;
      std::vector<int64_t> run_start;
      for (size_t b0 = 0; b0 < sources.size(); b0 += pwbatch) {
        const int64_t nb = std::min<int64_t>(pwbatch, static_cast<int64_t>(sources.size() - b0));
        cell_loop(nb, [&](int64_t i) {
          const int64_t c = sources[b0 + i];
          const cplx* E = ex.mpole(c);
          if (d != 1) {
            cplx* rot = rotation_work(4 * ex.nterm);
            ROTATE_MPOLE(E, rot, p, block);
            E = rot;
          }
          M2X(h, tables, E, OUT.data() + pwsize * i, p);
          if (has_half(c)) M2X(0.5 * h, tables, E, OUT_HALF.data() + pwsize * i, p);
        });

        // The translations in cell order, then grouped by target (keeping that order
        // within each target) so that the targets can take them side by side.
        sends.clear();
        for (int64_t i = 0; i < nb; ++i) {
          const int64_t c = sources[b0 + i];
          const cplx* S = OUT.data() + pwsize * i;
          for (const int64_t t : cell_record(tree, c).dir(static_cast<int>(d))) {
            if (t >= first) {
              if (contains(cell_record(tree, t).dir(static_cast<int>(dop)), tree.parent(c))) continue;
              sends.push_back({slot_of(t), t, L, S, c, h});
            } else {
              for (int64_t t2 = child_begin[t]; t2 < child_end[t]; ++t2)
                if (contains(cell_record(tree, t2).dir(static_cast<int>(dop)), c))
                  sends.push_back({slot_of(t2), t2, L, S, c, h});
            }
          }
          if (has_half(c))
            for (int64_t r = rev_start[c - first]; r < rev_start[c - first + 1]; ++r)
              sends.push_back({slot_of(rev[r]), rev[r], L + 1, OUT_HALF.data() + pwsize * i, c, 0.5 * h});
        }
        std::stable_sort(sends.begin(), sends.end(), [](const Send& a, const Send& b) { return a.slot < b.slot; });
        run_start.clear();
        for (size_t r = 0; r < sends.size(); ++r)
          if (r == 0 || sends[r].slot != sends[r - 1].slot) run_start.push_back(static_cast<int64_t>(r));
        run_start.push_back(static_cast<int64_t>(sends.size()));
        cell_loop(static_cast<int64_t>(run_start.size()) - 1, [&](int64_t g) {
          for (int64_t r = run_start[g]; r < run_start[g + 1]; ++r) {
            const Send& sd = sends[r];
            const auto cc = tree.centre(sd.c, L);
            const auto ct = tree.centre(sd.t, sd.Lt);
            const double v[3] = {ct[0] - cc[0], ct[1] - cc[1], ct[2] - cc[2]};
            double vr[3] = {v[0], v[1], v[2]};
            ROTATE_SHIFT(vr, d);
            X2X(sd.S, PW_IN.data() + pwsize * sd.slot, tables, vr, v, sd.hs);
            touched[sd.slot] = 1;
          }
        });
      }

      // Incoming waves into local expansions: this level with h, the next with h/2.
      // Cells where no waves arrived are skipped: their expansion would add zero.
      std::vector<int64_t> receivers;
      for (int64_t t = first; t < last; ++t)
        if (touched[slot_of(t)]) receivers.push_back(t);
      for (int64_t t = fine_first; t < fine_last; ++t)
        if (touched[slot_of(t)]) receivers.push_back(t);
      cell_loop(static_cast<int64_t>(receivers.size()), [&](int64_t i) {
        const int64_t t = receivers[i];
        const double ht = t < last ? h : 0.5 * h;
        if (d == 1) {
          X2LZ(ht, tables, ex.local(t), pw_in(t), p);
        } else {
          cplx* rot = rotation_work(4 * ex.nterm);
          X2L(ht, tables, rot, pw_in(t), p);
          UNROTATE_LOCAL(rot, ex.local(t), p, block);
        }
      });
    }
  }

  // C. Local expansions down the tree and their values at the collocation points;
  // parents are finished before their children because the levels run downwards.
  for (int64_t L = 2; L <= nlev; ++L) {
    const int64_t first = tree.level_start(L);
    cell_loop(tree.level_end(L) - first, [&](int64_t i) {
      const int64_t c = first + i;
      const auto cc = tree.centre(c, L);
      if (L >= 3) {
        const auto cp = parent_centre(tree, c, L);
        L2L(p, ex.local(c), cc.data(), ex.local(tree.parent(c)), cp.data());
      }
      if (tree.is_leaf(c, L)) {
        for (int64_t j = tree.first(c); j < tree.first(c) + tree.count(c); ++j) {
          const int64_t e = tree.elem_at(j);
          L2P(p, y + 3 * (j - 1), model.centroid(e), ex.local(c), cc.data(), model.ALPHA, model.BETA,
              model.normal(e));
        }
      }
    });
  }

  tree.iw(static_cast<int64_t>(tree.iwork.size())) = flag == 0 ? 1 : 2;
}

}  // namespace elastobem
