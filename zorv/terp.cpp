// terp.cpp: the interpreter loop. Owns the VM stack with its call frames and call stubs, the
// registers, function entry, returns, tail calls, branches, the integer, memory, stack and
// system opcodes, catch and throw, and every transfer of control back into the code cache.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include <algorithm>

#include "accel.h"
#include "autosave.h"
#include "compiler.h"
#include "fatal.h"
#include "floatops.h"
#include "gestalt.h"
#include "glkop.h"
#include "heap.h"
#include "labels.h"
#include "memory.h"
#include "printing.h"
#include "profile.h"
#include "savefile.h"
#include "saveundo.h"
#include "search.h"
#include "terp.h"
#include "vmstack.h"

// Dispatch: 1 jumps through a table of handler addresses indexed by the label number, 0 uses
// one switch over the label number. Both run the same handlers (see DISPATCH_BEGIN below).
#ifndef ZORV_JUMP_TABLE
#define ZORV_JUMP_TABLE 1
#endif

glui32 *gStackPointer; // the VM stack pointer while the Glk bridge, restore or undo holds it
glui32 *gStackValues;  // the bridge's floor for pops: the current frame's values
glui32 *gStackEnd;     // the bridge's ceiling for pushes: the stack's end
glui32 gRandomSeed;    // the seed that replaces a fresh one, or 0 for a fresh one

