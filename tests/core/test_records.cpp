// Text records: field renderings, list-directed layout, formats, and the reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "elastobem/records.hpp"

using namespace elastobem;

namespace {

struct FieldCase {
  std::string got, want;
};

TEST(Records, FieldRenderings) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const FieldCase cases[] = {
      {format_E(1.5, 15, 6), "   0.150000E+01"},
      {format_E(-0.5, 15, 6), "  -0.500000E+00"},
      {format_E(0.0, 15, 6), "   0.000000E+00"},
      {format_E(-0.0, 15, 6), "   0.000000E+00"},
      {format_E(1.0e100, 15, 7), "  0.1000000+101"},
      {format_E(-2.5e-120, 15, 6), "  -0.250000-119"},
      {format_E(2.1e5, 12, 3, 'D'), "   0.210D+06"},
      {format_E(0.3, 12, 3, 'D'), "   0.300D+00"},
      {format_E(0.25, 12, 3, 'D'), "   0.250D+00"},
      {format_E(0.99999996, 15, 6), "   0.100000E+01"},  // rounding carries into the exponent
      {format_E(9.9996e99, 12, 3), "   0.100+101"},
      {format_E(1.0e-5, 15, 6), "   0.100000E-04"},
      {format_E(123456.0, 8, 3), "********"},
      {format_E(nan, 15, 6), "            NaN"},
      {format_E(inf, 15, 6), "       Infinity"},
      {format_E(-inf, 15, 6), "      -Infinity"},
      {format_E(-inf, 8, 3), "********"},
      {format_F(3.14159, 11, 2), "       3.14"},
      {format_F(-3.14159, 11, 2), "      -3.14"},
      {format_F(0.005, 6, 2), "  0.01"},
      {format_F(9.9951, 5, 2), "10.00"},  // carry widens the number
      {format_F(99.995, 5, 2), "*****"},
      {format_F(0.5, 3, 1), "0.5"},
      {format_F(0.5, 2, 1), ".5"},
      {format_F(-0.0, 6, 2), "  0.00"},
      {format_F(nan, 11, 2), "        NaN"},
      {format_F(inf, 5, 2), "*****"},
      {format_I(42, 12), "          42"},
      {format_I(-42, 5), "  -42"},
      {format_I(123456, 5), "*****"},
      {format_I(std::numeric_limits<int64_t>::max(), 22), "   9223372036854775807"},
      {format_I(std::numeric_limits<int64_t>::min(), 22), "  -9223372036854775808"},
      {format_A("abcdef", 3), "abc"},
      {format_A("ab", 5), "   ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Records, FormattedStatements) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {format_records("(1X,A37,I12)", {" Number of elements                 =", int64_t{5}}),
       "  Number of elements                 =           5"},
      {format_records("(1X,A37,2D12.3)", {" Coupling constant alpha, beta      =", 1.0, 0.0}),
       "  Coupling constant alpha, beta      =   0.100D+01   0.000D+00"},
      {format_records("(A,F11.2,A,F11.2,A)", {" Total CPU time, wall-clock time used =", 1.25,
                                              " (sec),", 0.5f, " (sec)"}),
       " Total CPU time, wall-clock time used =       1.25 (sec),       0.50 (sec)"},
      {format_records("(I8,6E15.6)", {int64_t{1}, 1.5, 0.0, 0.0, 0.0, 0.0, -0.5}),
       "       1   0.150000E+01   0.000000E+00   0.000000E+00   0.000000E+00   0.000000E+00  "
       "-0.500000E+00"},
      {format_records("(A/A)", {"ab", "cd"}), "ab\ncd"},
      {format_records("('x=',I3,' y=',I3)", {int64_t{1}}), "x=  1 y="},  // stops at a descriptor without an item
      {format_records("(3X,'it''s')", {}), "   it's"},
      {format_records("(2(I3))", {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, int64_t{5}}),
       "  1  2\n  3  4\n  5"},  // reversion to the last group
      {format_records("(I2)", {int64_t{1}, int64_t{2}}), " 1\n 2"},
      {format_records("(A,3X)", {"a"}), "a"},  // a trailing skip writes nothing
      {format_records("(A8,I8,A43)", {" Element ", int64_t{17}, " has wrong boundary condition type!"}),
       " Element      17         has wrong boundary condition type!"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  bool open = false;
  EXPECT_EQ(format_records("(A11,$)", {"  Iteration "}, &open), "  Iteration");
  EXPECT_TRUE(open);
  format_records("(A27)", {"x"}, &open);
  EXPECT_FALSE(open);
}

TEST(Records, ListDirectedLayout) {
  const int64_t big = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(list_records({" Apply FMM BEM with iterative solver:"}),
            "  Apply FMM BEM with iterative solver:");
  EXPECT_EQ(list_records({}), " ");
  EXPECT_EQ(list_records({"RHS NAN", int64_t{7}}), " RHS NAN                     7");
  EXPECT_EQ(list_records({int64_t{3}, "a", "b"}), "                     3 ab");
  EXPECT_EQ(list_records({big}), "  -9223372036854775808");
  // The zone line: the node count does not fit after the 64 columns of the text.
  const std::string zone = "ZONE DATAPACKING=POINT, T=\"Full Model\", ZONETYPE=FETRIANGLE, N=";
  ASSERT_EQ(zone.size(), 63u);
  std::string want = " " + zone + "\n" + std::string(20, ' ') + "12 , E=" + std::string(21, ' ') + "8";
  std::string got = list_records({zone, int64_t{12}, ", E=", int64_t{8}});
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.substr(got.find('\n') + 1).size(), 49u);
  // Three integers fit in 80 columns, the fourth wraps with no blank in front.
  EXPECT_EQ(list_records({int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}}),
            std::string(21, ' ') + "1" + std::string(21, ' ') + "2" + std::string(21, ' ') +
                "3\n" + std::string(21, ' ') + "4");
}

