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

glui32 pageCount(const UndoRecord *u) { return (u->endMem - gRamStart) / kPageSize; }

// Whether n more bytes fit the budget, computed without 32-bit wrap-around.
bool fits(glui32 n) { return uint64_t(gUndoSize) + n <= gMaxUndoSize; }

// Frees the record itself and its tables, leaving its pages alone.
void freeRecord(UndoRecord *u) {
    free(u->pages);
    free(u->stack);
    free(u->heap);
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
            free(const_cast<unsigned char *>(page));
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
