#pragma once
// Put in front of every benchmark source of a smoke build (KIVO_BENCH_SMOKE): each benchmark then
// runs one iteration, whatever count it asks for, and with --benchmark_min_time=0 so do those that
// ask for none. Such a run checks that every benchmark still works, not how fast.
#include <benchmark/benchmark.h>

#define Iterations(count) Iterations(1)

// Benchmarks whose size is their point take a small one in a smoke run.
#define KIVO_BENCH_SMOKE_RUN 1
