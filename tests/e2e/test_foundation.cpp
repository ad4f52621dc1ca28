// The run sequence through the real binary: banner, title, summary and thread
// lines in their streams and orders, the stops, and the exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "meshgen.hpp"
#include "run_binary.hpp"

namespace {

using elastobem::test::lines_of;
using elastobem::test::run_elastobem;
using elastobem::test::RunOptions;
using elastobem::test::RunResult;

const std::vector<std::string> kBanner = {
    "-------------------------------------------------------------------------------",
    "   ",
    "   A new fast boundary element (BEM) code for stress analysis of 3-D elastic   ",
    "   solids using the fast multipole (FMM), adaptive cross approximation (ACA),  ",
    "   and fast direct solvers                                                     ",
    "   Linear elastostatics on flat triangles with one value per element; dense    ",
    "   LU for small models, GMRES on fast operators for large ones. The model is   ",
    "   read from input.dat and input.fmm; results go to output.log, output.dat     ",
    "   and output.plt (a Tecplot ASCII surface plot).                              ",
    "-------------------------------------------------------------------------------",
};

// A small cube; METHOD 4 runs no method, so the run does not depend on any solver.
std::string cube_model(int64_t method, double alpha, double beta) {
  meshgen::Mesh m = meshgen::cube(1.0, 2);
  meshgen::ModelHeader s;
  s.title = "Foundation check: a cube of 48 elements";
  s.method = method;
  s.nfield = 5;
  s.E = 2.1e5;
  s.nu = 0.3;
  s.alpha = alpha;
  s.beta = beta;
  s.loads = {{1.0, 3}, {-2.0, 1}};
  return meshgen::model_text(m, s, meshgen::apply_bc(m, meshgen::bc_cube_tension(1.0)));
}
std::string default_fmm() { return meshgen::fmm_text(meshgen::default_fmm_params(48)); }

std::vector<std::string> head(const std::vector<std::string>& v, std::size_t n) {
  return {v.begin(), v.begin() + std::min(n, v.size())};
}

TEST(Foundation, HeaderSummaryAndThreadLines) {
  const std::string title = "Foundation check: a cube of 48 elements" + std::string(41, ' ');
  const std::vector<std::string> summary = {
      "  Number of elements                 =          48",
      "  Total number of DOFs               =         144",
      "  Number of field points             =           5",
      "  Number of remote stress load       =           2",
      "  Young's modulus                    =   0.210D+06",
      "  Poisson's ratio                    =   0.300D+00",
      "  Coupling constant alpha, beta      =   0.100D+01   0.500D+00",
  };
  const std::regex time_line(R"( Total CPU time, wall-clock time used = [ 0-9]{7}\.[0-9]{2} \(sec\), [ 0-9]{7}\.[0-9]{2} \(sec\))");
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    RunResult r = run_elastobem(cube_model(4, 1.0, 0.5), default_fmm(), RunOptions{threads, {}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string thread_line = "  Max number of threads can be used  =           " + std::to_string(threads);
    std::vector<std::string> expected = kBanner;
    expected.push_back(" ");
    expected.push_back(title);
    expected.insert(expected.end(), summary.begin(), summary.end());
    expected.push_back(" ");
    expected.push_back(thread_line);
    // Console and log hold the same records in the same order up to here.
    const std::string log = r.file("output.log");
    for (const std::string* stream : {static_cast<const std::string*>(&r.out), &log}) {
      std::vector<std::string> lines = lines_of(*stream);
      EXPECT_EQ(head(lines, expected.size()), expected);
      ASSERT_GE(lines.size(), expected.size() + 2);
      EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], time_line)) << lines[lines.size() - 2];
      EXPECT_EQ(lines.back(), " ");
    }
    // Records end with a line feed and nothing else.
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_EQ(r.out.back(), '\n');
  }
}

