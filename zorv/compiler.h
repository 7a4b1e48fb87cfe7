// compiler.h: the code cache and the format of compiled code, shared by the translation
// engine (compiler, opcodes, operands, peephole) and the interpreter loop. Also the
// emitting interface through which the decoder and the peephole optimiser build a block.

#ifndef ZORV_COMPILER_H
#define ZORV_COMPILER_H

#include <stdint.h>

#include "glk.h"
#include "labels.h"
#include "memory.h"

// Compiled code is a run of 32-bit words: a label number (labels.h), then that label's
// operand words, then the next label. Registers L1..L7 carry loaded values; S1 is L1 and S2 is
// L2, so an operation leaves its results there and store labels write them out.
//
// The cache buffer, one allocation laid out from its start:
//   gHashTable   gHashSize words, one bucket head each
//   blocks       from the code start up to the code top, each a contiguous run of words:
//                  BlockHeader (3 words) | code words | EntryPoint records (3 words each)
//   free space
//   temporaries  PatchEntry records of the compilation in progress, growing downward from
//                the end of the buffer
//
// A block's records follow its code in descending order of Glulx address: the first record
// describes the highest address, the block's last record its lowest (its first instruction).
// Every distance inside a block is relative (record offsets, _by displacements), so a block
// can be moved as a whole; only the chain links and bucket heads are absolute and are rebuilt
// after a move.

// Header of a compiled block.
struct BlockHeader {
    uint16_t numEntryPoints; // records at the end of the block
    uint16_t compiledSize;   // words in the block, header, code and records; 0 < size < 32767
    glui32 glulxSize;        // bytes of Glulx code translated; 0 marks a pruned, stale block
    glui32 runCounter;       // times the interpreter entered it; 0 when made
};

// A Glulx address that can be entered from outside its block.
struct EntryPoint {
    glui32 address;       // Glulx address of the instruction
    int16_t codeOffset;   // words from this record to the instruction's first code word (< 0)
    int16_t headerOffset; // words from this record to the block's header (< 0)
    glui32 next;          // next record of the bucket chain, as a link (below)
};

// Their sizes in cache words.
constexpr glui32 kBlockHeaderWords = sizeof(BlockHeader) / 4;
constexpr glui32 kEntryPointWords = sizeof(EntryPoint) / 4;
static_assert(kBlockHeaderWords == 3 && kEntryPointWords == 3,
              "headers and records are three cache words");

// Links (bucket heads and EntryPoint::next) are word indexes into the cache buffer, counted
// from gHashTable (which is the buffer's start); 0 means none, because no record can lie
// inside the table.
extern glui32 *gHashTable;        // bucket heads; bucket of address a is a & (gHashSize - 1)
extern glui32 gHashSize;          // number of buckets, a power of two
extern BlockHeader *gBlockHeader; // block being built or executed; a zeroed dummy before any
extern int gCacheRAM;             // whether instructions in RAM may become entry points
extern int gPeephole;             // whether emitCode fuses label pairs (1 by default)
extern int gDebug;                // whether debug_step precedes every instruction (0)

// The first record of address a's chain with that address, or null.
inline EntryPoint *findEntryPoint(glui32 address) {
    glui32 link = gHashTable[address & (gHashSize - 1)];
    while (link != 0) {
        EntryPoint *e = reinterpret_cast<EntryPoint *>(gHashTable + link);
        if (e->address == address) return e;
        link = e->next;
    }
    return nullptr;
}
inline glui32 *entryCode(EntryPoint *e) { return reinterpret_cast<glui32 *>(e) + e->codeOffset; }
inline BlockHeader *entryHeader(EntryPoint *e) {
    return reinterpret_cast<BlockHeader *>(reinterpret_cast<glui32 *>(e) + e->headerOffset);
}

// The lifecycle of the cache. initCompiler takes the size in bytes the cache starts at;
// shutdownCompiler frees the buffer and clears every pointer of the module state.
void initCompiler(glui32 cacheSize);
void shutdownCompiler(void);

