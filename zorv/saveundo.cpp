// saveundo.cpp: the undo records. Owns the chain of snapshots, the sharing of unchanged
// 256-byte pages between neighbouring records, with the initial image and with one zero page,
// the cost accounting against the budget, and the return to a snapshot.

#include "saveundo.h"

#include <assert.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "compiler.h"
#include "fatal.h"
#include "heap.h"
#include "memory.h"
#include "savefile.h"
#include "tbstate.h"
#include "vmstack.h"

UndoRecord *gUndo = NULL;  // the newest record
glui32 gUndoSize = 0;      // the cost of every record
glui32 gMaxUndoSize = 0;   // the budget

namespace {

// The fixed costs of the budget, the same on every host whatever its native sizes.
constexpr glui32 kPageSize = 256;     // bytes of a page, and the cost of a page copy
constexpr glui32 kPointerCost = 4;    // per page pointer, and per heap summary word
constexpr glui32 kRecordCost = 32;    // per record

// The one page of zeros that every record points at for its pages that hold nothing else:
// memory beyond EXTSTART starts zeroed and mostly stays so, and the game's heap and grown
// memory start zeroed too. Owned by nobody and costing nothing, like a page of the image.
const unsigned char sZeroPage[kPageSize] = {};

// The autosave the chain was read from (undoChainFromBytes), which the pages and encodings of
// its records point into, for the rest of the run: no record owns them.
const unsigned char *sReadStart = nullptr, *sReadEnd = nullptr;

bool inReadBytes(const void *p) {
    const unsigned char *byte = static_cast<const unsigned char *>(p);
    return byte >= sReadStart && byte < sReadEnd;
}

glui32 pageCount(const UndoRecord *u) { return (u->endMem - gRamStart) / kPageSize; }

// Whether n more bytes fit the budget, computed without 32-bit wrap-around.
bool fits(glui32 n) { return uint64_t(gUndoSize) + n <= gMaxUndoSize; }

// Frees the record itself and its tables, leaving its pages alone.
void freeRecord(UndoRecord *u) {
    free(u->pages);
    free(u->stack);
    free(u->heap);
    if (!inReadBytes(u->encoded)) free(u->encoded);
    free(u);
}

// The page that the snapshot's page at address can point at instead of a copy of memory's
// bytes there: the previous snapshot's page (or, for the first snapshot, the initial image's)
// when memory is unchanged from it, else the zero page when memory holds only zeros; null
// when it needs a copy.
const unsigned char *sharedPage(const UndoRecord *older, glui32 k, glui32 address,
                                const unsigned char *memory) {
    if (older ? address < older->endMem : address < gExtStart) {
        const unsigned char *same = older ? older->pages[k] : gRom + address;
        if (memcmp(memory, same, kPageSize) == 0) return same;
    }
    if (memcmp(memory, sZeroPage, kPageSize) == 0) return sZeroPage;
    return nullptr;
}

// Frees what u owns alone: a page equal to a neighbour's page stays with the neighbour, and
// the zero page and, in the oldest record, a page in the initial image are nobody's.
void deleteRecord(UndoRecord *u) {
    const glui32 count = pageCount(u);
    for (glui32 k = 0; k < count; k++) {
        const unsigned char *page = u->pages[k];
        const glui32 address = gRamStart + k * kPageSize;
        bool shared = page == sZeroPage;
        if (u->prev) {
            shared = shared || (address < u->prev->endMem && page == u->prev->pages[k]);
        } else {
            shared = shared || (address < gExtStart && page == gRom + address);
        }
        if (u->next && address < u->next->endMem && page == u->next->pages[k]) shared = true;
        if (!shared) {
            if (!inReadBytes(page)) free(const_cast<unsigned char *>(page));
            gUndoSize -= kPageSize;
        }
    }
    gUndoSize -= kPointerCost * count + u->stackSize + kPointerCost * u->heapSize + kRecordCost;
    freeRecord(u);
}

// Drops the oldest records until n more bytes fit the budget; with keepNewest the newest
// record stays whatever it costs, else it goes too when it alone is over.
void reserveSpace(glui32 n, bool keepNewest) {
    if (!gUndo || fits(n)) return;
    UndoRecord *u = gUndo;
    while (u->prev) u = u->prev;
    for (;;) {
        if (u->next) {
            assert(u->next->prev == u);
            UndoRecord *newer = u->next;
            deleteRecord(u);
            newer->prev = NULL;
            u = newer;
            if (fits(n)) return;
        } else {
            assert(u == gUndo);
            if (keepNewest) return;
            gUndo = NULL;
            deleteRecord(u);
            assert(gUndoSize == 0);
            return;
        }
    }
}

} // namespace

