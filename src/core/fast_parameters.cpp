#include "elastobem/fast_parameters.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "elastobem/stop.hpp"

namespace elastobem {
namespace {
std::string real_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}
}  // namespace

FastParameters READ_FAST_PARAMETERS(ListReader& in, const OctreeRanges& octree) {
  FastParameters p;
  in.begin();
  in.item(p.maxl);
  // Below 1 no cell is ever small enough: every leaf would lie at the deepest level.
  if (p.maxl < 1) in.fail("expected a largest leaf size maxl of at least 1, found " + std::to_string(p.maxl));
  in.item(p.maxlev);
  if (octree.max_level > 0 && (p.maxlev < 2 || p.maxlev > octree.max_level))
    in.fail("expected a deepest octree level maxlev from 2 to " + std::to_string(octree.max_level) + ", found " +
            std::to_string(p.maxlev));
  in.item(p.np);
  // Order 0 has no terms to carry the double layer.
  if (octree.max_order > 0 && (p.np < 1 || p.np > octree.max_order))
    in.fail("expected an expansion order np from 1 to " + std::to_string(octree.max_order) + ", found " +
            std::to_string(p.np));
  in.item(p.nout);
  if (p.nout != 8 && p.nout != 17 && p.nout != 26)
    in.fail(std::string(NOUT_TEXT) + " (found " + std::to_string(p.nout) + ")");
  in.item(p.tol);
  if (!(p.tol > 0.0 && p.tol < 1.0))
    in.fail("expected a GMRES tolerance tol above 0 and below 1, found " + real_text(p.tol));
  in.end();
  in.begin();
  in.item(p.unused);
  in.item(p.ncellmx);
  in.item(p.nleafmx);
  in.item(p.mgmres);
  // GMRES would refuse it only after the tree, the near field and the right-hand side.
  if (p.mgmres < 1)
    in.fail("expected a GMRES restart length mgmres of at least 1, found " + std::to_string(p.mgmres));
  in.item(p.ncoef);
  in.end();
  return p;
}

void stop_on_capacity(std::string_view what, int64_t ncell, int64_t nleaf, int64_t ncellmx, int64_t nleafmx) {
  const std::string sizes = ": this tree needs " + std::to_string(ncell) + " cells and " + std::to_string(nleaf) +
                            " leaves; input.fmm gives ncellmx " + std::to_string(ncellmx) + " and nleafmx " +
                            std::to_string(nleafmx);
  // Standard error takes the text without the leading blank of a console record.
  const std::string_view bare = what.substr(std::min(what.find_first_not_of(' '), what.size()));
  fatal_report(std::string(what) + sizes, std::string(bare) + sizes);
}

}  // namespace elastobem
