#include "elastobem/stop.hpp"

#include <atomic>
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
std::atomic<bool> g_stopping{false};

void begin_stop() {
  stop_mutex().lock();
  g_stopping.store(true);
}

// With the stop lock held.
[[noreturn]] void finish(int status, std::string_view line) {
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

bool stop_in_progress() { return g_stopping.load(); }

void fatal_stop(std::string_view text) {
  begin_stop();
  finish(1, text);
}
void fatal_stop() {
  begin_stop();
  finish(1, {});
}

void fatal_report(std::string_view message, std::string_view stop_text) {
  begin_stop();
  list_write(CONSOLE, {message});
  list_write(LOG, {message});
  finish(1, stop_text);
}

void normal_stop() {
  begin_stop();
  // Results that did not reach their file must not end as a success.
  const std::string failure = flush_and_check_units();
  if (!failure.empty()) finish(1, failure);
  finish(0, {});
}

void input_error(std::string_view file, int64_t line, std::string_view expected) {
  std::string msg = "elastobem: " + std::string(file);
  if (line > 0) msg += ": line " + std::to_string(line);
  msg += ": " + std::string(expected);
  begin_stop();
  finish(2, msg);
}

}  // namespace elastobem