namespace {

// Code as the lookup found it, kept with the cache's generation at the time: valid while the
// generation is unchanged (gCacheGeneration changes whenever a block may move), so that the
// code is reached again without a lookup.
struct KeptCode {
    const glui32 *code;  // the code of the address
    BlockHeader *header; // its block
    uint64_t generation; // gCacheGeneration when it was found; 0 for none
};

// What function entry needs of a function, decoded once: the routine accelerating its address
// (the registry changes only through accelfunc, which empties every slot), and for a function
// whose header lies wholly in ROM (never written) its type, locals and first instruction,
// with that instruction's code kept. A function in RAM, or one whose header the checked
// reading would stop at, gets no slot and is read the checked way at every call.
struct alignas(64) FunctionSlot {
    glui32 address;     // the function; an empty slot holds one that maps to another slot
    glui32 type;        // 0xC0 or 0xC1 (0 when native is set)
    glui32 numLocals;
    glui32 first;       // the address of the first instruction
    glui32 format;      // the frame's locals-format word
    glui32 frameLen;    // the frame's size in bytes, 12 + 4 * numLocals
    glui32 argLocals;   // numLocals for type 0xC1 (locals set from the arguments), else ~0u
    AccelFunc native;   // the accelerating routine, or null
    KeptCode firstCode; // the first instruction's code
};
// The code where returns resume at a Glulx address, kept: a return then needs no lookup.
struct alignas(32) ResumeSlot {
    glui32 address; // the Glulx address; an empty slot holds one that maps elsewhere
    KeptCode code;
};
constexpr glui32 kFunctionSlots = 1024; // a power of two
constexpr glui32 kResumeSlots = 1024;   // a power of two

FunctionSlot sFunctions[kFunctionSlots]; // function slots, by function address modulo the count
FunctionSlot sUnslotted;                 // what entry needs of a function that gets no slot
ResumeSlot sResumes[kResumeSlots];       // resume slots, by Glulx address modulo the count

// The loop starts by dispatching this one label: the function in L1 is entered with no stub.
const glui32 kStartCode[] = {label_enter_function_L1};
// Or, going on from an autosave, this one: a throw to the stub on top of the stack (the token
// in L2 is the stack's top) returns the result in L1 through it.
const glui32 kReturnThroughStubCode[] = {label_throw};

// Zero words kept below the argument buffer, so that the locals of a function called with
// fewer arguments than it has locals are set by one copy.
constexpr glui32 kArgumentZeros = 64;
// The most locals function entry sets in one unrolled run, which may write that many words
// from the first local: the stack keeps as many words of slack above its end for that.
constexpr glui32 kLocalsSetAtOnce = 8;
static_assert(kLocalsSetAtOnce == 8 && kLocalsSetAtOnce <= kArgumentZeros,
              "function entry writes eight, reading zeros past the arguments");

[[noreturn]] void stackOverflow() { fatalError(kErrStackOverflow); }
[[noreturn]] void stackUnderflow() { fatalError(kErrStackUnderflow); }
[[noreturn]] void badCallStub() { fatalError(kErrBadCallStub); }
[[noreturn]] void badLocal() { fatalError(kErrLocalOutOfRange); }
[[noreturn]] void badLabel() { fatalError(kErrBadLabel); }

// The local of word index `index` in the frame whose locals start at `locals`, for an index
// that comes from a call stub (which a restored stack or a throw can forge) rather than from
// compiled code: it is not limited to the frame's locals, but must at least stay inside the
// stack.
inline glui32 *checkedLocalSlot(glui32 *locals, glui32 *stackEnd, glui32 index) {
    // Compared as addresses (at most 16 GiB above the stack: no wrap-around), which is as
    // cheap as a pointer comparison and defined for any index.
    if (reinterpret_cast<uintptr_t>(locals) + uintptr_t(index) * 4 >=
        reinterpret_cast<uintptr_t>(stackEnd)) [[unlikely]]
        badLocal();
    return locals + index;
}

// Signed division truncating toward zero; the one overflowing case wraps around.
inline glui32 signedDivide(glui32 a, glui32 b) {
    if (b == 0) [[unlikely]] fatalError(kErrDivideByZero);
    if (a == 0x80000000u && b == 0xFFFFFFFFu) [[unlikely]] return 0x80000000u;
    return glui32(glsi32(a) / glsi32(b));
}
inline glui32 signedRemainder(glui32 a, glui32 b) {
    if (b == 0) [[unlikely]] fatalError(kErrDivideByZero);
    if (b == 0xFFFFFFFFu) [[unlikely]] return 0;
    return glui32(glsi32(a) % glsi32(b));
}

inline glui32 shiftLeft(glui32 value, glui32 count) { return count > 31 ? 0 : value << count; }
inline glui32 shiftRightUnsigned(glui32 value, glui32 count) {
    return count > 31 ? 0 : value >> count;
}
inline glui32 shiftRightSigned(glui32 value, glui32 count) {
    return glui32(glsi32(value) >> std::min(count, 31u));
}

// Bit `bit` of the bit array at `base`: bit numbers may be negative and count from bit 0 (the
// least significant) of the byte at base.
inline glui32 bitAddress(glui32 base, glui32 bit) { return base + glui32(glsi32(bit) >> 3); }
inline glui32 loadBit(glui32 base, glui32 bit) {
    return (memRead8(bitAddress(base, bit)) >> (bit & 7)) & 1;
}
inline void storeBit(glui32 base, glui32 bit, glui32 set) {
    glui32 address = bitAddress(base, bit);
    glui32 mask = 1u << (bit & 7);
    glui32 byte = memRead8(address);
    memWrite8(address, set ? (byte | mask) : (byte & ~mask));
}

// The helpers below that only the loop calls are forced inline: the loop is built once per
// build (runGame), and a helper called from several builds would no longer be inlined the way
// a function with a single caller is.
#define LOOP_HELPER [[gnu::always_inline]] inline

// Reads a function's locals format from `address` (the byte after the type byte) and returns
// the number of locals; `first` receives the address of the first instruction.
LOOP_HELPER uint64_t readLocalsFormat(glui32 address, glui32 &first) {
    uint64_t total = 0;
    for (;;) {
        glui32 type = memRead8(address);
        glui32 count = memRead8(address + 1);
        address += 2;
        if (count == 0) break;
        if (type == 4 || type == 0) {
            total += count;
        } else if (type == 1 || type == 2) {
            fatalError(kErrShortLocals);
        } else {
            fatalError(kErrLocalWidth);
        }
    }
    first = address;
    return total;
}

// ---- Function and resume slots ----

// The locals-format word of a frame of n locals: it reads 4, n, 0, 0; beyond 255 locals the
// count byte holds 255, the most it can, and FrameLen stays the authority on the frame's size.
glui32 localsFormatWord(glui32 n) { return n == 0 ? 0 : (4u << 24) | (std::min(n, 255u) << 16); }

// The bytes from `from` up to `to` in the stack, which is less than 4 GiB.
inline glui32 bytesBetween(const glui32 *from, const glui32 *to) {
    return glui32(reinterpret_cast<const unsigned char *>(to) -
                  reinterpret_cast<const unsigned char *>(from));
}

// The word `bytes` bytes (a multiple of 4) beyond p.
inline glui32 *plusBytes(glui32 *p, glui32 bytes) {
    return reinterpret_cast<glui32 *>(reinterpret_cast<unsigned char *>(p) + bytes);
}

inline FunctionSlot &functionSlotOf(glui32 address) {
    return sFunctions[address & (kFunctionSlots - 1)];
}
inline ResumeSlot &resumeSlot(glui32 address) { return sResumes[address & (kResumeSlots - 1)]; }

// Empties every slot: slot i holds address i ^ 1, which maps to slot i ^ 1, so that no lookup
// matches it.
void clearFunctionSlots() {
    for (glui32 i = 0; i < kFunctionSlots; i++)
        sFunctions[i] = FunctionSlot{i ^ 1, 0, 0, 0, 0, 0, ~0u, nullptr, {}};
}
void clearResumeSlots() {
    for (glui32 i = 0; i < kResumeSlots; i++) sResumes[i] = ResumeSlot{i ^ 1, {}};
}

// What function entry needs of the function at `address`, `room` words being free above the
// stack pointer, read the checked way, which stops the run at the first of these that fails:
// the locals format, the room for the frame, the type byte. An accelerated function, and one
// whose header lies wholly in ROM (never written), keep what was read in their slot; any
// other is described in sUnslotted and read again at its next call.
FunctionSlot *describeFunction(glui32 address, size_t room) {
    FunctionSlot f{address, 0, 0, 0, 0, 0, ~0u, accel_get_func(address), {}};
    if (f.native == nullptr) {
        const glui32 type = memRead8(address);
        glui32 first;
        const uint64_t count = readLocalsFormat(address + 1, first);
        if (room <= count + 2) stackOverflow();
        if (type != 0xC0 && type != 0xC1) fatalError(kErrNotAFunction);
        f.type = type;
        f.numLocals = glui32(count);
        f.first = first;
        f.format = localsFormatWord(f.numLocals);
        f.frameLen = 12 + 4 * f.numLocals;
        if (type == 0xC1) f.argLocals = f.numLocals;
        if (first > gRamStart) { // the header reaches into RAM, which the game may change
            sUnslotted = f;
            return &sUnslotted;
        }
    }
    return &(functionSlotOf(address) = f);
}

// The code at address through the lookup, compiling it on a miss, with gBlockHeader on its
// block; kept when the lookup found it (a translation the lookup cannot find, of code in RAM,
// must be made afresh each time).
const glui32 *lookUpAndKeep(KeptCode &kept, glui32 address) {
    bool found;
    const glui32 *code = lookupAddress(address, &found);
    if (found) kept = KeptCode{code, gBlockHeader, gCacheGeneration};
    return code;
}

// The code at a resume address whose slot holds another: the slot is the address's now,
// with nothing kept until the lookup finds it.
[[gnu::noinline]] const glui32 *takeResumeSlot(ResumeSlot &r, glui32 address) {
    r = ResumeSlot{address, {}};
    return lookUpAndKeep(r.code, address);
}

// Where the loop stood when a fatal error stopped it: pc is the word after the last compiled
// word read, function the address recorded for the current frame (0 for a frame that came
// from a saved game or undo, and before the start function's frame is built). A second
// fatal error on the way ends the search with what is known by then.
FatalPlace faultPlace(const glui32 *pc, glui32 function) {
    gFatalEnd = kFatalSilent;
    FatalPlace place;
    const bool starting = pc == kStartCode + 1; // entering the start function, in no block
    if (function != 0) {
        place.functionState = FatalPlace::kFunctionKnown;
        place.function = function;
    } else if (!starting) {
        place.functionState = FatalPlace::kFunctionRestored;
    }
    glui32 address;
    if (translatingAddress(&address)) {
        place.instructionState = FatalPlace::kInstructionTranslating;
        place.instruction = address;
    } else if (!starting) {
        place.instructionState = FatalPlace::kInstructionUnknown;
        try {
            if (findInstruction(gBlockHeader, pc - 1, &address)) {
                place.instructionState = FatalPlace::kInstructionKnown;
                place.instruction = address;
            }
        } catch (...) { // a second fatal error, or no memory for the comparison
        }
    }
    return place;
}

// The seven operands of linearsearch and binarysearch, handed over in memory: a call with
// more arguments than registers would adjust the stack pointer around it, which makes the
// loop, inside its try block, give a register up to a frame pointer.
using SearchOperands = glui32[7];
[[gnu::noinline]] glui32 linearSearch(const SearchOperands &o) {
    return zorv_linear_search(o[0], o[1], o[2], o[3], o[4], o[5], o[6]);
}
[[gnu::noinline]] glui32 binarySearch(const SearchOperands &o) {
    return zorv_binary_search(o[0], o[1], o[2], o[3], o[4], o[5], o[6]);
}

// How the loop starts: entering the start function, or, in a run that goes on from an
// autosave, returning from the glk call that waited there (the registers as they were then).
struct LoopStart {
    const glui32 *pc;
    glui32 stackTop, L1, L2; // the stack's top in words from its base
    glui32 ioSystem, ioRock, stringTable, protectStart, protectLength;
};

// For a run that goes on from an autosave, the stack, memory and the rest come from it
// (takeResumedWait), ending with the stub through which the waiting call returns; the call is
// made again (the front end waits where it stood), within the bounds of the frame the stub
// names, and the loop starts by throwing to the stub, which takes its result as the compiled
// code would have. Outside the loop, which keeps its registers for its own work.
[[gnu::noinline]] LoopStart loopStart(glui32 *base, glui32 *stackEnd, glui32 startFunction,
                                      glui32 ioSystem, glui32 stringTable) {
    GlkWait wait;
    if (!takeResumedWait(base, stackEnd, wait))
        return LoopStart{kStartCode, 0, startFunction, 0, ioSystem, 0, stringTable, 0, 0};
    glui32 *sp = gStackPointer - 4;
    glui32 stub[4];
    std::copy(sp, sp + 4, stub);
    glui32 frameLen, localsPos;
    if (!callerFrameIsSound(base, sp, stub[3], frameLen, localsPos)) badCallStub();
    glui32 args[kMaxWaitArgs];
    std::copy(wait.args, wait.args + wait.numargs, args);
    gStackPointer = sp;
    gStackValues = plusBytes(plusBytes(base, stub[3]), frameLen);
    gStackEnd = stackEnd;
    const glui32 result = zorv_perform_glk(wait.funcnum, wait.numargs, args);
    sp = gStackPointer;
    if (stackEnd - sp < 4) stackOverflow();
    std::copy(stub, stub + 4, sp);
    const glui32 top = glui32(sp - base) + 4;
    return LoopStart{kReturnThroughStubCode, top,          result,           top * 4,
                     wait.ioSystem,          wait.ioRock,  wait.stringTable, wait.protectStart,
                     wait.protectLength};
}

// setmemsize and mfree, which may shrink memory: the code translated in what went is
// dropped, so that memory that grows back (zeros) is not run as that code.
[[gnu::noinline]] glui32 resizeAndDropCode(glui32 newEnd) {
    const glui32 oldEnd = gEndMem;
    const glui32 result = glui32(resizeMemory(newEnd, 0));
    dropCodeOfChangedMemory(gEndMem, oldEnd);
    return result;
}
[[gnu::noinline]] void freeAndDropCode(glui32 address) {
    const glui32 oldEnd = gEndMem;
    heap_free(address);
    dropCodeOfChangedMemory(gEndMem, oldEnd);
}

// The seed taken at the start and by setrandom 0: the fixed one when the run has one, else
// one from the system's entropy source, or, where that gives none, from the clock's
// nanoseconds (runs started together, and two reseeds within a second, still differ).
static glui32 freshSeed() {
    if (gRandomSeed != 0) return gRandomSeed;
    glui32 seed;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == ssize_t(sizeof seed)) return seed;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return glui32(now.tv_sec) * 1000000007u ^ glui32(now.tv_nsec);
}

// random: a value in [0, range) for range > 0, in (range, 0] for range < 0, and any 32-bit
// value for 0 (three 15-bit-or-wider draws combined).
LOOP_HELPER glui32 randomValue(glui32 range) {
    glsi32 r = glsi32(range);
    if (r > 0) return glui32(rand() % r);
    if (r < 0) return glui32(-(rand() % r));
    glui32 a = glui32(rand());
    glui32 b = glui32(rand());
    glui32 c = glui32(rand());
    return (b << 12) ^ (c << 24) ^ a;
}

// mzero: the whole range must lie in RAM, without 32-bit wrap-around.
LOOP_HELPER void zeroMemory(glui32 length, glui32 address) {
    if (glsi32(length) <= 0) return;
    if (address < gRamStart || uint64_t(address) + length > gEndMem) memWriteError(address);
    noteRamWrite(address, length);
    memset(ramByte(address), 0, length);
}