TEST(Records, OpenRecordContinuesOnTheSameStream) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  attach_unit(DAT, f);
  fmt_write(DAT, "(A11,$)", {"  Iteration "});
  fmt_write(DAT, "(A27)", {"     Residual (% error)    "});
  list_write(DAT, {});
  std::fflush(f);
  std::rewind(f);
  char buf[256] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  attach_unit(DAT, nullptr);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "  Iteration     Residual (% error)    \n \n");
}

// Failure messages may come from several threads at once: every statement
// keeps the layout it has when written alone.
TEST(Records, StatementsFromManyThreadsKeepTheirLayout) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  attach_unit(DAT, f);
  const std::string text = " Element with a long failure message, number";
  const std::string alone = list_records({text, int64_t{12345}, int64_t{7}, int64_t{8}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        list_write(DAT, {text, int64_t{12345}, int64_t{7}, int64_t{8}});
        fmt_write(DAT, "(A,I3)", {" formatted", int64_t{42}});
      }
    });
  for (auto& th : threads) th.join();
  std::fflush(f);
  std::rewind(f);
  std::string all;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
  attach_unit(DAT, nullptr);
  std::fclose(f);
  std::size_t lists = 0, formatted = 0;
  for (std::size_t pos = 0; pos < all.size();) {
    if (all.compare(pos, alone.size() + 1, alone + "\n") == 0) {
      pos += alone.size() + 1;
      ++lists;
    } else {
      ASSERT_EQ(all.compare(pos, 14, " formatted 42\n"), 0) << all.substr(pos, 100);
      pos += 14;
      ++formatted;
    }
  }
  EXPECT_EQ(lists, 4000u);
  EXPECT_EQ(formatted, 4000u);
}

// ---- reader -----------------------------------------------------------------

