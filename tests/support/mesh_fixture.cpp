#include "mesh_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>

namespace elastobem::test {

meshgen::Mesh read_mesh_fixture(const std::string& path) {
  std::ifstream in(path);
  meshgen::Mesh m;
  std::string comment;
  int64_t nnode = 0, nelem = 0;
  if (!std::getline(in, comment) || !(in >> nnode >> nelem)) {
    ADD_FAILURE() << "cannot read the mesh fixture " << path;
    return {};
  }
  m.nodes.resize(nnode);
  for (auto& p : m.nodes) in >> p[0] >> p[1] >> p[2];
  m.elems.resize(nelem);
  for (auto& t : m.elems) in >> t[0] >> t[1] >> t[2];
  if (!in) {
    ADD_FAILURE() << "mesh fixture " << path << " ends early";
    return {};
  }
  return m;
}

meshgen::Mesh crack_faces(meshgen::Mesh face) {
  const auto one = face.elems;
  for (auto e : one) {
    std::swap(e[1], e[2]);
    face.elems.push_back(e);
  }
  return face;
}

meshgen::Mesh scaled(meshgen::Mesh m, double s, const meshgen::Vec3& site) {
  for (auto& x : m.nodes)
    for (size_t k = 0; k < 3; ++k) x[k] = s * x[k] + site[k];
  return m;
}

}  // namespace elastobem::test
