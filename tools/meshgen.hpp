// Surface meshes and model files for tests, benchmarks and examples.
#pragma once