// mcopy: as if the source were first copied to a temporary buffer. The source's bytes come
// from where the accessors read them (readableRange), split at RAMSTART when it crosses it.
LOOP_HELPER void copyMemory(glui32 length, glui32 source, glui32 dest) {
    if (glsi32(length) <= 0) return;
    if (glsi32(source) < 0 || uint64_t(source) + length > gEndMem) memReadError(source);
    if (dest < gRamStart || uint64_t(dest) + length > gEndMem) memWriteError(dest);
    noteRamWrite(dest, length);
    const uint64_t end = uint64_t(source) + length;
    if (const unsigned char *from = readableRange(source, end)) {
        memmove(ramByte(dest), from, length);
    } else {
        // Move the RAM part first: the image's part cannot be disturbed by the writes.
        const glui32 imagePart = gRamStart - source;
        memmove(ramByte(dest + imagePart), readableRange(gRamStart, end), length - imagePart);
        memcpy(ramByte(dest), readableRange(source, gRamStart), imagePart);
    }
}

// stkroll: rotates the top `count` words below `top` upward by `shift` places, in place.
LOOP_HELPER void rollStack(glui32 *top, glui32 count, glui32 shift) {
    if (count == 0) return;
    glui32 s;
    if (glsi32(shift) >= 0) {
        s = shift % count;
    } else {
        s = count - (0u - shift) % count;
    }
    if (s == 0 || s == count) return;
    glui32 *window = top - count;
    std::reverse(window, window + (count - s));
    std::reverse(window + (count - s), top);
    std::reverse(window, top);
}

// ---- Floating point: the computations are in floatops.h; operands and results are the
// registers' bit patterns. ----
#define FLOAT_VALUE_OPS(X)                                                                   \
    X(fadd, floatAdd(L1, L2)) X(fsub, floatSub(L1, L2)) X(fmul, floatMul(L1, L2))           \
    X(fdiv, floatDiv(L1, L2))
#define FLOAT_CONDITIONS(X)                                                                  \
    X(jflt, L3, floatLess(L1, L2)) X(jfge, L3, floatGreaterEqual(L1, L2))                   \
    X(jfgt, L3, floatGreater(L1, L2)) X(jfle, L3, floatLessEqual(L1, L2))                   \
    X(jisnan, L2, floatIsNaN(L1)) X(jisinf, L2, floatIsInf(L1))                             \
    X(jfeq, L4, floatEqual(L1, L2, L3)) X(jfne, L4, !floatEqual(L1, L2, L3))
// X(label, its one result in L1); fmod, which leaves the quotient in L2 too, stands apart.
#define FLOAT_LABELS(X)                                                                      \
    X(numtof, floatFromInt(L1)) X(ftonumz, floatToIntTrunc(L1))                             \
    X(ftonumn, floatToIntRound(L1)) X(ceil, floatCeil(L1)) X(floor, floatFloor(L1))         \
    X(sqrt, floatSqrt(L1)) X(exp, floatExp(L1)) X(log, floatLog(L1))                        \
    X(pow, floatPow(L1, L2)) X(sin, floatSin(L1)) X(cos, floatCos(L1)) X(tan, floatTan(L1)) \
    X(asin, floatAsin(L1)) X(acos, floatAcos(L1)) X(atan, floatAtan(L1))                    \
    X(atan2, floatAtan2(L1, L2))
#define FLOAT_LABEL_CASE(name, result) CASE(name) L1 = (result); NEXT;


} // namespace

// ---- The value operations, conditions and families, each written once. ----
//
// How a label's name is built, so that a label in a block dump leads to its handler (the
// families below expand the lists into CASE(name) handlers of exactly these names):
//   Ln_KIND              load register n of kind KIND: const, stack, local or addr
//                        (LOAD_CASES_OF); L1_addr16, L1_addr8 the narrow reads
//   L1_KIND1_L2_KIND2    the loads of L1 and L2 in one label (PAIR_CASE)
//   Sn_KIND              store register n (S1 is L1, S2 is L2), kinds stack, local, addr
//   OP_discard           value operation OP into L1, then nothing; OP_S1_KIND then the store
//                        of S1 (VALUE_OP_CASES over INTEGER_VALUE_OPS and FLOAT_VALUE_OPS)
//   return_L1_KIND       the load of L1 and the return (RETURN_CASE)
//   STORE_L3_KIND        the load of L3 and the array store STORE (ARRAY_STORE_CASES)
//   COND_FORM            branch COND in form var, const, by, return0 or return1
//                        (CONDITION_CASES over INTEGER_CONDITIONS and FLOAT_CONDITIONS)
//   FAMILY_stub_KIND     push the stub of call, catch, save or undo with destination KIND:
//                        discard, addr, local or stack (CALL_STUB_CASES, CATCH_STUB_CASE,
//                        SAVE_STUB_CASES); args_stack_call_stub_KIND with the stack's
//                        arguments collected first, args_N_call_stub_KIND with the N in
//                        registers
// Every other label (args_N, stkcount, glk, the float labels, ...) has a handler of its own
// name written out below.

// X(name, result computed from L1 and L2), in label order, integer operations first.
#define INTEGER_VALUE_OPS(X)                                                                 \
    X(add, L1 + L2) X(sub, L1 - L2) X(mul, L1 * L2) X(div, signedDivide(L1, L2))            \
    X(mod, signedRemainder(L1, L2)) X(neg, 0u - L1) X(bitand, L1 & L2) X(bitor, L1 | L2)    \
    X(bitxor, L1 ^ L2) X(bitnot, ~L1) X(shiftl, shiftLeft(L1, L2))                          \
    X(sshiftr, shiftRightSigned(L1, L2)) X(ushiftr, shiftRightUnsigned(L1, L2))             \
    X(copys, L1 & 0xFFFF) X(copyb, L1 & 0xFF) X(sexs, glui32(glsi32(int16_t(L1))))          \
    X(sexb, glui32(glsi32(int8_t(L1)))) X(aload, memRead32(L1 + 4 * L2))                    \
    X(aloads, memRead16(L1 + 2 * L2)) X(aloadb, memRead8(L1 + L2))                          \
    X(aloadbit, loadBit(L1, L2))

// X(name, register holding a _var branch's offset, condition on L1, L2 (and L3)).
#define INTEGER_CONDITIONS(X)                                                                \
    X(jump, L1, true) X(jz, L2, L1 == 0) X(jnz, L2, L1 != 0) X(jeq, L3, L1 == L2)           \
    X(jne, L3, L1 != L2) X(jlt, L3, glsi32(L1) < glsi32(L2))                                \
    X(jge, L3, glsi32(L1) >= glsi32(L2)) X(jgt, L3, glsi32(L1) > glsi32(L2))               \
    X(jle, L3, glsi32(L1) <= glsi32(L2)) X(jltu, L3, L1 < L2) X(jgeu, L3, L1 >= L2)         \
    X(jgtu, L3, L1 > L2) X(jleu, L3, L1 <= L2)

// X(name, the store of L3 at the element L1[L2]).
#define ARRAY_STORES(X)                                                                      \
    X(astore, memWrite32(L1 + 4 * L2, L3)) X(astores, memWrite16(L1 + 2 * L2, L3))          \
    X(astoreb, memWrite8(L1 + L2, L3)) X(astorebit, storeBit(L1, L2, L3))

// The load kinds, in the order of the load families. Two lists, so that they can nest.
#define LOAD_KINDS(X, ...) X(const, __VA_ARGS__) X(stack, __VA_ARGS__) X(local, __VA_ARGS__) \
    X(addr, __VA_ARGS__)
#define LOAD_KINDS_INNER(X, outer) X(const, outer) X(stack, outer) X(local, outer) X(addr, outer)
#define REGISTERS(X) X(1) X(2) X(3) X(4) X(5) X(6) X(7)

// Stub destinations: DEST_kind reads the DestAddr operand of the stub labels of that kind;
// TYPE_kind is its DestType.
#define DEST_discard 0
#define DEST_addr OPERAND()
#define DEST_local OPERAND()
#define DEST_stack 0
#define TYPE_discard kDestDiscard
#define TYPE_addr kDestMemory
#define TYPE_local kDestLocal
#define TYPE_stack kDestStack
#define STUB_KINDS(X) X(discard) X(addr) X(local) X(stack)

// ---- Dispatch: CASE starts a label's handler, NEXT ends it and dispatches the next. ----
// The label is the low kLabelBits bits of the word dispatched; every value of them has a
// handler, a bad label's among them, so that no word can jump outside the loop. The profiled
// build counts the Glulx instructions each label completes as it dispatches the word (the
// switch form before its check of the label), by the label's packed number.
#define COUNT_INSTRUCTIONS(word)                                                             \
    do {                                                                                     \
        if constexpr (kProfiles)                                                             \
            if (const glui32 l_ = labelOfWord(word); l_ < glui32(kNumLabels))                \
                gProfileOps += kLabelInstructions.count[l_];                                 \
    } while (0)
