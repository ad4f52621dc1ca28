#include "result_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "run_binary.hpp"

namespace elastobem::test {

double field_value(std::string s) {
  if (s.find_first_of("EeDd") == std::string::npos) {
    const size_t sign = s.find_last_of("+-");
    if (sign != std::string::npos && sign > 0) s = s.substr(0, sign) + "E" + s.substr(sign);
  }
  return std::strtod(s.c_str(), nullptr);
}

std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  std::string tok;
  while (in >> tok) v.push_back(field_value(tok));
  return v;
}

std::array<double, 2> column_differences(const std::vector<std::array<double, 6>>& a,
                                         const std::vector<std::array<double, 6>>& b) {
  std::array<double, 2> d{0, 0}, n{0, 0};
  for (size_t e = 0; e < a.size() && e < b.size(); ++e)
    for (int k = 0; k < 6; ++k) {
      d[k / 3] += std::pow(a[e][k] - b[e][k], 2);
      n[k / 3] += b[e][k] * b[e][k];
    }
  return {std::sqrt(d[0] / std::max(n[0], 1e-300)), std::sqrt(d[1] / std::max(n[1], 1e-300))};
}

std::array<double, 2> computed_differences(const std::vector<std::array<double, 6>>& a,
                                           const std::vector<std::array<double, 6>>& b,
                                           const std::vector<int64_t>& type) {
  std::array<double, 2> d{0, 0}, n{0, 0};
  for (size_t e = 0; e < a.size() && e < b.size() && 3 * e + 2 < type.size(); ++e)
    for (int k = 0; k < 3; ++k) {
      const int c = type[3 * e + k] == 1 ? 1 : 0;
      d[c] += std::pow(a[e][3 * c + k] - b[e][3 * c + k], 2);
      n[c] += b[e][3 * c + k] * b[e][3 * c + k];
    }
  return {std::sqrt(d[0] / std::max(n[0], 1e-300)), std::sqrt(d[1] / std::max(n[1], 1e-300))};
}

std::array<double, 2> computed_differences(const std::vector<std::array<double, 6>>& a,
                                           const std::vector<std::array<double, 6>>& b,
                                           const std::vector<meshgen::BC>& bc) {
  std::vector<int64_t> type;
  type.reserve(3 * bc.size());
  for (const meshgen::BC& c : bc) type.insert(type.end(), c.type.begin(), c.type.end());
  return computed_differences(a, b, type);
}

std::vector<std::array<double, 6>> read_dat(const std::string& text) {
  const auto lines = lines_of(text);
  std::vector<std::array<double, 6>> rows;
  for (size_t i = 2; i < lines.size(); ++i) {
    const auto v = numbers(lines[i]);
    EXPECT_EQ(v.size(), 7u) << lines[i];
    if (v.size() != 7) continue;
    EXPECT_EQ(v[0], double(rows.size() + 1));
    rows.push_back({v[1], v[2], v[3], v[4], v[5], v[6]});
  }
  return rows;
}

int64_t gmres_iterations(const std::string& log) {
  int64_t last = 0;
  bool in_history = false;
  for (const std::string& line : lines_of(log)) {
    if (line.find("Iteration") != std::string::npos) {
      in_history = true;
      continue;
    }
    if (!in_history) continue;
    const auto v = numbers(line);
    if (v.empty() || line.find('E') == std::string::npos) break;
    last = static_cast<int64_t>(v[0]);
  }
  return last;
}

std::vector<std::array<double, 9>> read_plt_nodes(const std::string& text, int64_t nnode) {
  const auto lines = lines_of(text);
  std::vector<std::array<double, 9>> rows;
  for (int64_t k = 0; k < nnode && size_t(4 + k) < lines.size(); ++k) {
    const auto v = numbers(lines[4 + k]);
    EXPECT_EQ(v.size(), 9u) << lines[4 + k];
    std::array<double, 9> r{};
    for (size_t i = 0; i < 9 && i < v.size(); ++i) r[i] = v[i];
    rows.push_back(r);
  }
  EXPECT_EQ(int64_t(rows.size()), nnode);
  return rows;
}

}  // namespace elastobem::test
