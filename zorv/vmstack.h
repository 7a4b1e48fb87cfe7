// vmstack.h: the format of the VM stack, shared by the interpreter loop and everything that
// reads or writes its words (printing, saved games, undo, the Glk bridge): call frames, call
// stubs and their checks, and the stack pointer the loop hands over.

#ifndef ZORV_VMSTACK_H
#define ZORV_VMSTACK_H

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

// The VM stack pointer while the loop has handed it over: set before each glk call and read
// back after it (the Glk bridge may pop and push through it); set by restore and undo to the
// top of the restored stack. Defined by the loop (terp.cpp), which owns the stack.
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
inline bool stubDestTypeIsKnown(glui32 destType) {
    return destType <= kDestStack || (destType >= kDestString && destType <= kDestUniString);
}
inline bool callerFrameIsSound(const glui32 *base, const glui32 *stub, glui32 framePtr) {
    const glui32 below = glui32(stub - base); // words below the stub
    if (framePtr % 4 != 0 || framePtr / 4 > below || below - framePtr / 4 < 3) return false;
    const glui32 *fp = base + framePtr / 4;
    const glui32 frameLen = fp[0], localsPos = fp[1];
    return frameLen % 4 == 0 && localsPos % 4 == 0 && localsPos >= 8 && localsPos <= frameLen &&
           frameLen / 4 <= glui32(stub - fp);
}

#endif
