// profile.h: the profile of a run for authors (--profile, --profile-stacks): what the profiled
// build of the loop reports at calls, returns and the opcodes that rearrange the stack, and the
// files written at the end of the run.

#ifndef ZORV_PROFILE_H
#define ZORV_PROFILE_H

#include <stdint.h>

#include <string>

#include "glk.h"

// Glulx instructions executed so far; the profiled build of the loop adds each label's count
// (kLabelInstructions of labels.h) as it dispatches the label.
extern uint64_t gProfileOps;
// Whether this run is profiled (profileStart succeeded): the loop then runs its profiled build.
extern bool gProfiling;

// The pseudo-functions of the profile format: the output opcodes, and each Glk call at
// kProfileGlk plus its function number.
constexpr glui32 kProfileStreamChar = 0xE0000001;
constexpr glui32 kProfileStreamUniChar = 0xE0000002;
constexpr glui32 kProfileStreamNum = 0xE0000003;
constexpr glui32 kProfileStreamStr = 0xE0000004;
constexpr glui32 kProfileGlk = 0xF0000000;

// What the command line asks for; a null path asks for nothing of that kind.
struct ProfileRequest {
    const char *profile = nullptr; // the profile (the format profile-analyze.py reads)
    const char *stacks = nullptr;  // collapsed stacks, one line per call path
    const char *names = nullptr;   // an Inform debug file (gameinfo.dbg) naming the stacks
    bool calls = false;            // the profile also counts the calls of each caller and callee
    const char *program = nullptr; // the program's name, for the report of a failed write
};

// Opens the files asked for and reads the names, then profiles the run: the files are written
// when the process exits, however the run ends. Returns false, with the reason in error, when a
// file cannot be opened or the names cannot be read (nothing is profiled then). Nothing happens
// for a request without a profile or stacks file.
bool profileStart(const ProfileRequest &request, std::string &error);

// ---- What the profiled loop reports ----
// A frame of the profile ends when the stack pointer drops below its key, the stack pointer
// (words above the stack's base) just after the stub whose pop ends it was pushed: for a
// function its frame pointer, for an output opcode the stub it pushed.

// A Glulx function was entered, its frame at fp words.
void profileEnter(glui32 function, glui32 fp);
// An output opcode or Glk call begins (key as above; one that ends at once has its
// profileLeave at once), and ends.
void profileEnterNative(glui32 function, glui32 key);
void profileLeave();
// An accelerated function is called, and returns. It gets no frame: it runs no Glulx code and
// calls nothing, and calls come so often that a frame would cost the run much of its speed.
void profileAccelerating(glui32 function);
void profileAccelerated();
// The current function returns with `words` words in its frame and value stack.
void profileReturning(glui32 words);
// The stack pointer has dropped to sp words: every frame whose key lies above it ends.
void profileCut(glui32 sp);
// The function whose frame is at fp leaves it for a tail call.
void profileTailcall(glui32 fp);
// restart: every frame ends.
void profileEndAll();
// A saved game or undo record holds the stack from base up to sp; restore and restoreundo
// bring such a stack back (profileRestored), and the profile's frames with it.
void profileSaved(const glui32 *base, const glui32 *sp);
void profileRestored(const glui32 *base, const glui32 *sp);

#endif
