// mkmodel: writes an input.dat (and optionally an input.fmm) for a generated mesh.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "elastobem/memory.hpp"
#include "meshgen.hpp"

namespace {

// Printed after every error message by die, to stdout for --help and to stderr when no shape is
// given; the defaults it lists are the ones main sets up below.
const char* kUsage =
    "usage: mkmodel SHAPE [options]\n"
    "shapes:\n"
    "  cube            box [0,size]^3, 12 n^2 triangles (default --bc uniaxial:1)\n"
    "  sphere          sphere of --radius, 20*4^level triangles (default --bc uniform-strain:1e-3)\n"
    "  hollow-sphere   --inner < r < --outer, two spheres (default --bc lame:1)\n"
    "  cavity          spherical cavity of --radius in an infinite solid (default --bc traction-free)\n"
    "  plate           flat square [0,size]^2 at z = 0, 2 n^2 triangles (default --bc traction-free)\n"
    "options:\n"
    "  --level L             sphere refinement (default 2)\n"
    "  --n N                 divisions per edge of cube or plate (default 4)\n"
    "  --top N               cube: divisions per edge of the top face z = size (default --n)\n"
    "  --size A              cube edge or plate side (default 1)\n"
    "  --radius R            sphere or cavity radius (default 1)\n"
    "  --inner A --outer B   hollow sphere radii (default 1 and 2)\n"
    "  --method M            1 fast multipole, 2 ACA, 3 conventional (default 3)\n"
    "  --E E --nu NU         material (default 1 and 0.3)\n"
    "  --alpha A --beta B    coupling constants (default 1 and 0)\n"
    "  --nfield N            number of field points reported (default 0)\n"
    "  --load S,AXIS         remote uniaxial stress S along axis 1, 2 or 3 (repeatable)\n"
    "  --bc PRESET           uniform-strain:EPS | traction-free | pressure:P | lame:P | uniaxial:S\n"
    "  --translate X,Y,Z     move the mesh after the conditions are set\n"
    "  --flip                reverse every element's normal\n"
    "  --title TEXT          title line (at most 80 characters are read)\n"
    "  -o FILE               output file (default input.dat)\n"
    "  --fmm                 also write a default input.fmm beside FILE\n";

// Exits with status 2 after the message and the usage text, so callers never get control back;
// that is why to_real and to_int need no return after calling it.
[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "mkmodel: %s\n%s", msg.c_str(), kUsage);
  std::exit(2);
}

// The whole string must be consumed: "1e-3x" stops early and fails, and text with no digits or out
// of range makes std::stod throw, which is caught and turned into a usage error.
double to_real(const std::string& s, const std::string& opt) {
  try {
    std::size_t used = 0;
    double v = std::stod(s, &used);
    if (used == s.size()) return v;
  } catch (const std::exception&) {
  }
  die("bad number '" + s + "' for " + opt);
}

// Same rule as to_real, with std::stoll, so "2.5" is rejected for an integer option.
int64_t to_int(const std::string& s, const std::string& opt) {
  try {
    std::size_t used = 0;
    long long v = std::stoll(s, &used);
    if (used == s.size()) return v;
  } catch (const std::exception&) {
  }
  die("bad integer '" + s + "' for " + opt);
}

// Empty middle fields are kept ("1,,2" gives three parts), but a trailing separator adds none
// ("5," gives one). That is why "--load 5," fails the two-part check.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

}  // namespace

