#include "core/main_program.hpp"

int main() { elastobem::MAIN_PROGRAM(); }
