// How much memory this process may still take: the machine's available memory,
// lowered by the control group's and the process's own limits.
#pragma once
#include <cstdint>

namespace elastobem {

// Bytes; a very large value where nothing can be read.
int64_t available_memory_bytes();

}  // namespace elastobem
