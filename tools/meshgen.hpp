// Surface meshes and model files (input.dat, input.fmm) for tests, benchmarks
// and examples.
//
// A mesh is a list of nodes and of flat triangles; the vertex order of a
// triangle sets its normal by the right-hand rule, and the normal must point
// out of the solid. Typical use:
//
//   meshgen::Mesh m = meshgen::sphere(1.0, 3);
//   std::vector<meshgen::BC> bc = meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3));
//   meshgen::translate(m, {2e4, 0, 0});  // after the conditions, which follow the shape
//   meshgen::ModelHeader header;
//   header.title = "sphere";
//   meshgen::write_model("input.dat", m, header, bc);
//   meshgen::write_fmm("input.fmm", meshgen::default_fmm_params(m.nelem(), memory));
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace meshgen {

using Vec3 = std::array<double, 3>;

struct Mesh {
  std::vector<Vec3> nodes;                   // node k (1-based) is nodes[k-1]
  std::vector<std::array<int64_t, 3>> elems;  // 1-based node numbers
  int64_t nelem() const { return int64_t(elems.size()); }
  int64_t nnode() const { return int64_t(nodes.size()); }
};

// ---- shapes ------------------------------------------------------------------
// Closed surface of the box [0,a]^3 with n x n squares per face, two triangles
// each (12 n^2 elements), outward normals. n_top > 0 gives the top face (z = a)
// n_top x n_top squares instead: a graded mesh, non-conforming along that face's
// edges where n_top is not n (constant elements allow it).
Mesh cube(double a, int64_t n, int64_t n_top = 0);
// Sphere of radius r about the origin: icosahedron refined `level` times
// (20 * 4^level elements), nodes on the sphere, outward normals.
Mesh sphere(double r, int level);
// Hollow sphere a < |x| < b: the outer sphere (outward) then the inner sphere
// with normals into the cavity (out of the solid); each sphere refined `level` times.
Mesh hollow_sphere(double a, double b, int level);
// Spherical cavity of radius r in an infinite solid: normals point to the centre.
Mesh cavity(double r, int level);
// Flat rectangle [0,lx] x [0,ly] in the plane z = 0, nx x ny squares, normals +z.
Mesh plate(double lx, double ly, int64_t nx, int64_t ny);

// ---- operations ----------------------------------------------------------------
void translate(Mesh& m, const Vec3& d);
Mesh translated(Mesh m, const Vec3& d);  // a moved copy
void flip(Mesh& m);                       // reverses every element's normal
void append(Mesh& m, const Mesh& other);  // other's nodes are numbered after m's
Vec3 centroid(const Mesh& m, int64_t e);  // e 1-based
Vec3 unit_normal(const Mesh& m, int64_t e);

// ---- boundary conditions ---------------------------------------------------------
// Per global component k: type 1 prescribes the displacement value[k], type 2
// the traction value[k].
struct BC {
  std::array<int64_t, 3> type{2, 2, 2};
  std::array<double, 3> value{0, 0, 0};
};
// What a rule sees of one element.
struct Face {
  int64_t index;  // 1-based
  Vec3 centroid;
  Vec3 normal;    // unit, out of the solid
};
using BcRule = std::function<BC(const Face&)>;
std::vector<BC> apply_bc(const Mesh& m, const BcRule& rule);

// Presets. Positions are those of the mesh as generated (about the origin).
// u = eps * x everywhere (type 1); the exact traction is (3 lambda + 2 mu) eps n.
BcRule bc_uniform_strain(double eps);
// Traction-free everywhere (type 2, value 0): a cavity under remote loads.
BcRule bc_traction_free();
// Pressure p on every element: traction -p n (type 2).
BcRule bc_pressure(double p);
// Thick hollow sphere a < r < b with pressure p in the cavity: inner surface
// traction -p n (type 2), outer surface displacement of the exact solution
// (type 1) with a traction-free outer surface.
BcRule bc_lame(double a, double b, double p, double E, double nu);
// The box of cube() in uniaxial tension S along z, by symmetry (faces told
// apart by their normals): the faces x = 0, y = 0, z = 0 hold their normal
// displacement at zero and are free of shear; the top face carries traction S
// along z; the others are traction-free.
// Exact: u = (-nu S x / E, -nu S y / E, S z / E), sigma_zz = S.
BcRule bc_cube_tension(double S);

// Exact radial displacement and stresses of the hollow sphere of bc_lame.
double lame_radial_displacement(double r, double a, double b, double p, double E, double nu);
double lame_radial_stress(double r, double a, double b, double p);
double lame_hoop_stress(double r, double a, double b, double p);

// ---- model files -------------------------------------------------------------------
struct RemoteLoad {
  double stress;
  int64_t axis;  // 1 x, 2 y, 3 z
};
struct ModelHeader {
  std::string title = "elastobem model";  // at most 80 characters are read
  int64_t method = 3;                     // 1 FMM, 2 ACA, 3 conventional
  int64_t nfield = 0;
  double E = 1.0, nu = 0.3;
  double alpha = 1.0, beta = 0.0;
  std::vector<RemoteLoad> loads;
};
// The text of input.dat: header with short comments after the values, a heading
// line, one node per line, a heading line, one element per line. Reals are
// written in their shortest exact form.
std::string model_text(const Mesh& m, const ModelHeader& header, const std::vector<BC>& bc);
void write_model(const std::string& path, const Mesh& m, const ModelHeader& header,
                 const std::vector<BC>& bc);

// The two records of input.fmm.
struct FmmParams {
  int64_t maxl = 50;     // largest number of elements in a leaf
  int64_t maxlev = 20;   // deepest octree level
  int64_t np = 10;       // expansion order
  int64_t nout = 17;     // plane-wave quadrature size: 8, 17 or 26
  double tol = 1.0e-6;   // GMRES tolerance
  int64_t unused = 0;
  int64_t ncellmx = 1000;  // capacity of the cell arrays
  int64_t nleafmx = 1000;  // capacity of the leaf table
  int64_t mgmres = 50;     // GMRES restart length
  int64_t ncoef = 0;       // near-field store budget, units of 1e8 doubles
};
// Parameters suited to a model of nelem elements on a machine with memory_bytes
// available: capacities from its size, the widest leaves (maxl 50 down to 10)
// whose fast multipole solve fits in 80% of it, and a near-field store for all of it.
// The default memory is a reference machine's, so that callers without one (the
// tests) get the same file everywhere.
// symmetric_share: the share of elements whose three components are all
// displacement-prescribed when BETA is 0 (their near-field blocks take 6 words, not 9).
FmmParams default_fmm_params(int64_t nelem, int64_t memory_bytes = int64_t{16} << 30,
                             double symmetric_share = 0.0);
// Estimated peak memory of a fast multipole solve per element of a surface mesh
// with leaves of up to maxl elements (np 10, nout 17).
int64_t fmm_bytes_per_element(int64_t maxl, double symmetric_share = 0.0);
// Store units (ncoef) that hold the whole near field of such a mesh.
int64_t fmm_ncoef(int64_t nelem, int64_t maxl, double symmetric_share = 0.0);
std::string fmm_text(const FmmParams& p);
void write_fmm(const std::string& path, const FmmParams& p);

// Shortest decimal text that reads back as exactly x.
std::string real_text(double x);

}  // namespace meshgen
