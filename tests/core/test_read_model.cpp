// The model file reader: layouts the list-directed records allow, the
// geometry derived from the mesh, and the inputs it rejects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/read_model.hpp"
#include "elastobem/model.hpp"
#include "elastobem/records.hpp"

namespace elastobem {
namespace {

struct Parsed {
  Model m;
  double E = 0, nu = 0;
};

Parsed parse(const std::string& text) {
  ListReader in = ListReader::from_text(text, "input.dat");
  Parsed p;
  READ_HEADER(in, p.m, p.E, p.nu);
  ALLOCATE_MODEL(p.m);
  READ_MODEL(in, p.m);
  return p;
}

// The unit tetrahedron with outward normals: faces z = 0, y = 0, x = 0 and the
// slanted face x + y + z = 1.
const std::string kHeader =
    "Unit tetrahedron\n"
    "3\n"
    "4 4 0\n"
    "0\n"
    "1000 0.25\n"
    "1 0\n";
const std::string kNodes =
    "Nodes\n"
    "1 0 0 0\n"
    "2 1 0 0\n"
    "3 0 1 0\n"
    "4 0 0 1\n";
const std::string kElements =
    "Elements\n"
    "1 1 3 2 1 1 1 0 0 0\n"
    "2 1 2 4 2 2 2 0 -1 0\n"
    "3 1 4 3 1 2 1 0.5 0 -0.5\n"
    "4 2 3 4 2 2 2 1 2 3\n";

void expect_tetrahedron(const Parsed& p) {
  const Model& m = p.m;
  EXPECT_EQ(m.METHOD, 3);
  EXPECT_EQ(m.NELEM, 4);
  EXPECT_EQ(m.NNODE, 4);
  EXPECT_EQ(p.E, 1000.0);
  EXPECT_EQ(p.nu, 0.25);
  EXPECT_EQ(m.ALPHA, 1.0);
  EXPECT_EQ(m.BETA, 0.0);
  const std::vector<double> coords = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(m.NODE_COORD, coords);
  const std::vector<int64_t> nodes = {1, 3, 2, 1, 2, 4, 1, 4, 3, 2, 3, 4};
  EXPECT_EQ(m.ELEM_NODES, nodes);
  const std::vector<int64_t> types = {1, 1, 1, 2, 2, 2, 1, 2, 1, 2, 2, 2};
  EXPECT_EQ(m.BC_TYPE, types);
  const std::vector<double> values = {0, 0, 0, 0, -1, 0, 0.5, 0, -0.5, 1, 2, 3};
  EXPECT_EQ(m.BC_VALUE, values);
  const double t = 1.0 / 3.0, s = 1.0 / std::sqrt(3.0);
  const double cen[4][3] = {{t, t, 0}, {t, 0, t}, {0, t, t}, {t, t, t}};
  const double nrm[4][3] = {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}, {s, s, s}};
  for (int e = 1; e <= 4; ++e) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(m.centroid(e)[k], cen[e - 1][k], 1e-15) << "element " << e;
      EXPECT_NEAR(m.normal(e)[k], nrm[e - 1][k], 1e-15) << "element " << e;
    }
  }
  // Centroids span [0, 1/3] on every axis.
  EXPECT_NEAR(m.ROOT_SIZE, 1.05 / 3.0, 1e-15);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.ROOT_CORNER[k], (t - 1.05 / 3.0) / 2.0, 1e-15);
}

struct Layout {
  const char* name;
  std::string text;
};