void initUndo(glui32 maxSize) {
    gMaxUndoSize = maxSize;
    gUndoSize = 0;
    gUndo = NULL;
}

int saveUndo(const glui32 *base, const glui32 *top) {
    UndoRecord *u = (UndoRecord *)calloc(1, sizeof(UndoRecord));
    if (!u) return 1;
    u->endMem = gEndMem;
    const glui32 count = pageCount(u);
    u->stackSize = glui32(top - base) * 4;
    u->pages = (const unsigned char **)malloc(size_t(count ? count : 1) * sizeof(*u->pages));
    u->stack = (unsigned char *)malloc(u->stackSize ? u->stackSize : 1);
    if (!u->pages || !u->stack || heap_get_summary(&u->heapSize, &u->heap) != 0) {
        freeRecord(u);
        return 1;
    }
    memcpy(u->stack, base, u->stackSize);

    // Each page is shared when it can be (see sharedPage), else copied. The cost so far is
    // what the record would give back if it were deleted now. Memory of at most 1 GiB keeps
    // the count within 32 bits; only a stack of gigabytes could take it beyond.
    const uint64_t fixed = uint64_t(kPointerCost) * count + u->stackSize + kRecordCost +
                           uint64_t(kPointerCost) * u->heapSize;
    if (gUndoSize + fixed + uint64_t(kPageSize) * count > UINT32_MAX) {
        freeRecord(u);
        return 1;
    }
    glui32 cost = glui32(fixed);
    u->prev = gUndo;
    for (glui32 k = 0; k < count; k++) {
        const glui32 address = gRamStart + k * kPageSize;
        const unsigned char *memory = ramByte(address);
        u->pages[k] = sharedPage(u->prev, k, address, memory);
        if (u->pages[k]) continue;
        unsigned char *copy = (unsigned char *)malloc(kPageSize);
        if (!copy) {
            // The record goes, and only its own copies with it: the older records keep theirs.
            for (glui32 j = k; j < count; j++) u->pages[j] = sZeroPage;
            gUndoSize += cost;
            deleteRecord(u);
            return 1;
        }
        memcpy(copy, memory, kPageSize);
        u->pages[k] = copy;
        cost += kPageSize;
    }

    if (gUndo) gUndo->next = u;
    gUndo = u;
    gUndoSize += cost;
    // The newest snapshot stays whatever it costs: the budget bounds the older ones.
    reserveSpace(0, true);
    return 0;
}

int restoreUndo(glui32 *base, glui32 protectStart, glui32 protectLength) {
    if (!gUndo) return 1;
    UndoRecord *u = gUndo;

    const glui32 changedEnd = std::max(gEndMem, u->endMem);
    ProtectedBytes kept = takeProtectedBytes(protectStart, protectLength, changedEnd);
    heap_clear();
    // The size was valid when the snapshot was taken, but growing back can still run out of
    // memory; copying the pages into a smaller block would write past it.
    if (resizeMemory(u->endMem, 1) != 0) fatalError(kErrRestoreResize);

    memcpy(base, u->stack, u->stackSize);
    gStackPointer = base + u->stackSize / 4;
    const glui32 count = pageCount(u);
    noteRamReplaced();
    for (glui32 k = 0; k < count; k++)
        memcpy(ramByte(gRamStart + k * kPageSize), u->pages[k], kPageSize);
    putProtectedBytes(kept);

    if (heap_apply_summary(u->heapSize, u->heap) != 0) fatalError(kErrHeapSummaryApply);
    dropCodeOfChangedMemory(gRamStart, changedEnd);

    gUndo = u->prev;
    deleteRecord(u);
    if (gUndo) {
        gUndo->next = NULL;
    } else {
        assert(gUndoSize == 0);
    }
    return 0;
}

int resetUndo(void) {
    reserveSpace(gMaxUndoSize, false);
    assert(gUndo == NULL);
    assert(gUndoSize == 0);
    return 0;
}

void shutdownUndo(void) { resetUndo(); }

// ---- The chain in an autosave ----

