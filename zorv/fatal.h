// fatal.h: the bottom of the interpreter half, included by every layer above it: fatalError,
// the one way the interpreter reports an unrecoverable condition, every text it reports, and
// the Glulx I/O system numbers.

#ifndef ZORV_FATAL_H
#define ZORV_FATAL_H

#include "glk.h"

// Writes "*** fatal error: MSG ***" to standard error, after putting out the game's text that
// waits for standard output (so that where both go to one place the text comes first), and
// exits with status 1.
// Defined by the console start-up (zorv_unix.cpp), with everything below that it reads.
[[noreturn]] void fatalError(const char *msg);
// The same for a memory access refused at address, which the line of --fatal-detail names.
[[noreturn]] void fatalAccessError(const char *msg, glui32 address);

// ---- Where a fatal error happened (--fatal-detail) ----
// With gFatalDetail set, the fatal line is followed by one that names the function and the
// instruction that were running. Only the interpreter loop can tell them, from its registers,
// so while it runs it sets gFatalEnd to kFatalUnwind and catches FatalUnwind, which
// fatalError then throws after its line; the loop's handler works the place out and ends
// the run through fatalPlaceExit.

extern bool gFatalDetail;

enum FatalEnd {
    kFatalExit,   // exit after the line; with gFatalDetail the place is "none"
    kFatalUnwind, // throw FatalUnwind after the line, to the loop
    kFatalSilent, // throw FatalUnwind at once, printing nothing: a second fatal error, raised
                  // while the place of the first is worked out
};
extern FatalEnd gFatalEnd;

struct FatalUnwind {};

// What the loop could tell. The states that are not "known" are printed as words.
struct FatalPlace {
    enum Function {
        kNoFunction,       // none is running: loading, starting, entering the start function
        kFunctionKnown,    // function holds its address
        kFunctionRestored, // its frame came from a saved game or undo, which do not hold it
    } functionState = kNoFunction;
    glui32 function = 0;
    enum Instruction {
        kNoInstruction,          // none is running (as kNoFunction)
        kInstructionKnown,       // instruction holds its address
        kInstructionTranslating, // the fault came while translating the one at instruction
        kInstructionUnknown,     // its code is not what was translated (the game changed it)
    } instructionState = kNoInstruction;
    glui32 instruction = 0;
};

// Writes the line "zorv: in function F at I", with ", accessing A" after a fatalAccessError,
// and exits with status 1. F and I are addresses (0x and 8 hex digits) or the words none,
// restored and unknown; I is followed by " (translating)" for kInstructionTranslating.
[[noreturn]] void fatalPlaceExit(const FatalPlace &place);

// The texts fatalError reports, each written once, by the area that reports it.

// Loader: the game file and its Blorb container.
inline constexpr char kErrGameFileUnreadable[] = "can't read from game file stream";
inline constexpr char kErrGameFileAlloc[] = "failed to allocate memory to store game file";
inline constexpr char kErrGameFileShort[] = "failed to read entire game file";
inline constexpr char kErrGameFileTooLarge[] = "game file is too large (4 GiB or more)";
inline constexpr char kErrBlorbCompiledWrong[] =
    "Can't read the Blorb file because something is compiled wrong in the Blorb library.";
inline constexpr char kErrBlorbAlloc[] =
    "Can't read the Blorb file because there isn't enough memory available.";
inline constexpr char kErrBlorbRead[] = "Can't read data from the Blorb file.";
inline constexpr char kErrBlorbCorrupted[] =
    "Can't read the Blorb file because it seems to be corrupted.";
inline constexpr char kErrBlorbUnknown[] =
    "Can't read the Blorb file because an unknown error occurred.";
inline constexpr char kErrBlorbNoMap[] = "Can't find the Blorb file's resource map.";
inline constexpr char kErrBlorbNoExec[] =
    "This Blorb file does not contain an executable Glulx chunk.";
inline constexpr char kErrBlorbExecNotGlulx[] =
    "This Blorb file contains an executable chunk, but it is not a Glulx file.";
inline constexpr char kErrBlorbMemoryStream[] =
    "Can't open the Blorb file as a Glk memory stream.";
inline constexpr char kErrGameTooNew[] =
    "Can't run this game, because it uses a newer version of the gamefile format than Zorv "
    "understands. You should check whether a newer version of Zorv is available.";

// Memory: the header checks of the image, in the order they are made, then the map itself.
inline constexpr char kErrHeaderTooSmall[] = "This file is too small to be a valid glulx gamefile";
inline constexpr char kErrHeaderNotGlulx[] = "This is not a glulx game file";
inline constexpr char kErrHeaderRamStartLow[] = "Bad header (RamStart is too low)";
inline constexpr char kErrHeaderRamStartPastFile[] =
    "Bad header (RamStart is bigger than the entire gamefile)";
inline constexpr char kErrHeaderExtStartPastFile[] =
    "Bad header (ExtStart is bigger than the entire gamefile)";
inline constexpr char kErrHeaderExtStartBelowRamStart[] =
    "Bad header (ExtStart is lower than RamStart)";
inline constexpr char kErrHeaderEndMemBelowExtStart[] =
    "Bad header (EndMem is lower than ExtStart)";
inline constexpr char kErrHeaderRamStartUnaligned[] =
    "Bad header (RamStart is not a multiple of 256)";
inline constexpr char kErrHeaderExtStartUnaligned[] =
    "Bad header (ExtStart is not a multiple of 256)";
