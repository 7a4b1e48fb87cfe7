// heap.cpp: the Glulx heap. Owns the records of the allocated heap blocks, kept in a tree
// that finds the first free gap big enough for a request without walking the blocks before
// it, the growth and shrinking of memory on the heap's behalf, and the export and rebuild of
// its summary for saved games and undo.

#include "heap.h"

#include <stdint.h>
#include <stdlib.h>

#include "fatal.h"
#include "memory.h"

namespace {

// One allocated block. Free space is not recorded block by block: the heap from sHeapStart
// to gEndMem is the allocated blocks in address order, each preceded by its gap of free
// bytes, and then the free top of the heap from the last block's end to gEndMem.
//
// First fit, which fixes the addresses that saved games and undo records hold: a request
// takes the lowest run of free bytes that is long enough, at its start, a run being all the
// free bytes between two allocated blocks (or between the heap's start, or its top, and a
// block). Those runs are exactly the gaps, so first fit is the first block in address order
// whose gap is at least the request, or else the top, growing memory when the top is too
// short.
//
// The blocks form a treap: a binary search tree by address (every block has a positive
// length, so no two share one) whose priorities, a hash of the address, are heap-ordered,
// which keeps it balanced in expectation. Each node knows the largest gap in its subtree, so
// the first fitting gap is found in one descent, and its parent, so that a change is carried
// up from where it happened, only as far as a largest gap changes.
//
// Records live in one array and are named by their number; record 0 stands for "none": its
// largest gap is 0, so a missing child needs no test, and its parent link is scratch: linking
// a missing child to its parent writes it, and nothing reads it.
struct HeapBlock {
    glui32 addr;
    glui32 len;
    glui32 gapBefore; // free bytes from the end of the block before (or sHeapStart) to addr
    glui32 maxGap;    // the largest gapBefore in this subtree
    glui32 priority;  // not below the priorities of the children
    glui32 left;      // blocks before this one
    glui32 right;     // blocks after this one
    glui32 parent;    // 0 at the root; on an unused record, the next unused one
};

} // namespace

static glui32 sHeapStart = 0;         // game address of the heap's first byte; 0 when inactive
static glui32 sAllocCount = 0;        // number of allocated blocks, the nodes of the tree
static glui32 sRoot = 0;              // root of the tree of allocated blocks
static HeapBlock *sRecords = nullptr; // the records by number; null from heap_clear to a block
static size_t sRecordsUsed = 0;       // records handed out so far, record 0 included
static size_t sRecordsSize = 0;       // records the array holds
static glui32 sUnused = 0;            // first record freed for reuse, chained through parent

static glui32 priorityOf(glui32 addr) {
    uint64_t h = uint64_t(addr) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return glui32(h >> 32);
}

// Gives the array room for size records; the first call also sets up record 0.
static void reserveRecords(size_t size) {
    if (size <= sRecordsSize) return;
    HeapBlock *grown = (HeapBlock *)realloc(sRecords, size * sizeof(HeapBlock));
    if (!grown) fatalError(kErrHeapBlockAlloc);
    if (!sRecords) {
        grown[0] = HeapBlock{};
        sRecordsUsed = 1;
    }
    sRecords = grown;
    sRecordsSize = size;
}

// The array's size for at least n records: 64 doubled as often as needed, so that a heap
// rebuilt from a summary has the room a heap grown to the same size by malloc would have.
static size_t recordsSizeFor(size_t n) {
    size_t size = 64;
    while (size < n) size *= 2;
    return size;
}

// A new record for a block with no links; it may move the array.
static glui32 newRecord(glui32 addr, glui32 len, glui32 gapBefore) {
    glui32 r = sUnused;
    if (r) {
        sUnused = sRecords[r].parent;
    } else {
        if (sRecordsUsed == sRecordsSize) reserveRecords(recordsSizeFor(sRecordsUsed + 1));
        r = glui32(sRecordsUsed++);
    }
    sRecords[r] = HeapBlock{addr, len, gapBefore, gapBefore, priorityOf(addr), 0, 0, 0};
    return r;
}

static void updateMax(HeapBlock &b) {
    glui32 m = b.gapBefore;
    const glui32 l = sRecords[b.left].maxGap, r = sRecords[b.right].maxGap;
    if (l > m) m = l;
    if (r > m) m = r;
    b.maxGap = m;
}

// Recomputes the largest gaps from record r up, stopping at the first that keeps its value,
// as the ones above it then keep theirs. Valid when each largest gap stored from r up is
// right but for gaps under r that have since shrunk or gone.
static void refreshMaxUp(glui32 r) {
    while (r) {
        HeapBlock &b = sRecords[r];
        const glui32 old = b.maxGap;
        updateMax(b);
        if (b.maxGap == old) return;
        r = b.parent;
    }
}

// Carries record r's gap, which has just grown, into the largest gaps above it.
static void gapGrew(glui32 r) {
    const glui32 gap = sRecords[r].gapBefore;
    for (; r && sRecords[r].maxGap < gap; r = sRecords[r].parent) sRecords[r].maxGap = gap;
}

