// The process CPU clock of the time lines: user plus system time of all threads.
#pragma once
#include <sys/resource.h>

namespace elastobem {

inline double process_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec) + double(ru.ru_stime.tv_sec) +
         1e-6 * (double(ru.ru_utime.tv_usec) + double(ru.ru_stime.tv_usec));
}

}  // namespace elastobem
