#include "core/postprocess.hpp"

#include <cmath>
#include <initializer_list>

#include "core/free_field.hpp"
#include "core/read_model.hpp"
#include "elastobem/finite.hpp"
#include "elastobem/records.hpp"

namespace elastobem {

void ELEMENT_VALUES(const Model& model, std::vector<double>& ELEM_DISP,
                    std::vector<double>& ELEM_TRACTION) {
  const int64_t n = 3 * (model.NELEM > 0 ? model.NELEM : 0);
  ELEM_DISP.assign(n, 0.0);
  ELEM_TRACTION.assign(n, 0.0);
  for (int64_t i = 0; i < n; ++i) {
    if (model.BC_TYPE[i] == 1) {
      ELEM_DISP[i] = model.BC_VALUE[i];
      ELEM_TRACTION[i] = model.SOLUTION[i];
    } else {
      ELEM_DISP[i] = model.SOLUTION[i];
      ELEM_TRACTION[i] = model.BC_VALUE[i];
    }
  }
}

void WRITE_OUTPUT_DAT(int64_t NELEM, const double* ELEM_DISP, const double* ELEM_TRACTION) {
  fmt_write(DAT, "(A/A)",
            {" Boundary Solutions:",
             "   Node        u              v              w              t_x            t_y"
             "            t_z"});
  for (int64_t e = 1; e <= NELEM; ++e) {
    const double* u = ELEM_DISP + 3 * (e - 1);
    const double* t = ELEM_TRACTION + 3 * (e - 1);
    fmt_write(DAT, "(I8,6E15.6)", {e, u[0], u[1], u[2], t[0], t[1], t[2]});
  }
}

void ELEMENT_GEOMETRY(int64_t NELEM, int64_t NNODE, const int64_t* conn_t, const double* coord_t,
                      int64_t e, double P[9], double normal[3], double& area) {
  for (int v = 0; v < 3; ++v) {
    const int64_t k = conn_t[(e - 1) + NELEM * v];
    for (int c = 0; c < 3; ++c) P[3 * v + c] = coord_t[(k - 1) + NNODE * c];
  }
  // The reader's normal (ELEM_NORMAL), bit for bit.
  double c[3];
  const double len = element_cross(P, P + 3, P + 6, c);
  for (int k = 0; k < 3; ++k) normal[k] = c[k] / len;
  area = len / 2.0;
}

namespace {
inline void cross(const double a[3], const double b[3], double c[3]) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
}  // namespace

void BOUNDARY_STRESS(const double* coord_t, const int64_t* conn_t, const double* NODE_DISP,
                     const double* ELEM_TRACTION, int64_t NELEM, int64_t NNODE, double mu,
                     double lambda, double* ELEM_STRESS) {
  for (int64_t e = 1; e <= NELEM; ++e) {
    double* s = ELEM_STRESS + 9 * (e - 1);
    for (int i = 0; i < 9; ++i) s[i] = 0.0;
    double P[9], n[3], area;
    ELEMENT_GEOMETRY(NELEM, NNODE, conn_t, coord_t, e, P, n, area);

    // Gradients of the linear shape functions: n x (opposite edge) / 2A.
    double grad[3][3];
    const int opp[3][2] = {{2, 1}, {0, 2}, {1, 0}};  // edge P_b - P_a for each vertex
    for (int v = 0; v < 3; ++v) {
      const double* Pa = P + 3 * opp[v][1];
      const double* Pb = P + 3 * opp[v][0];
      const double edge[3] = {Pb[0] - Pa[0], Pb[1] - Pa[1], Pb[2] - Pa[2]};
      cross(n, edge, grad[v]);
      for (int i = 0; i < 3; ++i) grad[v][i] /= (2.0 * area);
    }

    // G(i, j) = d u_j / d x_i along the surface.
    double G[3][3] = {};
    for (int v = 0; v < 3; ++v) {
      const int64_t node = conn_t[(e - 1) + NELEM * v];
      const double* u = NODE_DISP + 3 * (node - 1);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) G[i][j] += u[j] * grad[v][i];
    }
    const double D = G[0][0] + G[1][1] + G[2][2];
    double g[3];
    for (int i = 0; i < 3; ++i) g[i] = n[0] * G[i][0] + n[1] * G[i][1] + n[2] * G[i][2];

    const double* t = ELEM_TRACTION + 3 * (e - 1);
    const double tn = n[0] * t[0] + n[1] * t[1] + n[2] * t[2];
    const double X =
        2.0 * ((lambda + mu) / (2.0 * mu + lambda) * tn + lambda * mu / (2.0 * mu + lambda) * D);
    const double Lam = lambda * D + lambda / (2.0 * mu + lambda) * (tn - lambda * D);
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        double sij = n[i] * t[j] + n[j] * t[i] - n[i] * n[j] * X +
                     mu * (G[i][j] + G[j][i] - n[i] * g[j] - n[j] * g[i]);
        if (i == j) sij += Lam;
        s[i + 3 * j] = sij;
      }
  }
}

