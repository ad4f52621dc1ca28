#include "elastobem/model.hpp"

namespace elastobem {

MaterialConstants MATERIAL_CONSTANTS;

void set_material_constants(double E, double nu) {
  MATERIAL_CONSTANTS.YOUNGS_MODULUS = E;
  MATERIAL_CONSTANTS.POISSONS_RATIO = nu;
  MATERIAL_CONSTANTS.SHEAR_MODULUS = E / (2.0 * (1.0 + nu));
  MATERIAL_CONSTANTS.LAME_LAMBDA = E * nu / (((1.0 - nu) - nu) * (1.0 + nu));
}

}  // namespace elastobem
