// heap.cpp: the Glulx heap. Owns the list of heap blocks (host records, one per block) that
// tiles game memory from the heap's start to the end of memory, the growth and shrinking of
// memory on its behalf, and the export and rebuild of its summary for saved games and undo.

#include "heap.h"

#include <stdlib.h>

#include "fatal.h"
#include "memory.h"

namespace {

// One block of the heap. The list is in ascending address order and covers
// [sHeapStart, gEndMem) without gaps or overlaps; adjacent free blocks may exist until an
// allocation walks over them and merges them.
struct HeapBlock {
    glui32 addr;
    glui32 len;
    bool isFree;
    HeapBlock *next;
    HeapBlock *prev;
};

} // namespace

static glui32 sHeapStart = 0;          // game address of the heap's first byte; 0 when inactive
static glui32 sAllocCount = 0;         // number of allocated (not free) blocks
static HeapBlock *sHeapHead = nullptr; // lowest block
static HeapBlock *sHeapTail = nullptr; // highest block; it ends at gEndMem

static HeapBlock *newBlock(glui32 addr, glui32 len, bool isFree) {
    HeapBlock *blk = (HeapBlock *)malloc(sizeof(HeapBlock));
    if (!blk) fatalError(kErrHeapBlockAlloc);
    *blk = HeapBlock{addr, len, isFree, nullptr, nullptr};
    return blk;
}

static void appendBlock(HeapBlock *blk) {
    blk->prev = sHeapTail;
    blk->next = nullptr;
    if (sHeapTail) sHeapTail->next = blk;
    else sHeapHead = blk;
    sHeapTail = blk;
}

// Links blk into the list directly after pos.
static void insertAfter(HeapBlock *pos, HeapBlock *blk) {
    blk->prev = pos;
    blk->next = pos->next;
    if (pos->next) pos->next->prev = blk;
    else sHeapTail = blk;
    pos->next = blk;
}

// Unlinks blk and releases its record.
static void removeBlock(HeapBlock *blk) {
    if (blk->prev) blk->prev->next = blk->next;
    else sHeapHead = blk->next;
    if (blk->next) blk->next->prev = blk->prev;
    else sHeapTail = blk->prev;
    free(blk);
}

int heap_is_active(void) { return sHeapStart != 0; }

glui32 heap_get_start(void) { return sHeapStart; }

void heap_clear(void) {
    while (sHeapHead) removeBlock(sHeapHead);
    if (sHeapStart && resizeMemory(sHeapStart, 1))
        fatalError(kErrHeapRevert);
    sHeapStart = 0;
    sAllocCount = 0;
}

// Grows memory for a request of len bytes: at least doubling the heap, in 256-byte steps.
// Returns the free tail block that now ends at the new end of memory, or null when memory
// cannot grow (nothing is changed then).
static HeapBlock *growHeap(glui32 len) {
    const unsigned long long heapSize = sHeapStart ? gEndMem - sHeapStart : 0;
    unsigned long long grow = heapSize > len ? heapSize : len;
    grow = (grow + 0xFF) & ~0xFFull;
    if (grow < 0x100) grow = 0x100;
    const glui32 oldEnd = gEndMem;
    if (oldEnd + grow > 0xFFFFFFFFull) return nullptr;
    if (resizeMemory(glui32(oldEnd + grow), 1)) return nullptr;
    if (!sHeapStart) sHeapStart = oldEnd;
    if (sHeapTail && sHeapTail->isFree) {
        sHeapTail->len += glui32(grow);
    } else {
        appendBlock(newBlock(oldEnd, glui32(grow), true));
    }
    return sHeapTail;
}

glui32 heap_alloc(glui32 len) {
    if (len == 0) fatalError(kErrHeapZeroLength);

    HeapBlock *blk = sHeapHead;
    while (blk) {
        if (!blk->isFree) {
            blk = blk->next;
            continue;
        }
        if (blk->len >= len) break;
        HeapBlock *next = blk->next;
        if (!next) break; // the free tail is too short: grow it
        if (next->isFree) {
            blk->len += next->len; // lazy merge; the same block is tested again
            removeBlock(next);
        } else {
            blk = next->next;
        }
    }
    if (!blk || blk->len < len) {
        blk = growHeap(len);
        if (!blk || blk->len < len) return 0;
    }

    if (blk->len > len) {
        insertAfter(blk, newBlock(blk->addr + len, blk->len - len, true));
        blk->len = len;
    }
    blk->isFree = false;
    sAllocCount++;
    return blk->addr;
}

void heap_free(glui32 addr) {
    HeapBlock *blk = sHeapHead;
    while (blk && blk->addr != addr) blk = blk->next;
    if (!blk || blk->isFree) fatalError(kErrHeapFreeUnallocated);
    blk->isFree = true;
    sAllocCount--;
    if (sAllocCount == 0) heap_clear();
}

int heap_get_summary(glui32 *count, glui32 **summary) {
    *count = 0;
    *summary = nullptr;
    if (!sHeapStart) return 0;
    glui32 *arr = (glui32 *)malloc(sizeof(glui32) * 2 * (size_t(sAllocCount) + 1));
    if (!arr) return 1;
    arr[0] = sHeapStart;
    arr[1] = sAllocCount;
    glui32 pairs = 0; // allocated blocks met; only the first sAllocCount fit the array
    for (HeapBlock *blk = sHeapHead; blk; blk = blk->next) {
        if (blk->isFree) continue;
        if (pairs < sAllocCount) {
            arr[2 + 2 * pairs] = blk->addr;
            arr[3 + 2 * pairs] = blk->len;
        }
        pairs++;
    }
    if (pairs != sAllocCount) {
        free(arr);
        fatalError(kErrHeapBlockCount);
    }
    *count = 2 * sAllocCount + 2;
    *summary = arr;
    return 0;
}

int heap_apply_summary(glui32 count, const glui32 *summary) {
    if (sHeapStart) fatalError(kErrHeapActiveOnApply);
    // A summary read from a saved game may be shorter than its block count claims; only the
    // pairs actually present are applied, so the count always matches the list.
    if (count < 2 || !summary) return 0;
    if (summary[0] == 0 && summary[1] == 0) return 0;
    const glui32 present = (count - 2) / 2;
    const glui32 pairs = summary[1] < present ? summary[1] : present;
    for (glui32 i = 1; i < pairs; i++)
        if (summary[2 + 2 * i] <= summary[2 * i]) fatalError(kErrHeapSummaryOrder);

    sHeapStart = summary[0];
    sAllocCount = pairs;
    glui32 p = sHeapStart;
    glui32 i = 0;
    while (i < pairs || p < gEndMem) {
        HeapBlock *blk;
        if (i < pairs && p < summary[2 + 2 * i]) {
            blk = newBlock(p, summary[2 + 2 * i] - p, true);
        } else if (i < pairs) {
            blk = newBlock(summary[2 + 2 * i], summary[3 + 2 * i], false);
            i++;
        } else {
            blk = newBlock(p, gEndMem - p, true);
        }
        appendBlock(blk);
        p = blk->addr + blk->len;
    }
    return 0;
}
