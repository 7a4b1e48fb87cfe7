// vmstack.h: the format of the VM stack, shared by the interpreter loop and everything that
// reads or writes its words (printing, saved games, undo, the Glk bridge): call frames, call
// stubs and their checks, and the stack pointer the loop hands over.

#ifndef ZORV_VMSTACK_H
#define ZORV_VMSTACK_H

#include <stdint.h>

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
// The frame's FrameLen and LocalsPos come back through the last two arguments when it is sound.
inline bool callerFrameIsSound(const glui32 *base, const glui32 *stub, glui32 framePtr,
                               glui32 &frameLen, glui32 &localsPos) {
    // In bytes from base: the frame's header of three words lies below the stub, and so does
    // the frame's end (frameLen / 4 words being at most the words up to the stub is, for a
    // whole number of words, framePtr + frameLen <= stub).
    const uint64_t stubBytes = uint64_t(stub - base) * 4;
    if ((framePtr & 3) != 0) [[unlikely]] return false;
    if (uint64_t(framePtr) + 12 > stubBytes) [[unlikely]] return false;
    frameLen = base[framePtr / 4];
    localsPos = base[framePtr / 4 + 1];
    if (((frameLen | localsPos) & 3) != 0) [[unlikely]] return false;
    if (localsPos < 8) [[unlikely]] return false;
    if (localsPos > frameLen) [[unlikely]] return false;
    return uint64_t(framePtr) + frameLen <= stubBytes;
}
inline bool callerFrameIsSound(const glui32 *base, const glui32 *stub, glui32 framePtr) {
    glui32 frameLen, localsPos;
    return callerFrameIsSound(base, stub, framePtr, frameLen, localsPos);
}

#endif
