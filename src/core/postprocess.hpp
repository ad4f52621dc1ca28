// Post-processing: element values, output.dat (unit 7) and output.plt (unit 8).
#pragma once
#include <cstdint>
#include <vector>

#include "elastobem/model.hpp"

namespace elastobem {

// Element values, DRAW_RESULTS with mu and lambda of MATERIAL_CONSTANTS, then
// output.dat. The displacements written are whole: the translation of each
// element's and node's body added back, the prescribed ones as read (BC_GIVEN).
// A value of either file that is not finite stops the run (status 1, naming it)
// before either file has a line.
void POST_PROCESS(const Model& model);

// ELEM_DISP, ELEM_TRACTION (3 x NELEM each): the prescribed value or the
// solution of every component, by BC_TYPE.
void ELEMENT_VALUES(const Model& model, std::vector<double>& ELEM_DISP,
                    std::vector<double>& ELEM_TRACTION);

// The boundary solution per element on unit 7.
void WRITE_OUTPUT_DAT(int64_t NELEM, const double* ELEM_DISP, const double* ELEM_TRACTION);

// Nodal displacements (inverse-distance means) and nodal stresses (plain
// means of the element tensors), written to unit 8 as a Tecplot surface zone.
// ELEM_DISP is what the method solved for: the written displacements add the
// translation of each node's body; a node that no element uses shows zeros. A
// value that is not finite stops the run before the first line. Uses NELEM,
// NNODE, ELEM_CENTROID, NODE_COORD and ELEM_NODES of the model, and its remote
// loads.
void DRAW_RESULTS(const Model& model, const double* ELEM_DISP, const double* ELEM_TRACTION,
                  double SHEAR_MODULUS, double LAME_LAMBDA);

// The nodal averaging of DRAW_RESULTS without the file: NODE_DISP (3 x NNODE)
// and NODE_STRESS (9 x NNODE). A node that no element uses gets zeros. Where a
// method (METHOD 1 to 3) solved under remote loads, the stresses are the free
// field's sigma0 plus those of the displacements and tractions less the free
// field's.
void NODAL_RESULTS(const Model& model, const double* ELEM_DISP, const double* ELEM_TRACTION,
                   double SHEAR_MODULUS, double LAME_LAMBDA, std::vector<double>& NODE_DISP,
                   std::vector<double>& NODE_STRESS);

// Vertices P (P[3*v + c]: component c of vertex v, both 0-based), unit normal and area of element e (1-based). coord_t is
// NNODE x 3 and conn_t NELEM x 3, both column-major (a row per node or element).
void ELEMENT_GEOMETRY(int64_t NELEM, int64_t NNODE, const int64_t* conn_t, const double* coord_t,
                      int64_t e, double P[9], double normal[3], double& area);

// ELEM_STRESS (9 x NELEM, column by column: s11 s21 s31 s12 s22 s32 s13 s23 s33)
// from the tractions and the surface gradient of the nodal displacements.
void BOUNDARY_STRESS(const double* coord_t, const int64_t* conn_t, const double* NODE_DISP,
                     const double* ELEM_TRACTION, int64_t NELEM, int64_t NNODE, double mu,
                     double lambda, double* ELEM_STRESS);

// NODE_STRESS(:, v) /= NODE_ELEMENTS(v), in parallel over the nodes; a node
// with no element keeps its zeros.
void AVERAGE_NODAL_STRESS(int64_t NNODE, double* NODE_STRESS, const int64_t* NODE_ELEMENTS);

}  // namespace elastobem