#if ZORV_JUMP_TABLE
#define CASE(name) L_##name:
#define NEXT                                                                                 \
    do {                                                                                     \
        const glui32 word_ = *pc++;                                                          \
        COUNT_INSTRUCTIONS(word_);                                                           \
        goto *dispatch[word_ & kLabelMask];                                                  \
    } while (0)
#define DISPATCH_ENTRY(name, words) dispatch[label_##name] = &&L_##name; DISPATCH_WIDE_##words(name)
#define DISPATCH_WIDE_0(name)
#define DISPATCH_WIDE_1(name) dispatch[label_##name##_wide] = &&L_##name##_wide;
#define DISPATCH_WIDE_2(name) DISPATCH_WIDE_1(name)
#define DISPATCH_BEGIN                                                                       \
    const void *dispatch[kLabelMask + 1];                                                    \
    std::fill(dispatch, dispatch + kLabelMask + 1, &&L_badLabel);                            \
    ZORV_LABELS(DISPATCH_ENTRY)                                                              \
    NEXT;                                                                                    \
    L_badLabel:                                                                              \
    badLabel();
#define DISPATCH_END
#else
// The switch names every value of the label bits, the bad ones in the bad label's cases
// (numbers past the last label in either form, the wide form of a label without operands),
// so that gcc knows the index is in range and dispatches without a bounds check; a label left
// without a handler would leave the switch for the bad label's call after it. The empty asm
// hides from gcc that pc[-1] is the word dispatched: otherwise it keeps that word alive into
// the handlers for their packed operand, at the cost of a copy at every dispatch.
#define CASE(name) case label_##name:
#define NEXT continue
#define BAD_WIDE_CASE(name, words) BAD_WIDE_CASE_##words(name)
#define BAD_WIDE_CASE_0(name) case label_##name + kWideLabel:
#define BAD_WIDE_CASE_1(name)
#define BAD_WIDE_CASE_2(name)
#define DISPATCH_BEGIN                                                                       \
    for (;;) {                                                                               \
        const glui32 word_ = *pc++;                                                          \
        asm("" : "+r"(pc));                                                                  \
        COUNT_INSTRUCTIONS(word_);                                                           \
        switch (word_ & kLabelMask) {
#define DISPATCH_END                                                                         \
    case kNumLabels ... kWideLabel - 1:                                                      \
    case kWideLabel + kNumLabels ... kLabelMask:                                             \
    ZORV_LABELS(BAD_WIDE_CASE)                                                               \
        badLabel();                                                                          \
        }                                                                                    \
        badLabel();                                                                          \
        }
#endif