// Exit status 0 on success or help, 2 for any usage or shape error through die, 1 when a file
// cannot be written.
int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string shape = argv[1];
  int level = 2;
  int64_t n = 4, top = 0, nfield = 0;
  double size = 1, radius = 1, inner = 1, outer = 2;
  meshgen::ModelHeader header;
  // Cleared so that an empty title later selects the generated one; an explicit --title "" gets
  // the generated title as well.
  header.title.clear();
  std::string bc, out = "input.dat";
  meshgen::Vec3 shift{0, 0, 0};
  bool flip = false, fmm = false;

  for (int i = 2; i < argc; ++i) {
    std::string opt = argv[i];
    // Advances i past the value it returns, so the loop does not read that value again as an
    // option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value for " + opt);
      return argv[++i];
    };
    // Options may come in any order and a repeated one overrides the earlier value, except --load,
    // which appends another remote load.
    if (opt == "--level") level = int(to_int(value(), opt));
    else if (opt == "--n") n = to_int(value(), opt);
    else if (opt == "--top") top = to_int(value(), opt);
    else if (opt == "--size") size = to_real(value(), opt);
    else if (opt == "--radius") radius = to_real(value(), opt);
    else if (opt == "--inner") inner = to_real(value(), opt);
    else if (opt == "--outer") outer = to_real(value(), opt);
    else if (opt == "--method") header.method = to_int(value(), opt);
    else if (opt == "--E") header.E = to_real(value(), opt);
    else if (opt == "--nu") header.nu = to_real(value(), opt);
    else if (opt == "--alpha") header.alpha = to_real(value(), opt);
    else if (opt == "--beta") header.beta = to_real(value(), opt);
    else if (opt == "--nfield") nfield = to_int(value(), opt);
    else if (opt == "--load") {
      auto parts = split(value(), ',');
      if (parts.size() != 2) die("--load takes S,AXIS");
      header.loads.push_back({to_real(parts[0], opt), to_int(parts[1], opt)});
    } else if (opt == "--bc") bc = value();
    else if (opt == "--translate") {
      auto parts = split(value(), ',');
      if (parts.size() != 3) die("--translate takes X,Y,Z");
      for (int k = 0; k < 3; ++k) shift[k] = to_real(parts[k], opt);
    } else if (opt == "--flip") flip = true;
    else if (opt == "--title") header.title = value();
    else if (opt == "-o") out = value();
    else if (opt == "--fmm") fmm = true;
    else die("unknown option " + opt);
  }
  header.nfield = nfield;

  meshgen::Mesh mesh;
  // The generators throw std::invalid_argument on bad sizes, for example --n 0 or --inner 2
  // --outer 1; these become usage errors with status 2.
  try {
    if (shape == "cube") {
      mesh = meshgen::cube(size, n, top);
      // Each shape supplies a default preset only when --bc was not given.
      if (bc.empty()) bc = "uniaxial:1";
    } else if (shape == "sphere") {
      mesh = meshgen::sphere(radius, level);
      if (bc.empty()) bc = "uniform-strain:1e-3";
    } else if (shape == "hollow-sphere") {
      mesh = meshgen::hollow_sphere(inner, outer, level);
      if (bc.empty()) bc = "lame:1";
    } else if (shape == "cavity") {
      mesh = meshgen::cavity(radius, level);
      if (bc.empty()) bc = "traction-free";
    } else if (shape == "plate") {
      mesh = meshgen::plate(size, size, n, n);
      if (bc.empty()) bc = "traction-free";
    } else {
      die("unknown shape " + shape);
    }
  } catch (const std::exception& e) {
    die(e.what());
  }
  // Done before apply_bc, so the rules see the reversed normals: pressure then pushes the other
  // way, and bc_cube_tension picks its faces by the flipped normals.
  if (flip) meshgen::flip(mesh);

  // Split at the first colon: "pressure:5" gives name "pressure" and arg "5"; "traction-free" has
  // no arg, and one given to it is ignored.
  std::string name = bc, arg;
  if (auto colon = bc.find(':'); colon != std::string::npos) {
    name = bc.substr(0, colon);
    arg = bc.substr(colon + 1);
  }
  auto need_arg = [&]() {
    if (arg.empty()) die("--bc " + name + " needs a value, e.g. " + name + ":1");
    return to_real(arg, "--bc");
  };
  meshgen::BcRule rule;
  if (name == "uniform-strain") rule = meshgen::bc_uniform_strain(need_arg());
  else if (name == "traction-free") rule = meshgen::bc_traction_free();
  else if (name == "pressure") rule = meshgen::bc_pressure(need_arg());
  else if (name == "lame") {
    // bc_lame uses the --inner and --outer radii and tells the two spheres apart by centroid
    // radius against (inner + outer) / 2, so only the hollow-sphere mesh matches it.
    if (shape != "hollow-sphere") die("--bc lame needs the hollow-sphere shape");
    rule = meshgen::bc_lame(inner, outer, need_arg(), header.E, header.nu);
  } else if (name == "uniaxial") {
    if (shape != "cube") die("--bc uniaxial needs the cube shape");
    rule = meshgen::bc_cube_tension(need_arg());
  } else {
    die("unknown boundary-condition preset " + name);
  }
  // Conditions are computed before the shift, so presets that depend on position see the mesh
  // about the origin.
  std::vector<meshgen::BC> conditions = meshgen::apply_bc(mesh, rule);
  meshgen::translate(mesh, shift);

  // For example, "mkmodel sphere" at level 2 gets the title "sphere, 320 elements,
  // uniform-strain:1e-3".
  if (header.title.empty()) header.title = shape + ", " + std::to_string(mesh.nelem()) + " elements, " + bc;
  try {
    meshgen::write_model(out, mesh, header, conditions);
    if (fmm) {
      // input.fmm goes into the folder of FILE; for a bare "input.dat" the parent path is empty,
      // so it lands in the working folder.
      std::filesystem::path fmm_path = std::filesystem::path(out).parent_path() / "input.fmm";
      // Elements with all three displacements prescribed have symmetric near-field
      // blocks when there is no traction equation: the store then holds more.
      double symmetric = 0.0;
      // Uniform strain prescribes all three components everywhere, so it gives a share of 1.0;
      // cube tension prescribes one component per face and gives 0. A nonzero beta gives 0 in
      // every case.
      if (header.beta == 0.0)
        for (const meshgen::BC& b : conditions)
          if (b.type[0] == 1 && b.type[1] == 1 && b.type[2] == 1) symmetric += 1.0;
      // The max with 1 keeps an empty mesh from dividing by zero.
      symmetric /= static_cast<double>(std::max<int64_t>(mesh.nelem(), 1));
      meshgen::FmmParams params =
          meshgen::default_fmm_params(mesh.nelem(), elastobem::available_memory_bytes(), symmetric);
      // The ACA method stores its near field dense: leaves of 50 keep that
      // part small (a 20,480-element sphere: 3.8 GB in all, against 4.3 GB
      // with leaves of 100).
      if (header.method == 2) params.maxl = 50;
      meshgen::write_fmm(fmm_path.string(), params);
    }
  } catch (const std::exception& e) {
    // Write failures print no usage text and exit with status 1, unlike the argument errors above.
    std::fprintf(stderr, "mkmodel: %s\n", e.what());
    return 1;
  }
  return 0;
}
