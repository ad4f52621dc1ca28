// Reading input.dat: the header records, the model arrays, the mesh.
#pragma once
#include "elastobem/model.hpp"
#include "elastobem/records.hpp"

namespace elastobem {

// The header of input.dat from its first record to the ALPHA, BETA record:
// TITLE, METHOD, NELEM/NNODE/NFIELD, NLOAD, the remote loads (REMOTE_STRESS,
// REMOTE_DIR: NLOAD entries, or one unread slot when NLOAD < 1), E and nu, ALPHA
// and BETA. Input that would be used unsafely (NELEM or NNODE < 1 or too large to
// count three values each, NFIELD < 0, a load axis other than 1, 2 or 3, E = 0, nu = 0.5, -1 or 1) is an input
// error, reported at the record that holds it.
void READ_HEADER(ListReader& in, Model& model, double& E, double& nu);

// Empties the model arrays. Nothing is sized from the header's counts:
// READ_MODEL grows the arrays as it reads their records, and field points are
// only counted, never stored.
void ALLOCATE_MODEL(Model& model);

// The rest of the model: a heading record, the node groups (one read), a
// heading record, one record per element; then centroids, unit normals, the
// root cube of the centroids, and SOLUTION (3*NELEM zeros). Node numbers outside
// 1..NNODE, elements whose nodes are not distinct or that have no area, and
// boundary-condition types other than 1 and 2 are input errors, reported at
// their line before anything is stored from the record.
void READ_MODEL(ListReader& in, Model& model);

// Twice the vector area of the triangle P1 P2 P3, oriented as (P2 - P1) x
// (P3 - P1) (the right-hand rule of the node order), into c; returns its length.
// It is formed from the two edges that meet at the vertex opposite the longest
// edge, the largest angle: at the tip of a needle the two long edges are
// nearly parallel and their cross product would lose its direction by some
// eps / sin(angle). ELEM_NORMAL and the post-processing both take it from here.
double element_cross(const double* P1, const double* P2, const double* P3, double c[3]);

}  // namespace elastobem