std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(ReadModel, LayoutsOfTheSameModel) {
  const std::vector<Layout> layouts = {
      {"one node per line", kHeader + kNodes + kElements},
      {"two node groups per line",
       kHeader + "Nodes\n1 0 0 0 2 1 0 0\n3 0 1 0, 4 0 0 1\n" + kElements},
      {"a node group over two lines", kHeader + "Nodes\n1 0 0 0\n2 1\n0 0\n3 0 1 0\n4\n0 0 1\n" + kElements},
      {"nodes in descending order", kHeader + "Nodes\n4 0 0 1\n3 0 1 0\n2 1 0 0\n1 0 0 0\n" + kElements},
      {"repeat counts and D exponents",
       "Unit tetrahedron\n3\n4 4 0\n0\n1.0D+03 2.5d-1\n1 0\nNodes\n1 3*0.0\n2 1.0 2*0\n3 0 1E0 0\n4 2*0. 0.1D+01\n" +
           kElements},
      {"comments after the values of header and element records",
       "Unit tetrahedron\n3   method\n4 4 0   counts: NELEM NNODE NFIELD\n0 no loads\n1000 0.25 E and nu\n"
       "1 0 ! alpha beta\n" +
           kNodes +
           "Elements\n1 1 3 2 1 1 1 0 0 0 first\n2 1 2 4 2 2 2 0 -1 0 second\n3 1 4 3 1 2 1 0.5 0 -0.5\n"
           "4 2 3 4 2 2 2 1 2 3 last, and more text after it\n"},
      {"element numbers that are not 1..n",
       kHeader + kNodes +
           "Elements\n10 1 3 2 1 1 1 0 0 0\n20 1 2 4 2 2 2 0 -1 0\n30 1 4 3 1 2 1 0.5 0 -0.5\n-7 2 3 4 2 2 2 1 2 3\n"},
      {"CRLF line ends", crlf(kHeader + kNodes + kElements)},
      {"lines after the last element are not read", kHeader + kNodes + kElements + "field points\n1 2 3\nxyz\n"},
      {"element values split over lines", kHeader + kNodes +
                                              "Elements\n1 1 3 2 1 1 1\n0 0 0\n2 1 2 4 2 2 2 0 -1 0\n"
                                              "3 1 4 3 1 2 1 0.5 0 -0.5\n4 2 3 4\n2 2 2\n1 2 3\n"},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    expect_tetrahedron(parse(l.text));
  }
}

TEST(ReadModel, RemoteLoads) {
  struct Case {
    std::string loads;
    int64_t nload;
    std::vector<double> stress;
    std::vector<int64_t> dir;
  };
  const std::vector<Case> cases = {
      {"0\n", 0, {0.0}, {0}},
      {"-1\n", -1, {0.0}, {0}},
      {"1\n2.5 3\n", 1, {2.5}, {3}},
      {"3\n1 1\n-2 2\n1.5D+03 3 remarks\n", 3, {1.0, -2.0, 1500.0}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loads);
    Parsed p = parse("Loads\n3\n4 4 0\n" + c.loads + "1000 0.25\n1 0\n" + kNodes + kElements);
    EXPECT_EQ(p.m.NLOAD, c.nload);
    EXPECT_EQ(p.m.REMOTE_STRESS, c.stress);
    EXPECT_EQ(p.m.REMOTE_DIR, c.dir);
    expect_tetrahedron(p);
  }
}

TEST(ReadModel, TitleIsEightyCharacters) {
  const std::string long_title(79, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Short", "Short" + std::string(75, ' ')},
      {long_title + "bcdef", long_title + "b"},
      {"", std::string(80, ' ')},
      {"  leading blanks kept  ", "  leading blanks kept  " + std::string(57, ' ')},
  };
  for (const auto& [line, title] : cases) {
    Parsed p = parse(line + "\n3\n4 4 0\n0\n1000 0.25\n1 0\n" + kNodes + kElements);
    EXPECT_EQ(p.m.TITLE, title);
  }
  // The title record may itself look like numbers; it is text all the same.
  EXPECT_EQ(parse("1 2 3\r\n3\n4 4 0\n0\n1000 0.25\n1 0\n" + kNodes + kElements).m.TITLE,
            "1 2 3" + std::string(75, ' '));
}

TEST(ReadModel, NodeNumbering) {
  // Node 4 listed twice keeps its later coordinates; node 5 is never listed
  // and keeps its allocated zeros.
  Parsed p = parse(
      "t\n3\n1 5 0\n0\n1 0.3\n1 0\nNodes\n4 9 9 9\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\nElements\n"
      "1 2 3 4 2 2 2 0 0 0\n");
  const std::vector<double> coords = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(p.m.NODE_COORD, coords);
}

