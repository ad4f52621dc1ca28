// Inputs and conditions that once ended as a success with a wrong or lost
// result, through the binary: crack faces far from the origin, values that are
// not finite, counts beyond what the file holds, values out of their range,
// raw tokens in messages, and output files that cannot be written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "mesh_fixture.hpp"
#include "meshgen.hpp"
#include "result_files.hpp"
#include "run_binary.hpp"

using namespace elastobem::test;

namespace {

// ---- crack faces far from the origin -------------------------------------------

// The square [-1, 1]^2 cut into n x n squares of two triangles, tilted by 30
// degrees about (1, 2, 3) so that no coordinate is exact, as the two faces of a
// crack: the second face lists the same nodes in the other order. Returns the
// normal of the first face.
meshgen::Vec3 tilted_crack(int64_t n, meshgen::Mesh& m) {
  m = meshgen::plate(2.0, 2.0, n, n);
  meshgen::translate(m, {-1.0, -1.0, 0.0});
  const double l = std::sqrt(14.0), x = 1 / l, y = 2 / l, z = 3 / l;
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  const double R[3][3] = {{c + x * x * (1 - c), x * y * (1 - c) - z * s, x * z * (1 - c) + y * s},
                          {y * x * (1 - c) + z * s, c + y * y * (1 - c), y * z * (1 - c) - x * s},
                          {z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)}};
  for (auto& p : m.nodes) {
    const meshgen::Vec3 q = p;
    for (int i = 0; i < 3; ++i) p[i] = R[i][0] * q[0] + R[i][1] * q[1] + R[i][2] * q[2];
  }
  m = crack_faces(m);
  return {R[0][2], R[1][2], R[2][2]};
}

// One unit of the last of the six printed digits of v (values on a rounding
// boundary may differ by it).
double last_digit(double v) { return 1e-6 * std::pow(10.0, std::ceil(std::log10(std::fabs(v) + 1e-300))); }

// A crack under unit pressure in an infinite solid, the coupling of the traction
// equation with the sign each method needs. Moved to 1e4 and to 1e6 (site
// coordinates) every method must give the boundary solution it gives at the
// origin: at 1e6 the faces' centroids round apart by more than 1e-10, and the
// pairs must keep their free terms all the same.
TEST(InputFaults, CrackFarFromTheOriginKeepsItsCoincidentFaces) {
  meshgen::Mesh crack;
  const meshgen::Vec3 n = tilted_crack(6, crack);  // 72 pairs
  const auto bc = meshgen::apply_bc(crack, meshgen::bc_pressure(1.0));
  meshgen::FmmParams prm = meshgen::default_fmm_params(crack.nelem());
  prm.maxl = 20;
  prm.np = 12;
  prm.tol = 1e-8;
  prm.mgmres = 80;
  const int64_t pairs = crack.nelem() / 2;
  std::array<double, 4> mean_opening{};
  for (int64_t method : {3, 2, 1}) {
    meshgen::ModelHeader h;
    h.method = method;
    h.E = 1.0;
    h.nu = 0.3;
    h.beta = method == 1 ? 0.3 : -0.3;
    std::vector<std::array<double, 6>> at_origin;
    for (double offset : {0.0, 1e4, 1e6}) {
      SCOPED_TRACE("method " + std::to_string(method) + ", offset " + std::to_string(offset));
      meshgen::Mesh m = crack;
      meshgen::translate(m, {offset, -offset, 0.5 * offset});
      RunResult r = run_elastobem(meshgen::model_text(m, h, bc), meshgen::fmm_text(prm), RunOptions{2, {}});
      ASSERT_EQ(r.status, 0) << r.err;
      const auto rows = read_dat(r.file("output.dat"));
      ASSERT_EQ(int64_t(rows.size()), crack.nelem());
      if (offset == 0.0) {
        at_origin = rows;
        double sum = 0;
        for (int64_t e = 0; e < pairs; ++e)
          for (int k = 0; k < 3; ++k) sum += (rows[pairs + e][k] - rows[e][k]) * n[k];
        mean_opening[method] = sum / double(pairs);
        continue;
      }
      double scale = 0;
      for (const auto& row : at_origin)
        for (double v : row) scale = std::max(scale, std::fabs(v));
      // Measured: equal, or one unit of the last printed digit.
      for (size_t e = 0; e < rows.size(); ++e)
        for (int k = 0; k < 6; ++k)
          ASSERT_NEAR(rows[e][k], at_origin[e][k], std::max(1e-8 * scale, 1.01 * last_digit(at_origin[e][k])))
              << "element " << e + 1 << " component " << k;
    }
  }
  // The three methods agree on the opening (measured: 4e-5 for the fast
  // multipole method at p = 12, 1e-6 for ACA).
  EXPECT_GT(mean_opening[3], 1.0);
  EXPECT_NEAR(mean_opening[2], mean_opening[3], 1e-5 * mean_opening[3]);
  EXPECT_NEAR(mean_opening[1], mean_opening[3], 2e-4 * mean_opening[3]);
}