inline constexpr char kErrHeaderEndMemUnaligned[] = "Bad header (EndMem is not a multiple of 256)";
inline constexpr char kErrMemoryBounds[] = "Out-of-bounds memory access";
inline constexpr char kErrRamAlloc[] = "Failed to allocate game RAM";
inline constexpr char kErrResizeHeapActive[] =
    "Cannot resize Glulx memory space while heap is active.";
inline constexpr char kErrResizeBelowStart[] =
    "Cannot resize Glulx memory space smaller than it started.";
inline constexpr char kErrResizeUnaligned[] =
    "Can only resize Glulx memory space to a 256-byte boundary.";

// Heap.
inline constexpr char kErrHeapBlockAlloc[] = "Unable to allocate record for heap block.";
inline constexpr char kErrHeapRevert[] = "Unable to revert memory size when deactivating heap.";
inline constexpr char kErrHeapZeroLength[] = "Heap allocation length must be positive.";
inline constexpr char kErrHeapFreeUnallocated[] = "Attempt to free unallocated address from heap.";
inline constexpr char kErrHeapBlockCount[] = "Wrong number of active blocks in heap";
inline constexpr char kErrHeapActiveOnApply[] = "Heap active when heap_apply_summary called";
inline constexpr char kErrHeapSummaryOrder[] = "Heap block summary is out of order.";

// Code cache and compiler.
inline constexpr char kErrCacheAlloc[] = "Couldn't allocate code cache";
inline constexpr char kErrCacheTooSmall[] = "Code cache is too small for the game's code";
inline constexpr char kErrCompileUnknownAbort[] = "unknown error in compile (BUG)";

// Interpreter loop: the VM stack, function entry, labels and opcodes.
inline constexpr char kErrStackAlloc[] = "Couldn't allocate stack";
inline constexpr char kErrStackOverflow[] = "Stack overflow";
inline constexpr char kErrStackUnderflow[] = "Stack underflow";
inline constexpr char kErrBadCallStub[] = "Bad call stub";
inline constexpr char kErrLocalOutOfRange[] = "Local variable out of range";
inline constexpr char kErrShortLocals[] = "Short local variables are not supported, use Vostrel";
inline constexpr char kErrLocalWidth[] = "Local variable wasn't 4 bytes wide";
inline constexpr char kErrNotAFunction[] = "Not a function";
inline constexpr char kErrBadLabel[] = "exec: bad opcode";
inline constexpr char kErrIllegalInstruction[] = "Illegal instruction";
inline constexpr char kErrDivideByZero[] = "Divide by zero";
inline constexpr char kErrBadCatchToken[] = "Invalid catch token in throw";
inline constexpr char kErrStkpeekBounds[] = "Out of bounds in stkpeek";
inline constexpr char kErrStkrollNegative[] = "Negative number of elements to rotate in stkroll";
inline constexpr char kErrStkrollTooMany[] = "Tried to rotate too many elements in stkroll";
inline constexpr char kErrBadIoSystem[] = "Illegal I/O mode";

// Printing strings.
inline constexpr char kErrStringTableLoop[] = "String table prints infinite strings!";
inline constexpr char kErrStringNodeType[] = "Unknown string table node type";
inline constexpr char kErrStringEmbeddedType[] = "Embedded object in string has unknown type";
inline constexpr char kErrNotAString[] = "Value used in streamstr was not a string";

// Search and acceleration.
inline constexpr char kErrSearchKeySize[] = "Direct search key must hold one, two, or four bytes.";
inline constexpr char kErrAccelNotAFunction[] = "Attempt to accelerate non-function.";
inline constexpr char kErrAccelTableAlloc[] = "Cannot malloc acceleration table.";
inline constexpr char kErrAccelEntryAlloc[] = "Cannot malloc acceleration entry.";

// Saved games and undo.
inline constexpr char kErrHeapSummaryAlloc[] = "Couldn't get heap summary";
inline constexpr char kErrHeapSummaryApply[] = "Couldn't apply heap summary";
inline constexpr char kErrRestoreResize[] = "Can't resize memory map";

// The Glk bridge.
inline constexpr char kErrGlkArgCount[] = "Wrong number of arguments to Glk function.";
inline constexpr char kErrGlkUnknownFunction[] = "Unknown Glk function.";
inline constexpr char kErrGlkFormat[] = "Illegal format string.";
inline constexpr char kErrGlkSlotAlloc[] = "Unable to allocate storage for Glk arguments.";
inline constexpr char kErrGlkNullArgument[] = "Zero passed invalidly to Glk function.";
inline constexpr char kErrGlkArrayAlloc[] =
    "Unable to allocate space for array argument to Glk call.";
inline constexpr char kErrGlkNoObject[] = "Reference to nonexistent Glk object.";
inline constexpr char kErrGlkStringType[] = "Illegal string type passed to Glk function";
inline constexpr char kErrGlkStringAlloc[] = "Couldn't allocate string";
inline constexpr char kErrGlkArrayLost[] = "Unable to re-find array argument in Glk call.";
inline constexpr char kErrGlkArrayMismatch[] = "Mismatched array argument in Glk call.";
inline constexpr char kErrGlkArrayRock[] = "Mismatched array reference in Glk call.";
inline constexpr char kErrGlkArrayUnretained[] = "Unretained array reference in Glk call.";
inline constexpr char kErrGlkSlotCount[] = "Argument counts did not match.";

// The Glulx I/O systems: where printed characters go.
enum IoSystem : glui32 {
    kIoNull = 0,   // characters vanish; strings are still walked and their functions called
    kIoFilter = 1, // each character is passed to the game function named by the rock
    kIoGlk = 2,    // each character goes to the current Glk stream
};

#endif
