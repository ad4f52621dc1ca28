#include "core/read_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/element_integration.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {
namespace {

void reject(const ListReader& in, const std::string& what) { input_error(in.name(), in.line(), what); }

void check_node_number(const ListReader& in, int64_t k, int64_t nnode, const std::string& where) {
  if (k < 1 || k > nnode)
    reject(in, "expected a node number between 1 and NNODE = " + std::to_string(nnode) + where +
                   ", found " + std::to_string(k));
}

}  // namespace

void READ_HEADER(ListReader& in, Model& m, double& E, double& nu) {
  m.TITLE = in.read_text(80);
  in.read(m.METHOD);
  in.read(m.NELEM, m.NNODE, m.NFIELD);
  if (m.NELEM < 1) reject(in, "expected a number of elements NELEM of at least 1, found " + std::to_string(m.NELEM));
  // The summary counts 3*NELEM unknowns before any array is sized.
  if (m.NELEM > std::numeric_limits<int64_t>::max() / 3)
    reject(in, "expected a number of elements NELEM of at most " +
                   std::to_string(std::numeric_limits<int64_t>::max() / 3) + ", found " + std::to_string(m.NELEM));
  if (m.NNODE < 1) reject(in, "expected a number of nodes NNODE of at least 1, found " + std::to_string(m.NNODE));
  if (m.NNODE > std::numeric_limits<int64_t>::max() / 3)
    reject(in, "expected a number of nodes NNODE of at most " +
                   std::to_string(std::numeric_limits<int64_t>::max() / 3) + ", found " + std::to_string(m.NNODE));
  if (m.NFIELD < 0)
    reject(in, "expected a number of field points NFIELD of at least 0, found " + std::to_string(m.NFIELD));
  in.read(m.NLOAD);
  m.REMOTE_STRESS.assign(1, 0.0);
  m.REMOTE_DIR.assign(1, 0);
  if (m.NLOAD >= 1) {
    // Grown record by record: a mistyped count ends at the end of the file
    // instead of in one huge allocation.
    m.REMOTE_STRESS.clear();
    m.REMOTE_DIR.clear();
    for (int64_t i = 1; i <= m.NLOAD; ++i) {
      double s = 0;
      int64_t d = 0;
      in.read(s, d);
      // Any other axis would be silently ignored and every result come out zero.
      if (d < 1 || d > 3)
        reject(in, "expected the axis of remote load " + std::to_string(i) + " to be 1 (x), 2 (y) or 3 (z), found " +
                       std::to_string(d));
      m.REMOTE_STRESS.push_back(s);
      m.REMOTE_DIR.push_back(d);
    }
  }
  E = 0;
  nu = 0;
  in.read(E, nu);
  // Divisions by zero: lambda at nu = 0.5, mu at nu = -1, the kernels' 1/(1 - nu)
  // at nu = 1 and their 1/mu at E = 0.
  if (nu == 0.5 || nu == -1.0 || nu == 1.0)
    reject(in, "expected a Poisson's ratio other than 0.5, -1 and 1 (the Lame constants or the kernels divide "
               "by zero there)");
  if (E == 0.0) reject(in, "expected a Young's modulus other than 0 (the kernels divide by the shear modulus)");
  in.read(m.ALPHA, m.BETA);
}

void ALLOCATE_MODEL(Model& m) {
  // Nothing is sized from the header: READ_MODEL grows the arrays as their
  // records are read. Field points are only counted, never stored.
  m.ELEM_CENTROID.clear();
  m.NODE_COORD.clear();
  m.ELEM_NODES.clear();
  m.ELEM_NORMAL.clear();
  m.BC_TYPE.clear();
  m.BC_VALUE.clear();
  m.ROOT_CORNER = {0, 0, 0};
  m.SOLUTION.clear();
  m.FIELD_POINT.clear();
  m.FIELD_AUX.clear();
}

double element_cross(const double* P1, const double* P2, const double* P3, double c[3]) {
  const double* P[3] = {P1, P2, P3};
  double len2[3];  // squared length of the edge opposite each vertex
  for (int k = 0; k < 3; ++k) {
    const double* a = P[(k + 1) % 3];
    const double* b = P[(k + 2) % 3];
    len2[k] = (b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]);
  }
  int k = 0;
  if (len2[1] > len2[k]) k = 1;
  if (len2[2] > len2[k]) k = 2;
  // (B - A) x (C - A) is the same for every cyclic order of A, B, C.
  const double* O = P[k];
  const double* A = P[(k + 1) % 3];
  const double* B = P[(k + 2) % 3];
  const double a[3] = {A[0] - O[0], A[1] - O[1], A[2] - O[2]};
  const double b[3] = {B[0] - O[0], B[1] - O[1], B[2] - O[2]};
  c[0] = a[1] * b[2] - b[1] * a[2];
  c[1] = a[2] * b[0] - b[2] * a[0];
  c[2] = a[0] * b[1] - a[1] * b[0];
  return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

