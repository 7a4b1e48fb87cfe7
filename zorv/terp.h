// terp.h: the interpreter loop's interface: running a game, the VM stack pointer handed to
// the Glk bridge, restore and undo, and the VM's gestalt answers.

#ifndef ZORV_TERP_H
#define ZORV_TERP_H

#include "glk.h"

// The VM stack is an array of host-order 32-bit words. A call frame is FrameLen (bytes),
// LocalsPos (always 12), one locals-format word and the locals; a call stub is four words,
// lowest first: DestType, DestAddr, PC (a Glulx address), FramePtr (the caller's frame as a
// byte offset from the stack base). Nothing on the stack points into compiled code.
enum StubDestType : glui32 {
    kDestDiscard = 0,     // drop the result
    kDestMemory = 1,      // 32-bit write at DestAddr
    kDestLocal = 2,       // the local at byte offset DestAddr of the caller's locals
    kDestStack = 3,       // push the result
    kDestString = 10,     // resume a compressed string: DestAddr bit number, PC byte address
    kDestResume = 11,     // resume code at PC after a string or number was printed
    kDestNumber = 12,     // resume a decimal number: DestAddr characters done, PC the number
    kDestByteString = 13, // resume a byte string at PC
    kDestUniString = 14,  // resume a Unicode string at PC
};

// Runs the game whose memory map is loaded, from the header's start function, until the
// outermost function returns or the game quits. cacheSize is the code cache in bytes;
// ioSystem the initial I/O system (0 null, 1 filter, 2 Glk).
void startProgram(glui32 cacheSize, glui32 ioSystem);

// The dispatch this build of the loop was compiled with: "table" (a jump table indexed by the
// label, the default) or "switch" (one switch over the label, ZORV_DISPATCH=switch).
const char *dispatchForm();

// The seed of the random-number generator wherever it would be seeded from the clock (at the
// start and by setrandom 0); 0, the default, takes the clock.
extern glui32 gRandomSeed;

// The VM stack pointer while the loop has handed it over: set before each glk call and read
// back after it (the Glk bridge may pop and push through it); set by restore and undo to the
// top of the restored stack.
extern glui32 *gStackPointer;
// The bounds of gStackPointer while the Glk bridge holds it: the current frame's value-stack
// base, below which it may not pop, and the stack's end, which it may not push past.
extern glui32 *gStackValues;
extern glui32 *gStackEnd;

// What the return sequence demands of a call stub before it pops one, so that a stack from
// elsewhere (a saved game) can be checked in advance: the destination type is one of the
// enumeration's, and the caller's frame named by framePtr (bytes from base) has its header
// wholly below the stub at `stub`, FrameLen and LocalsPos whole words, and its locals and
// value-stack base between its header and the stub.
bool stubDestTypeIsKnown(glui32 destType);
bool callerFrameIsSound(const glui32 *base, const glui32 *stub, glui32 framePtr);

// The gestalt opcode: the VM's answer for selector with argument arg.
glui32 gestalt(glui32 selector, glui32 arg);

#endif