// Operands. A label with operands has a handler for each of its two forms (labels.h): in the
// packed one the first operand is in the upper bits of the word just dispatched (pc[-1]), in
// the wide one in the word after it; further operands follow in words in both. A handler reads
// its operands in order with OPERAND(), built for its form by FORMS_1; FORMS_0 builds the one
// handler of a label without operands. (packedFirst_ is known in each handler, so that OPERAND()
// compiles to the one read of its form.)
LOOP_HELPER glui32 takeOperand(const glui32 *&pc, bool &packedFirst) {
    if (packedFirst) {
        packedFirst = false;
        return inlineOperand(pc[-1]);
    }
    return *pc++;
}
#define OPERAND() takeOperand(pc, packedFirst_)
#define FORMS_0(name, ...) CASE(name) { __VA_ARGS__ }
#define FORMS_1(name, ...)                                                                   \
    CASE(name) { [[maybe_unused]] bool packedFirst_ = true; __VA_ARGS__ }                    \
    CASE(name##_wide) { [[maybe_unused]] bool packedFirst_ = false; __VA_ARGS__ }
// The forms of a label with n (0 or 1, already expanded) operands.
#define FORMS(n, ...) FORMS_EXPANDED(n, __VA_ARGS__)
#define FORMS_EXPANDED(n, ...) FORMS_##n(__VA_ARGS__)

const char *dispatchForm() { return ZORV_JUMP_TABLE ? "table" : "switch"; }

// The loop's rule for moving pc into another block, which every transfer follows (a branch
// out of the block, a function's first instruction, a return): `find` returns the code and
// leaves gBlockHeader on its block. Finding may compile, which may move or erase every block,
// so nothing of the block left is kept across it. The block entered counts the entry in its
// runCounter, by which the cache judges its use.
#define ENTER_BLOCK(find)                                                                    \
    do {                                                                                     \
        pc = (find);                                                                         \
        ++gBlockHeader->runCounter;                                                          \
    } while (0)
// ENTER_BLOCK of the code at address as kept, while no block has moved since (its block in
// hand, not read back from gBlockHeader); else through the lookup.
#define ENTER_KEPT(kept, address)                                                            \
    do {                                                                                     \
        KeptCode &kept_ = (kept);                                                            \
        if (kept_.generation == gCacheGeneration) [[likely]] {                               \
            BlockHeader *const header_ = kept_.header;                                       \
            gBlockHeader = header_;                                                          \
            ++header_->runCounter;                                                           \
            pc = kept_.code;                                                                 \
        } else {                                                                             \
            ENTER_BLOCK(lookUpAndKeep(kept_, (address)));                                    \
        }                                                                                    \
    } while (0)

// A report to the profile (profile.h), made by the profiled build alone.
#define PROFILE(report)                                                                      \
    do {                                                                                     \
        if constexpr (kProfiles) report;                                                     \
    } while (0)

// Stack access in the loop. A push needs a free word below the stack end; a pop a word above
// the current frame's value-stack base.
#define PUSH(v)                                                                              \
    do {                                                                                     \
        if (sp >= stackEnd) [[unlikely]]                                                     \
            stackOverflow();                                                                 \
        *sp++ = (v);                                                                         \
    } while (0)
#define POP(r)                                                                               \
    do {                                                                                     \
        if (sp <= values) [[unlikely]]                                                       \
            stackUnderflow();                                                                \
        (r) = *--sp;                                                                         \
    } while (0)
// A local named by a compiled-code operand. The translator keeps such indexes below
// localIndexLimit() and the stack allocation has that many words of slack above its end, so
// the access stays inside the allocation without a check whatever the game's code holds.
#define LOCAL(index) (locals[(index)])
#define CHECKED_LOCAL(index) (*checkedLocalSlot(locals, stackEnd, (index)))

// Loads of one register by kind, reading the kind's operand; OPERANDS_kind is 1 for the kinds
// that have one, 0 for the stack, and OPERANDS_kind1_kind2 the same for a pair.
#define LOAD_const(r) r = OPERAND()
#define LOAD_stack(r) POP(r)
#define LOAD_local(r) r = LOCAL(OPERAND())
#define LOAD_addr(r) r = memRead32(OPERAND())
#define OPERANDS_const 1
#define OPERANDS_stack 0
#define OPERANDS_local 1
#define OPERANDS_addr 1
#define OPERANDS_PAIR(kind1, kind2) OPERANDS_EITHER(OPERANDS_##kind1, OPERANDS_##kind2)
#define OPERANDS_EITHER(a, b) OPERANDS_EITHER_EXPANDED(a, b)
#define OPERANDS_EITHER_EXPANDED(a, b) OPERANDS_EITHER_##a##b
#define OPERANDS_EITHER_00 0
#define OPERANDS_EITHER_01 1
#define OPERANDS_EITHER_10 1
#define OPERANDS_EITHER_11 1

// Writes a four-word call stub for the current frame at sp, its room already checked.
#define WRITE_STUB(type, dest, resume)                                                       \
    do {                                                                                     \
        sp[0] = (type);                                                                      \
        sp[1] = (dest);                                                                      \
        sp[2] = (resume);                                                                    \
        sp[3] = bytesBetween(base, fp);                                                      \
        sp += 4;                                                                             \
    } while (0)
// Pushes a four-word call stub for the current frame.
#define PUSH_STUB(type, dest, resume)                                                        \
    do {                                                                                     \
        if (stackEnd - sp < 4) [[unlikely]]                                                  \
            stackOverflow();                                                                 \
        WRITE_STUB(type, dest, resume);                                                      \
    } while (0)

// A function's frame at the stack pointer, its locals not yet set: the header words, the
// frame's registers (values is where its value stack starts) and what the build records of
// the function, whose address is in L1.
#define BUILD_FRAME(frameLen, format)                                                        \
    do {                                                                                     \
        fp = sp;                                                                             \
        if constexpr (kRecordsFatalPlace) fp[frameFunctionOffset] = L1;                      \
        PROFILE(profileEnter(L1, glui32(fp - base)));                                        \
        fp[0] = (frameLen);                                                                  \
        fp[1] = 12;                                                                          \
        fp[2] = (format);                                                                    \
        locals = fp + 3;                                                                     \
        values = plusBytes(fp, (frameLen));                                                  \
    } while (0)

// args_N: the N arguments in L2 up to L(N + 1) go to the buffer (args[N - 1] holds the
// first) and their count to L2.
#define COLLECT_ARGUMENTS_0() L2 = 0
#define COLLECT_ARGUMENTS_1() args[0] = L2, L2 = 1
#define COLLECT_ARGUMENTS_2() args[0] = L3, args[1] = L2, L2 = 2
#define COLLECT_ARGUMENTS_3() args[0] = L4, args[1] = L3, args[2] = L2, L2 = 3
// args_stack: the top L2 words become the arguments, in memory order, and are popped.
#define COLLECT_STACK_ARGUMENTS()                                                            \
    do {                                                                                     \
        if (L2 > glui32(sp - values)) [[unlikely]]                                           \
            stackUnderflow();                                                                \
        sp -= L2;                                                                            \
        memcpy(args, sp, size_t(L2) * 4);                                                    \
    } while (0)

// Handlers generated from the lists above.
#define LOAD_CASES_OF(kind, n) FORMS(OPERANDS_##kind, L##n##_##kind, LOAD_##kind(L##n); NEXT;)
#define REGISTER_LOAD_CASES(n) LOAD_KINDS(LOAD_CASES_OF, n)
#define PAIR_CASE(kind1, kind2)                                                              \
    FORMS(OPERANDS_PAIR(kind1, kind2), L1_##kind1##_L2_##kind2, LOAD_##kind1(L1);            \
          LOAD_##kind2(L2); NEXT;)
#define PAIR_CASES(kind2, unused) LOAD_KINDS_INNER(PAIR_CASE, kind2)

#define VALUE_OP_CASES(name, result)                                                         \
    CASE(name##_discard) L1 = (result); NEXT;                                                \
    CASE(name##_S1_stack) L1 = (result); PUSH(L1); NEXT;                                     \
    FORMS_1(name##_S1_local, L1 = (result); LOCAL(OPERAND()) = L1; NEXT;)                     \
    FORMS_1(name##_S1_addr, L1 = (result); memWrite32(OPERAND(), L1); NEXT;)

// The five branch forms: _var (offset in a register; 0 and 1 return), _const (absolute
// target through the lookup), _by (displacement inside the block), _return0, _return1.
#define CONDITION_CASES(name, offsetReg, condition)                                          \
    FORMS_1(name##_var, {                                                                    \
        glui32 next = OPERAND();                                                             \
        if (condition) {                                                                     \
            glui32 offset = (offsetReg);                                                     \
            if (offset <= 1) {                                                               \
                L1 = offset;                                                                 \
                goto returnFromFunction;                                                     \
            }                                                                                \
            L7 = next + offset - 2;                                                          \
            goto transfer;                                                                   \
        }                                                                                    \
    } NEXT;)                                                                                 \
    FORMS_1(name##_const, {                                                                  \
        glui32 target = OPERAND();                                                           \
        if (condition) {                                                                     \
            L7 = target;                                                                     \
            goto transfer;                                                                   \
        }                                                                                    \
    } NEXT;)                                                                                 \
    FORMS_1(name##_by, {                                                                     \
        glsi32 displacement = glsi32(OPERAND());                                             \
        if (condition) pc += displacement;                                                   \
    } NEXT;)                                                                                 \
    CASE(name##_return0) if (condition) {                                                    \
        L1 = 0;                                                                              \
        goto returnFromFunction;                                                             \
    }                                                                                        \
    NEXT;                                                                                    \
    CASE(name##_return1) if (condition) {                                                    \
        L1 = 1;                                                                              \
        goto returnFromFunction;                                                             \
    }                                                                                        \
    NEXT;

#define RETURN_CASE(kind, unused)                                                            \
    FORMS(OPERANDS_##kind, return_L1_##kind, LOAD_##kind(L1); goto returnFromFunction;)
#define ARRAY_STORE_KIND_CASE(kind, name, store)                                             \
    FORMS(OPERANDS_##kind, name##_L3_##kind, LOAD_##kind(L3); store; NEXT;)
#define ARRAY_STORE_CASES(name, store)                                                       \
    CASE(name) store; NEXT;                                                                  \
    ARRAY_STORE_KIND_CASE(const, name, store) ARRAY_STORE_KIND_CASE(stack, name, store)      \
    ARRAY_STORE_KIND_CASE(local, name, store) ARRAY_STORE_KIND_CASE(addr, name, store)

// A call through a stub of kind KIND, function in L1, arguments collected, the stub's
// destination and resume address read: the stub's room is checked first, as its push would,
// then the function is looked up. An accelerated function returns at once: its result is
// stored as the return sequence would store it through the stub, which is then not written at
// all, and the code goes on at the next instruction, which follows in this block. Any other
// function is entered above the stub.
#define STORE_RESULT_discard(dest)
#define STORE_RESULT_addr(dest) memWrite32((dest), L1)
#define STORE_RESULT_local(dest) CHECKED_LOCAL((dest) / 4) = L1
#define STORE_RESULT_stack(dest) *sp++ = L1 // into the place the stub would take
// (A block, not a do-while: NEXT is a continue in the switch dispatch.)
#define CALL_THROUGH_STUB_READ(kind, dest, resume)                                           \
    {                                                                                        \
        callee = &functionSlotOf(L1);                                                        \
        if (callee->address != L1) [[unlikely]] {                                            \
            if (stackEnd - sp < 4) [[unlikely]]                                              \
                stackOverflow();                                                             \
            callee = describeFunction(L1, size_t(stackEnd - sp) - 4);                        \
        }                                                                                    \
        if (callee->native != nullptr) [[unlikely]] {                                        \
            if (stackEnd - sp < 4) [[unlikely]]                                              \
                stackOverflow();                                                             \
            PROFILE(profileAccelerating(L1));                                                \
            L1 = callee->native(L2, args);                                                   \
            PROFILE(profileAccelerated());                                                   \
            STORE_RESULT_##kind(dest);                                                       \
            NEXT;                                                                            \
        }                                                                                    \
        /* The room of the stub and of the frame in one check (see enterWithRoom). */        \
        if (bytesBetween(sp, stackEnd) <= callee->frameLen + 12) [[unlikely]]                \
            stackOverflow();                                                                 \
        WRITE_STUB(TYPE_##kind, dest, resume);                                               \
        goto enterWithRoom;                                                                  \
    }
#define CALL_THROUGH_STUB(kind)                                                              \
    {                                                                                        \
        const glui32 dest = DEST_##kind;                                                     \
        const glui32 resume = OPERAND();                                                     \
        CALL_THROUGH_STUB_READ(kind, dest, resume)                                           \
    }
// args_N fused with a call stub, the N arguments still in L2 up to L(N + 1) (a0, a1, a2, the
// rest 0). The common call, of a slotted function of type 0xC1 with at most kLocalsSetAtOnce
// locals and room for the stub and its frame, sets the locals straight from the registers,
// eight at once as enterWithRoom would from the buffer, with no buffer and no jump (argLocals
// excludes an accelerated function and an empty slot); any other collects the arguments and
// goes the general way.
#define CALL_WITH_ARGUMENTS(kind, count, a0, a1, a2)                                         \
    {                                                                                        \
        const glui32 dest = DEST_##kind;                                                     \
        const glui32 resume = OPERAND();                                                     \
        FunctionSlot *const f_ = &functionSlotOf(L1);                                        \
        if (f_->address == L1 && f_->argLocals <= kLocalsSetAtOnce &&                        \
            bytesBetween(sp, stackEnd) > f_->frameLen + 12) [[likely]] {                     \
            const glui32 frameLen_ = f_->frameLen, format_ = f_->format;                     \
            WRITE_STUB(TYPE_##kind, dest, resume);                                           \
            BUILD_FRAME(frameLen_, format_);                                                 \
            locals[0] = (a0), locals[1] = (a1), locals[2] = (a2), locals[3] = 0;             \
            locals[4] = 0, locals[5] = 0, locals[6] = 0, locals[7] = 0;                      \
            sp = values;                                                                     \
            ENTER_KEPT(f_->firstCode, f_->first);                                            \
            NEXT;                                                                            \
        }                                                                                    \
        COLLECT_ARGUMENTS_##count();                                                         \
        CALL_THROUGH_STUB_READ(kind, dest, resume)                                           \
    }
#define CALL_STUB_CASES(kind)                                                                \
    FORMS_1(call_stub_##kind, CALL_THROUGH_STUB(kind))                                       \
    FORMS_1(args_stack_call_stub_##kind, COLLECT_STACK_ARGUMENTS(); CALL_THROUGH_STUB(kind)) \
    FORMS_1(args_0_call_stub_##kind, CALL_WITH_ARGUMENTS(kind, 0, 0, 0, 0))                  \
    FORMS_1(args_1_call_stub_##kind, CALL_WITH_ARGUMENTS(kind, 1, L2, 0, 0))                 \
    FORMS_1(args_2_call_stub_##kind, CALL_WITH_ARGUMENTS(kind, 2, L2, L3, 0))                \
    FORMS_1(args_3_call_stub_##kind, CALL_WITH_ARGUMENTS(kind, 3, L2, L3, L4))

// catch: the token (the stack offset just above the stub) is stored before the stub is
// pushed; the stack form pushes it on top of the stub. The catch's branch label follows.
#define CATCH_STUB_CASE(kind)                                                                \
    FORMS_1(catch_stub_##kind, {                                                             \
        glui32 dest = DEST_##kind;                                                           \
        glui32 resume = OPERAND();                                                           \
        glui32 needed = TYPE_##kind == kDestStack ? 5 : 4;                                   \
        if (glui32(stackEnd - sp) < needed) [[unlikely]]                                     \
            stackOverflow();                                                                 \
        glui32 token = glui32(sp - base) * 4 + 16;                                           \
        if (TYPE_##kind == kDestMemory) memWrite32(dest, token);                             \
        if (TYPE_##kind == kDestLocal) CHECKED_LOCAL(dest / 4) = token;                      \
        PUSH_STUB(TYPE_##kind, dest, resume);                                                \
        if (TYPE_##kind == kDestStack) *sp++ = token;                                        \
    } NEXT;)

// save and saveundo push a stub for their store operand, so that the saved stack ends with
// it; the return sequence then pops it and stores the result (0 success, 1 failure). A
// later restore stores -1 through the same stub. Saving needs the Glk I/O system.
#define SAVE_STUB_CASES(kind)                                                                \
    FORMS_1(save_stub_##kind, {                                                              \
        glui32 dest = DEST_##kind;                                                           \
        glui32 resume = OPERAND();                                                           \
        glui32 stream = L1;                                                                  \
        PUSH_STUB(TYPE_##kind, dest, resume);                                                \
        L1 = ioSystem == kIoGlk ? glui32(saveToFile(base, sp, stream)) : 1;                  \
        PROFILE(if (L1 == 0) profileSaved(base, sp));                                        \
    } goto returnSequence;)                                                                  \
    FORMS_1(undo_stub_##kind, {                                                              \
        glui32 dest = DEST_##kind;                                                           \
        glui32 resume = OPERAND();                                                           \
        PUSH_STUB(TYPE_##kind, dest, resume);                                                \
        L1 = glui32(saveUndo(base, sp));                                                     \
        PROFILE(if (L1 == 0) profileSaved(base, sp));                                        \
    } goto returnSequence;)

// Runs a printing operation (printing.h) on the loop's state, then continues as it asks: at
// `ended` when the string or number has ended (with the stub beneath the printing on top),
// else at the entry of the function it hands over (a filter or embedded function), whose
// return resumes printing from its stub.
#define PRINT(operation, ended, ...)                                                         \
    do {                                                                                     \
        PrintContext printing{sp, stackEnd, glui32(fp - base) * 4, ioSystem, ioRock,        \
                              stringTable, args, argCapacity};                               \
        PrintOutcome outcome = operation(printing, __VA_ARGS__);                             \
        sp = printing.sp;                                                                    \
        if (outcome == kPrintEnded) goto ended;                                              \
        L1 = printing.function;                                                              \
        L2 = printing.argCount;                                                              \
        goto enterFunction;                                                                  \
    } while (0)

// streamchar and streamunichar: the character goes to the Glk stream, or to the filter
// function through a discarding stub that resumes at the next instruction.
// The profile counts each as a call of its pseudo-function, ended by the filter's return.
#define STREAM_CHAR_CASE(name, character, glkPut, pseudo)                                    \
    FORMS_1(name, {                                                                          \
        glui32 next = OPERAND();                                                             \
        glui32 ch = (character);                                                             \
        if (ioSystem == kIoGlk) {                                                            \
            PROFILE(profileEnterNative(pseudo, glui32(sp - base)));                          \
            glkPut;                                                                          \
            PROFILE(profileLeave());                                                         \
        } else if (ioSystem == kIoFilter) {                                                  \
            PUSH_STUB(kDestDiscard, 0, next);                                                \
            PROFILE(profileEnterNative(pseudo, glui32(sp - base)));                          \
            args[0] = ch;                                                                    \
            L1 = ioRock;                                                                     \
            L2 = 1;                                                                          \
            goto enterFunction;                                                              \
        }                                                                                    \
    } NEXT;)

// The builds of the loop. The loop is one function template instantiated once per build, so
// that what one build keeps costs the others nothing: the plain build runs every game, and the
// fatal-detail build (--fatal-detail) keeps what places a fatal error: each frame's function,
// written at function entry, and the registers, which reach the handler through its try block.
// The profiled build (--profile, --profile-stacks) counts the Glulx instructions of every label
// it dispatches and reports calls, returns and every change of the stack to the profile
// (PROFILE); it also keeps what places a fatal error, so that it serves --fatal-detail too.
// A build's extra work stands in `if constexpr` on its own flag below.
//
// The loop's state stays in registers only while gcc has them to give, and every build must
// keep that so: the loop loses a register to a frame pointer when anything in it needs an
// unwinding cleanup (an owning object: the stack and the argument buffer are plain pointers
// freed at the end) or when, inside the try block, a call takes more arguments than
// registers (the searches' operands go in memory for that reason). New loop state belongs in
// the build that needs it. Callgrind's instruction counts show such a change at once.
enum class LoopBuild { plain, fatalDetail, profiled };

template <LoopBuild kBuild> void runGame(glui32 cacheSize, glui32 ioSystem) {
    // Whether this build records where a fatal error happened (--fatal-detail).
    constexpr bool kRecordsFatalPlace =
        kBuild == LoopBuild::fatalDetail || kBuild == LoopBuild::profiled;
    // Whether this build profiles the run.
    constexpr bool kProfiles = kBuild == LoopBuild::profiled;
    glui32 stringTable = memRead32(0x1C); // the string-decoding table register
    glui32 startFunction = memRead32(0x18);
    glui32 stackSize = memRead32(0x14) / 4 * 4;

    initCompiler(cacheSize);
    clearFunctionSlots();
    clearResumeSlots();
    seedRandomState(freshSeed());

    // The argument buffer holds every count the stack can: args_stack and glk never take
    // more arguments than there are words on the stack. Above the stack's end lie
    // localIndexLimit() + kLocalsSetAtOnce words of slack (see LOCAL and function entry); a
    // frame's locals never start above the end, so the slack holds every local a compiled
    // operand can name. Beyond the slack, in the fatal-detail build, fp[frameFunctionOffset]
    // is the address of the function whose frame is at fp.
    glui32 stackWords = stackSize / 4;
    const ptrdiff_t frameFunctionOffset =
        ptrdiff_t(stackWords) + ptrdiff_t(localIndexLimit()) + kLocalsSetAtOnce + 1;
    // Plain pointers, freed at the end: an owning object would need an unwinding cleanup,
    // which costs the loop a register (the frame pointer).
    glui32 *const stack =
        static_cast<glui32 *>(calloc(size_t(frameFunctionOffset) + (kRecordsFatalPlace ? stackWords : 0), 4));
    // Every reader of the argument buffer reads only the elements its count says were
    // written; the kArgumentZeros words below it stay zero (see function entry).
    glui32 *const argumentBuffer =
        static_cast<glui32 *>(malloc((size_t(kArgumentZeros) + stackWords + 4) * 4));
    if (!stack || !argumentBuffer) fatalError(kErrStackAlloc);
    std::fill(argumentBuffer, argumentBuffer + kArgumentZeros, 0u);

    glui32 *const base = stack;
    glui32 *const stackEnd = base + stackWords;
    glui32 *const args = argumentBuffer + kArgumentZeros; // argument i of n at args[n - 1 - i]
    const glui32 argCapacity = stackWords + 4;
    const LoopStart start = loopStart(base, stackEnd, startFunction, ioSystem, stringTable);
    ioSystem = start.ioSystem;
    stringTable = start.stringTable;
    glui32 *sp = base + start.stackTop, *fp = base, *locals = base, *values = base;
    // Every call stub that lies wholly at or above trustedFloor was pushed by the loop: the
    // return sequence takes those as they are. Below it lie the stubs of a restored stack and
    // whatever a throw's token pointed at, which it checks as it pops them (checkedReturn),
    // lowering the floor as it goes. Nothing below the current frame changes while it runs,
    // and the floor is never above it. (A run that goes on from an autosave starts with a
    // throw, which sets the floor at the stack's top.)
    glui32 *trustedFloor = base;
    FunctionSlot *callee = nullptr;     // the function being called (enterWithRoom)
    glui32 poppedType, poppedDest, poppedResume; // the stub being popped (stubPopped)
    glui32 L1 = start.L1, L2 = start.L2, L3 = 0, L4 = 0, L5 = 0, L6 = 0, L7 = 0;
    glui32 ioRock = start.ioRock;
    glui32 protectStart = start.protectStart, protectLength = start.protectLength;
    const glui32 *pc = start.pc;
    (void)L5, (void)L6; // read only by the search opcodes

    // In the placing loop a fatal error comes back to the handler below. (The loop inside
    // the try block is not indented.)
    gFatalEnd = kRecordsFatalPlace ? kFatalUnwind : kFatalExit;
    try {
    DISPATCH_BEGIN

    // ---- Transfers of control ----

    CASE(jump_abs_L7)
transfer:
    // Continue at the Glulx address in L7 through the lookup, compiling it on a miss.
    ENTER_BLOCK(lookupAddress(L7));
    NEXT;

    // Translation stopped here for lack of room. The rest may have been translated since, as
    // the start of a block of its own: the lookup finds it, and compiles it only on a miss.
    FORMS_1(recompile, L7 = OPERAND(); goto transfer;)

    CASE(enter_function_L1)
enterFunction:
    // Function in L1, argument count in L2, arguments in the buffer; any stub is pushed.
    callee = &functionSlotOf(L1);
    if (callee->address != L1) [[unlikely]]
        callee = describeFunction(L1, size_t(stackEnd - sp));
    // An accelerated function builds no frame: its result goes straight to the stub.
    if (callee->native != nullptr) [[unlikely]] {
        PROFILE(profileAccelerating(L1));
        L1 = callee->native(L2, args);
        PROFILE(profileAccelerated());
        goto returnSequence;
    }
    // The function callee describes (not accelerated), in L1, is entered above any stub.
    // More than numLocals + 2 words must be free: more than frameLen - 4 bytes (a call
    // through a stub checks that before writing the stub, as more than frameLen + 12).
    if (bytesBetween(sp, stackEnd) <= callee->frameLen - 4) [[unlikely]]
        stackOverflow();
enterWithRoom: {
    const FunctionSlot *f = callee;
    // Read before the frame's words are written, which the compiler cannot tell from f's.
    const glui32 numLocals = f->numLocals, frameLen = f->frameLen, type = f->type;
    BUILD_FRAME(frameLen, f->format);
    // Type 0xC1: local i is argument i, held at args[L2 - 1 - i]; the others are zero. Past
    // the arguments args[L2 - 1 - i] reads the zeros below the buffer, while there are
    // enough. Up to eight locals are set four or eight at a time: the words past the last
    // local lie on the empty value stack or in the slack above the stack's end, and nothing
    // reads them before it writes them. (argLocals tests the type and the count at once.)
    if (const glui32 *arg = args + L2; f->argLocals <= 4) [[likely]] {
        locals[0] = arg[-1], locals[1] = arg[-2], locals[2] = arg[-3], locals[3] = arg[-4];
        sp = values;
    } else if (type == 0xC1) {
        if (numLocals <= kLocalsSetAtOnce) {
            locals[0] = arg[-1], locals[1] = arg[-2], locals[2] = arg[-3], locals[3] = arg[-4];
            locals[4] = arg[-5], locals[5] = arg[-6], locals[6] = arg[-7], locals[7] = arg[-8];
        } else if (numLocals <= L2 + kArgumentZeros) [[likely]] {
            for (glui32 i = 0; i < numLocals; i++) locals[i] = *--arg;
        } else {
            for (glui32 i = 0; i < numLocals; i++) locals[i] = i < L2 ? *--arg : 0;
        }
        sp = values;
    } else {
        for (glui32 i = 0; i < numLocals; i++) locals[i] = 0;
        if (glui32(stackEnd - values) <= L2) [[unlikely]]
            stackOverflow();
        memcpy(values, args, size_t(L2) * 4);
        values[L2] = L2;
        sp = values + L2 + 1;
    }
    ENTER_KEPT(callee->firstCode, f->first);
    NEXT;
}

    CASE(return)
returnFromFunction:
    PROFILE(profileReturning(glui32(sp - fp)));
    sp = fp;
returnSequence:
    // Result in L1; the stub to pop lies just below sp. One that lies at or above
    // trustedFloor was pushed by the loop for the frame it names, which is sound: it is used
    // as it is. Any other is checked first (checkedReturn).
    // (Compared as addresses, one subtraction fewer; the stack lies far above address 16.)
    if (uintptr_t(sp) - 16 < uintptr_t(trustedFloor)) [[unlikely]]
        goto checkedReturn;
    sp -= 4;
    poppedType = sp[0];
    poppedDest = sp[1];
    poppedResume = sp[2];
    fp = plusBytes(base, sp[3]);
    locals = plusBytes(fp, fp[1]);
    values = plusBytes(fp, fp[0]);
stubPopped: {
    // The stub is off the stack and its caller's frame restored.
    PROFILE(profileCut(glui32(sp - base)));
    if (poppedType == kDestStack) {
        *sp++ = L1; // into the place the stub occupied
    } else if (poppedType == kDestLocal) {
        CHECKED_LOCAL(poppedDest / 4) = L1;
    } else if (poppedType == kDestMemory) {
        memWrite32(poppedDest, L1);
    } else if (poppedType != kDestDiscard && poppedType != kDestResume) [[unlikely]] {
        // Printing resumes, in the frame just restored.
        if (!stubDestTypeIsKnown(poppedType)) badCallStub();
        PRINT(resumePrinting, returnSequence, poppedType, poppedDest, poppedResume);
    }
    ResumeSlot &r = resumeSlot(poppedResume);
    if (r.address == poppedResume) [[likely]]
        ENTER_KEPT(r.code, poppedResume);
    else
        ENTER_BLOCK(takeResumeSlot(r, poppedResume));
    NEXT;
}

checkedReturn: {
    // A stub below trustedFloor: it came with a restored stack or lies where a throw's token
    // pointed, and may be anything. The caller's frame it names is checked before it is used
    // (callerFrameIsSound), and so is the destination type (stubPopped).
    if (sp - base < 4) {
        if (sp == base) goto finished;
        stackUnderflow();
    }
    sp -= 4;
    poppedType = sp[0];
    poppedDest = sp[1];
    poppedResume = sp[2];
    const glui32 framePtr = sp[3];
    glui32 frameLen, localsPos;
    if (!callerFrameIsSound(base, sp, framePtr, frameLen, localsPos)) badCallStub();
    // The three are whole words (checked): they are added as bytes.
    fp = plusBytes(base, framePtr);
    locals = plusBytes(fp, localsPos);
    values = plusBytes(fp, frameLen);
    // The next stub this old part of the stack gives: for resumed printing the one beneath
    // (printing that ends pops it), otherwise the one below the frame, popped when the
    // frame returns. Everything pushed above that was pushed by the loop.
    const bool printing = poppedType != kDestResume && poppedType > kDestStack;
    trustedFloor = printing ? sp : fp;
    goto stubPopped;
}

    LOAD_KINDS(RETURN_CASE, 0)

    CASE(tailcall)
    PROFILE(profileTailcall(glui32(fp - base)));
    sp = fp;
    goto enterFunction;

    CASE(throw) {
        int64_t token = glsi32(L2);
        if (token <= 15 || token > int64_t(sp - base) * 4) [[unlikely]]
            fatalError(kErrBadCatchToken);
        sp = base + glui32(token) / 4;
        trustedFloor = sp; // a token may point anywhere in the stack
    }
    goto returnSequence;

    CASE(jumpabs)
    L7 = L1;
    goto transfer;

    // ---- Calls ----

    CASE(args_stack)
    COLLECT_STACK_ARGUMENTS();
    NEXT;
    CASE(args_0) COLLECT_ARGUMENTS_0(); NEXT;
    CASE(args_1) COLLECT_ARGUMENTS_1(); NEXT;
    CASE(args_2) COLLECT_ARGUMENTS_2(); NEXT;
    CASE(args_3) COLLECT_ARGUMENTS_3(); NEXT;

    STUB_KINDS(CALL_STUB_CASES)
    STUB_KINDS(CATCH_STUB_CASE)
    STUB_KINDS(SAVE_STUB_CASES)

    // ---- Operand loads and stores ----

    REGISTERS(REGISTER_LOAD_CASES)
    LOAD_KINDS(PAIR_CASES, 0)
    CASE(S1_stack) PUSH(L1); NEXT;
    CASE(S2_stack) PUSH(L2); NEXT;
    FORMS_1(S1_local, LOCAL(OPERAND()) = L1; NEXT;)
    FORMS_1(S2_local, LOCAL(OPERAND()) = L2; NEXT;)
    FORMS_1(S1_addr, memWrite32(OPERAND(), L1); NEXT;)
    FORMS_1(S2_addr, memWrite32(OPERAND(), L2); NEXT;)
    FORMS_1(L1_addr16, L1 = memRead16(OPERAND()); NEXT;)
    FORMS_1(L1_addr8, L1 = memRead8(OPERAND()); NEXT;)
    FORMS_1(S1_addr16, memWrite16(OPERAND(), L1); NEXT;)
    FORMS_1(S1_addr8, memWrite8(OPERAND(), L1); NEXT;)

    // ---- Value operations, array stores and branches ----

    CASE(nop) NEXT;
    FORMS_1(debug_step, (void)OPERAND(); (void)OPERAND(); NEXT;)
    CASE(debugtrap) NEXT;
    INTEGER_VALUE_OPS(VALUE_OP_CASES)
    FLOAT_VALUE_OPS(VALUE_OP_CASES)
    ARRAY_STORES(ARRAY_STORE_CASES)
    INTEGER_CONDITIONS(CONDITION_CASES)
    FLOAT_CONDITIONS(CONDITION_CASES)

    // ---- Stack opcodes; count is the number of words above the frame's value-stack base ----

    CASE(stkcount) L1 = glui32(sp - values); NEXT;
    CASE(stkpeek)
    if (glsi32(L1) < 0 || L1 >= glui32(sp - values)) [[unlikely]]
        fatalError(kErrStkpeekBounds);
    L1 = sp[-1 - glsi32(L1)];
    NEXT;
    CASE(stkswap)
    if (sp - values < 2) [[unlikely]]
        stackUnderflow();
    std::swap(sp[-1], sp[-2]);
    NEXT;
    CASE(stkroll)
    if (glsi32(L1) < 0) [[unlikely]]
        fatalError(kErrStkrollNegative);
    if (L1 > glui32(sp - values)) [[unlikely]]
        fatalError(kErrStkrollTooMany);
    rollStack(sp, L1, L2);
    NEXT;
    CASE(stkcopy)
    if (glsi32(L1) > 0) {
        if (L1 > glui32(sp - values)) [[unlikely]]
            stackUnderflow();
        if (L1 > glui32(stackEnd - sp)) [[unlikely]]
            stackOverflow();
        memcpy(sp, sp - L1, size_t(L1) * 4);
        sp += L1;
    }
    NEXT;

    // ---- System opcodes ----

    CASE(gestalt) L1 = gestalt(L1, L2); NEXT;
    CASE(getmemsize) L1 = gEndMem; NEXT;
    CASE(setmemsize) L1 = resizeAndDropCode(L1); NEXT;
    CASE(mzero) zeroMemory(L1, L2); NEXT;
    CASE(mcopy) copyMemory(L1, L2, L3); NEXT;
    CASE(random) L1 = randomValue(L1); NEXT;
    CASE(setrandom) srand(L1 == 0 ? freshSeed() : L1); NEXT;
    CASE(verify) L1 = glui32(verifyMemory()); NEXT;
    CASE(protect) protectStart = L1; protectLength = L2; NEXT;
    CASE(getstringtbl) L1 = stringTable; NEXT;
    CASE(setstringtbl) stringTable = L1; NEXT;
    CASE(getiosys) L1 = ioSystem; L2 = ioRock; NEXT;
    CASE(setiosys)
    if (L1 > kIoGlk) [[unlikely]]
        fatalError(kErrBadIoSystem);
    ioSystem = L1;
    ioRock = L2;
    NEXT;
    // ---- Output: each carries the address of the next instruction ----

    STREAM_CHAR_CASE(streamchar, L1 & 0xFF, glk_put_char((unsigned char)ch), kProfileStreamChar)
    STREAM_CHAR_CASE(streamunichar, L1, glk_put_char_uni(ch), kProfileStreamUniChar)
    // Printing that calls no game code ends with the stub pushed here on top: it is popped
    // and the code goes on at the next instruction, which follows in this block.
    FORMS_1(streamnum, {
        glui32 next = OPERAND();
        PUSH_STUB(kDestResume, 0, next);
        PROFILE(profileEnterNative(kProfileStreamNum, glui32(sp - base)));
        PRINT(printNumber, printedInPlace, L1);
    })
    FORMS_1(streamstr, {
        glui32 next = OPERAND();
        PUSH_STUB(kDestResume, 0, next);
        PROFILE(profileEnterNative(kProfileStreamStr, glui32(sp - base)));
        PRINT(printString, printedInPlace, L1);
    })
printedInPlace:
    sp -= 4;
    PROFILE(profileCut(glui32(sp - base)));
    NEXT;

    CASE(zorv_setcacheram) setCacheRAM(L1); NEXT;
    CASE(zorv_prunecache) pruneCodeCache(L1, L2); NEXT;

    FORMS_1(glk, {
        const glui32 instruction = OPERAND();
        // The arguments in natural order: element 0 is the first, the former top of stack.
        if (L2 > glui32(sp - values)) [[unlikely]]
            stackUnderflow();
        for (glui32 i = 0; i < L2; i++) args[i] = sp[-1 - glsi32(i)];
        sp -= L2;
        gStackPointer = sp;
        gStackValues = values;
        gStackEnd = stackEnd;
        if (gNoteWaits) [[unlikely]]
            noteGlkWait(GlkWait{instruction, L1, L2, args, base, bytesBetween(base, fp), ioSystem,
                                ioRock, stringTable, protectStart, protectLength});
        PROFILE(profileEnterNative(kProfileGlk | (L1 & 0x0FFFFFFF), glui32(sp - base)));
        L1 = zorv_perform_glk(L1, L2, args);
        PROFILE(profileLeave());
        sp = gStackPointer;
        NEXT;
    })

    CASE(restart)
    dropCodeOfChangedMemory(gRamStart, gEndMem);
    resetMemory(protectStart, protectLength);
    sp = fp = locals = values = trustedFloor = base;
    PROFILE(profileEndAll());
    L1 = startFunction;
    L2 = 0;
    goto enterFunction;

    CASE(quit) goto finished;

    // ---- Saved games, undo and the heap ----

    // A successful restore resumes through the stub on top of the restored stack, which
    // receives -1; a failed one stores 1 by the opcode's own store and goes on.
    CASE(restore)
    if (ioSystem == kIoGlk &&
        restoreFromFile(base, stackEnd, L1, protectStart, protectLength) == 0) {
        sp = trustedFloor = gStackPointer;
        if constexpr (kRecordsFatalPlace) // the restored frames' functions are not known
            std::fill(base + frameFunctionOffset, sp + frameFunctionOffset, 0u);
        PROFILE(profileRestored(base, sp));
        L1 = 0xFFFFFFFF;
        goto returnSequence;
    }
    L1 = 1;
    NEXT;
    CASE(restoreundo)
    if (restoreUndo(base, protectStart, protectLength) == 0) {
        sp = trustedFloor = gStackPointer;
        if constexpr (kRecordsFatalPlace) // the restored frames' functions are not known
            std::fill(base + frameFunctionOffset, sp + frameFunctionOffset, 0u);
        PROFILE(profileRestored(base, sp));
        L1 = 0xFFFFFFFF;
        goto returnSequence;
    }
    L1 = 1;
    NEXT;
    CASE(malloc) L1 = heap_alloc(L1); NEXT;
    CASE(mfree) freeAndDropCode(L1); NEXT;

    FORMS_1(error_bad_opcode, fatalError(kErrIllegalInstruction);)

    // ---- Floating point, search and acceleration ----

    FLOAT_LABELS(FLOAT_LABEL_CASE)
    CASE(fmod) L1 = floatMod(L1, L2, &L2); NEXT;
    CASE(linearsearch) {
        const SearchOperands operands = {L1, L2, L3, L4, L5, L6, L7};
        L1 = linearSearch(operands);
    }
    NEXT;
    CASE(binarysearch) {
        const SearchOperands operands = {L1, L2, L3, L4, L5, L6, L7};
        L1 = binarySearch(operands);
    }
    NEXT;
    CASE(linkedsearch) L1 = zorv_linked_search(L1, L2, L3, L4, L5, L6); NEXT;
    CASE(accelfunc) accel_set_func(L1, L2); clearFunctionSlots(); NEXT;
    CASE(accelparam) accel_set_param(L1, L2); NEXT;

    DISPATCH_END
    } catch (const FatalUnwind &) {
        if constexpr (kRecordsFatalPlace) fatalPlaceExit(faultPlace(pc, fp[frameFunctionOffset]));
        fatalPlaceExit(FatalPlace{}); // not thrown to the plain loop
    }

finished:
    gFatalEnd = kFatalExit;
    free(stack);
    free(argumentBuffer);
    shutdownCompiler();
}

void startProgram(glui32 cacheSize, glui32 ioSystem) {
    if (gProfiling) {
        runGame<LoopBuild::profiled>(cacheSize, ioSystem);
    } else if (gFatalDetail) {
        runGame<LoopBuild::fatalDetail>(cacheSize, ioSystem);
    } else {
        runGame<LoopBuild::plain>(cacheSize, ioSystem);
    }
}
