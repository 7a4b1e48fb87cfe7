// compiler.cpp: the code cache (hash table, blocks, entry points, the temporary patch area)
// and the compiler driver: compile with its abort, branch resolution, entry-point
// registration, pruning, compression and reset.

#include "compiler.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "fatal.h"
#include "memory.h"

// A temporary record of one translated instruction, pushed downward from the buffer's end.
struct PatchEntry {
    glui32 address;       // Glulx address of the instruction
    int16_t codeOffset;   // words from the block header to the instruction's first code word
    int16_t branchOffset; // words from the block header to its _const branch label, or 0
    glui32 isReferenced;  // whether it becomes an entry point
};
constexpr glui32 kPatchWords = sizeof(PatchEntry) / 4;
static_assert(kPatchWords == 3, "a patch record is three cache words");
// A block's entry points are written over the patch records already read, one for at most
// each record, so that none may be larger.
static_assert(kEntryPointWords <= kPatchWords, "an entry point fits where its record was");

// Translation stops once a block's code words plus an entry point per instruction pass this.
constexpr glui32 kBlockWordLimit = 32000;

// Every room check keeps this many words free beyond what it takes: the two words, recompile
// (or error_bad_opcode) and an address, that replace an abandoned instruction unchecked.
constexpr glui32 kRecompileReserve = 2;
// An abandoned instruction becomes one of these: recompile for lack of room (or bytes that run
// beyond the end of memory), error_bad_opcode when it cannot be translated.
enum class Abandon { noRoom, untranslatable, unreadable };
// The least an instruction takes: its patch record and its label word.
constexpr glui32 kInstructionWords = kPatchWords + 1;
// What a new block needs before compile starts it: its header and its first instruction.
constexpr glui32 kNewBlockWords = kBlockHeaderWords + kInstructionWords;

static glui32 *sBuffer = nullptr;  // the cache buffer
static glui32 sBufferSize = 0;     // its size in words
static glui32 sCacheBytes = 0;     // its size in bytes, as asked for or grown to
glui32 *gHashTable = nullptr;      // bucket heads at the start of the buffer
glui32 gHashSize = 0;              // bucket count, a power of two
static glui32 *sCodeStart = nullptr; // first word after the hash table
static glui32 *sCodeTop = nullptr;   // first free word after the last block
static glui32 *sTempEnd = nullptr;   // end of the buffer
static glui32 *sTempStart = nullptr; // lowest word of the temporary area
static BlockHeader dummyHeader;      // all zero: a header to count into before any block
BlockHeader *gBlockHeader = &dummyHeader; // block being built or executed
int gCacheRAM = 0;                   // whether RAM instructions may become entry points
glui32 gCacheGrowthLimit = kGrowWithTheGame; // the setting of the most the cache grows to
CacheStats gCacheStats;              // what the cache did since initCompiler
uint64_t gCacheGeneration = 0;       // changes whenever a block may move or become unreachable

static bool sMadeRoom = false;          // whether the cache has made room since it was made
static uint64_t sRunsAtRoom = 0;        // the blocks' run counters summed just after that
static glui32 sTranslatedSinceRoom = 0; // words of the blocks with entry points compiled since

static PatchEntry *sPatch = nullptr;        // record of the instruction being translated
uintptr_t gCodeWindowBase = 0;       // the instruction's bytes (readCodeBytes), by address
uint64_t gCodeWindowEnd = 0;         // the address after them; 0 for none
glui32 gCodeLocalLimit = 0;          // localIndexLimit(), read by openCodeWindow

static bool sCompiling = false;           // compile is running (a fatal error stops it there)
static glui32 sBlockStart = 0;            // the Glulx address the last compile started at
static BlockHeader *sLastBlock = nullptr; // the block it made, once made
static std::vector<PatchEntry> *sTranslated = nullptr; // if set, gets each block's records

// ---- Helpers over the buffer ----

