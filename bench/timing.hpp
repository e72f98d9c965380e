// timing.hpp - a task timed on its second consecutive run, for benchmarks
// that alternate tasks within one run.
#pragma once

#include <chrono>

// The first run warms the allocator: right after another task has released
// its memory, the first large allocation pays the page faults, which would
// be charged to whichever task comes next.
template <class Task> double timed_second_run(Task &&task) {
    using clock = std::chrono::steady_clock;
    task();
    const auto t0 = clock::now();
    task();
    return std::chrono::duration<double>(clock::now() - t0).count();
}
