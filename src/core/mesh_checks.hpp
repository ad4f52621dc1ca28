// What the surface is made of, beyond the reader's checks of single elements:
// which nodes are copies of one another, whether the surface is closed, and the
// bodies it bounds.
#pragma once
#include <cstdint>
#include <vector>

#include "elastobem/model.hpp"

namespace elastobem {

// Copies of a node within rounding are one node: a mesh assembled from parts, or a
// crack face written by a transformation, carries copies a few units in the last
// place apart. Two nodes are copies where every coordinate differs by at most
// NODE_MATCH times eps times the larger of their scales, a node's scale being the
// larger of its largest |coordinate| and its longest edge (measured along the
// coordinates). Slits wider than that stay open; nodes that no element uses are
// left as they are.
inline constexpr double NODE_MATCH = 16.0;

// same[k] (k = 1 .. NNODE; same[0] unused) is the lowest-numbered node of the
// copies of node k.
std::vector<int64_t> SAME_NODES(const Model& model);

// True when the surface is closed: every edge, between nodes made one by `same`, is
// run as often in one direction as in the other (cracks, whose two faces run their
// edges both ways, included). An element two of whose nodes are one opens it.
bool CLOSED_SURFACE(const Model& model, const std::vector<int64_t>& same);

// The bodies of the surface: its connected parts through `same` nodes, united where
// their bounding boxes overlap or touch, so that a crack or a cavity inside a body
// belongs to it. Numbered 1, 2, ... in the order of their first elements.
struct SurfaceBodies {
  int64_t count = 0;
  std::vector<int64_t> of_element;  // NELEM body numbers
};
SurfaceBodies SURFACE_BODIES(const Model& model, const std::vector<int64_t>& same);

}  // namespace elastobem
