// Mesh generator for tests, benchmarks and examples (to be written).
int main() { return 0; }