static glui32 freeWords() { return glui32(sTempStart - sCodeTop); }
// Whether `words` can be taken from the free space, appended or pushed as patch records, with
// the recompile reserve still free after them.
static bool roomFor(glui32 words) { return freeWords() >= words + kRecompileReserve; }
static glui32 linkOf(const void *p) { return glui32(static_cast<const glui32 *>(p) - gHashTable); }
static EntryPoint *recordAt(glui32 link) { return reinterpret_cast<EntryPoint *>(gHashTable + link); }
static BlockHeader *headerAt(glui32 *p) { return reinterpret_cast<BlockHeader *>(p); }
static glui32 *wordsOf(BlockHeader *h) { return reinterpret_cast<glui32 *>(h); }
static EntryPoint *blockRecords(BlockHeader *h) {
    return reinterpret_cast<EntryPoint *>(wordsOf(h) + h->compiledSize -
                                          kEntryPointWords * h->numEntryPoints);
}

static void pushEntryPoint(EntryPoint *e) {
    glui32 &head = gHashTable[e->address & (gHashSize - 1)];
    e->next = head;
    head = linkOf(e);
}

static void unlinkEntryPoint(EntryPoint *e) {
    glui32 *link = &gHashTable[e->address & (gHashSize - 1)];
    glui32 self = linkOf(e);
    while (*link != 0) {
        if (*link == self) {
            *link = e->next;
            return;
        }
        link = &recordAt(*link)->next;
    }
}

// Registers every record of a block, from its last (lowest address) back to its first, so
// that the chains see them in the order compile registered them.
static void registerBlock(BlockHeader *h) {
    EntryPoint *records = blockRecords(h);
    for (int i = h->numEntryPoints - 1; i >= 0; i--) pushEntryPoint(&records[i]);
}

// The run counters of every block summed (pruned blocks too: nothing but making room removes
// a block, so the sum only grows between two times the cache makes room).
static uint64_t sumOfRunCounters() {
    uint64_t sum = 0;
    for (glui32 *p = sCodeStart; p < sCodeTop; p += headerAt(p)->compiledSize)
        sum += headerAt(p)->runCounter;
    return sum;
}

// Starts the window over which compile judges whether the room just made lasted.
static void roomWasMade() {
    sMadeRoom = true;
    sRunsAtRoom = sumOfRunCounters();
    sTranslatedSinceRoom = 0;
    gCacheGeneration++;
}

// ---- Lifecycle ----

// Lays an empty cache out over a zero-filled buffer of `words` words.
static void layOut(glui32 *buffer, glui32 words) {
    sBuffer = buffer;
    sBufferSize = words;
    glui32 q = sBufferSize / 20;
    gHashSize = 1;
    while (gHashSize < q) gHashSize <<= 1;
    gHashTable = sBuffer;
    sCodeStart = sCodeTop = sBuffer + gHashSize;
    sTempEnd = sBuffer + sBufferSize;
    sTempStart = sTempEnd;
    assert(sCodeStart <= sTempEnd);
}

void initCompiler(glui32 cacheSize) {
    gBlockHeader = &dummyHeader;
    // A buffer of under one word still gets one, for the single bucket.
    glui32 words = cacheSize / 4 ? cacheSize / 4 : 1;
    glui32 *buffer = static_cast<glui32 *>(calloc(words, 4));
    if (buffer == nullptr) fatalError(kErrCacheAlloc);
    layOut(buffer, words);
    sCacheBytes = words * 4 > cacheSize ? words * 4 : cacheSize;
    gCacheRAM = 0;
    gCacheStats = CacheStats{sCacheBytes, 0, 0, 0, 0, 0};
    sMadeRoom = false;
    sRunsAtRoom = 0;
    sTranslatedSinceRoom = 0;
    gCacheGeneration++;
}

glui32 cacheGrowthLimitFor(glui32 romBytes) {
    return glui32(std::clamp(uint64_t(romBytes) * kCacheBytesPerRomByte, uint64_t(kLeastGrowthLimit),
                             uint64_t(kMaxCacheSize)));
}

glui32 cacheStartSizeFor(glui32 romBytes, glui32 least) {
    return glui32(std::clamp(uint64_t(romBytes) * kStartCacheBytesPerRomByte, uint64_t(least),
                             uint64_t(std::max(least, cacheGrowthLimitFor(romBytes)))));
}

