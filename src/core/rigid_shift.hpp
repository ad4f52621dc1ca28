// Rigid translations in the data: site coordinates, prescribed displacements in
// global terms, remote stress on an excavation far from the origin.
//
// A constant displacement field d adds no stress, and the displacement equation
// maps it to (c I + T) d = kappa d at every collocation point, where kappa, the
// rigid-body factor, is 0 where the surface bounds the solid and 1 where the solid
// extends to infinity (the traction equation's hypersingular part maps it to 0).
// So u = d + u' is an exact change of unknowns: the equations for u' are those of
// u with the prescribed displacements g - d and the remote displacement term
// u0(x) - kappa d. The fast methods are accurate to a fraction of what they are
// applied to; solving for u' keeps that fraction of the deformation, not of the
// translation.
//
// A bounded solid may be several bodies, each with a translation of its own: a
// constant on one body gives kappa d = 0 at its own points and 0 at every point
// outside its solid, which lies inside its box.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "elastobem/model.hpp"

namespace elastobem {

// What the surface says of the solid at every collocation point.
enum class SolidRegion {
  bounded,   // kappa = 0 everywhere: the surface bounds its solid
  infinite,  // kappa = 1 everywhere: the solid extends to infinity (a cavity, a crack in an infinite solid)
  neither,   // an open surface, or parts that disagree
};

// The rigid-body factor kappa at every collocation point (element order), from the
// solid angles of the elements: exact ones near the point, a second-order
// expansion of clusters far from it. Good to about 1e-2 or better: enough to tell
// integers apart.
std::vector<double> RIGID_BODY_FACTORS(const Model& model);

// The region, from the closed-surface test and the rigid-body factors.
SolidRegion SOLID_REGION(const Model& model);

// A translation is taken out where it outweighs the deformation: by this ratio
// against the spread of the data about it.
inline constexpr double TRANSLATION_RATIO = 4.0;

// What the data allow, from one look at the surface.
struct TranslationPlan {
  // A non-zero remote stress in the displacement equation (ALPHA not 0).
  bool remote_loads = false;
  // Decided only as far as the loads or a translation need it; neither otherwise.
  SolidRegion region = SolidRegion::neither;
  // For a bounded solid, the mean prescribed displacement of every body whose
  // mean outweighs its spread (zero for the others); for a solid extending to
  // infinity under remote loads, the free field at the model's centre, for the
  // whole model. None where it does not outweigh or the region does not allow it.
  std::optional<Model::Translation> translation;
  std::array<double, 3> remote_origin{};
};
TranslationPlan PLAN_TRANSLATION(const Model& model);

// Takes the plan's translation out of the data: sets TRANSLATION (with BC_GIVEN)
// and REMOTE_ORIGIN and lessens the prescribed displacements in BC_VALUE; leaves
// the model as it is where the plan has none.
void TAKE_OUT_TRANSLATION(Model& model, TranslationPlan plan);

}  // namespace elastobem
