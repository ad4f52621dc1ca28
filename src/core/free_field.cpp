#include "core/free_field.hpp"

namespace elastobem {
namespace {
bool on_an_axis(int64_t d) { return d >= 1 && d <= 3; }
}  // namespace

void FREE_FIELD_DISPLACEMENT(const Model& model, const double x[3], const double origin[3], double w,
                             double u[3]) {
  const double E = MATERIAL_CONSTANTS.YOUNGS_MODULUS, nu = MATERIAL_CONSTANTS.POISSONS_RATIO;
  const double r[3] = {x[0] - origin[0], x[1] - origin[1], x[2] - origin[2]};
  u[0] = u[1] = u[2] = 0.0;
  for (int64_t l = 0; l < model.NLOAD; ++l) {
    const int64_t d = model.REMOTE_DIR[size_t(l)];
    if (!on_an_axis(d)) continue;
    const double a = w * model.REMOTE_STRESS[size_t(l)];
    for (int k = 0; k < 3; ++k) {
      if (k == d - 1)
        u[k] += (r[k] / E) * a;
      else
        u[k] -= (r[k] * nu / E) * a;
    }
  }
}

void FREE_FIELD_TRACTION(const Model& model, const double n[3], double w, double t[3]) {
  t[0] = t[1] = t[2] = 0.0;
  for (int64_t l = 0; l < model.NLOAD; ++l) {
    const int64_t d = model.REMOTE_DIR[size_t(l)];
    if (on_an_axis(d)) t[d - 1] += (w * model.REMOTE_STRESS[size_t(l)]) * n[d - 1];
  }
}

bool FREE_FIELD_STRESS(const Model& model, double s[9]) {
  for (int i = 0; i < 9; ++i) s[i] = 0.0;
  for (int64_t l = 0; l < model.NLOAD; ++l) {
    const int64_t d = model.REMOTE_DIR[size_t(l)];
    if (on_an_axis(d)) s[4 * (d - 1)] += model.REMOTE_STRESS[size_t(l)];
  }
  return s[0] != 0.0 || s[4] != 0.0 || s[8] != 0.0;
}

void ADD_FREE_FIELD(const Model& model, const int64_t* order, double alpha, double beta, double* b) {
  if (model.NLOAD < 1 || model.NELEM <= 0) return;
  const bool displacement = alpha != 0.0, traction = beta != 0.0;
  if (!displacement && !traction) return;
#pragma omp parallel for schedule(static)
  for (int64_t k = 1; k <= model.NELEM; ++k) {
    const int64_t e = order != nullptr ? order[k - 1] : k;
    double* bk = b + 3 * (k - 1);
    double v[3];
    if (displacement) {
      FREE_FIELD_DISPLACEMENT(model, model.centroid(e), model.REMOTE_ORIGIN.data(), alpha, v);
      for (int i = 0; i < 3; ++i) bk[i] += v[i];
    }
    if (traction) {
      FREE_FIELD_TRACTION(model, model.normal(e), beta, v);
      for (int i = 0; i < 3; ++i) bk[i] += v[i];
    }
  }
}

}  // namespace elastobem
