// Surface meshes kept as test fixtures (tests/fixtures/*.mesh, written by
// tools/gmsh_fixtures.py): a comment line, "NNODE NELEM", the node coordinates,
// then three 1-based node numbers per triangle.
#pragma once
#include <string>

#include "meshgen.hpp"

namespace elastobem::test {

// Reads a fixture; fails the calling test (and returns an empty mesh) when the
// file is missing or malformed.
meshgen::Mesh read_mesh_fixture(const std::string& path);

// Both faces of a crack from a mesh of one face: the face, then its nodes in
// the other order (the normal reversed), sharing the nodes.
meshgen::Mesh crack_faces(meshgen::Mesh face);

// The mesh in other units and at another place: every node x -> s x + site.
meshgen::Mesh scaled(meshgen::Mesh m, double s, const meshgen::Vec3& site = {0, 0, 0});

#ifdef ELASTOBEM_SOURCE_DIR
// A fixture of the source tree by name, for example "block_2x2x2.mesh".
inline meshgen::Mesh mesh_fixture(const std::string& name) {
  return read_mesh_fixture(std::string(ELASTOBEM_SOURCE_DIR) + "/tests/fixtures/" + name);
}
#endif

}  // namespace elastobem::test
