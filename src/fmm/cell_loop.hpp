// A parallel loop over the cells of one level of a pass. Each cell's work writes
// only that cell's own data, so the results do not depend on the thread count or
// the schedule.
#pragma once
#include <cstdint>
#include <exception>

namespace elastobem {

// body(i) for i = 0..n-1, dynamic schedule (cells differ widely in cost), `chunk`
// consecutive cells at a time (neighbours in the tree, whose data a thread then
// finds in its cache). The first exception a cell throws is rethrown on the
// calling thread after the loop.
template <class Body>
void cell_loop(int64_t n, Body&& body, int64_t chunk = 1) {
  std::exception_ptr err;
#pragma omp parallel for schedule(dynamic, chunk) if (n > 1)
  for (int64_t i = 0; i < n; ++i) {
    try {
      body(i);
    } catch (...) {
#pragma omp critical(elastobem_cell_loop_error)
      if (!err) err = std::current_exception();
    }
  }
  if (err) std::rethrow_exception(err);
}

}  // namespace elastobem