// Makes now the child of parent (the root when parent is 0) in place of old.
static void replaceChild(glui32 parent, glui32 old, glui32 now) {
    if (!parent) sRoot = now;
    else if (sRecords[parent].left == old) sRecords[parent].left = now;
    else sRecords[parent].right = now;
}

// Rotates record r above its parent. Its subtree then holds what its parent's held, so r
// takes over the parent's largest gap.
static void rotateUp(glui32 r) {
    HeapBlock &b = sRecords[r];
    const glui32 p = b.parent;
    HeapBlock &up = sRecords[p];
    if (up.left == r) {
        up.left = b.right;
        sRecords[b.right].parent = p;
        b.right = p;
    } else {
        up.right = b.left;
        sRecords[b.left].parent = p;
        b.left = p;
    }
    b.parent = up.parent;
    replaceChild(up.parent, p, r);
    up.parent = r;
    b.maxGap = up.maxGap;
    updateMax(up);
}

// Hangs the new block r, whose gap is 0, below parent on the side given (at the root when
// parent is 0), where the search order puts it, and rotates it up to its priority. A gap of
// 0 changes no largest gap above it.
static void insertBlock(glui32 r, glui32 parent, bool onLeft) {
    sRecords[r].parent = parent;
    if (!parent) sRoot = r;
    else if (onLeft) sRecords[parent].left = r;
    else sRecords[parent].right = r;
    for (glui32 p = parent; p && sRecords[p].priority < sRecords[r].priority;
         p = sRecords[r].parent)
        rotateUp(r);
}

// Takes record r out of the tree: rotated down below the child of higher priority until it
// has at most one child, which then takes its place.
static void unlinkBlock(glui32 r) {
    HeapBlock &b = sRecords[r];
    while (b.left && b.right)
        rotateUp(sRecords[b.left].priority > sRecords[b.right].priority ? b.left : b.right);
    const glui32 child = b.left ? b.left : b.right;
    sRecords[child].parent = b.parent;
    replaceChild(b.parent, r, child);
    refreshMaxUp(b.parent);
}

// The block at addr, or 0.
static glui32 findBlock(glui32 addr) {
    glui32 r = sRoot;
    while (r && sRecords[r].addr != addr)
        r = addr < sRecords[r].addr ? sRecords[r].left : sRecords[r].right;
    return r;
}

static glui32 firstOf(glui32 r) {
    while (sRecords[r].left) r = sRecords[r].left;
    return r;
}

static glui32 lastOf(glui32 r) {
    while (sRecords[r].right) r = sRecords[r].right;
    return r;
}

// The block after record r in address order, or 0. Inline: the summary's walk takes it once
// a block.
static inline glui32 nextBlock(glui32 r) {
    if (sRecords[r].right) return firstOf(sRecords[r].right);
    glui32 p = sRecords[r].parent;
    while (p && sRecords[p].right == r) {
        r = p;
        p = sRecords[p].parent;
    }
    return p;
}

// The first block in address order whose gap holds len bytes, or 0.
static glui32 firstFit(glui32 len) {
    glui32 r = sRoot;
    if (!r || sRecords[r].maxGap < len) return 0;
    for (;;) {
        const HeapBlock &b = sRecords[r];
        if (sRecords[b.left].maxGap >= len) r = b.left;
        else if (b.gapBefore >= len) return r;
        else r = b.right; // its subtree holds the largest gap, so it exists
    }
}

// Where the free top of the heap begins: the end of its last block, or the heap's start when
// last is 0.
static glui32 topStart(glui32 last) {
    return last ? sRecords[last].addr + sRecords[last].len : sHeapStart;
}

int heap_is_active(void) { return sHeapStart != 0; }

glui32 heap_get_start(void) { return sHeapStart; }

void heap_clear(void) {
    free(sRecords);
    sRecords = nullptr;
    sRecordsUsed = sRecordsSize = 0;
    sUnused = sRoot = 0;
    if (sHeapStart && resizeMemory(sHeapStart, 1))
        fatalError(kErrHeapRevert);
    sHeapStart = 0;
    sAllocCount = 0;
}

// Grows memory for a request of len bytes: at least doubling the heap, in 256-byte steps.
// Returns false when memory cannot grow (nothing is changed then).
static bool growHeap(glui32 len) {
    const unsigned long long heapSize = sHeapStart ? gEndMem - sHeapStart : 0;
    unsigned long long grow = heapSize > len ? heapSize : len;
    grow = (grow + 0xFF) & ~0xFFull;
    if (grow < 0x100) grow = 0x100;
    const glui32 oldEnd = gEndMem;
    if (oldEnd + grow > 0xFFFFFFFFull) return false;
    if (resizeMemory(glui32(oldEnd + grow), 1)) return false;
    if (!sHeapStart) sHeapStart = oldEnd;
    return true;
}