namespace {

enum PageKind : unsigned { kZeroPage, kImagePage, kOlderPage, kOwnPage };

PageKind kindOf(const UndoRecord *u, glui32 k) {
    const unsigned char *page = u->pages[k];
    const glui32 address = gRamStart + k * kPageSize;
    if (page == sZeroPage) return kZeroPage;
    if (address < gExtStart && page == gRom + address) return kImagePage;
    if (u->prev && address < u->prev->endMem && page == u->prev->pages[k]) return kOlderPage;
    return kOwnPage;
}

// Points count page pointers at the consecutive pages from first on (four at a time: a
// chain read from an autosave sets hundreds of thousands).
void setPagePointers(const unsigned char **pointers, glui32 count, const unsigned char *first) {
    glui32 j = 0;
    for (; j + 4 <= count; j += 4, first += 4 * kPageSize) {
        pointers[j] = first;
        pointers[j + 1] = first + kPageSize;
        pointers[j + 2] = first + 2 * kPageSize;
        pointers[j + 3] = first + 3 * kPageSize;
    }
    for (; j < count; j++, first += kPageSize) pointers[j] = first;
}

// Writes one record, as undoChainBytes lays it out.
void encodeRecord(gli_state_writer &out, const UndoRecord *u, std::vector<unsigned char> &kinds) {
    out.u32(u->endMem);
    out.u32(u->stackSize);
    out.hostWords(u->stack, u->stackSize / 4);
    out.u32(u->heapSize);
    out.hostWords(u->heap, u->heapSize);
    const glui32 count = pageCount(u);
    kinds.resize(count);
    glui32 runs = 0;
    for (glui32 k = 0; k < count; k++) {
        kinds[k] = (unsigned char)kindOf(u, k);
        runs += k == 0 || kinds[k] != kinds[k - 1];
    }
    out.u32(runs);
    for (glui32 k = 0; k < count;) {
        glui32 end = k + 1;
        while (end < count && kinds[end] == kinds[k]) end++;
        out.u8(kinds[k]);
        out.u32(end - k);
        if (kinds[k] == kOwnPage)
            for (glui32 j = k; j < end; j++) out.raw(u->pages[j], kPageSize);
        k = end;
    }
}

// Keeps a copy of bytes as u's encoding (nothing when memory runs out: it is encoded again
// next time).
void keepEncoding(UndoRecord *u, const char *bytes, size_t length) {
    if (!inReadBytes(u->encoded)) free(u->encoded);
    u->encoded = (unsigned char *)malloc(length ? length : 1);
    u->encodedLength = u->encoded ? glui32(length) : 0;
    u->hadOlder = u->prev != nullptr;
    if (u->encoded) memcpy(u->encoded, bytes, length);
}

} // namespace

void undoChainBytes(gli_state_writer &out) {
    std::vector<UndoRecord *> oldestFirst;
    for (UndoRecord *u = gUndo; u; u = u->prev) oldestFirst.push_back(u);
    std::reverse(oldestFirst.begin(), oldestFirst.end());
    out.u32(glui32(oldestFirst.size()));
    // A record is the same from one autosave to the next (a record never changes), unless its
    // older neighbour has gone since: the bytes of the last time are used again.
    std::vector<unsigned char> kinds;
    for (UndoRecord *u : oldestFirst) {
        if (u->encoded && u->hadOlder == (u->prev != nullptr)) {
            out.raw(u->encoded, u->encodedLength);
            continue;
        }
        const size_t start = out.bytes.size();
        encodeRecord(out, u, kinds);
        keepEncoding(u, out.bytes.data() + start, out.bytes.size() - start);
    }
}

