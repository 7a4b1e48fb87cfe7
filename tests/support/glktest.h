// glktest.h: helpers for tests that drive the Glk library inside the test process: standard
// output captured around a piece of code, a piece of code run in a child process with chosen
// standard input, and a reset of the library's state between cases.

#ifndef ZORV_TEST_GLKTEST_H
#define ZORV_TEST_GLKTEST_H

#include <functional>
#include <string>
#include <vector>

#include "glk.h"
#include "run.h"

// Runs body with standard output (file descriptor 1 and stdout) redirected to a temporary
// file and returns exactly the bytes it wrote. Output beyond 64 MB ends the process.
std::string captureStdout(const std::function<void()> &body);

// Runs body in a forked child whose standard input reads the bytes of input and whose
// standard output goes to a file; the child exits with status 0 when body returns. A child
// still running after timeoutSeconds is killed (timedOut is then set). The library state of
// the test process at the moment of the call is the child's starting state. Output beyond
// 64 MB ends the child with SIGXFSZ.
RunResult runInChild(const std::function<void()> &body, const std::string &input,
                     double timeoutSeconds = 10.0);

// One call of a registry hook, as recorded by the hooks that installRecordingHooks installs.
struct HookCall {
    std::string hook;     // "reg_obj", "unreg_obj", "reg_arr" or "unreg_arr"
    void *ptr;            // the object or the array
    glui32 num;           // the object's class, or the array's length
    std::string typecode; // arrays only
    glui32 rock;          // the rock returned (reg_) or handed back (unreg_)
};

// Installs object and array hooks that append every call to hookCalls(); the rocks they
// return are 1000, 1001, ... in order of registration.
void installRecordingHooks();
std::vector<HookCall> &hookCalls();

// Closes the window and every stream, removes the registry hooks and restores the library
// switches to their defaults, and builds the case tables.
void resetGlkLibrary();

#endif
