#include "fmm/quadrature.hpp"

#include <array>

#include "elastobem/records.hpp"

namespace elastobem {
namespace {

struct Point {
  double xi, eta, w;
};

constexpr double THIRD = 1.0 / 3.0;
constexpr double SIXTH = 1.0 / 6.0;
constexpr double TWO_THIRDS = 2.0 / 3.0;
constexpr double W4 = 25.0 / 48.0;

constexpr std::array<Point, 1> RULE1{{{THIRD, THIRD, 1.0}}};

constexpr std::array<Point, 3> RULE3{{
    {SIXTH, SIXTH, THIRD},
    {TWO_THIRDS, SIXTH, THIRD},
    {SIXTH, TWO_THIRDS, THIRD},
}};

constexpr std::array<Point, 4> RULE4{{
    {THIRD, THIRD, -0.5625},
    {0.2, 0.2, W4},
    {0.6, 0.2, W4},
    {0.2, 0.6, W4},
}};

// The 1 - 2a coordinates are the tabulated decimals, not computed, so every rule is
// bit-for-bit the published one.
constexpr std::array<Point, 6> RULE6 = [] {
  constexpr double a = 0.091576213509771, a2 = 0.816847572980459, wa = 0.109951743655322;
  constexpr double b = 0.445948490915965, b2 = 0.108103018168070, wb = 0.223381589678011;
  return std::array<Point, 6>{{{a, a, wa}, {a2, a, wa}, {a, a2, wa}, {b, b, wb}, {b2, b, wb}, {b, b2, wb}}};
}();

constexpr std::array<Point, 7> RULE7 = [] {
  constexpr double a = 0.101286507323456, a2 = 0.797426985353087, wa = 0.125939180544827;
  constexpr double b = 0.470142064105115, b2 = 0.059715871789770, wb = 0.132394152788506;
  return std::array<Point, 7>{
      {{a, a, wa}, {a2, a, wa}, {a, a2, wa}, {b, b, wb}, {b2, b, wb}, {b, b2, wb}, {THIRD, THIRD, 0.225}}};
}();

constexpr std::array<Point, 9> RULE9 = [] {
  constexpr double a = 0.437525248383384, a2 = 0.124949503233232, wa = 0.205950504760887;
  constexpr double c1 = 0.165409927389841, c2 = 0.037477420750088, c3 = 0.797112651860071;
  constexpr double wc = 0.063691414286223;
  return std::array<Point, 9>{{{a, a, wa},
                               {a2, a, wa},
                               {a, a2, wa},
                               {c1, c2, wc},
                               {c2, c1, wc},
                               {c3, c1, wc},
                               {c1, c3, wc},
                               {c2, c3, wc},
                               {c3, c2, wc}}};
}();

constexpr std::array<Point, 12> RULE12 = [] {
  constexpr double a = 0.063089014491502, a2 = 0.873821971016996, wa = 0.050844906370207;
  constexpr double b = 0.249286745170910, b2 = 0.501426509658179, wb = 0.116786275726379;
  constexpr double c1 = 0.310352451033785, c2 = 0.053145049844816, c3 = 0.636502499121399;
  constexpr double wc = 0.082851075618374;
  return std::array<Point, 12>{{{a, a, wa},
                                {a2, a, wa},
                                {a, a2, wa},
                                {b, b, wb},
                                {b2, b, wb},
                                {b, b2, wb},
                                {c1, c2, wc},
                                {c2, c1, wc},
                                {c3, c1, wc},
                                {c1, c3, wc},
                                {c2, c3, wc},
                                {c3, c2, wc}}};
}();

constexpr std::array<Point, 13> RULE13 = [] {
  constexpr double a = 0.260345966079038, a2 = 0.479308067841923, wa = 0.175615257433204;
  constexpr double b = 0.065130102902216, b2 = 0.869739794195568, wb = 0.053347235608839;
  constexpr double c1 = 0.312865496004875, c2 = 0.048690315425316, c3 = 0.638444188569809;
  constexpr double wc = 0.077113760890257;
  return std::array<Point, 13>{{{a, a, wa},
                                {a2, a, wa},
                                {a, a2, wa},
                                {b, b, wb},
                                {b2, b, wb},
                                {b, b2, wb},
                                {c1, c2, wc},
                                {c2, c1, wc},
                                {c3, c1, wc},
                                {c1, c3, wc},
                                {c2, c3, wc},
                                {c3, c2, wc},
                                {THIRD, THIRD, -0.149570044467670}}};
}();

std::span<const Point> rule_of(int64_t n) {
  switch (n) {
    case 1: return RULE1;
    case 3: return RULE3;
    case 4: return RULE4;
    case 6: return RULE6;
    case 7: return RULE7;
    case 9: return RULE9;
    case 12: return RULE12;
    case 13: return RULE13;
    default: return {};
  }
}

}  // namespace

void GAUSS_TRGL(int64_t& n, std::span<double, GAUSS_TRGL_MAXPTS> XI, std::span<double, GAUSS_TRGL_MAXPTS> ETA,
                std::span<double, GAUSS_TRGL_MAXPTS> WEIGHT) {
  std::span<const Point> rule = rule_of(n);
  if (rule.empty()) {
    list_write(LOG, {});
    list_write(LOG, {" GAUSS_TRGL:"});
    list_write(LOG, {" NUMBER OF GUASS TRIANGLE QUADRATURE", " POINTS NOT AVAILABLE;"});
    list_write(LOG, {});
    list_write(LOG, {" WILL TAKE N=7."});
    list_write(LOG, {});
    n = 7;
    rule = RULE7;
  }
  for (std::size_t k = 0; k < rule.size(); ++k) {
    XI[k] = rule[k].xi;
    ETA[k] = rule[k].eta;
    WEIGHT[k] = rule[k].w;
  }
}

}  // namespace elastobem
