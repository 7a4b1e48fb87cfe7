// benchchild.h: runs a piece of a benchmark in a child process, which reports a few numbers
// back through a pipe, so that a game may end the process as it would end zorv (end of input
// exits) and every run starts from a fresh interpreter.

#ifndef ZORV_BENCH_CHILD_H
#define ZORV_BENCH_CHILD_H

#include <functional>
#include <vector>

// Processor time of this process in seconds.
double cpuSeconds();

// Forks; the child runs `body`, which fills `report` (also from an atexit handler, when the
// body ends the process), and the parent returns the report, or an empty one when the child
// died without reporting. The child's standard output goes to /dev/null.
std::vector<double> runInChild(const std::function<void(std::vector<double> &report)> &body);

#endif
