// Running the real binaries in a scratch folder, for end-to-end tests.
//
//   elastobem::test::RunResult r = elastobem::test::run_elastobem(dat_text, fmm_text, {.threads = 2});
//   // run_elastobem(dat_text, std::nullopt) leaves input.fmm out.
//   EXPECT_EQ(r.status, 0);
//   std::string log = r.file("output.log");
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace elastobem::test {

// A fresh folder under the system's temporary directory, removed with its
// contents when the object dies (kept when ELASTOBEM_KEEP_TEST_DIRS is set).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whole file as bytes; empty when it does not exist.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);

struct RunOptions {
  int threads = 1;  // OMP_NUM_THREADS; 0 leaves the variable as it is
  std::map<std::string, std::string> env;  // further variables for the child
};

struct RunResult {
  int status = -1;      // exit status; 128 + signal number when killed by a signal
  std::string out;      // standard output
  std::string err;      // standard error
  std::filesystem::path dir;  // the working folder of the run
  std::shared_ptr<TempDir> keep;  // owns dir when the helper made it
  std::string file(const std::string& name) const { return read_file(dir / name); }
  bool has_file(const std::string& name) const { return std::filesystem::exists(dir / name); }
};

// Runs argv[0] with the arguments argv[1..] in `dir`, capturing both streams.
RunResult run_command(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                      const RunOptions& opt = {});

// Writes input.dat (and input.fmm unless it is nullopt) into a new scratch
// folder and runs the binary `bin` there.
RunResult run_in_scratch(const std::string& bin, const std::string& input_dat,
                         const std::optional<std::string>& input_fmm, const RunOptions& opt = {});

// The binaries' paths are known only to the test executables, hence inline.
#ifdef ELASTOBEM_BIN
inline RunResult run_elastobem(const std::string& input_dat, const std::optional<std::string>& input_fmm,
                               const RunOptions& opt = {}) {
  return run_in_scratch(ELASTOBEM_BIN, input_dat, input_fmm, opt);
}
// Runs elastobem in an existing folder that already holds its inputs.
inline RunResult run_elastobem_in(const std::filesystem::path& dir, const RunOptions& opt = {}) {
  return run_command({ELASTOBEM_BIN}, dir, opt);
}
// The same under an address-space limit of `kib` KiB. The library runs on one
// thread: below some 350 MB it retries its buffer allocation at start-up for ever.
inline RunResult run_limited(const std::filesystem::path& dir, int64_t kib, int threads) {
  return run_command({"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec " ELASTOBEM_BIN}, dir,
                     RunOptions{threads, {{"OPENBLAS_NUM_THREADS", "1"}}});
}
#endif
#ifdef MKMODEL_BIN
// Runs mkmodel with the given arguments in `dir` (for example {"sphere",
// "--level", "2", "-o", "input.dat", "--fmm"}).
inline RunResult run_mkmodel(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  std::vector<std::string> argv{MKMODEL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, dir, RunOptions{0, {}});
}
#endif

// The lines of a text (line ends '\n' or "\r\n"; no empty last line for a final end).
std::vector<std::string> lines_of(const std::string& text);

}  // namespace elastobem::test
