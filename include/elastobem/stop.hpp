// The ways a run ends. Every fatal stop exits with status 1, unreadable or unsafe
// input with status 2, the normal end with 0. All flush the output units first.
#pragma once
#include <cstdint>
#include <string_view>

namespace elastobem {

// Writes the text as one line to standard error and ends the process (status 1).
// Safe from any thread, also inside a parallel loop.
[[noreturn]] void fatal_stop(std::string_view text);
// A stop without a text after a failure message (status 1).
[[noreturn]] void fatal_stop();
// Input that cannot be read or would be used unsafely: one line on standard error
// naming the file, the line and what was expected (status 2).
[[noreturn]] void input_error(std::string_view file, int64_t line, std::string_view expected);
// The normal end of a run (status 0).
[[noreturn]] void normal_stop();

}  // namespace elastobem