// ---- broken input files ------------------------------------------------------------

// A cube-shaped cavity of 12 elements in uniform strain with one remote load.
// Lines: 1 title, 2 method, 3 counts, 4 NLOAD, 5 the load, 6 E and nu, 7 ALPHA
// and BETA, 8 a heading, 9-16 the nodes, 17 a heading, 18-29 the elements.
std::string cube_model(int64_t method = 3) {
  meshgen::Mesh m = meshgen::cube(1.0, 1);
  meshgen::flip(m);
  meshgen::ModelHeader h;
  h.method = method;
  h.E = 2.0;
  h.nu = 0.3;
  h.loads = {{1.0, 3}};
  return meshgen::model_text(m, h, meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3)));
}
std::string cube_fmm() { return meshgen::fmm_text(meshgen::default_fmm_params(12)); }

// The text with its line `n` (1-based) replaced.
std::string with_line(const std::string& text, int n, const std::string& line) {
  std::vector<std::string> lines = lines_of(text);
  lines.at(size_t(n - 1)) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// A collocation point on the edge of another element (a T-junction), and an
// element far off so that the pair is in the near field of method 1 too.
std::string t_junction(int64_t method) {
  return "T-junction: the centroid of element 2 lies on an edge of element 1\n" + std::to_string(method) +
         "\n3 9 0\n0\n1 0.3\n1 0\nNodes\n"
         "1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0.2 0 -0.3\n5 0.8 0 -0.3\n6 0.5 0 0.6\n7 10 10 10\n8 11 10 10\n9 10 11 10\n"
         "Elements\n1 1 2 3 1 1 1 0.001 0 0\n2 4 5 6 1 1 1 0 0 0.001\n3 7 8 9 1 1 1 0 0 0\n";
}

struct Broken {
  std::string name;
  std::string dat;
  std::string fmm;
  int status;
  std::string err;      // regular expression that standard error must match whole
  std::string message;  // regular expression of a record on the console and in output.log ("" for none)
};

std::vector<Broken> broken_inputs() {
  const std::string cube = cube_model();
  const std::string line18 = lines_of(cube)[17];  // "1 1 2 3 ..." of element 1
  const std::string in_dat = "elastobem: input\\.dat: line ";
  const std::string in_fmm = "elastobem: input\\.fmm: line ";
  std::vector<Broken> v;
  // Values that are not finite numbers, spelled out or beyond the range of a double.
  v.push_back({"E = nan", with_line(cube, 6, "nan 0.3"), cube_fmm(), 2,
               in_dat + "6: expected a finite real number, found \"nan\"\n", ""});
  v.push_back({"BETA = inf", with_line(cube, 7, "1 inf"), cube_fmm(), 2,
               in_dat + "7: expected a finite real number, found \"inf\"\n", ""});
  v.push_back({"a remote stress of 1e999", with_line(cube, 5, "1e999 3"), cube_fmm(), 2,
               in_dat + "5: expected a finite real number, found \"1e999\" \\(beyond the range of a double\\)\n", ""});
  v.push_back({"a prescribed value of -Infinity",
               with_line(cube, 18, line18.substr(0, line18.rfind(' ')) + " -Infinity"), cube_fmm(), 2,
               in_dat + "18: expected a finite real number, found \"-Infinity\"\n", ""});
  v.push_back({"a node coordinate of NaN", with_line(cube, 9, "1 NaN 0 0"), cube_fmm(), 2,
               in_dat + "9: expected a finite real number, found \"NaN\"\n", ""});
  // Results that are not finite: a coefficient (every method meets the pair), the
  // right-hand side (a remote load that overflows) and the solution (tractions
  // beyond the range of a double).
  for (int64_t method : {1, 2, 3})
    v.push_back({"T-junction, method " + std::to_string(method), t_junction(method), cube_fmm(), 1,
                 "  Program stopped\\.\n", "  Coefficient is not finite: collocation element 2, source element 1"});
  for (int64_t method : {1, 2, 3}) {
    const std::string model = cube_model(method);
    // The element first in each method's order (the trees reorder them).
    v.push_back({"right-hand side beyond the range, method " + std::to_string(method),
                 with_line(with_line(model, 5, "1e308 3"), 6, "1e-10 0.3"), cube_fmm(), 1, "  Program stopped\\.\n",
                 "  Right-hand side is not finite at element " + std::string(method == 3 ? "1" : "[0-9]+")});
  }
  {
    meshgen::Mesh m = meshgen::cube(1.0, 1);
    meshgen::ModelHeader h;
    h.E = 2.6e300;
    v.push_back({"solution beyond the range",
                 meshgen::model_text(m, h, meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e10))), cube_fmm(), 1,
                 "  Program stopped\\.\n", "  Solution is not finite at element 1"});
  }
  // Results of the post-processing: at E = 1e155 lambda mu overflows in the
  // stresses; displacements of 1e308 overflow their inverse-distance means.
  for (int64_t method : {2, 3}) {
    meshgen::Mesh m = meshgen::cube(1.0, 2);
    meshgen::ModelHeader h;
    h.method = method;
    h.E = 1e155;
    v.push_back({"stresses beyond the range, method " + std::to_string(method),
                 meshgen::model_text(m, h, meshgen::apply_bc(m, meshgen::bc_cube_tension(1.0))),
                 meshgen::fmm_text(meshgen::default_fmm_params(m.nelem())), 1,
                 "  Program stopped\\.\n", "  Nodal stress is not finite at node 1"});
  }
  {
    meshgen::Mesh m = meshgen::sphere(1.0, 1);
    meshgen::ModelHeader h;
    h.E = 1e-10;
    v.push_back({"nodal displacements beyond the range",
                 meshgen::model_text(m, h, meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e308))),
                 meshgen::fmm_text(meshgen::default_fmm_params(m.nelem())), 1,
                 "  Program stopped\\.\n", "  Nodal displacement is not finite at node 1"});
  }
  // Counts that the file does not hold, and field points, which are only counted.
  v.push_back({"NELEM far beyond the element records", with_line(cube, 3, "300000000000000000 8 0"), cube_fmm(),
               2, in_dat + "30: unexpected end of file\n", ""});
  v.push_back({"NNODE far beyond the node groups", with_line(cube, 3, "12 300000000000000000 0"), cube_fmm(), 2,
               in_dat + "17: expected an integer, found \"Elements:\"\n", ""});
  v.push_back({"NFIELD negative", with_line(cube, 3, "12 8 -1"), cube_fmm(), 2,
               in_dat + "3: expected a number of field points NFIELD of at least 0, found -1\n", ""});
  // Values outside their range, found where they are read.
  v.push_back({"boundary-condition type 3", with_line(cube, 18, "1 1 2 3 1 3 1 0 0 0"), cube_fmm(), 2,
               in_dat +
                   "18: Wrong boundary condition, check BC type: element record 1, component y has type 3 \\(1: "
                   "displacement prescribed, 2: traction prescribed\\)\n",
               ""});
  // A load along no axis would be ignored and every result come out zero.
  for (const char* axis : {"0", "4", "-1"})
    for (int64_t method : {1, 2, 3})
      v.push_back({std::string("load axis ") + axis + ", method " + std::to_string(method),
                   with_line(cube_model(method), 5, std::string("1.0 ") + axis), cube_fmm(), 2,
                   in_dat + "5: expected the axis of remote load 1 to be 1 \\(x\\), 2 \\(y\\) or 3 \\(z\\), found " +
                       axis + "\n",
                   ""});
  v.push_back({"maxlev 22, method 1", cube_model(1), "100 22 10 17 1e-6\n0 2000 2000 50 0\n", 2,
               in_fmm + "1: expected a deepest octree level maxlev from 2 to 21, found 22\n", ""});
  v.push_back({"nout 9, method 2", cube_model(2), "100 20 10 9 1e-6\n0 2000 2000 50 0\n", 2,
               in_fmm + "1: nout has to be 8/17/26, change it in file input\\.fmm \\(found 9\\)\n", ""});
  // A leaf that may hold no element, and a restart length GMRES would refuse only
  // after the long work and report as no convergence: stopped where they are read.
  for (int64_t method : {1, 2}) {
    const std::string m = ", method " + std::to_string(method);
    v.push_back({"maxl 0" + m, cube_model(method), "0 20 10 17 1e-6\n0 2000 2000 50 0\n", 2,
                 in_fmm + "1: expected a largest leaf size maxl of at least 1, found 0\n", ""});
    v.push_back({"maxl -3" + m, cube_model(method), "-3\n20 10 17 1e-6\n0 2000 2000 50 0\n", 2,
                 in_fmm + "1: expected a largest leaf size maxl of at least 1, found -3\n", ""});
    v.push_back({"mgmres 0" + m, cube_model(method), "100 20 10 17 1e-6\n0 2000 2000 0 0\n", 2,
                 in_fmm + "2: expected a GMRES restart length mgmres of at least 1, found 0\n", ""});
    v.push_back({"mgmres -40" + m, cube_model(method), "100 20 10 17 1e-6\n0 2000 2000\n-40 0\n", 2,
                 in_fmm + "3: expected a GMRES restart length mgmres of at least 1, found -40\n", ""});
  }
  for (const char* tol : {"0", "-0.5", "1"})
    for (int64_t method : {1, 2})
      v.push_back({std::string("tol ") + tol + ", method " + std::to_string(method), cube_model(method),
                   std::string("100 20 10 17\n") + tol + "\n0 2000 2000 50 0\n", 2,
                   in_fmm + "2: expected a GMRES tolerance tol above 0 and below 1, found " + tol + "\n", ""});
  // A token of 300 kB with a clear-screen sequence, NUL and BEL: shown inert and cut.
  {
    std::string token = "\x1b[2J";
    token += '\0';
    token += "\a";
    token += std::string(300000, 'x');
    v.push_back({"a huge token with control characters", with_line(cube, 2, token), cube_fmm(), 2,
                 in_dat + "2: expected an integer, found \"\\\\x1B\\[2J\\\\x00\\\\x07x{34}\" \\(300006 characters\\)\n",
                 ""});
  }
  return v;
}

