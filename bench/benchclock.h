// benchclock.h: the clocks the benchmarks time with: processor time, less disturbed than the
// wall clock on a busy machine, and the monotonic wall clock.

#ifndef ZORV_BENCH_CLOCK_H
#define ZORV_BENCH_CLOCK_H

#include <time.h>

// Processor time of this process in seconds.
inline double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Wall-clock time in seconds from an arbitrary start.
inline double wallSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

#endif
