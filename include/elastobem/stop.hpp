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
// A failure message written as one list-directed record to the console and then
// to output.log, then the stop with `stop_text` (none when empty), status 1. The
// first thread to stop writes its message; any other waits for the end.
[[noreturn]] void fatal_report(std::string_view message, std::string_view stop_text);
// Input that cannot be read or would be used unsafely: one line on standard error
// naming the file, the line and what was expected (status 2).
[[noreturn]] void input_error(std::string_view file, int64_t line, std::string_view expected);
// The normal end of a run (status 0), once everything written has reached its
// file; an output file that could not be written ends it with status 1 instead.
[[noreturn]] void normal_stop();
// True once a stop has begun: failures of the writes it makes are not stops of
// their own.
bool stop_in_progress();

}  // namespace elastobem