void AVERAGE_NODAL_STRESS(int64_t NNODE, double* NODE_STRESS, const int64_t* NODE_ELEMENTS) {
#pragma omp parallel for schedule(static)
  for (int64_t v = 1; v <= NNODE; ++v) {
    const int64_t count = NODE_ELEMENTS[v - 1];
    if (count == 0) continue;  // unused node: its sums are zero, keep them
    double* s = NODE_STRESS + 9 * (v - 1);
    for (int i = 0; i < 9; ++i) s[i] = s[i] / double(count);
  }
}

namespace {

// Inverse-distance means at the nodes of a vector per element; NODE_ELEMENTS
// counts the elements of each node. A node that no element uses keeps zeros.
void node_means(const Model& model, const double* ELEM_VALUE, std::vector<double>& NODE_VALUE,
                std::vector<int64_t>& NODE_ELEMENTS) {
  const int64_t nelem = model.NELEM > 0 ? model.NELEM : 0;
  const int64_t nnode = model.NNODE > 0 ? model.NNODE : 0;
  NODE_VALUE.assign(3 * nnode, 0.0);
  NODE_ELEMENTS.assign(nnode, 0);
  std::vector<double> NODE_WEIGHT(nnode, 0.0);
  for (int64_t e = 1; e <= nelem; ++e) {
    const double* c = model.centroid(e);
    const double* u = ELEM_VALUE + 3 * (e - 1);
    for (int k = 0; k < 3; ++k) {
      const int64_t v = model.node_of(e, k);
      const double* x = model.node(v);
      const double d = std::sqrt((c[0] - x[0]) * (c[0] - x[0]) + (c[1] - x[1]) * (c[1] - x[1]) +
                                 (c[2] - x[2]) * (c[2] - x[2]));
      double* nd = &NODE_VALUE[3 * (v - 1)];
      for (int i = 0; i < 3; ++i) nd[i] += u[i] / d;
      NODE_WEIGHT[v - 1] += 1.0 / d;
      NODE_ELEMENTS[v - 1] += 1;
    }
  }
  for (int64_t v = 1; v <= nnode; ++v) {
    if (NODE_ELEMENTS[v - 1] == 0) continue;  // unused node: zeros, not 0/0
    for (int i = 0; i < 3; ++i) NODE_VALUE[3 * (v - 1) + i] /= NODE_WEIGHT[v - 1];
  }
}

// The element stresses where remote loads act. The free field's stress s0 is
// uniform and known; its displacement, averaged to the nodes from the centroids,
// is linear only to within the averaging, and differencing it multiplies that
// error by mu / E (50 at nu = -0.99). So only what the surface adds to the free
// field is differenced.
void stresses_less_free_field(const Model& model, const double s0[9], const double* coord_t,
                              const int64_t* conn_t, const double* ELEM_DISP, const double* ELEM_TRACTION,
                              double mu, double lambda, double* ELEM_STRESS) {
  const int64_t nelem = model.NELEM > 0 ? model.NELEM : 0;
  const int64_t nnode = model.NNODE > 0 ? model.NNODE : 0;
  std::vector<double> disp(3 * nelem), traction(3 * nelem);
  for (int64_t e = 1; e <= nelem; ++e) {
    double u0[3], t0[3];
    // What the methods solved for is measured from REMOTE_ORIGIN.
    FREE_FIELD_DISPLACEMENT(model, model.centroid(e), model.REMOTE_ORIGIN.data(), 1.0, u0);
    FREE_FIELD_TRACTION(model, model.normal(e), 1.0, t0);
    for (int k = 0; k < 3; ++k) {
      disp[3 * (e - 1) + k] = ELEM_DISP[3 * (e - 1) + k] - u0[k];
      traction[3 * (e - 1) + k] = ELEM_TRACTION[3 * (e - 1) + k] - t0[k];
    }
  }
  std::vector<double> node_disp;
  std::vector<int64_t> count;
  node_means(model, disp.data(), node_disp, count);
  BOUNDARY_STRESS(coord_t, conn_t, node_disp.data(), traction.data(), nelem, nnode, mu, lambda, ELEM_STRESS);
  for (int64_t e = 0; e < nelem; ++e)
    for (int i = 0; i < 9; ++i) ELEM_STRESS[9 * e + i] += s0[i];
}

// Nothing that is not a number is written: every value of output.plt is looked
// at before its first line.
void stop_unless_finite_nodes(int64_t nnode, const std::vector<double>& NODE_DISP,
                              const std::vector<double>& NODE_STRESS) {
  for (int64_t v = 0; v < nnode; ++v) {
    if (first_non_finite(&NODE_DISP[3 * v], 3) >= 0) stop_non_finite_result("Nodal displacement", "node", v + 1);
    const double* s = &NODE_STRESS[9 * v];
    if (!std::isfinite(s[0]) || !std::isfinite(s[4]) || !std::isfinite(s[8]))
      stop_non_finite_result("Nodal stress", "node", v + 1);
  }
}

// The same for output.dat, before its first line.
void stop_unless_finite_elements(int64_t nelem, const std::vector<double>& ELEM_DISP,
                                 const std::vector<double>& ELEM_TRACTION) {
  for (int64_t e = 0; e < nelem; ++e) {
    if (first_non_finite(&ELEM_DISP[3 * e], 3) >= 0) stop_non_finite_result("Displacement", "element", e + 1);
    if (first_non_finite(&ELEM_TRACTION[3 * e], 3) >= 0) stop_non_finite_result("Traction", "element", e + 1);
  }
}

}  // namespace