TEST(ReadModel, RootCube) {
  // One element: no extent, the cube collapses onto its centroid.
  Parsed one = parse("t\n3\n1 3 0\n0\n1 0.3\n1 0\nN\n1 0 0 0\n2 3 0 0\n3 0 3 6\nE\n1 1 2 3 1 1 1 0 0 0\n");
  EXPECT_EQ(one.m.ROOT_SIZE, 0.0);
  EXPECT_EQ(one.m.ROOT_CORNER[0], 1.0);
  EXPECT_EQ(one.m.ROOT_CORNER[1], 1.0);
  EXPECT_EQ(one.m.ROOT_CORNER[2], 2.0);

  // Centroids in the plane z = 5: the edge comes from the x and y extents, and
  // reversing an element's node order flips its normal.
  Parsed flat = parse(
      "t\n3\n2 5 0\n0\n1 0.3\n1 0\nN\n1 0 0 5\n2 6 0 5\n3 0 3 5\n4 12 3 5\n5 12 0 5\nE\n"
      "1 1 2 3 1 1 1 0 0 0\n2 5 2 4 1 1 1 0 0 0\n");
  // Centroids (2, 1, 5) and (10, 1, 5).
  EXPECT_DOUBLE_EQ(flat.m.ROOT_SIZE, 1.05 * 8.0);
  EXPECT_DOUBLE_EQ(flat.m.ROOT_CORNER[0], (12.0 - 8.4) / 2.0);
  EXPECT_DOUBLE_EQ(flat.m.ROOT_CORNER[1], (2.0 - 8.4) / 2.0);
  EXPECT_DOUBLE_EQ(flat.m.ROOT_CORNER[2], (10.0 - 8.4) / 2.0);
  EXPECT_EQ(flat.m.normal(1)[2], 1.0);
  EXPECT_EQ(flat.m.normal(2)[2], -1.0);
}

TEST(ReadModel, SliverTriangleFarFromTheOriginIsAccepted) {
  // A thin but genuine triangle at 2e4: its area is far above the rounding of
  // its coordinates.
  Parsed p = parse(
      "t\n3\n1 3 0\n0\n1 0.3\n1 0\nN\n1 20000 0 0\n2 20000.01 0 0\n3 20000.005 1e-6 0\nE\n1 1 2 3 1 1 1 0 0 0\n");
  EXPECT_NEAR(p.m.normal(1)[2], 1.0, 1e-9);
}

struct Rejected {
  const char* name;
  std::string text;
  const char* message;  // regular expression on standard error
};

