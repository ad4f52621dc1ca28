#include "elastobem/fast_parameters.hpp"

#include <cstdio>
#include <string>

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
  in.read(p.unused, p.ncellmx, p.nleafmx, p.mgmres, p.ncoef);
  return p;
}

}  // namespace elastobem
