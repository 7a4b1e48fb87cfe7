// glktest.h: helpers for tests that drive the Glk library inside the test process: standard
// output captured around a piece of code, registry hooks that record their calls, a reset of
// the library's state between cases, the Glk bridge set up as at start, and a front end for
// tests of the window model. Pieces of code that read the console run in a child through
// runInChild (run.h).

#ifndef ZORV_TEST_GLKTEST_H
#define ZORV_TEST_GLKTEST_H

#include <functional>
#include <string>
#include <vector>

#include "glk.h"
#include "run.h"
#include "tbfront.h"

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

// Closes every window and stream, removes the registry hooks, restores the library switches
// and the window model's state to their defaults with the console as the front end, and
// builds the case tables.
void resetGlkLibrary();

// A front end for in-process tests of the window model, installed by installTestFrontEnd
// (resetGlkLibrary puts the console back): it accepts every window, lays them out from gli_metrics
// (gli_metrics_stored), answers every gestalt selector through gestalt (yes by default), keeps
// text-buffer text in the model (and has the model echo finished lines into their windows),
// records the library's reports instead of printing them, and serves glk_select, glk_select_poll
// and the file prompt from the scripted steps given it.
struct TestFrontEnd {
    std::function<glui32(glui32 sel, glui32 val)> gestalt = [](glui32, glui32) { return 1u; };
    std::vector<std::string> reports; // the messages of gli_strict_warning, in order
    // Each glk_select runs the next step, which delivers its event with a gli_event_ call; a
    // select with no step left fails the test and returns no event.
    std::vector<std::function<void(event_t *)>> steps;
    size_t nextStep = 0;
    // glk_select_poll runs this when it is set.
    std::function<void(event_t *)> poll;
    // Each file prompt takes the next reply: a name, which becomes a path as the console's
    // replies do, or "" for a cancel. promptsSeen records what each prompt asked.
    std::vector<std::string> replies;
    size_t nextReply = 0;
    std::vector<gli_prompt_t> promptsSeen;
};
TestFrontEnd &installTestFrontEnd();

// resetGlkLibrary, then the Glk bridge set up as the interpreter sets it up at start: the
// dispatch layer initialised and the bridge's object hooks installed, and its array hooks
// too when arrays is set.
// Returns what zorv_init_dispatch returned (1 when the bridge is ready).
int startGlkBridge(bool arrays = true);

#endif
