// The model arrays and the program-wide material constants.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace elastobem {

// Program-wide, set once by the main program and only read afterwards.
struct MaterialConstants {
  double YOUNGS_MODULUS = 0;
  double POISSONS_RATIO = 0;
  double SHEAR_MODULUS = 0;
  double LAME_LAMBDA = 0;
};
extern MaterialConstants MATERIAL_CONSTANTS;

// Sets E and nu and derives mu and lambda as the main program does.
void set_material_constants(double E, double nu);

// The model of one run. 3 x n arrays are column-major: component k (0-based) of
// item j (1-based) is at [3*(j-1) + k]. Node numbers and element numbers stored in
// the arrays keep their 1-based values.
struct Model {
  std::string TITLE;  // 80 characters
  int64_t METHOD = 0;
  int64_t NELEM = 0, NNODE = 0, NFIELD = 0, NLOAD = 0;
  double ALPHA = 0, BETA = 0;

  std::vector<double> ELEM_CENTROID;  // 3 x NELEM
  std::vector<double> NODE_COORD;     // 3 x NNODE
  std::vector<int64_t> ELEM_NODES;    // 3 x NELEM, node numbers 1..NNODE
  std::vector<double> ELEM_NORMAL;    // 3 x NELEM
  std::vector<int64_t> BC_TYPE;       // 3*NELEM: 1 displacement prescribed, 2 traction prescribed
  std::vector<double> BC_VALUE;       // 3*NELEM
  std::array<double, 3> ROOT_CORNER{};
  double ROOT_SIZE = 0;
  std::vector<double> SOLUTION;       // 3*NELEM
  std::vector<double> FIELD_POINT;    // empty: field points are only counted
  std::vector<double> FIELD_AUX;      // empty
  std::vector<double> REMOTE_STRESS;  // NLOAD (one slot when NLOAD < 1)
  std::vector<int64_t> REMOTE_DIR;    // NLOAD (one slot when NLOAD < 1)

  // The rigid translation taken out of the data (TAKE_OUT_TRANSLATION); none where
  // it does not outweigh the deformation or is not exact. The methods solve for the
  // displacement less the d of each element's body, with the prescribed
  // displacements in BC_VALUE lessened by it and the remote free field measured
  // from REMOTE_ORIGIN; the post-processing adds it back.
  struct Translation {
    std::vector<int64_t> ELEM_BODY;          // NELEM body numbers, 1-based
    std::vector<std::array<double, 3>> D;    // d of each body; zero where none was taken out
    std::vector<double> BC_GIVEN;            // 3*NELEM prescribed values as read
    const double* d_of(int64_t e) const { return D[size_t(ELEM_BODY[size_t(e - 1)] - 1)].data(); }
  };
  std::optional<Translation> TRANSLATION;
  std::array<double, 3> REMOTE_ORIGIN{};

  // 1-based accessors: the one place where stored 1-based indices become offsets.
  const double* centroid(int64_t e) const { return &ELEM_CENTROID[3 * (e - 1)]; }
  const double* normal(int64_t e) const { return &ELEM_NORMAL[3 * (e - 1)]; }
  int64_t node_of(int64_t e, int v) const { return ELEM_NODES[3 * (e - 1) + v]; }  // v = 0,1,2
  const double* node(int64_t k) const { return &NODE_COORD[3 * (k - 1)]; }
  const double* vertex(int64_t e, int v) const { return node(node_of(e, v)); }
  int64_t bc_type(int64_t e, int k) const { return BC_TYPE[3 * (e - 1) + k]; }  // k = 0,1,2
  double bc_value(int64_t e, int k) const { return BC_VALUE[3 * (e - 1) + k]; }
};

}  // namespace elastobem