TEST(ReadModelDeathTest, UnsafeOrUnreadableInputExitsWithStatusTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string tail = kNodes + kElements;
  const std::vector<Rejected> cases = {
      {"no elements", "t\n3\n0 4 0\n0\n1 0.3\n1 0\n" + tail, "input.dat: line 3: .*NELEM.*found 0"},
      {"negative element count", "t\n3\n-2 4 0\n0\n1 0.3\n1 0\n" + tail, "line 3: .*NELEM.*found -2"},
      {"no nodes", "t\n3\n4 0 0\n0\n1 0.3\n1 0\n" + tail, "line 3: .*NNODE.*found 0"},
      {"more elements than 3*NELEM can count", "t\n3\n9223372036854775807 4 0\n0\n1 0.3\n1 0\n" + tail,
       "line 3: .*NELEM of at most 3074457345618258602, found 9223372036854775807"},
      {"nu = 0.5", kHeader.substr(0, kHeader.find("1000")) + "1000 0.5\n1 0\n" + tail, "line 5: .*Poisson"},
      {"nu = -1", kHeader.substr(0, kHeader.find("1000")) + "1000 -1.0\n1 0\n" + tail, "line 5: .*Poisson"},
      {"nu = 1", kHeader.substr(0, kHeader.find("1000")) + "1000 1\n1 0\n" + tail, "line 5: .*Poisson"},
      {"E = 0", kHeader.substr(0, kHeader.find("1000")) + "0.0 0.3\n1 0\n" + tail, "line 5: .*Young's modulus"},
      {"node number 0", kHeader + "Nodes\n1 0 0 0\n0 1 0 0\n3 0 1 0\n4 0 0 1\n" + kElements,
       "line 9: expected a node number between 1 and NNODE = 4.*found 0"},
      {"node number above NNODE", kHeader + "Nodes\n1 0 0 0\n2 1 0 0 5 0 1 0\n4 0 0 1\n" + kElements,
       "line 9: .*between 1 and NNODE = 4.*found 5"},
      {"element node above NNODE", kHeader + kNodes + "Elements\n1 1 3 2 1 1 1 0 0 0\n2 1 2 7 2 2 2 0 0 0\n",
       "line 14: .*between 1 and NNODE = 4 in element record 2, found 7"},
      {"element node 0", kHeader + kNodes + "Elements\n1 0 3 2 1 1 1 0 0 0\n", "line 13: .*element record 1, found 0"},
      {"element node negative", kHeader + kNodes + "Elements\n1 1 3 -2 1 1 1 0 0 0\n", "found -2"},
      {"repeated node", kHeader + kNodes + "Elements\n1 1 3 2 1 1 1 0 0 0\n2 1 2 1 2 2 2 0 0 0\n",
       "line 14: expected three distinct node numbers in element record 2, found 1 2 1"},
      {"collinear nodes",
       "t\n3\n1 4 0\n0\n1 0.3\n1 0\nN\n1 0 0 0\n2 1 1 1\n3 0 1 0\n4 3 3 3\nE\n1 1 2 4 1 1 1 0 0 0\n",
       "line 13: .*non-zero, finite area in element record 1"},
      {"collinear nodes far from the origin",
       "t\n3\n1 3 0\n0\n1 0.3\n1 0\nN\n1 20000 0.1 0.3\n2 20000.1 0.2 0.4\n3 20000.3 0.4 0.6\nE\n"
       "1 1 2 3 1 1 1 0 0 0\n",
       "non-zero, finite area"},
      {"an unlisted node coincides with node 1",
       "t\n3\n1 4 0\n0\n1 0.3\n1 0\nN\n1 0 0 0\n2 1 0 0\n3 0 1 0\n1 0 0 0\nE\n1 1 4 2 1 1 1 0 0 0\n",
       "non-zero, finite area"},
      {"a real where a node number belongs", kHeader + "Nodes\n1.0 0 0 0\n" + kNodes.substr(14) + kElements,
       "line 8: expected an integer"},
      {"a word where a coordinate belongs", kHeader + "Nodes\n1 0 zero 0\n" + kNodes.substr(14) + kElements,
       "line 8: expected a real number"},
      {"a comment on a node line", kHeader + "Nodes\n1 0 0 0 first\n" + kNodes.substr(14) + kElements,
       "line 8: expected an integer"},
      {"missing element records", kHeader + kNodes + "Elements\n1 1 3 2 1 1 1 0 0 0\n",
       "unexpected end of file"},
      {"missing alpha, beta", "t\n3\n4 4 0\n0\n1 0.3\n", "unexpected end of file"},
      {"negative field count", "t\n3\n4 4 -1\n0\n1 0.3\n1 0\n" + tail, "line 3: .*NFIELD.*found -1"},
      {"more nodes than 3*NNODE can count", "t\n3\n4 3074457345618258603 0\n0\n1 0.3\n1 0\n" + tail,
       "line 3: .*NNODE of at most 3074457345618258602"},
      {"boundary-condition type 3",
       kHeader + kNodes + "Elements\n1 1 3 2 1 1 1 0 0 0\n2 1 2 4\n2 3 2 0 -1 0\n",
       "line 15: Wrong boundary condition, check BC type: element record 2, component y has type 3"},
      {"boundary-condition type 0", kHeader + kNodes + "Elements\n1 1 3 2 0 1 1 0 0 0\n",
       "line 13: Wrong boundary condition, check BC type: element record 1, component x has type 0"},
      {"a prescribed value that is not finite", kHeader + kNodes + "Elements\n1 1 3 2 1 1 1 0 nan 0\n",
       "line 13: expected a finite real number"},
      // Counts the file cannot hold end at its end, before memory of their size is
      // asked for (which would fail outright here).
      {"a declared element count far beyond the records", "t\n3\n3000000000000000000 4 0\n0\n1 0.3\n1 0\n" + tail,
       "line 17: unexpected end of file"},
      {"a declared node count far beyond the groups", "t\n3\n4 3000000000000000000 0\n0\n1 0.3\n1 0\n" + tail,
       "line 12: expected an integer, found \"Elements\""},
      {"a declared field-point count is never allocated", "t\n3\n4 4 9000000000000000000\n0\n1 0.3\n1 0\n" + tail +
       "field points\n", "NFIELD = 9000000000000000000 read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          const Parsed p = parse(c.text);
          // A model that reads completely reports its field-point count here.
          std::fprintf(stderr, "NFIELD = %lld read\n", static_cast<long long>(p.m.NFIELD));
          std::exit(2);
        },
        ::testing::ExitedWithCode(2), c.message);
  }
}

}  // namespace
}  // namespace elastobem