void shutdownCompiler(void) {
    free(sBuffer);
    sBuffer = nullptr;
    sBufferSize = 0;
    sCacheBytes = 0;
    gHashTable = nullptr;
    gHashSize = 0;
    sCodeStart = sCodeTop = sTempStart = sTempEnd = nullptr;
    gBlockHeader = nullptr;
    sPatch = nullptr;
    sCompiling = false;
    sLastBlock = nullptr;
    gCacheGeneration++;
}

void resetCodeCache(void) {
    memset(sBuffer, 0, size_t(sBufferSize) * 4);
    sCodeStart = sCodeTop = sBuffer + gHashSize;
    sTempStart = sTempEnd;
    gCacheStats.resets++;
    roomWasMade();
}

// The most the cache grows to, in bytes, as gCacheGrowthLimit sets it.
static glui32 growthLimit() {
    return gCacheGrowthLimit == kGrowWithTheGame ? cacheGrowthLimitFor(gRamStart) : gCacheGrowthLimit;
}

// Moves every live block, in order, into a buffer of twice the size (at most the limit) and
// registers their records there. Blocks that would not fit (only when the limit cuts the
// doubling short) are dropped. Returns false, with the cache as it was, when no buffer can be
// had: the cache then goes on at its size.
static bool growCodeCache() {
    const glui32 limit = growthLimit();
    glui32 bytes = sCacheBytes > limit / 2 ? limit : 2 * sCacheBytes;
    glui32 *buffer = static_cast<glui32 *>(calloc(bytes / 4, 4));
    if (buffer == nullptr) return false;
    glui32 *oldBuffer = sBuffer, *from = sCodeStart, *end = sCodeTop;
    layOut(buffer, bytes / 4);
    for (glui32 *p = from; p < end; p += headerAt(p)->compiledSize) {
        glui32 size = headerAt(p)->compiledSize;
        if (headerAt(p)->glulxSize == 0) continue;
        if (!roomFor(size)) break;
        memcpy(sCodeTop, p, size_t(size) * 4);
        registerBlock(headerAt(sCodeTop));
        sCodeTop += size;
    }
    free(oldBuffer);
    sCacheBytes = bytes;
    gCacheStats.size = bytes;
    gCacheStats.growths++;
    roomWasMade();
    return true;
}

// Why compile makes room, and how far it has got.
enum class RoomNeed {
    fullCache,   // the free space cannot take a new block
    compacted,   // compaction left too little room for one
    emptied,     // even the emptied cache has too little room for one
    blockTooBig, // a block's first instruction fits not even into the empty cache
};
// The ways of making room.
enum class RoomStep { grow, compact, reset, none };

// The one decision of how the cache makes room (see Growth in compiler.h). A full cache
// grows when it is too small for the code the game keeps running: the room it made last time
// went to translating much more than ran since (the blocks were entered fewer times than
// kGrowthEntriesPerWord for each word translated). Otherwise it compacts, and when that keeps
// too much it is emptied. A cache that cannot hold a block even empty grows. Growth stops at
// the limit: then nothing more can be done.
static RoomStep roomStep(RoomNeed need) {
    const bool canGrow = sCacheBytes < growthLimit();
    switch (need) {
    case RoomNeed::fullCache: {
        const uint64_t entries = sumOfRunCounters() - sRunsAtRoom;
        const bool tooSmallForItsCode =
            sMadeRoom && entries < uint64_t(kGrowthEntriesPerWord) * sTranslatedSinceRoom;
        return canGrow && tooSmallForItsCode ? RoomStep::grow : RoomStep::compact;
    }
    case RoomNeed::compacted: return RoomStep::reset;
    case RoomNeed::emptied:
    case RoomNeed::blockTooBig: return canGrow ? RoomStep::grow : RoomStep::none;
    }
    return RoomStep::none;
}

// Makes room, taking the steps roomStep decides, until a new block fits (or, for a block too
// big, once: compile then tries it again). A growth that gets no buffer gives way to
// compaction at the size the cache has, where compaction is still to be tried.
static void makeRoom(RoomNeed need) {
    for (;;) {
        switch (roomStep(need)) {
        case RoomStep::grow:
            if (growCodeCache()) break;
            if (need != RoomNeed::fullCache) fatalError(kErrCacheTooSmall);
            [[fallthrough]];
        case RoomStep::compact:
            compressCodeCache();
            need = RoomNeed::compacted;
            break;
        case RoomStep::reset:
            resetCodeCache();
            need = RoomNeed::emptied;
            break;
        case RoomStep::none:
            fatalError(kErrCacheTooSmall);
        }
        if (need == RoomNeed::blockTooBig || roomFor(kNewBlockWords)) return;
    }
}

