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
  const int64_t nleaf = tree.nleaf;

  const PlaneWaveTables tables = plane_wave_tables(st.nout);
  const int64_t pwsize = pw_exp_size(tables);
  // Incoming plane waves exist only for the cells of the level being processed.
  int64_t slots = 0;
  for (int64_t L = 1; L <= nlev; ++L) slots = std::max(slots, tree.level_end(L) - tree.level_start(L));
  std::vector<cplx> PW_IN(static_cast<size_t>(pwsize * slots));
  std::vector<char> touched(static_cast<size_t>(slots), 0);

  const int64_t n3 = 3 * tree.NELEM;
#pragma omp parallel for schedule(static) if (n3 > 100000)
  for (int64_t i = 0; i < n3; ++i) y[i] = 0.0;

  const std::span<double> store(st.NEAR_STORE.get(), static_cast<size_t>(std::max<int64_t>(st.budget, 0)));
  auto cell_elems = [&](int64_t c) {
    return std::span<const int64_t>(&tree.ELEM_ORDER[tree.first(c) - 1], static_cast<size_t>(tree.count(c)));
  };
  // Source cell s on target cell c, directly.
  auto near = [&](int64_t c, int64_t s, NearCounters& ctr, std::span<double> blk, std::span<const int64_t> piv) {
    const std::span<double> yt(y + 3 * (tree.first(c) - 1), static_cast<size_t>(3 * tree.count(c)));
    const std::span<const double> xs(x + 3 * (tree.first(s) - 1), static_cast<size_t>(3 * tree.count(s)));
    NEAR_FIELD(cell_elems(c), cell_elems(s), model, yt, xs, blk, piv, store, c, s, ctr, st.budget, flag,
               model.ALPHA, model.BETA);
  };
  // What NEAR_FIELD does to the counters, without the work.
  auto advance = [&](NearCounters& ctr, int64_t c, int64_t s) {
    const int64_t words = 9 * tree.count(c) * tree.count(s);
    if (c != s && ctr.w + words - 1 <= st.budget) ctr.pos += words;
    ctr.w += words;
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
  std::vector<cplx> OUT(static_cast<size_t>(pwsize * pwbatch));

  for (int64_t L = 1; L <= nlev; ++L) {
    const double h = tree.ROOT_SIZE / static_cast<double>(int64_t{1} << L);
    const int64_t first = tree.level_start(L), last = tree.level_end(L);
    const int64_t nL = last - first;

    // A. Near field and the pairs of lists 3 and 4, all integrated directly (a cell
    // and one of another size across a gap of the smaller one's width are too close
    // for the expansions). The pass's counters and leaf numbers at the start of every
    // cell come first, in traversal order; they fix where each cell's blocks lie in
    // the store.
    starts.assign(static_cast<size_t>(nL), CellStart{});
    for (int64_t c = first; c < last; ++c) {
      starts[c - first] = {ctr, k};
      const CellRecord rec = cell_record(tree, c);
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
        advance(ctr, c, s);
      }
      for (const int64_t s : rec.list3()) advance(ctr, c, s);
      for (const int64_t s : rec.list4()) advance(ctr, c, s);
    }
    cell_loop(nL, [&](int64_t i) {
      const int64_t c = first + i;
      NearCounters cctr = starts[i].ctr;
      int64_t kk = starts[i].k;
      std::span<double> blk;
      std::span<const int64_t> piv;
      const CellRecord rec = cell_record(tree, c);
      for (const int64_t s : rec.list1()) {
        if (s == c) {
          ++kk;
          const int64_t m = 3 * tree.count(c);
          blk = std::span<double>(st.rwork.data() + (tree.leaf_offset(kk) - 1), static_cast<size_t>(m * m));
          piv = std::span<const int64_t>(&tree.iw(3 * nleaf + 3 * tree.first(c) - 1), static_cast<size_t>(m));
        }
        near(c, s, cctr, blk, piv);
      }
      for (const int64_t s : rec.list3()) near(c, s, cctr, blk, piv);
      for (const int64_t s : rec.list4()) near(c, s, cctr, blk, piv);
    });

    // B. Plane-wave far field, one direction at a time: every cell sends its waves to
    // the cells of its own level in its list of that direction.
    auto pw_in = [&](int64_t t) { return PW_IN.data() + pwsize * (t - first); };

    for (int64_t d = 1; d <= 6; ++d) {
      const cplx* block = rotmat_block(st.ROTMAT.data(), p, d);
      // Clear what the previous direction wrote.
      cell_loop(slots, [&](int64_t sl) {
        if (!touched[sl]) return;
        std::fill(PW_IN.begin() + pwsize * sl, PW_IN.begin() + pwsize * (sl + 1), cplx{});
        touched[sl] = 0;
      });

      // Sources with something to send: without targets the waves would go unused.
      std::vector<int64_t> sources;
      for (int64_t c = first; c < last; ++c)
        if (!cell_record(tree, c).dir(static_cast<int>(d)).empty()) sources.push_back(c);

      struct Send {
        int64_t t;        // target
        const cplx* S;    // outgoing waves
        int64_t c;        // source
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
        });

        // The translations in cell order, then grouped by target (keeping that order
        // within each target) so that the targets can take them side by side.
        sends.clear();
        for (int64_t i = 0; i < nb; ++i) {
          const int64_t c = sources[b0 + i];
          for (const int64_t t : cell_record(tree, c).dir(static_cast<int>(d)))
            sends.push_back({t, OUT.data() + pwsize * i, c});
        }
        std::stable_sort(sends.begin(), sends.end(), [](const Send& a, const Send& b) { return a.t < b.t; });
        run_start.clear();
        for (size_t r = 0; r < sends.size(); ++r)
          if (r == 0 || sends[r].t != sends[r - 1].t) run_start.push_back(static_cast<int64_t>(r));
        run_start.push_back(static_cast<int64_t>(sends.size()));
        cell_loop(static_cast<int64_t>(run_start.size()) - 1, [&](int64_t g) {
          for (int64_t r = run_start[g]; r < run_start[g + 1]; ++r) {
            const Send& sd = sends[r];
            const auto cc = tree.centre(sd.c, L);
            const auto ct = tree.centre(sd.t, L);
            const double v[3] = {ct[0] - cc[0], ct[1] - cc[1], ct[2] - cc[2]};
            double vr[3] = {v[0], v[1], v[2]};
            ROTATE_SHIFT(vr, d);
            X2X(sd.S, pw_in(sd.t), tables, vr, v, h);
            touched[sd.t - first] = 1;
          }
        });
      }

      // Incoming waves into local expansions. Cells where no waves arrived are
      // skipped: their expansion would add zero.
      std::vector<int64_t> receivers;
      for (int64_t t = first; t < last; ++t)
        if (touched[t - first]) receivers.push_back(t);
      cell_loop(static_cast<int64_t>(receivers.size()), [&](int64_t i) {
        const int64_t t = receivers[i];
        if (d == 1) {
          X2LZ(h, tables, ex.local(t), pw_in(t), p);
        } else {
          cplx* rot = rotation_work(4 * ex.nterm);
          X2L(h, tables, rot, pw_in(t), p);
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
