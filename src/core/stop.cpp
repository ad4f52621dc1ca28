#include "elastobem/stop.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "elastobem/records.hpp"

namespace elastobem {
namespace {
// One stop at a time: a second thread that stops waits here until the process ends.
std::mutex& stop_mutex() {
  static std::mutex m;
  return m;
}

[[noreturn]] void end_process(int status, std::string_view line) {
  stop_mutex().lock();
  flush_all_units();
  if (!line.empty()) {
    std::string s(line);
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), stderr);
  }
  std::fflush(stderr);
  std::_Exit(status);
}
}  // namespace

void fatal_stop(std::string_view text) { end_process(1, text.empty() ? std::string_view("") : text); }
void fatal_stop() { end_process(1, {}); }
void normal_stop() { end_process(0, {}); }

void input_error(std::string_view file, int64_t line, std::string_view expected) {
  std::string msg = "elastobem: " + std::string(file);
  if (line > 0) msg += ": line " + std::to_string(line);
  msg += ": " + std::string(expected);
  end_process(2, msg);
}

}  // namespace elastobem