CacheLayout cacheLayout(void) { return {sBuffer, sBufferSize, sCodeStart, sCodeTop, sTempStart}; }

void setCacheRAM(glui32 flag) { gCacheRAM = flag != 0; }

// ---- compile ----

// The records of the block being built, lowest position first (highest Glulx address).
static PatchEntry *patchRecords() { return reinterpret_cast<PatchEntry *>(sTempStart); }
static glui32 patchCount() { return glui32(sTempEnd - sTempStart) / kPatchWords; }

// Turns each _const branch whose target is an instruction of this block into a _by branch, in
// the same form: a packed target becomes a packed displacement (which always fits, the block
// being shorter than 2^15 words), a wide one a wide displacement. `branches` records have one.
static void resolveBranches(glui32 branches) {
    const PatchEntry *const records = patchRecords();
    const glui32 n = patchCount();
    glui32 *const header = wordsOf(gBlockHeader);
    for (const PatchEntry *r = records; branches != 0; r++) {
        if (r->branchOffset == 0) continue;
        branches--;
        glui32 *branch = header + r->branchOffset;
        const bool wide = isWideWord(branch[0]);
        const glui32 target = wide ? branch[1] : inlineOperand(branch[0]);
        glui32 lo = 0, hi = n; // search [lo, hi); addresses descend with the index
        while (lo < hi) {
            glui32 mid = lo + (hi - lo) / 2;
            if (records[mid].address == target) {
                const glui32 label = labelOfWord(branch[0]) + (form_by - form_const);
                const glui32 *const to = header + records[mid].codeOffset;
                if (wide) {
                    branch[0] = label + kWideLabel;
                    branch[1] = glui32(int32_t(to - (branch + 2)));
                } else {
                    branch[0] = packedWord(label, glui32(int32_t(to - (branch + 1))));
                }
                break;
            }
            if (target < records[mid].address) lo = mid + 1;
            else hi = mid;
        }
    }
}

// Appends an EntryPoint for every referenced instruction that may be cached, from the last
// translated back to the first, so the block's records descend in address. Each patch record
// is copied before any entry is written, because the entries may grow over the part of the
// temporary area already walked.
static glui32 registerEntryPoints(glui32 stopAddress) {
    const PatchEntry *p = patchRecords(), *const end = p + patchCount();
    glui32 *const header = wordsOf(gBlockHeader);
    // An instruction in RAM may be cached only with gCacheRAM; in a block that ends below
    // RAMSTART every instruction lies wholly in ROM.
    const bool everyOne = stopAddress <= gRamStart || gCacheRAM;
    glui32 following = stopAddress;
    glui32 *top = sCodeTop;
    const auto add = [&](const PatchEntry record) {
        EntryPoint *e = reinterpret_cast<EntryPoint *>(top);
        top += kEntryPointWords;
        const int headerOffset = int(header - reinterpret_cast<glui32 *>(e));
        e->address = record.address;
        e->headerOffset = int16_t(headerOffset);
        e->codeOffset = int16_t(headerOffset + record.codeOffset);
        pushEntryPoint(e);
    };
    if (everyOne) {
        for (; p < end; p++)
            if (const PatchEntry record = *p; record.isReferenced) add(record);
    } else {
        for (; p < end; p++) {
            const PatchEntry record = *p;
            if (record.isReferenced && following <= gRamStart) add(record);
            following = record.address;
        }
    }
    const glui32 registered = glui32(top - sCodeTop) / kEntryPointWords;
    sCodeTop = top;
    return registered;
}

