// Entry point of the benchmark binary (the benchmark library target does not provide one).
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