void READ_MODEL(ListReader& in, Model& m) {
  const int64_t nelem = m.NELEM, nnode = m.NNODE;
  if (nelem < 1 || nnode < 1) reject(in, "expected NELEM and NNODE of at least 1");

  in.skip_record();

  // The counts come from the header; the arrays follow what the file holds, so
  // a count far beyond the records ends at the end of the file, not in an
  // allocation of the declared size.
  // All node groups are one read statement, so they may spread over lines
  // freely. A group takes at least eight bytes unless repeat counts shorten it;
  // the column of a node is reached by growing the array to it.
  m.NODE_COORD.clear();
  m.NODE_COORD.reserve(3 * std::min<std::size_t>(std::size_t(nnode), in.bytes_left() / 8 + 1));
  in.begin();
  int64_t k = 0;
  for (int64_t i = 1; i <= nnode; ++i) {
    in.item(k);
    check_node_number(in, k, nnode, " in node group " + std::to_string(i));
    if (m.NODE_COORD.size() < std::size_t(3 * k)) m.NODE_COORD.resize(std::size_t(3 * k), 0.0);
    double* p = &m.NODE_COORD[3 * (k - 1)];
    double x = p[0], y = p[1], z = p[2];  // a null value leaves the coordinate as it is
    in.item(x);
    in.item(y);
    in.item(z);
    p[0] = x;
    p[1] = y;
    p[2] = z;
  }
  in.end();
  m.NODE_COORD.resize(std::size_t(3 * nnode), 0.0);  // nodes never listed stay at zero

  in.skip_record();

  // Every element record starts on a line of its own.
  const std::size_t room = 3 * std::min<std::size_t>(std::size_t(nelem), in.records_left());
  for (auto* v : {&m.ELEM_CENTROID, &m.ELEM_NORMAL, &m.BC_VALUE}) v->clear(), v->reserve(room);
  for (auto* v : {&m.ELEM_NODES, &m.BC_TYPE}) v->clear(), v->reserve(room);

  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  static constexpr char kAxis[3] = {'x', 'y', 'z'};
  for (int64_t e = 1; e <= nelem; ++e) {
    const std::string which = " in element record " + std::to_string(e);
    int64_t number = 0, n[3] = {0, 0, 0}, type[3] = {0, 0, 0};
    double value[3] = {0, 0, 0};
    in.begin();
    in.item(number);
    for (int v = 0; v < 3; ++v) {
      in.item(n[v]);
      check_node_number(in, n[v], nnode, which);
    }
    if (n[0] == n[1] || n[1] == n[2] || n[0] == n[2])
      reject(in, "expected three distinct node numbers" + which + ", found " + std::to_string(n[0]) + " " +
                     std::to_string(n[1]) + " " + std::to_string(n[2]));
    for (int c = 0; c < 3; ++c) {
      in.item(type[c]);
      // Found here, with its line, rather than by the element integration's stop.
      if (type[c] != 1 && type[c] != 2)
        reject(in, std::string(WRONG_BC_TEXT + 1) + ": element record " + std::to_string(e) + ", component " +
                       kAxis[c] + " has type " + std::to_string(type[c]) +
                       " (1: displacement prescribed, 2: traction prescribed)");
    }
    for (int c = 0; c < 3; ++c) in.item(value[c]);
    in.end();
    m.BC_TYPE.insert(m.BC_TYPE.end(), type, type + 3);
    m.BC_VALUE.insert(m.BC_VALUE.end(), value, value + 3);

    const double* p1 = m.node(n[0]);
    const double* p2 = m.node(n[1]);
    const double* p3 = m.node(n[2]);
    double c[3];
    const double cn = element_cross(p1, p2, p3, c);
    // Zero area within the rounding of the coordinates: the normal would be noise.
    double lmax = 0, pmax = 0;
    for (int a = 0; a < 3; ++a) {
      lmax = std::max({lmax, std::fabs(p2[a] - p1[a]), std::fabs(p3[a] - p1[a]), std::fabs(p3[a] - p2[a])});
      pmax = std::max({pmax, std::fabs(p1[a]), std::fabs(p2[a]), std::fabs(p3[a])});
    }
    const double tol = 16.0 * std::numeric_limits<double>::epsilon() * lmax * (lmax + pmax);
    if (!(cn > tol) || !std::isfinite(cn))
      reject(in, "expected a triangle of non-zero, finite area" + which + " (nodes " + std::to_string(n[0]) +
                     " " + std::to_string(n[1]) + " " + std::to_string(n[2]) + ")");

    m.ELEM_NODES.insert(m.ELEM_NODES.end(), n, n + 3);
    double cen[3];
    for (int a = 0; a < 3; ++a) {
      cen[a] = ((p1[a] + p2[a]) + p3[a]) / 3.0;
      m.ELEM_CENTROID.push_back(cen[a]);
      m.ELEM_NORMAL.push_back(c[a] / cn);
    }
    for (int a = 0; a < 3; ++a) {
      if (e == 1) {
        lo[a] = hi[a] = cen[a];
      } else if (cen[a] <= lo[a]) {
        lo[a] = cen[a];
      } else {
        hi[a] = std::max(hi[a], cen[a]);
      }
    }
  }

  m.SOLUTION.assign(std::size_t(3 * nelem), 0.0);

  m.ROOT_SIZE = 1.05 * std::max(hi[0] - lo[0], std::max(hi[1] - lo[1], hi[2] - lo[2]));
  for (int a = 0; a < 3; ++a) m.ROOT_CORNER[a] = (lo[a] + hi[a] - m.ROOT_SIZE) / 2.0;
}

}  // namespace elastobem
