#pragma once
namespace elastobem {
// The whole run; never returns (ends through a stop).
[[noreturn]] void MAIN_PROGRAM();
}  // namespace elastobem
