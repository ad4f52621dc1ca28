// Rigid translations in the data: site coordinates, prescribed displacements in
// global terms, remote stress on an excavation far from the origin.
//
// A constant displacement field d adds no stress, and the displacement equation
// maps it to (c I + T) d = kappa d at every collocation point, kappa 0 where the
// surface bounds the solid and 1 where the solid extends to infinity (the
// traction equation's hypersingular part maps it to 0). So u = d + u' is an exact
// change of unknowns: the equations for u' are those of u with the prescribed
// displacements g - d and the remote displacement term u0(x) - kappa d. The fast
// methods are accurate to a fraction of what they are applied to; solving for u'
// keeps that fraction of the deformation, not of the translation.
#pragma once
#include <cstdint>
#include <vector>

#include "elastobem/model.hpp"

namespace elastobem {

// True when the surface is closed: every edge, with nodes matched by their
// coordinates, is run as often in one direction as in the other (cracks, whose two
// faces run their edges both ways, included). Then kappa is an integer at every
// collocation point.
bool CLOSED_SURFACE(const Model& model);

// kappa at every collocation point (element order), from the solid angles of the
// elements: exact ones near the point, a second-order expansion of clusters far
// from it. Good to about 1e-2 or better: enough to tell integers apart.
std::vector<double> RIGID_BODY_FACTORS(const Model& model);

// 0 where the surface bounds the solid at every collocation point, 1 where the
// solid extends to infinity at every one, -1 otherwise (an open surface, parts
// that disagree).
int64_t SOLID_REGION(const Model& model);

// Takes a rigid translation out of the data where it outweighs the deformation
// (by SHIFT_RATIO against the spread of what is left): for a bounded solid the
// mean prescribed displacement, for a solid extending to infinity under remote
// loads the free field at the model's centre. Sets RIGID_SHIFT, REMOTE_ORIGIN and
// BC_GIVEN and lessens the prescribed displacements in BC_VALUE; leaves the model
// as it is otherwise. Returns whether it took one out.
inline constexpr double SHIFT_RATIO = 4.0;
bool TAKE_OUT_RIGID_SHIFT(Model& model);

}  // namespace elastobem
