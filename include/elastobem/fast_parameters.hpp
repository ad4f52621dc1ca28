// input.fmm, the parameter file of both fast methods: two list-directed records,
//   maxl maxlev np nout tol
//   (unused) ncellmx nleafmx mgmres ncoef
#pragma once
#include <cstdint>
#include <string_view>

#include "elastobem/records.hpp"

namespace elastobem {

struct FastParameters {
  int64_t maxl = 0, maxlev = 0, np = 0, nout = 0;
  double tol = 0;
  int64_t unused = 0, ncellmx = 0, nleafmx = 0, mgmres = 0, ncoef = 0;
};

// Ranges of the octree values, checked only by the method that uses them
// (0: not checked).
struct OctreeRanges {
  int64_t max_level = 0;  // maxlev from 2 to this
  int64_t max_order = 0;  // np from 1 to this
};

inline constexpr const char* NOUT_TEXT = "nout has to be 8/17/26, change it in file input.fmm";

// Reads both records. A value the run cannot use is an input error (status 2)
// at its line, found as it is read: maxl below 1, nout other than 8, 17 or 26
// (with NOUT_TEXT), tol not between 0 and 1 (at or below 0 GMRES would never stop
// before its limit, at 1 or above it would stop at once), mgmres below 1, and
// maxlev and np outside the ranges given.
FastParameters READ_FAST_PARAMETERS(ListReader& in, const OctreeRanges& octree = {});

// A tree that outgrows the capacities ncellmx and nleafmx: the builder's text
// (`what`) with the cells and leaves the tree needs, on the console and in
// output.log, then on standard error; status 1.
[[noreturn]] void stop_on_capacity(std::string_view what, int64_t ncell, int64_t nleaf, int64_t ncellmx,
                                   int64_t nleafmx);

}  // namespace elastobem
