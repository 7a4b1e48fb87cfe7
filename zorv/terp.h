// terp.h: the interpreter loop's interface: running a game, and the seed of its
// random-number generator.

#ifndef ZORV_TERP_H
#define ZORV_TERP_H

#include "glk.h"

// Runs the game whose memory map is loaded, from the header's start function, until the
// outermost function returns or the game quits. cacheSize is the code cache in bytes;
// ioSystem the initial I/O system (an IoSystem of fatal.h).
void startProgram(glui32 cacheSize, glui32 ioSystem);

// The dispatch this build of the loop was compiled with: "table" (a jump table indexed by the
// label, the default) or "switch" (one switch over the label, ZORV_DISPATCH=switch).
const char *dispatchForm();

// The seed of the random-number generator wherever it would take a fresh seed from the
// system (at the start and by setrandom 0); 0, the default, takes the fresh one.
extern glui32 gRandomSeed;

#endif
