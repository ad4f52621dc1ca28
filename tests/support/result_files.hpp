// Readers of the result files for the end-to-end tests.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "meshgen.hpp"

namespace elastobem::test {

// A field written by Ew.d or Dw.d, also in the three-digit exponent form that
// drops the letter (0.1000000+101).
double field_value(std::string s);
// Every blank-separated field of a line.
std::vector<double> numbers(const std::string& line);
// output.dat: per element, in element order, u, v, w, t_x, t_y, t_z.
std::vector<std::array<double, 6>> read_dat(const std::string& text);
// Relative 2-norm differences of a against b in the displacement columns (0) and
// the traction columns (1) of output.dat; a column that is all zero in b counts
// its difference against 1e-300.
std::array<double, 2> column_differences(const std::vector<std::array<double, 6>>& a,
                                         const std::vector<std::array<double, 6>>& b);
// The same over the computed values only: per element and component, the traction
// where type[3(e-1)+k] is 1 and the displacement where it is 2, so that the values
// output.dat echoes from the input dilute neither norm. type is BC_TYPE in element order.
std::array<double, 2> computed_differences(const std::vector<std::array<double, 6>>& a,
                                           const std::vector<std::array<double, 6>>& b,
                                           const std::vector<int64_t>& type);
// The same with the types of the generator's conditions.
std::array<double, 2> computed_differences(const std::vector<std::array<double, 6>>& a,
                                           const std::vector<std::array<double, 6>>& b,
                                           const std::vector<meshgen::BC>& bc);
// The number of the last line of the GMRES history in output.log (0 without one).
int64_t gmres_iterations(const std::string& log);
// output.plt: per node X, Y, Z, u, v, w, sigma_x, sigma_y, sigma_z.
std::vector<std::array<double, 9>> read_plt_nodes(const std::string& text, int64_t nnode);

}  // namespace elastobem::test