void NODAL_RESULTS(const Model& model, const double* ELEM_DISP, const double* ELEM_TRACTION,
                   double SHEAR_MODULUS, double LAME_LAMBDA, std::vector<double>& NODE_DISP,
                   std::vector<double>& NODE_STRESS) {
  const int64_t nelem = model.NELEM > 0 ? model.NELEM : 0;
  const int64_t nnode = model.NNODE > 0 ? model.NNODE : 0;
  std::vector<int64_t> NODE_ELEMENTS;
  node_means(model, ELEM_DISP, NODE_DISP, NODE_ELEMENTS);

  // BOUNDARY_STRESS takes a row per node and per element.
  std::vector<double> coord_t(3 * nnode);
  std::vector<int64_t> conn_t(3 * nelem);
  for (int64_t k = 0; k < nnode; ++k)
    for (int c = 0; c < 3; ++c) coord_t[k + nnode * c] = model.NODE_COORD[3 * k + c];
  for (int64_t e = 0; e < nelem; ++e)
    for (int v = 0; v < 3; ++v) conn_t[e + nelem * v] = model.ELEM_NODES[3 * e + v];

  std::vector<double> ELEM_STRESS(9 * nelem);
  double s0[9];
  // Without a solve the unknowns are zeros, not a field that holds the free field.
  const bool solved = model.METHOD >= 1 && model.METHOD <= 3;
  if (FREE_FIELD_STRESS(model, s0) && solved)
    stresses_less_free_field(model, s0, coord_t.data(), conn_t.data(), ELEM_DISP, ELEM_TRACTION, SHEAR_MODULUS,
                             LAME_LAMBDA, ELEM_STRESS.data());
  else
    BOUNDARY_STRESS(coord_t.data(), conn_t.data(), NODE_DISP.data(), ELEM_TRACTION, nelem, nnode,
                    SHEAR_MODULUS, LAME_LAMBDA, ELEM_STRESS.data());

  NODE_STRESS.assign(9 * nnode, 0.0);
  for (int64_t e = 1; e <= nelem; ++e) {
    const double* s = &ELEM_STRESS[9 * (e - 1)];
    for (int k = 0; k < 3; ++k) {
      double* ns = &NODE_STRESS[9 * (model.node_of(e, k) - 1)];
      for (int i = 0; i < 9; ++i) ns[i] += s[i];
    }
  }
  AVERAGE_NODAL_STRESS(nnode, NODE_STRESS.data(), NODE_ELEMENTS.data());
}