// Sets the window of readCodeBytes on the readable place that holds address: the image up to
// RAMSTART, or the RAM block up to the end of memory (which nothing changes while compile
// runs). Translation reads forward from there.
static void openCodeWindow(glui32 address) {
    const uint64_t end = address < gRamStart ? gRamStart : gEndMem;
    const unsigned char *bytes = address < end ? readableRange(address, end) : nullptr;
    gCodeWindowBase = reinterpret_cast<uintptr_t>(bytes) - address;
    gCodeWindowEnd = bytes != nullptr ? end : 0;
    gCodeLocalLimit = localIndexLimit();
}

// Drops the words of the instruction being translated (the current patch record's) and puts
// the two words of `why` in their place, without a room check: every check kept
// kRecompileReserve words free for them. An instruction that cannot be translated runs into
// error_bad_opcode, fatal only if executed; one that does not fit, or whose bytes run beyond the
// end of memory, becomes recompile, which translates it afresh when execution gets there (with
// the room made then, or from memory as it is then: translation reads ahead of execution).
static void abandonInstruction(Abandon why) {
    sPatch->branchOffset = 0;
    sCodeTop = wordsOf(gBlockHeader) + sPatch->codeOffset;
    sCodeTop = writeLabel(sCodeTop, why == Abandon::untranslatable ? label_error_bad_opcode
                                                                    : label_recompile,
                          sPatch->address);
    if (why != Abandon::untranslatable) sPatch->isReferenced = 0;
}

