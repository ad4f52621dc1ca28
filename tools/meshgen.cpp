#include "meshgen.hpp"
