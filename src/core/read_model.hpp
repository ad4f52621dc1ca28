// Reading input.dat: the header records, the model arrays, the mesh.
#pragma once
#include "elastobem/model.hpp"
#include "elastobem/records.hpp"

namespace elastobem {

// The header of input.dat from its first record to the ALPHA, BETA record:
// TITLE, METHOD, NELEM/NNODE/NFIELD, NLOAD, the remote loads (REMOTE_STRESS,
// REMOTE_DIR: NLOAD entries, or one unread slot when NLOAD < 1), E and nu, ALPHA
// and BETA. Input that would be used unsafely (NELEM < 1 or too large to count
// 3*NELEM, NNODE < 1, E = 0, nu = 0.5, -1 or 1) is an input error, reported at the
// record that holds it.
void READ_HEADER(ListReader& in, Model& model, double& E, double& nu);

// Allocates the model arrays for model.NELEM, NNODE, NFIELD (negative extents
// count as zero), all zero-filled. Throws std::bad_alloc or std::length_error
// when they cannot be held.
void ALLOCATE_MODEL(Model& model);

// The rest of the model: a heading record, the node groups (one read), a
// heading record, one record per element; then centroids, unit normals and the
// root cube of the centroids. Node numbers outside 1..NNODE and elements whose
// nodes are not distinct or that have no area are input errors, reported
// before anything is stored from the record.
void READ_MODEL(ListReader& in, Model& model);

}  // namespace elastobem
