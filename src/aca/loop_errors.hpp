// Exceptions inside OpenMP loops: none may leave a loop body, so each body
// runs guarded, the first exception is kept, and the caller rethrows it on
// its own thread once the loop is over (an allocation failure then ends the
// run with its message instead of an abort).
#pragma once
#include <atomic>
#include <exception>

namespace elastobem {

class LoopErrors {
 public:
  // Runs body() unless an earlier body failed: after a failure the rest of
  // the loop is skipped.
  template <class F>
  void run(F&& body) noexcept {
    if (failed_.load(std::memory_order_relaxed)) return;
    try {
      body();
    } catch (...) {
#pragma omp critical(elastobem_aca_loop_errors)
      if (!first_) first_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }
  void rethrow() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::exception_ptr first_;
  std::atomic<bool> failed_{false};
};

}  // namespace elastobem