// Each broken input: its exit status, its message, and nothing that is not a
// number written as a result.
TEST(InputFaults, BrokenInputsStopWithTheirStatusAndMessage) {
  for (const Broken& c : broken_inputs()) {
    SCOPED_TRACE(c.name);
    RunResult r = run_elastobem(c.dat, c.fmm, RunOptions{2, {}});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err.substr(0, 400);
    if (!c.message.empty()) {
      const std::regex rec("(^|\n)" + c.message + "\n");
      EXPECT_TRUE(std::regex_search(r.out, rec)) << r.out;
      EXPECT_TRUE(std::regex_search(r.file("output.log"), rec));
    }
    const std::string dat = r.file("output.dat");
    EXPECT_EQ(dat, "");
    EXPECT_EQ(r.file("output.plt"), "");
  }
}

// A tree that outgrows ncellmx or nleafmx says, on standard error, the console and
// the log, the cells and leaves it needs: those run it, one leaf less stops again.
TEST(InputFaults, TreeCapacitiesSayTheSizeNeeded) {
  const meshgen::Mesh m = meshgen::sphere(1.0, 2);
  for (const auto& [method, what, record] :
       {std::tuple{1, "exceed maximum cell number", " exceed maximum cell number"},
        std::tuple{2, "ncellmx error", "  ncellmx error"}}) {
    SCOPED_TRACE(method);
    meshgen::ModelHeader h;
    h.method = method;
    const std::string dat = meshgen::model_text(m, h, meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3)));
    auto fmm = [](int64_t ncellmx, int64_t nleafmx) {
      return "10 20 10 17 1e-6\n0 " + std::to_string(ncellmx) + " " + std::to_string(nleafmx) + " 50 0\n";
    };
    RunResult r = run_elastobem(dat, fmm(5, 5), RunOptions{2, {}});
    EXPECT_EQ(r.status, 1);
    std::smatch got;
    ASSERT_TRUE(std::regex_match(r.err, got,
                                 std::regex(std::string(what) + ": this tree needs ([0-9]+) cells and ([0-9]+) "
                                                                "leaves; input\\.fmm gives ncellmx 5 and nleafmx 5\n")))
        << r.err;
    const std::string said = r.err.substr(r.err.find(':'));
    EXPECT_NE(r.out.find(record + said), std::string::npos) << r.out;
    EXPECT_NE(r.file("output.log").find(record + said), std::string::npos);
    EXPECT_EQ(r.file("output.dat"), "");
    const int64_t ncell = std::stoll(got[1]), nleaf = std::stoll(got[2]);
    EXPECT_GT(nleaf, 5);
    EXPECT_EQ(run_elastobem(dat, fmm(ncell, nleaf), RunOptions{2, {}}).status, 0);
    r = run_elastobem(dat, fmm(ncell, nleaf - 1), RunOptions{2, {}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": this tree needs " + std::to_string(ncell) + " cells and " + std::to_string(nleaf) +
                         " leaves;"),
              std::string::npos)
        << r.err;
  }
}