void DRAW_RESULTS(const Model& model, const double* ELEM_DISP, const double* ELEM_TRACTION,
                  double SHEAR_MODULUS, double LAME_LAMBDA) {
  std::vector<double> NODE_DISP, NODE_STRESS;
  NODAL_RESULTS(model, ELEM_DISP, ELEM_TRACTION, SHEAR_MODULUS, LAME_LAMBDA, NODE_DISP,
                NODE_STRESS);
  const int64_t nelem = model.NELEM > 0 ? model.NELEM : 0;
  const int64_t nnode = model.NNODE > 0 ? model.NNODE : 0;
  // Each node gets back its body's translation, where it is not 0 (so a -0.0
  // stays); a node that no element uses has no body and shows zeros.
  if (model.TRANSLATION) {
    std::vector<const double*> body_d(size_t(nnode), nullptr);
    for (int64_t e = 1; e <= nelem; ++e)
      for (int k = 0; k < 3; ++k) body_d[size_t(model.node_of(e, k) - 1)] = model.TRANSLATION->d_of(e);
    for (int64_t v = 0; v < nnode; ++v)
      if (const double* d = body_d[size_t(v)]; d != nullptr)
        for (int k = 0; k < 3; ++k)
          if (d[k] != 0.0) NODE_DISP[3 * v + k] += d[k];
  }
  stop_unless_finite_nodes(nnode, NODE_DISP, NODE_STRESS);

  list_write(PLT, {"TITLE = \"3-D BEM Model and Results for Stress Analysis\" "});
  list_write(PLT, {"VARIABLES = \"X\", \"Y\", \"Z\", \"u\", \"v\", \"w\", \"sigma_x\", "
                   "\"sigma_y\", \"sigma_z\" "});
  list_write(PLT, {"ZONE DATAPACKING=POINT, T=\"Full Model\", ZONETYPE=FETRIANGLE, N=",
                   model.NNODE, ", E=", model.NELEM});
  for (int64_t v = 0; v < nnode; ++v) {
    const double* x = &model.NODE_COORD[3 * v];
    const double* u = &NODE_DISP[3 * v];
    const double* s = &NODE_STRESS[9 * v];
    fmt_write(PLT, "(9E15.7)", {x[0], x[1], x[2], u[0], u[1], u[2], s[0], s[4], s[8]});
  }
  list_write(PLT, std::initializer_list<ListItem>{});
  for (int64_t e = 0; e < nelem; ++e)
    fmt_write(PLT, "(3I15)",
              {model.ELEM_NODES[3 * e], model.ELEM_NODES[3 * e + 1], model.ELEM_NODES[3 * e + 2]});
}

void POST_PROCESS(const Model& model) {
  std::vector<double> ELEM_DISP, ELEM_TRACTION;
  ELEMENT_VALUES(model, ELEM_DISP, ELEM_TRACTION);
  // The nodal values and stresses come from what was solved for; output.dat
  // gets the displacements whole: the prescribed ones as read.
  std::vector<double> whole(ELEM_DISP);
  if (model.TRANSLATION) {
    for (size_t i = 0; i < whole.size(); ++i) {
      const double d = model.TRANSLATION->d_of(int64_t(i / 3) + 1)[i % 3];
      if (model.BC_TYPE[i] == 1)
        whole[i] = model.TRANSLATION->BC_GIVEN[i];
      else if (d != 0.0)
        whole[i] += d;
    }
  }
  stop_unless_finite_elements(model.NELEM, whole, ELEM_TRACTION);
  // output.plt first: its values are checked before either file has a line.
  DRAW_RESULTS(model, ELEM_DISP.data(), ELEM_TRACTION.data(), MATERIAL_CONSTANTS.SHEAR_MODULUS,
               MATERIAL_CONSTANTS.LAME_LAMBDA);
  WRITE_OUTPUT_DAT(model.NELEM, whole.data(), ELEM_TRACTION.data());
}

}  // namespace elastobem
