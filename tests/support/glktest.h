// glktest.h: helpers for tests that drive the Glk library inside the test process: standard
// output captured around a piece of code, registry hooks that record their calls, a reset of
// the library's state between cases, and the Glk bridge set up as at start. Pieces of code
// that read the console run in a child through runInChild (run.h).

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

// resetGlkLibrary, then the Glk bridge set up as the interpreter sets it up at start: the
// dispatch layer initialised and the bridge's object hooks installed, and its array hooks
// too when arrays is set.
// Returns what zorv_init_dispatch returned (1 when the bridge is ready).
int startGlkBridge(bool arrays = true);

#endif
