#include "elastobem/memory.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>

namespace elastobem {
namespace {

constexpr int64_t UNLIMITED = std::numeric_limits<int64_t>::max() / 4;

// The first number of a one-line file ("max" and unreadable files give UNLIMITED).
int64_t file_number(const char* path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word == "max") return UNLIMITED;
  try {
    return std::stoll(word);
  } catch (...) {
    return UNLIMITED;
  }
}

// Bytes of the line "key: N kB" of /proc/meminfo.
int64_t meminfo(const char* key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  int64_t kb = 0;
  std::string unit;
  while (in >> name >> kb) {
    std::getline(in, unit);
    if (name == key) return kb * 1024;
  }
  return UNLIMITED;
}

// Room left under an address-space or data-size limit, from the process's own size.
int64_t rlimit_room(int resource) {
  rlimit lim{};
  if (getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return UNLIMITED;
  std::ifstream in("/proc/self/statm");
  int64_t pages = 0;
  if (!(in >> pages)) pages = 0;
  const int64_t used = pages * 4096;
  const int64_t cap = static_cast<int64_t>(std::min<rlim_t>(lim.rlim_cur, static_cast<rlim_t>(UNLIMITED)));
  return std::max<int64_t>(cap - used, 0);
}

}  // namespace

int64_t available_memory_bytes() {
  int64_t room = meminfo("MemAvailable:");
  // Control group v2, then v1.
  const int64_t v2 = file_number("/sys/fs/cgroup/memory.max");
  if (v2 < UNLIMITED) room = std::min(room, std::max<int64_t>(v2 - file_number("/sys/fs/cgroup/memory.current"), 0));
  const int64_t v1 = file_number("/sys/fs/cgroup/memory/memory.limit_in_bytes");
  if (v1 < UNLIMITED)
    room = std::min(room, std::max<int64_t>(v1 - file_number("/sys/fs/cgroup/memory/memory.usage_in_bytes"), 0));
  room = std::min(room, rlimit_room(RLIMIT_AS));
  room = std::min(room, rlimit_room(RLIMIT_DATA));
  return room;
}

}  // namespace elastobem