TEST(Foundation, AlphaAndBetaBothZeroStopAfterTheBanner) {
  elastobem::test::TempDir dir;
  // Results of an earlier run must not survive a run that stops early.
  for (const char* f : {"output.log", "output.dat", "output.plt"})
    elastobem::test::write_file(dir.path() / f, "stale results\n");
  elastobem::test::write_file(dir.path() / "input.dat", cube_model(3, 0.0, -0.0));
  elastobem::test::write_file(dir.path() / "input.fmm", default_fmm());
  RunResult r = elastobem::test::run_elastobem_in(dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "  Check alpha and beta!\n");
  std::vector<std::string> expected = kBanner;
  expected.push_back(" ");
  EXPECT_EQ(lines_of(r.out), expected);
  EXPECT_EQ(lines_of(r.file("output.log")), expected);
  EXPECT_EQ(r.file("output.dat"), "");
  EXPECT_EQ(r.file("output.plt"), "");
}

TEST(Foundation, OnlyBothZeroStops) {
  for (auto [alpha, beta] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}}) {
    RunResult r = run_elastobem(cube_model(4, alpha, beta), default_fmm());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Coupling constant alpha, beta"), std::string::npos);
  }
}

TEST(Foundation, UnreadableOrUnsafeInputExitsWithStatusTwo) {
  struct Case {
    const char* name;
    std::optional<std::string> dat, fmm;
    const char* message;
    bool banner;  // whether the banner was written before the failure
  };
  std::string model = cube_model(3, 1.0, 0.0);
  std::string no_elements = model;
  no_elements.replace(no_elements.find("\n48 26 5"), 9, "\n0 26 5");
  const std::vector<Case> cases = {
      {"missing input.fmm with method 3", model, std::nullopt, "input.fmm", false},
      {"missing input.dat", std::nullopt, default_fmm(), "input.dat", false},
      {"no elements", no_elements, default_fmm(), "input.dat: line 3: .*NELEM", true},
      {"a word for the method", "t\nthree\n", default_fmm(), "input.dat: line 2: expected an integer", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    elastobem::test::TempDir dir;
    if (c.dat) elastobem::test::write_file(dir.path() / "input.dat", *c.dat);
    if (c.fmm) elastobem::test::write_file(dir.path() / "input.fmm", *c.fmm);
    RunResult r = elastobem::test::run_elastobem_in(dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(std::regex_search(r.err, std::regex(c.message))) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (c.banner) {
      EXPECT_EQ(head(lines_of(r.out), kBanner.size()), kBanner);
    } else {
      // Nothing is written before both inputs are open.
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(r.has_file("output.log"));
    }
  }
}

}  // namespace

namespace {

TEST(Foundation, MkmodelWritesModelsTheBinaryReads) {
  elastobem::test::TempDir dir;
  RunResult made = elastobem::test::run_mkmodel(
      {"hollow-sphere", "--level", "1", "--method", "4", "--nu", "0.25", "--load", "2,1", "--fmm", "-o", "input.dat"},
      dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(made.has_file("input.fmm"));
  RunResult r = elastobem::test::run_elastobem_in(dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  Number of elements                 =         160\n"), std::string::npos);
  EXPECT_NE(r.out.find("  Number of remote stress load       =           1\n"), std::string::npos);

  RunResult bad = elastobem::test::run_mkmodel({"torus"}, dir.path());
  EXPECT_EQ(bad.status, 2);
}

}  // namespace

namespace {

// A method number that names no method solves nothing: every unknown is
// written as zero (displacements prescribed everywhere, so the tractions),
// never as uninitialised memory or NaN.
TEST(Foundation, MethodThatNamesNoSolverWritesZeroUnknowns) {
  meshgen::Mesh m = meshgen::cube(1.0, 1);
  meshgen::ModelHeader h;
  h.method = 7;
  RunResult r = run_elastobem(meshgen::model_text(m, h, meshgen::apply_bc(m, meshgen::bc_uniform_strain(1e-3))),
                              default_fmm());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.file("output.dat"));
  ASSERT_EQ(lines.size(), 2u + 12u);
  for (std::size_t i = 2; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].size(), 98u);
    EXPECT_EQ(lines[i].substr(8 + 3 * 15), std::string(3, ' ').append("0.000000E+00").append(3, ' ')
                                               .append("0.000000E+00").append(3, ' ').append("0.000000E+00"))
        << lines[i];
  }
  EXPECT_EQ(r.file("output.plt").find("NaN"), std::string::npos);
  EXPECT_EQ(r.out.find("Apply"), std::string::npos);
}

}  // namespace
