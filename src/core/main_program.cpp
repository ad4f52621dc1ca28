#include "core/main_program.hpp"

#include <omp.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/conventional.hpp"
#include "core/postprocess.hpp"
#include "core/read_model.hpp"
#include "core/rigid_shift.hpp"
#include "elastobem/drivers.hpp"
#include "elastobem/model.hpp"
#include "elastobem/clock.hpp"
#include "elastobem/finite.hpp"
#include "elastobem/records.hpp"
#include "elastobem/stop.hpp"

namespace elastobem {
namespace {

// Taken during static initialisation, before main: the start of the process
// as far as the elapsed-time report is concerned.
const auto kProcessStart = std::chrono::steady_clock::now();

constexpr std::string_view kBanner[10] = {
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
constexpr bool banner_widths_ok() {
  for (int i = 0; i < 10; ++i)
    if (i != 1 && kBanner[i].size() != 79) return false;
  return true;
}
static_assert(banner_widths_ok(), "banner lines are 79 characters");

void write_banner(int u) {
  fmt_write(u, "(A/A/A/A/A/A/A/A/A/A)",
            {kBanner[0], kBanner[1], kBanner[2], kBanner[3], kBanner[4], kBanner[5], kBanner[6], kBanner[7],
             kBanner[8], kBanner[9]});
}

void write_summary(int u, const Model& m) {
  const MaterialConstants& mc = MATERIAL_CONSTANTS;
  fmt_write(u,
            "(1X,A37,I12/1X,A37,I12/1X,A37,I12/1X,A37,I12/1X,A37,D12.3/1X,A37,D12.3/1X,A37,2D12.3)",
            {" Number of elements                 =", m.NELEM,
             " Total number of DOFs               =", 3 * m.NELEM,
             " Number of field points             =", m.NFIELD,
             " Number of remote stress load       =", m.NLOAD,
             " Young's modulus                    =", mc.YOUNGS_MODULUS,
             " Poisson's ratio                    =", mc.POISSONS_RATIO,
             " Coupling constant alpha, beta      =", m.ALPHA, m.BETA});
}

// As nu nears 1/2 the single layer maps a normal field to almost nothing, and the
// displacement equation alone all but loses a pressure on a cavity: its error grows
// as h^2 / (1 - 2 nu). On a cavity of 1,280 elements the radial displacement is
// 3.5 % off at nu 0.48 (1.1 % at 0.3), 6 % at 0.49 and twice the exact one at
// 0.499; the traction equation's part, BETA about -0.5 R/mu (method 1, which
// subtracts it: +0.5 R/mu), holds it to 2.4 % at every nu from 0.48 on, in every
// method, with the factor anywhere from 0.05 to 4.
constexpr int64_t INCOMPRESSIBLE_NU_HUNDREDTHS = 48;

std::string incompressible_note(const Model& m) {
  const double nu = MATERIAL_CONSTANTS.POISSONS_RATIO;
  if (!(m.BETA == 0.0) || m.METHOD < 1 || m.METHOD > 3) return {};
  if (!(nu >= static_cast<double>(INCOMPRESSIBLE_NU_HUNDREDTHS) / 100.0 && nu < 0.5)) return {};
  return " Note: with nu 0." + std::to_string(INCOMPRESSIBLE_NU_HUNDREDTHS) + " or more take BETA " +
         (m.METHOD == 1 ? "0.5" : "-0.5") + " R/mu for loaded cavities of radius R";
}

void run(Model& model, double cpu_start) {
  // Every file is opened before anything is read or written; inputs first.
  ListReader fmm("input.fmm", "input.fmm");
  ListReader dat("input.dat", "input.dat");
  for (auto [u, name] : {std::pair{LOG, "output.log"}, std::pair{DAT, "output.dat"}, std::pair{PLT, "output.plt"}})
    if (!open_output_unit(u, name)) fatal_stop(std::string("elastobem: cannot open ") + name + " for writing");

  write_banner(CONSOLE);
  write_banner(LOG);
  list_write(CONSOLE, {});
  list_write(LOG, {});

  double E = 0, nu = 0;
  READ_HEADER(dat, model, E, nu);
  set_material_constants(E, nu);

  // A NaN in either counts as non-zero.
  if (model.ALPHA == 0.0 && model.BETA == 0.0) fatal_stop("  Check alpha and beta!");

  fmt_write(LOG, "(A80)", {model.TITLE});
  fmt_write(CONSOLE, "(A80)", {model.TITLE});

  write_summary(CONSOLE, model);
  write_summary(LOG, model);
  list_write(LOG, {});
  list_write(CONSOLE, {});
  if (const std::string note = incompressible_note(model); !note.empty()) console_then_log(note);

  const int nthreads = omp_get_max_threads();
  omp_set_num_threads(nthreads);
  for (int u : {CONSOLE, LOG})
    fmt_write(u, "(1X,A,I11)", {" Max number of threads can be used  = ", int64_t{nthreads}});

  ALLOCATE_MODEL(model);
  READ_MODEL(dat, model);
  // Every method solves for the displacement less a translation that outweighs
  // the deformation; the post-processing adds it back. Without a method nothing
  // is solved for, and nothing is taken out.
  if (model.METHOD >= 1 && model.METHOD <= 3) {
    TranslationPlan plan = PLAN_TRANSLATION(model);
    if (plan.remote_loads && plan.region == SolidRegion::bounded)
      input_error("input.dat", 0,
                  "expected remote loads only on a solid extending to infinity (a cavity, a crack in an infinite "
                  "solid); this surface bounds its solid");
    TAKE_OUT_TRANSLATION(model, std::move(plan));
  }
  if (model.TRANSLATION) {
    const auto& D = model.TRANSLATION->D;
    for (size_t b = 0; b < D.size(); ++b) {
      if (D[b] == std::array<double, 3>{0, 0, 0}) continue;
      char label[64] = " Rigid translation of the data      =";
      if (D.size() > 1) std::snprintf(label, sizeof label, " Rigid translation of body %-9zu=", b + 1);
      for (int u : {CONSOLE, LOG})
        fmt_write(u, "(1X,A,3E15.6)", {std::string_view(label), D[b][0], D[b][1], D[b][2]});
    }
  }

  // SOLUTION is zero from READ_MODEL, which is what a METHOD other than 1, 2
  // or 3 leaves for the post-processing.
  if (model.METHOD == 1) {
    log_then_console(" Apply FMM BEM with iterative solver:");
    FMM_BEM(model);
  }
  if (model.METHOD == 2) {
    log_then_console(" Apply ACA BEM with iterative solver:");
    ACA_BEM(model);
  }
  if (model.METHOD == 3) {
    log_then_console(" Apply conventional BEM with direct solver:");
    CONVENTIONAL_BEM(model);
  }

  // Whatever the method, a value that is not a number is no result.
  if (const int64_t i = first_non_finite(model.SOLUTION.data(), int64_t(model.SOLUTION.size())); i >= 0)
    stop_non_finite_solution(i / 3 + 1);

  POST_PROCESS(model);

  const double cpu = process_cpu_seconds() - cpu_start;
  const float wall =
      std::chrono::duration<float>(std::chrono::steady_clock::now() - kProcessStart).count();
  for (int u : {CONSOLE, LOG})
    fmt_write(u, "(A,F11.2,A,F11.2,A)", {" Total CPU time, wall-clock time used =", cpu, " (sec),", wall, " (sec)"});
  list_write(CONSOLE, {});
  list_write(LOG, {});

  // Units 4 and 5 are the readers, which hold nothing open; output.plt is
  // closed at the end of the process.
  close_unit(LOG);
  close_unit(DAT);
}

}  // namespace

void MAIN_PROGRAM() {
  const double cpu_start = process_cpu_seconds();
  Model model;
  // An allocation that fails anywhere in the run ends it with a message
  // rather than an abort.
  try {
    run(model, cpu_start);
  } catch (const std::bad_alloc&) {
    fatal_stop("elastobem: not enough memory");
  } catch (const std::length_error&) {
    fatal_stop("elastobem: not enough memory");
  }
  normal_stop();
}

}  // namespace elastobem