bool undoChainFromBytes(gli_state_reader &in, glui32 stackBytes) {
    // Each record takes at least its fixed fields: the count cannot ask for more records than
    // the bytes could describe.
    const unsigned char *chainStart = in.at;
    const glui32 recordCount = in.count(16);
    std::vector<UndoRecord *> records;
    uint64_t total = 0;
    bool sound = in.ok;
    for (glui32 r = 0; sound && r < recordCount; r++) {
        const unsigned char *recordStart = in.at;
        UndoRecord *u = (UndoRecord *)calloc(1, sizeof(UndoRecord));
        if (!u) {
            sound = false;
            break;
        }
        records.push_back(u);
        u->prev = records.size() > 1 ? records[records.size() - 2] : nullptr;
        u->endMem = in.u32();
        // Sizes memory can have: resizeMemory's, within the largest block.
        if (!in.check(u->endMem >= gOriginalEndMem && u->endMem % kPageSize == 0 &&
                      size_t(u->endMem) - (size_t(gRamStart) - 8) <= kMaxRamBlock)) {
            sound = false;
            break;
        }
        u->stackSize = in.u32();
        const unsigned char *stack = in.take(u->stackSize);
        if (!in.check(stack && u->stackSize % 4 == 0 && u->stackSize <= stackBytes &&
                      stackIsResumable(stack, u->stackSize))) {
            sound = false;
            break;
        }
        u->stack = (unsigned char *)malloc(u->stackSize ? u->stackSize : 1);
        const glui32 heapSize = in.count(4);
        std::vector<glui32> heap(heapSize);
        in.hostWords(heap.data(), heapSize);
        const glui32 count = pageCount(u);
        // Only the newest record may take the chain beyond its budget (saveUndo drops the
        // older ones): the page table of one that would is not even made.
        if (!in.check(r == 0 || total + uint64_t(kPointerCost) * count <= gMaxUndoSize)) {
            sound = false;
            break;
        }
        // Every pointer is set by the runs below, which must cover the pages exactly.
        u->pages = (const unsigned char **)malloc(size_t(count ? count : 1) * sizeof(*u->pages));
        if (!u->stack || !u->pages || !in.ok ||
            (heapSize != 0 && !checkHeapSummary(heap, u->endMem))) {
            sound = in.check(false);
            break;
        }
        gli_state_reader stackIn{stack, stack + u->stackSize};
        stackIn.hostWords(u->stack, u->stackSize / 4);
        u->heapSize = heapSize;
        if (heapSize != 0) {
            u->heap = (glui32 *)malloc(heapSize * sizeof(glui32));
            if (!u->heap) {
                sound = false;
                break;
            }
            std::copy(heap.begin(), heap.end(), u->heap);
        }
        uint64_t cost = uint64_t(kPointerCost) * count + u->stackSize +
                        uint64_t(kPointerCost) * u->heapSize + kRecordCost;
        const glui32 runCount = in.count(5);
        glui32 k = 0;
        for (glui32 run = 0; sound && run < runCount; run++) {
            const unsigned kind = in.u8();
            const glui32 pages = in.u32();
            if (!in.check(kind <= kOwnPage && pages <= count - k)) {
                sound = false;
                break;
            }
            // The run's pages end at runEnd, an address memory of at most 1 GiB can have.
            const uint64_t runEnd = gRamStart + uint64_t(k + pages) * kPageSize;
            if (kind == kZeroPage) {
                std::fill(u->pages + k, u->pages + k + pages, sZeroPage);
            } else if (kind == kImagePage) {
                // Most pages of most records are the image's: their pointers are set in one
                // pass from locals (a store through u->pages could change the globals).
                if (in.check(runEnd <= gExtStart))
                    setPagePointers(u->pages + k, pages, gRom + gRamStart + size_t(k) * kPageSize);
            } else if (kind == kOlderPage) {
                if (in.check(u->prev && runEnd <= u->prev->endMem))
                    std::copy(u->prev->pages + k, u->prev->pages + k + pages, u->pages + k);
            } else {
                // The page stays where it was read.
                const unsigned char *bytes = in.take(size_t(pages) * kPageSize);
                if (bytes) setPagePointers(u->pages + k, pages, bytes);
                cost += uint64_t(pages) * kPageSize;
            }
            k += pages;
            sound = in.ok;
        }
        sound = sound && in.check(k == count);
        total += cost;
        sound = sound && in.check(r + 1 == recordCount || total <= gMaxUndoSize);
        // The record's encoding stays where it was read too.
        u->encoded = const_cast<unsigned char *>(recordStart);
        u->encodedLength = glui32(in.at - recordStart);
        u->hadOlder = u->prev != nullptr;
    }
    // The chain keeps to its budget as saveUndo leaves it: over it only with its newest record.
    sound = sound && in.ok && total <= UINT32_MAX &&
            (total <= gMaxUndoSize || records.size() == 1);
    if (!sound) {
        for (UndoRecord *u : records) {
            u->encoded = nullptr;
            freeRecord(u);
        }
        return false;
    }
    resetUndo();
    sReadStart = chainStart;
    sReadEnd = in.end;
    for (size_t i = 0; i + 1 < records.size(); i++) records[i]->next = records[i + 1];
    gUndo = records.empty() ? nullptr : records.back();
    gUndoSize = glui32(total);
    return true;
}