// Growth. When compile finds the cache full again while the code run since the last time it
// made room is small against the code translated since then (the cache is too small for the
// code the game keeps running, and translates it again and again), it moves the live blocks
// into a buffer of twice the size instead of discarding blocks (pruned blocks stay behind,
// and so do those past the limit when it cuts the doubling short); compaction and reset go
// on unchanged inside whatever size the cache has. The first time a cache makes room it
// compacts: a cache that never fills never grows, and one that fills once with code run once
// (a game's start) is not taken for one too small. Blocks without entry points (code in RAM)
// do not count: they are translated afresh at any size. roomStep in compiler.cpp decides.
//
// The limit grows with the game: kCacheBytesPerRomByte bytes for each byte of its ROM (the
// code, strings and tables that translation may reach: it makes about 2.5 to 4 bytes of
// compiled code for each byte of code, hash table and entry points included), at least
// kLeastGrowthLimit and at most kMaxCacheSize, so that the cache can hold all the code the
// game runs while its memory stays in proportion to it. gCacheGrowthLimit replaces the
// choice: 0 fixes the size the cache starts at, any other value is the limit in bytes; a
// cache that starts at or above its limit never grows.
constexpr glui32 kMaxCacheSize = 0x10000000;     // 256 MiB: the largest cache
constexpr glui32 kLeastGrowthLimit = 0x1000000;  // 16 MiB
constexpr glui32 kCacheBytesPerRomByte = 4;
constexpr glui32 kGrowWithTheGame = 0xFFFFFFFF;  // gCacheGrowthLimit: the game's limit
extern glui32 gCacheGrowthLimit;                 // kGrowWithTheGame unless set
// The limit of a game whose ROM (the memory below RAMSTART) is romBytes long.
glui32 cacheGrowthLimitFor(glui32 romBytes);
// The start. A cache smaller than kStartCacheBytesPerRomByte bytes for each byte of ROM
// cannot hold the code of a game that runs most of its code (a test game, or a long play of
// a real one): it fills and compacts, and translates again the blocks compaction dropped,
// before it would grow. So the size the cache starts at, unless it is given, is that share of
// the game's ROM, at least `least`: memory the cache has not used yet costs nothing (the
// buffer is zero-filled by the system, page by page as blocks reach it), so a game that runs
// little of its code stays as small as before.
constexpr glui32 kStartCacheBytesPerRomByte = 2;
glui32 cacheStartSizeFor(glui32 romBytes, glui32 least);
// The cache grows when the blocks were entered fewer times since it last made room than this
// many for each word translated since then. Translating costs 50 to 90 host instructions a
// word; a block entered runs 10 to 20 labels of 10 to 30 host instructions (a real game's
// mix): below one entry a word, translation took between a sixth and a half of the time since
// room was last made.
constexpr glui32 kGrowthEntriesPerWord = 1;

// What the cache did since initCompiler; kept after shutdownCompiler for tests and benchmarks.
struct CacheStats {
    glui32 size;             // bytes of the buffer, the last size it grew to
    glui32 compactions;      // calls of compressCodeCache
    glui32 resets;           // calls of resetCodeCache
    glui32 growths;          // times the buffer doubled
    uint64_t translatedWords; // words of every block compiled
    uint64_t translatedBytes; // bytes of Glulx code those blocks translate
};
extern CacheStats gCacheStats;
// Changes whenever a block may have moved or become unreachable (compaction, reset, growth,
// pruning, a new cache), so that a code position kept with the generation it was found in is
// valid while the generation is unchanged.
extern uint64_t gCacheGeneration;

// Translates a new block starting at the Glulx address and returns its first code word;
// gBlockHeader is left on its header. Invalidates every pointer into the cache.
glui32 *compile(glui32 address);

// Code for address: through the lookup, or by compiling it on a miss. Sets gBlockHeader, and
// *found, when given, to whether the lookup found the code (which it finds again until the
// cache's generation changes).
inline glui32 *lookupAddress(glui32 address, bool *found = nullptr) {
    EntryPoint *e = findEntryPoint(address);
    if (found != nullptr) *found = e != nullptr;
    if (e != nullptr) [[likely]] {
        gBlockHeader = entryHeader(e);
        return entryCode(e);
    }
    return compile(address);
}

// Makes every block that translates code in [start, start + length) unreachable.
void pruneCodeCache(glui32 start, glui32 length);
// Memory from start up to end changed without the game writing it (undo, restore, restart,
// memory that shrank away): the blocks that translated code there become unreachable, so
// that its addresses are translated again from the bytes there now. Nothing for start >= end.
void dropCodeOfChangedMemory(glui32 start, glui32 end);
// Drops little-used blocks and compacts the rest (called by compile when the cache is full).
void compressCodeCache(void);
// Empties the cache.
void resetCodeCache(void);
// The zorv_setcacheram opcode: gCacheRAM = (flag != 0). zorv_prunecache is pruneCodeCache.
void setCacheRAM(glui32 flag);

// A view of the cache for tests and dumps: the blocks lie in [codeStart, codeTop).
struct CacheLayout {
    glui32 *buffer;
    glui32 bufferWords;
    glui32 *codeStart;
    glui32 *codeTop;
    glui32 *tempStart;
};
CacheLayout cacheLayout(void);

// ---- After a fatal error: the Glulx instruction that was running ----

// Whether the fatal error stopped compile; address is then the instruction it was
// translating (or the address it was asked for, before the first instruction began).
bool translatingAddress(glui32 *address);
// The Glulx address of the instruction whose compiled code holds the word at `word` inside
// block h, found by translating the block again and comparing its code up to that word:
// false when that code differs (the game has changed it since) or the block's start is not
// known. Empties the cache, so it is for a run that is ending.
bool findInstruction(const BlockHeader *h, const glui32 *word, glui32 *address);

// ---- A wait resumed by another run ----

// For a glk call that waits and goes on in another run (an autosave): the call stub that
// returns its result as the compiled code would, from the glk instruction at address (the
// glk label's operand): its store operand as DestType and DestAddr (vmstack.h) and the
// address of the next instruction. False when the bytes there are no glk instruction with a
// store a stub can take, or run beyond memory.
bool glkCallStub(glui32 address, glui32 &destType, glui32 &destAddr, glui32 &next);