// Translates a block from address. Returns its first code word, or null when its first
// instruction does not fit even into the empty cache (which it leaves empty).
static glui32 *translateBlock(glui32 address) {
    glui32 *const header = sCodeTop;
    gBlockHeader = headerAt(header);
    sPatch = nullptr;
    const glui32 start = address;
    // The loop's state, written back to the module's when it ends (or stops the run).
    glui32 *top = header + kBlockHeaderWords; // sCodeTop
    glui32 *temp = sTempStart;                 // sTempStart, the lowest patch record
    PatchEntry *patch = nullptr;               // sPatch
    glui32 branches = 0;     // records with a _const branch
    glui32 lastTarget = 0;   // the highest constant-branch target in this block
    bool referenced = true;  // the next instruction becomes an entry point
    bool abandoned = false;  // the loop ended by abandoning an instruction, for `why`
    Abandon why = Abandon::noRoom;
    // Where an instruction is made when the free space may not hold the most one can make: it
    // is moved into the block if it turns out to fit.
    glui32 aside[kMaxInstructionWords];
    const auto room = [&] { return glui32(temp - top); };
    // The records pushed so far (kPatchWords words each from where the temporary area began).
    glui32 *const tempStart = temp;
    const auto records = [&] { return glui32(tempStart - temp) / kPatchWords; };
    // While the room before an instruction is at least this, its record and the most words it
    // can make fit, and the block stays within kBlockWordLimit (its code words and a record
    // per instruction, this one's included, are (top - header) + (tempStart - temp) +
    // kPatchWords): the instruction needs none of the checks below.
    const ptrdiff_t roomyFrom =
        std::max(ptrdiff_t(kPatchWords + kMaxInstructionWords + kRecompileReserve),
                 (tempStart - header) + ptrdiff_t(kPatchWords) - ptrdiff_t(kBlockWordLimit));
    openCodeWindow(address);
    for (;;) {
        const glui32 codeOffset = glui32(top - header);
        const bool roomy = temp - top >= roomyFrom;
        if (!roomy && room() < kInstructionWords + kRecompileReserve) [[unlikely]] {
            // Not even the next patch record fits (compile made room for the first one): the
            // last instruction translated gives its place to recompile.
            assert(patch != nullptr);
            abandoned = true;
            break;
        }
        temp -= kPatchWords;
        patch = reinterpret_cast<PatchEntry *>(temp);
        *patch = PatchEntry{address, int16_t(codeOffset), 0, referenced};
        referenced = false;
        glui32 *place = top;
        if (!roomy) [[unlikely]] {
            if (codeOffset + kEntryPointWords * records() > kBlockWordLimit) {
                abandoned = true;
                break;
            }
            if (room() < kMaxInstructionWords + kRecompileReserve) place = aside;
        }

        // A fresh InstructionCode: fusion stays inside the instruction, whose first label
        // fuses with nothing.
        InstructionNotes notes{};
        const DecodedInstruction decoded = parseInstruction(address, place, notes);
        const glui32 next = decoded.next;
        const glui32 words = glui32(decoded.top - place);
        assert(words <= kMaxInstructionWords);
        if (notes.failure != kDecoded) [[unlikely]] {
            address = notes.failedAt;
            abandoned = true;
            why = notes.failure == kUntranslatable ? Abandon::untranslatable : Abandon::unreadable;
            // Execution is at a block's first instruction; a later one may never be reached,
            // or memory may have grown by then.
            if (why == Abandon::unreadable && records() == 1) {
                sCodeTop = top;
                sTempStart = temp;
                sPatch = patch;
                fatalAccessError(kErrMemoryBounds, notes.failedAt);
            }
            break;
        }
        address = next;
        if (place == aside) {
            if (room() < words + kRecompileReserve) {
                // A first instruction that does not fit even into the empty cache would be
                // retried by its own recompile for ever.
                if (header == sCodeStart && records() == 1) {
                    sCodeTop = sCodeStart;
                    sTempStart = sTempEnd;
                    sPatch = nullptr;
                    gCodeWindowEnd = 0;
                    gBlockHeader = &dummyHeader;
                    return nullptr;
                }
                abandoned = true;
                break;
            }
            memcpy(top, aside, size_t(words) * 4);
        }
        if (notes.branch != nullptr) {
            branches++;
            patch->branchOffset = int16_t(codeOffset + glui32(notes.branch - place));
            if (notes.branchTarget > lastTarget) lastTarget = notes.branchTarget;
        }
        top += words;
        referenced = notes.referencesNext;
        // A constant branch seen earlier targets code not translated yet, the next
        // instruction's included: the block goes on, so that the branch becomes _by.
        if (notes.endsBlock && address > lastTarget) break;
    }
    sCodeTop = top;
    sTempStart = temp;
    sPatch = patch;
    if (abandoned) {
        if (patch->branchOffset != 0) branches--; // the last instruction's (see the loop's top)
        abandonInstruction(why);
    }

    gCodeWindowEnd = 0;
    assert(sCodeTop <= sTempStart);
    resolveBranches(branches);
    if (sTranslated) sTranslated->assign(patchRecords(), patchRecords() + patchCount());
    glui32 entries = registerEntryPoints(address);
    sTempStart = sTempEnd;
    sPatch = nullptr;

    glui32 size = glui32(sCodeTop - wordsOf(gBlockHeader));
    assert(size > 0 && size < 32767);
    gBlockHeader->numEntryPoints = uint16_t(entries);
    gBlockHeader->compiledSize = uint16_t(size);
    gBlockHeader->glulxSize = address - start;
    gBlockHeader->runCounter = 0;
    // A block without entry points is never found again (code in RAM): a larger cache would
    // not spare translating it the next time, so it does not count towards growing.
    if (entries != 0) sTranslatedSinceRoom += size;
    gCacheStats.translatedWords += size;
    gCacheStats.translatedBytes += gBlockHeader->glulxSize;
    sLastBlock = gBlockHeader;
    sCompiling = false;
    return wordsOf(gBlockHeader) + kBlockHeaderWords;
}

glui32 *compile(glui32 address) {
    assert(sBuffer != nullptr);
    sCompiling = true;
    sBlockStart = address;
    for (;;) {
        if (!roomFor(kNewBlockWords)) makeRoom(RoomNeed::fullCache);
        if (glui32 *code = translateBlock(address)) return code;
        makeRoom(RoomNeed::blockTooBig);
    }
}

// ---- After a fatal error ----

bool translatingAddress(glui32 *address) {
    if (!sCompiling) return false;
    *address = sPatch != nullptr ? sPatch->address : sBlockStart;
    return true;
}

// The first word after block h's code, where its records begin.
static const glui32 *codeEnd(const BlockHeader *h) {
    return reinterpret_cast<const glui32 *>(h) + h->compiledSize -
           kEntryPointWords * h->numEntryPoints;
}

