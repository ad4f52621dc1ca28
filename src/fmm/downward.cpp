#include "fmm/downward.hpp"

#include <algorithm>
#include <array>

#include "elastobem/records.hpp"
#include "elastobem/stop.hpp"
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
  std::vector<cplx> PW_OUT(static_cast<size_t>(pwsize)), PW_OUT_HALF(static_cast<size_t>(pwsize));
  std::vector<cplx> PW_IN(static_cast<size_t>(pwsize * slots));
  std::vector<char> touched(static_cast<size_t>(slots), 0);
  std::vector<cplx> ROT_WORK(static_cast<size_t>(4 * ex.nterm));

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

  NearCounters ctr;
  int64_t k = 0;
  std::span<double> blk;
  std::span<const int64_t> piv;
  const std::span<double> store(st.NEAR_STORE.get(), static_cast<size_t>(std::max<int64_t>(st.budget, 0)));
  auto cell_elems = [&](int64_t c) {
    return std::span<const int64_t>(&tree.ELEM_ORDER[tree.first(c) - 1], static_cast<size_t>(tree.count(c)));
  };
  // Source cell s on target cell c, directly.
  auto near = [&](int64_t c, int64_t s, int64_t budget, int64_t f) {
    const std::span<double> yt(y + 3 * (tree.first(c) - 1), static_cast<size_t>(3 * tree.count(c)));
    const std::span<const double> xs(x + 3 * (tree.first(s) - 1), static_cast<size_t>(3 * tree.count(s)));
    NEAR_FIELD(cell_elems(c), cell_elems(s), model, yt, xs, blk, piv, store, c, s, ctr, budget, f, model.ALPHA,
               model.BETA);
  };

  for (int64_t L = 1; L <= nlev; ++L) {
    const double h = tree.ROOT_SIZE / static_cast<double>(int64_t{1} << L);
    const int64_t first = tree.level_start(L), last = tree.level_end(L);

    // A. Near field and adaptive pairs.
    for (int64_t c = first; c < last; ++c) {
      const CellRecord rec = cell_record(tree, c);
      const auto cc = tree.centre(c, L);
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
            const int64_t m = 3 * tree.count(c);
            blk = std::span<double>(st.rwork.data() + (tree.leaf_offset(k) - 1), static_cast<size_t>(m * m));
            piv = std::span<const int64_t>(&tree.iw(3 * nleaf + 3 * tree.first(c) - 1), static_cast<size_t>(m));
          }
          near(c, s, st.budget, flag);
        }
        for (const int64_t s : rec.list3()) {
          const int64_t Ls = tree.level_of(s);
          if (Ls < L + 1 || Ls > nlev) continue;
          if (Ls == L + 1 && tree.count(c) * tree.count(s) > p * tree.maxl) {
            const auto cs = tree.centre(s, Ls);
            M2L(p, ex.local(c), cc.data(), ex.mpole(s), cs.data());
          } else {
            near(c, s, 1, 0);
          }
        }
      }
      if (L >= 3) {
        for (const int64_t s : rec.list4()) {
          const int64_t Ls = tree.level_of(s);
          if (Ls < 2 || Ls > L - 1) continue;
          if (Ls == L - 1 && tree.count(c) * tree.count(s) > p * tree.maxl) {
            const auto cs = tree.centre(s, Ls);
            M2L(p, ex.local(c), cc.data(), ex.mpole(s), cs.data());
          } else {
            near(c, s, 1, 0);
          }
        }
      }
    }

    // B. Plane-wave far field, one direction at a time.
    const int64_t nL = last - first;
    const int64_t fine_first = L < nlev ? tree.level_start(L + 1) : 0;
    const int64_t fine_last = L < nlev ? tree.level_end(L + 1) : 0;
    auto slot_of = [&](int64_t t) -> int64_t { return t < last ? t - first : nL + (t - fine_first); };
    auto pw_in = [&](int64_t t) { return PW_IN.data() + pwsize * slot_of(t); };

    for (int64_t d = 1; d <= 6; ++d) {
      const int64_t dop = opposite(d);
      const cplx* block = rotmat_block(st.ROTMAT.data(), p, d);
      // Clear what the previous direction wrote.
      for (int64_t sl = 0; sl < slots; ++sl)
        if (touched[sl]) {
          std::fill(PW_IN.begin() + pwsize * sl, PW_IN.begin() + pwsize * (sl + 1), cplx{});
          touched[sl] = 0;
        }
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

      for (int64_t c = first; c < last; ++c) {
        const CellRecord rec = cell_record(tree, c);
        const auto targets = rec.dir(static_cast<int>(d));
        const bool half = L < nlev && rev_start[c - first + 1] > rev_start[c - first];
        if (targets.empty() && !half) continue;  // nothing to send: the waves would go unused
        const auto cc = tree.centre(c, L);
        const cplx* E = ex.mpole(c);
        if (d != 1) {
          ROTATE_MPOLE(E, ROT_WORK.data(), p, block);
          E = ROT_WORK.data();
        }
        M2X(h, tables, E, PW_OUT.data(), p);
        if (half) M2X(0.5 * h, tables, E, PW_OUT_HALF.data(), p);

        auto send = [&](const std::vector<cplx>& S, int64_t t, int64_t Lt, double hs) {
          const auto ct = tree.centre(t, Lt);
          const double v[3] = {ct[0] - cc[0], ct[1] - cc[1], ct[2] - cc[2]};
          double vr[3] = {v[0], v[1], v[2]};
          ROTATE_SHIFT(vr, d);
          X2X(S.data(), pw_in(t), tables, vr, v, hs);
          touched[slot_of(t)] = 1;
        };
        for (const int64_t t : targets) {
          if (t >= first) {
            if (contains(cell_record(tree, t).dir(static_cast<int>(dop)), tree.parent(c))) continue;
            send(PW_OUT, t, L, h);
          } else {
            for (int64_t t2 = child_begin[t]; t2 < child_end[t]; ++t2)
              if (contains(cell_record(tree, t2).dir(static_cast<int>(dop)), c)) send(PW_OUT, t2, L, h);
          }
        }
        if (half)
          for (int64_t i = rev_start[c - first]; i < rev_start[c - first + 1]; ++i)
            send(PW_OUT_HALF, rev[i], L + 1, 0.5 * h);
      }

      // Incoming waves into local expansions: this level with h, the next with h/2.
      auto convert = [&](int64_t t, double ht) {
        if (!touched[slot_of(t)]) return;  // no waves arrived: the expansion would add zero
        if (d == 1) {
          X2LZ(ht, tables, ex.local(t), pw_in(t), p);
        } else {
          X2L(ht, tables, ROT_WORK.data(), pw_in(t), p);
          UNROTATE_LOCAL(ROT_WORK.data(), ex.local(t), p, block);
        }
      };
      for (int64_t t = first; t < last; ++t) convert(t, h);
      for (int64_t t = fine_first; t < fine_last; ++t) convert(t, 0.5 * h);
    }
  }

  // C. Local expansions down the tree and their values at the collocation points.
  for (int64_t L = 2; L <= nlev; ++L) {
    for (int64_t c = tree.level_start(L); c < tree.level_end(L); ++c) {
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
    }
  }

  tree.iw(static_cast<int64_t>(tree.iwork.size())) = flag == 0 ? 1 : 2;
}

}  // namespace elastobem