// ---- The emitting interface (decoder and peephole optimiser only) ----

// Why an instruction cannot be translated (InstructionCode::failure).
enum DecodeFailure : int {
    kDecoded = 0,        // none
    kUntranslatable = 1, // an unknown opcode or an invalid operand: it becomes error_bad_opcode
    kUnreadable = 2,     // its bytes run beyond the end of memory: it becomes recompile
};

// What the decoder finds out about an instruction besides its words.
struct InstructionNotes {
    glui32 *branch;        // the word of its _const branch label, or null
    glui32 branchTarget;   // that branch's target
    bool referencesNext;   // the next instruction becomes an entry point
    bool endsBlock;        // the instruction ends the block
    DecodeFailure failure; // the first failure, or kDecoded
    glui32 failedAt;       // where the decoding had read to at that failure (for kUnreadable:
                           // the address whose read failed)
};
// The code of one instruction as the decoder builds it: compile gives it a place with room for
// kMaxInstructionWords words and notes that start at zero, and moves the words from that place
// up to top into the block. Small, so that the decoder keeps it in registers.
struct InstructionCode {
    glui32 *top;             // where its next word goes
    glui32 *lastLabel;       // the word of its last label the next may fuse with, or null
    InstructionNotes *notes;
};
// The most words one instruction makes: a debug step (3), seven loads of two words each, its
// operation label and one store of two words (linearsearch); every other form makes fewer.
constexpr glui32 kMaxInstructionWords = 24;

// Records the instruction's first failure; the decoder may go on reading its bytes, and what
// it makes of them is dropped.
inline void failDecoding(InstructionCode &c, DecodeFailure failure, glui32 address) {
    if (c.notes->failure == kDecoded) {
        c.notes->failure = failure;
        c.notes->failedAt = address;
    }
}
// Writes a label with operand words and its first operand at p, packed where the operand fits
// and wide otherwise (labels.h), and returns the position after them.
inline glui32 *writeLabel(glui32 *p, glui32 label, glui32 operand) {
    if (fitsInline(operand)) [[likely]] {
        *p++ = packedWord(label, operand);
    } else {
        *p++ = label + kWideLabel;
        *p++ = operand;
    }
    return p;
}
// Appends one word after the instruction's last (an operand word).
inline void emitData(InstructionCode &c, glui32 word) { *c.top++ = word; }
// Emits a _const branch label and its target, outside the peephole, recorded for resolution at
// the block's end (and for the block's highest branch target).
inline void emitConstBranch(InstructionCode &c, Label label, glui32 target) {
    c.notes->branch = c.top;
    c.notes->branchTarget = target;
    c.lastLabel = nullptr;
    c.top = writeLabel(c.top, label, target);
}

// Decoder: translates the instruction at address into words from top on, with its notes (which
// start at zero), and returns where its words and its bytes end.
struct DecodedInstruction {
    glui32 *top;  // after the instruction's last word
    glui32 next;  // the address after the instruction
};
DecodedInstruction parseInstruction(glui32 address, glui32 *top, InstructionNotes &notes);

// Local indexes in compiled code (the _local load and store labels) are below this limit, the
// game's stack size in words: no frame can reach a local at or beyond it, so an operand naming
// one makes its instruction untranslatable. The interpreter keeps this many words of slack above
// the stack's end and needs no check of these indexes at run time.
inline glui32 localIndexLimit(void) { return memLoad32(gRom + 0x14) / 4; }

// The bytes compile translates from: the host bytes of a readable span from the block's first
// address up to the address gCodeWindowEnd, found at gCodeWindowBase plus the address, or none
// (gCodeWindowEnd 0, as outside compile). The decoder reads forward from the block's start.
extern uintptr_t gCodeWindowBase;
extern uint64_t gCodeWindowEnd;
extern glui32 gCodeLocalLimit; // localIndexLimit() of the game, read when the window is set

// Reads the next 1, 2 or 4 bytes of the instruction at address, big-endian, and advances past
// them: the decoder's only reads of instruction bytes. Inside the window they come from its
// host bytes; elsewhere bytes the accessors could not read fail the instruction (kUnreadable,
// read as zeros) instead of ending the run.
[[gnu::always_inline]] inline glui32 readCodeBytes(InstructionCode &c, glui32 &address, int bytes) {
    const glui32 a = address;
    address = a + glui32(bytes);
    const unsigned char *p;
    if (uint64_t(a) + glui32(bytes) <= gCodeWindowEnd) [[likely]] {
        p = reinterpret_cast<const unsigned char *>(gCodeWindowBase + a);
    } else {
        p = readableRange(a, uint64_t(a) + glui32(bytes));
        if (p == nullptr) [[unlikely]] {
            failDecoding(c, kUnreadable, a);
            return 0;
        }
    }
    return bytes == 1 ? p[0] : bytes == 2 ? memLoad16(p) : memLoad32(p);
}

#endif