glui32 heap_alloc(glui32 len) {
    if (len == 0) fatalError(kErrHeapZeroLength);

    if (const glui32 next = firstFit(len)) {
        // The block goes at the start of next's gap, just before next in the search order.
        HeapBlock &n = sRecords[next];
        const glui32 addr = n.addr - n.gapBefore;
        n.gapBefore -= len;
        refreshMaxUp(next);
        const glui32 before = sRecords[next].left;
        const glui32 r = newRecord(addr, len, 0);
        if (before) insertBlock(r, lastOf(before), false);
        else insertBlock(r, next, true);
        sAllocCount++;
        return addr;
    }

    const glui32 last = sRoot ? lastOf(sRoot) : 0;
    if (!sHeapStart || gEndMem - topStart(last) < len) {
        if (!growHeap(len)) return 0;
        if (gEndMem - topStart(last) < len) return 0;
    }
    const glui32 addr = topStart(last);
    insertBlock(newRecord(addr, len, 0), last, false);
    sAllocCount++;
    return addr;
}

void heap_free(glui32 addr) {
    const glui32 r = findBlock(addr);
    if (!r) fatalError(kErrHeapFreeUnallocated);
    if (--sAllocCount == 0) {
        heap_clear();
        return;
    }
    const glui32 next = nextBlock(r);
    const glui32 freed = sRecords[r].gapBefore + sRecords[r].len; // joins the gap of next
    unlinkBlock(r);
    sRecords[r].parent = sUnused;
    sUnused = r;
    if (next) {
        sRecords[next].gapBefore += freed;
        gapGrew(next);
    }
}

int heap_get_summary(glui32 *count, glui32 **summary) {
    *count = 0;
    *summary = nullptr;
    if (!sHeapStart) return 0;
    glui32 *arr = (glui32 *)malloc(sizeof(glui32) * 2 * (size_t(sAllocCount) + 1));
    if (!arr) return 1;
    arr[0] = sHeapStart;
    arr[1] = sAllocCount;
    // A tree with more blocks than the count is caught at the end, with r left on the first
    // block not written.
    glui32 pairs = 0;
    glui32 r = sRoot ? firstOf(sRoot) : 0;
    for (; r && pairs < sAllocCount; r = nextBlock(r), pairs++) {
        arr[2 + 2 * pairs] = sRecords[r].addr;
        arr[3 + 2 * pairs] = sRecords[r].len;
    }
    if (r || pairs != sAllocCount) {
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
    // pairs actually present are applied, so the count always matches the tree.
    if (count < 2 || !summary) return 0;
    if (summary[0] == 0 && summary[1] == 0) return 0;
    const glui32 present = (count - 2) / 2;
    const glui32 pairs = summary[1] < present ? summary[1] : present;
    // Restore checks a saved game's blocks against its heap and memory, and undo keeps the
    // heap's own summaries, so blocks that are empty, out of order, overlap or leave [start,
    // end of memory) cannot arrive here: the gaps, and addresses as keys, would be
    // meaningless. A block that holds a byte and starts at or after the end of the one before
    // also has the higher address.
    unsigned long long end = summary[0];
    for (glui32 i = 1; i <= pairs; i++) {
        if (summary[2 * i] < end || summary[2 * i + 1] == 0) fatalError(kErrHeapSummaryOrder);
        end = (unsigned long long)summary[2 * i] + summary[2 * i + 1];
    }
    if (end > gEndMem) fatalError(kErrHeapSummaryOrder);

    sHeapStart = summary[0];
    sAllocCount = pairs;
    if (pairs == 0) return 0;
    reserveRecords(recordsSizeFor(size_t(pairs) + 1));
    sRecordsUsed = size_t(pairs) + 1;
    // Record i holds pair i, words 2i and 2i + 1. Each block in turn has the highest address
    // yet, so it joins the right spine (the root, its right child, that child's right child
    // and so on): it climbs the spine from the bottom past the blocks of lower priority, which
    // become its left subtree, and hangs as the right child of the first block it does not
    // pass. The blocks passed are complete, from the bottom up, so their largest gaps are set
    // as they are passed, and those of the spine left at the end from its bottom up.
    glui32 p = sHeapStart;
    for (glui32 r = 1; r <= pairs; r++) {
        const glui32 addr = summary[2 * r], len = summary[2 * r + 1];
        HeapBlock &b = sRecords[r];
        b = HeapBlock{addr, len, addr - p, 0, priorityOf(addr), 0, 0, 0};
        p = addr + len;
        glui32 passed = 0, above = r - 1; // the spine's bottom is the block placed last
        while (above && sRecords[above].priority < b.priority) {
            updateMax(sRecords[above]);
            passed = above;
            above = sRecords[above].parent;
        }
        b.left = passed;
        sRecords[passed].parent = r;
        b.parent = above;
        if (above) sRecords[above].right = r;
        else sRoot = r;
    }
    for (glui32 r = pairs; r; r = sRecords[r].parent) updateMax(sRecords[r]);
    return 0;
}