TEST(Records, ReaderValueForms) {
  auto r = ListReader::from_text(
      "1.5D+03, 2 3e-1\r\n"      // D exponent, integer as real, CRLF
      "3*0.0 7\n"                // repeat count
      "4,,6 / ignored 9\n"       // null value keeps the old value; slash ends the statement
      "   10   trailing words\n"  // rest of the record skipped
      "\n"
      "11\n"
      "12 13\n",
      "test.dat");
  double a = 0, b = 0, c = 0;
  r.read(a, b, c);
  EXPECT_EQ(a, 1500.0);
  EXPECT_EQ(b, 2.0);
  EXPECT_EQ(c, 0.3);
  double x[3] = {1, 1, 1};
  int64_t k = 0;
  r.read(x[0], x[1], x[2], k);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[2], 0.0);
  EXPECT_EQ(k, 7);
  int64_t p = -1, q = -1, s = -1, t = -1;
  r.read(p, q, s, t);
  EXPECT_EQ(p, 4);
  EXPECT_EQ(q, -1);
  EXPECT_EQ(s, 6);
  EXPECT_EQ(t, -1);
  int64_t ten = 0;
  r.read(ten);
  EXPECT_EQ(ten, 10);
  r.skip_record();
  int64_t eleven = 0, twelve = 0;
  r.read(eleven, twelve);  // a statement reads on over records
  EXPECT_EQ(eleven, 11);
  EXPECT_EQ(twelve, 12);
  EXPECT_EQ(r.line(), 7);
}

// A repeat count without a value stands for that many null values; a slash
// on a later record still ends the statement; tabs separate like blanks.
TEST(Records, ReaderNullRepeatsAndLateSlash) {
  auto r = ListReader::from_text("2* 5\n7\t8,\n\n /\n9\n", "t");
  int64_t a = -1, b = -1, c = -1;
  r.read(a, b, c);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(c, 5);
  int64_t d = -1, e = -1, f = -1, g = -1;
  r.read(d, e, f, g);  // 7 and 8, then an empty record, then the slash
  EXPECT_EQ(d, 7);
  EXPECT_EQ(e, 8);
  EXPECT_EQ(f, -1);
  EXPECT_EQ(g, -1);
  int64_t h = 0;
  r.read(h);
  EXPECT_EQ(h, 9);
}

// Below the range of a double a real is zero (or subnormal): finite, accepted.
TEST(Records, ReaderRealsThatUnderflowAreFinite) {
  auto r = ListReader::from_text("1e-999 -2.5D-320 4.9e-324\n", "t");
  double a = 1, b = 1, c = 0;
  r.read(a, b, c);
  EXPECT_EQ(a, 0.0);
  EXPECT_EQ(b, -2.5e-320);
  EXPECT_EQ(c, 4.9e-324);
}

TEST(Records, ReaderTitle) {
  std::string longline(100, 'x');
  auto r = ListReader::from_text("short title\n" + longline + "\n5\n", "t");
  std::string t1 = r.read_text(80);
  EXPECT_EQ(t1.size(), 80u);
  EXPECT_EQ(t1, "short title" + std::string(69, ' '));
  EXPECT_EQ(r.read_text(80), std::string(80, 'x'));
  int64_t v = 0;
  r.read(v);
  EXPECT_EQ(v, 5);
}

TEST(Records, ReaderErrorsExitWithStatus2) {
  struct Case {
    const char* text;
    bool integer;
    const char* message;
  } cases[] = {
      {"1.5\n", true, "test.dat: line 1: expected an integer, found \"1.5\""},
      {"abc\n", false, "test.dat: line 1: expected a real number, found \"abc\""},
      {"1\n", true, "test.dat: line 2: unexpected end of file, expected an integer"},
      {"", true, "test.dat: line 1: unexpected end of file"},
      {"99999999999999999999\n", true, "expected an integer"},
      {"0*3\n", true, "expected a repeat count"},
      // Only finite reals: spelled out, or beyond the range of a double.
      {"nan\n", false, "line 1: expected a finite real number, found \"nan\""},
      {"-Infinity\n", false, "expected a finite real number, found \"-Infinity\""},
      {"+inf\n", false, "expected a finite real number"},
      {"1e999\n", false, "expected a finite real number, found \"1e999\""},
      {"-1.5D+309\n", false, "expected a finite real number"},
  };
  for (const auto& c : cases) {
    auto read = [&c] {
      auto r = ListReader::from_text(c.text, "test.dat");
      if (c.integer) {
        int64_t a = 0, b = 0;
        r.read(a, b);
      } else {
        double a = 0;
        r.read(a);
      }
    };
    EXPECT_EXIT(read(), ::testing::ExitedWithCode(2), c.message);
  }
  EXPECT_EXIT(ListReader("/nonexistent/input.fmm", "input.fmm"), ::testing::ExitedWithCode(2),
              "input.fmm: cannot open");
}

}  // namespace