// Counts far beyond what any memory holds are no obstacle when the file holds
// what they count: field points are only reported.
TEST(InputFaults, FieldPointsAreOnlyCounted) {
  RunResult r = run_elastobem(with_line(cube_model(), 3, "12 8 3000000000000000000"), cube_fmm());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  Number of field points             =************\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_dat(r.file("output.dat")).size(), 12u);
}

// A result file (or the log) on a device that fails every write: status 1 and
// a message naming the file, not a success with the results lost.
TEST(InputFaults, WriteErrorsStopTheRun) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (const char* name : {"output.dat", "output.log", "output.plt"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    write_file(dir.path() / "input.dat", cube_model());
    write_file(dir.path() / "input.fmm", cube_fmm());
    std::filesystem::create_symlink("/dev/full", dir.path() / name);
    RunResult r = run_elastobem_in(dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("elastobem: cannot write ") + name + ": No space left on device\n");
  }
  // The console too: its records are the progress a user watches.
  TempDir dir;
  write_file(dir.path() / "input.dat", cube_model());
  write_file(dir.path() / "input.fmm", cube_fmm());
  RunResult r = run_command({"/bin/sh", "-c", "exec \"$0\" > /dev/full", ELASTOBEM_BIN}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "elastobem: cannot write standard output: No space left on device\n");
}

}  // namespace