// The Glulx address block h starts at: that of its last record, whose code begins the block;
// a block without records (code in RAM while RAM is not cached) cannot be entered again, so
// it runs only straight after the compile that made it.
static bool blockStartAddress(const BlockHeader *h, glui32 *start) {
    if (h == sLastBlock) {
        *start = sBlockStart;
        return true;
    }
    if (h->numEntryPoints == 0) return false;
    EntryPoint *first = &blockRecords(const_cast<BlockHeader *>(h))[h->numEntryPoints - 1];
    if (entryCode(first) != wordsOf(const_cast<BlockHeader *>(h)) + kBlockHeaderWords)
        return false;
    *start = first->address;
    return true;
}

bool findInstruction(const BlockHeader *h, const glui32 *word, glui32 *address) {
    if (h == nullptr || sBuffer == nullptr) return false;
    const glui32 *code = reinterpret_cast<const glui32 *>(h) + kBlockHeaderWords;
    glui32 start;
    if (word < code || word >= codeEnd(h) || !blockStartAddress(h, &start)) return false;
    const std::vector<glui32> original(code, word + 1);

    // Translation depends on nothing but the code and the switches, so the block comes out
    // the same, and this time compile hands over the record of each instruction.
    std::vector<PatchEntry> translated;
    resetCodeCache();
    sTranslated = &translated;
    const glui32 *again = compile(start);
    sTranslated = nullptr;
    if (size_t(codeEnd(gBlockHeader) - again) < original.size() ||
        !std::equal(original.begin(), original.end(), again))
        return false;
    // The records descend in address, and so in code position: the word belongs to the
    // first record that starts at or below it.
    const glui32 offset = glui32(word - code) + kBlockHeaderWords;
    for (const PatchEntry &p : translated) {
        if (glui32(p.codeOffset) <= offset) {
            *address = p.address;
            return true;
        }
    }
    return false;
}

// ---- Pruning, compression, reset ----

void pruneCodeCache(glui32 start, glui32 length) {
    for (glui32 *p = sCodeStart; p < sCodeTop; p += headerAt(p)->compiledSize) {
        BlockHeader *h = headerAt(p);
        if (h->glulxSize == 0 || h->numEntryPoints == 0) continue;
        EntryPoint *records = blockRecords(h);
        glui32 first = records[h->numEntryPoints - 1].address;
        if (first < start + length && start < first + h->glulxSize) {
            for (int i = 0; i < h->numEntryPoints; i++) unlinkEntryPoint(&records[i]);
            h->glulxSize = 0;
            gCacheGeneration++;
        }
    }
}

void dropCodeOfChangedMemory(glui32 start, glui32 end) {
    if (start < end) pruneCodeCache(start, end - start);
}

void compressCodeCache(void) {
    gCacheStats.compactions++;
    if (sCodeTop == sCodeStart) {
        memset(gHashTable, 0, size_t(gHashSize) * 4);
        roomWasMade();
        return;
    }
    glui32 live = 0;
    for (glui32 *p = sCodeStart; p < sCodeTop; p += headerAt(p)->compiledSize)
        if (headerAt(p)->glulxSize != 0) live++;
    glui32 threshold = 0;
    if (live != 0) {
        for (glui32 *p = sCodeStart; p < sCodeTop; p += headerAt(p)->compiledSize)
            if (headerAt(p)->glulxSize != 0) threshold += (headerAt(p)->runCounter + live + 1) / live;
        threshold /= 2;
    }

    glui32 *to = sCodeStart;
    glui32 *p = sCodeStart;
    while (p < sCodeTop) {
        BlockHeader *h = headerAt(p);
        glui32 size = h->compiledSize;
        assert(size > 0);
        if (h->glulxSize != 0 && h->runCounter >= threshold) {
            h->runCounter /= 2;
            memmove(to, p, size_t(size) * 4);
            to += size;
        }
        p += size;
    }
    sCodeTop = to;

    memset(gHashTable, 0, size_t(gHashSize) * 4);
    for (glui32 *b = sCodeStart; b < sCodeTop; b += headerAt(b)->compiledSize) registerBlock(headerAt(b));

    glui32 used = glui32(sCodeTop - sCodeStart);
    glui32 freeCount = sBufferSize - used - gHashSize;
    if (3 * freeCount < used) resetCodeCache();
    else roomWasMade();
}
