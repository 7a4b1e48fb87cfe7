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
// block); a block of length 0 ends a run too. Those runs are exactly the gaps, so first fit
// is the first block in address order whose gap is at least the request, or else the top,
// growing memory when the top is too short.
//
// The blocks form a treap: a binary search tree in block order whose priorities (a hash of
// the key, so that the shape depends only on which blocks exist) are heap-ordered, which
// keeps it balanced in expectation. Each node knows the largest gap in its subtree, so the
// first fitting gap is found in one descent.
struct HeapBlock {
    glui32 addr;
    glui32 len;
    glui32 gapBefore; // free bytes from the end of the block before (or sHeapStart) to addr
    glui32 maxGap;    // the largest gapBefore in this subtree
    glui32 priority;  // not below the priorities of the children
    HeapBlock *left;  // blocks before this one
    HeapBlock *right; // blocks after this one
};

} // namespace

static glui32 sHeapStart = 0;      // game address of the heap's first byte; 0 when inactive
static glui32 sAllocCount = 0;     // number of allocated blocks, the nodes of the tree
static HeapBlock *sRoot = nullptr; // root of the tree of allocated blocks

// The order of blocks: by address, and a block of length 0 before a block at the same
// address. Lengths of 0 come only from a restored summary (a malloc of 0 is fatal); the gap
// after such a block starts at its address, so a block allocated there shares it and
// follows it. No two blocks have the same key.
static uint64_t keyOf(glui32 addr, glui32 len) { return (uint64_t(addr) << 1) | (len != 0); }
static uint64_t keyOf(const HeapBlock *blk) { return keyOf(blk->addr, blk->len); }

static glui32 priorityOf(uint64_t key) {
    uint64_t h = key * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return glui32(h >> 32);
}

static void updateMax(HeapBlock *n) {
    glui32 m = n->gapBefore;
    if (n->left && n->left->maxGap > m) m = n->left->maxGap;
    if (n->right && n->right->maxGap > m) m = n->right->maxGap;
    n->maxGap = m;
}

static HeapBlock *rotateRight(HeapBlock *n) {
    HeapBlock *l = n->left;
    n->left = l->right;
    l->right = n;
    updateMax(n);
    updateMax(l);
    return l;
}

static HeapBlock *rotateLeft(HeapBlock *n) {
    HeapBlock *r = n->right;
    n->right = r->left;
    r->left = n;
    updateMax(n);
    updateMax(r);
    return r;
}

// Inserts blk, whose key is not in the tree, into the subtree at root; the new subtree root.
static HeapBlock *insertBlock(HeapBlock *root, HeapBlock *blk) {
    if (!root) {
        updateMax(blk);
        return blk;
    }
    if (keyOf(blk) < keyOf(root)) {
        root->left = insertBlock(root->left, blk);
        if (root->left->priority > root->priority) return rotateRight(root);
    } else {
        root->right = insertBlock(root->right, blk);
        if (root->right->priority > root->priority) return rotateLeft(root);
    }
    updateMax(root);
    return root;
}

// Joins two subtrees, every key of a below every key of b.
static HeapBlock *joinTrees(HeapBlock *a, HeapBlock *b) {
    if (!a) return b;
    if (!b) return a;
    if (a->priority > b->priority) {
        a->right = joinTrees(a->right, b);
        updateMax(a);
        return a;
    }
    b->left = joinTrees(a, b->left);
    updateMax(b);
    return b;
}

// Unlinks the block of the given key, which is in the subtree; the new subtree root.
static HeapBlock *unlinkBlock(HeapBlock *root, uint64_t key) {
    const uint64_t here = keyOf(root);
    if (key == here) return joinTrees(root->left, root->right);
    if (key < here) root->left = unlinkBlock(root->left, key);
    else root->right = unlinkBlock(root->right, key);
    updateMax(root);
    return root;
}

// Sets the gap of the block of the given key, which is in the subtree.
static void setGap(HeapBlock *root, uint64_t key, glui32 gap) {
    const uint64_t here = keyOf(root);
    if (key == here) root->gapBefore = gap;
    else if (key < here) setGap(root->left, key, gap);
    else setGap(root->right, key, gap);
    updateMax(root);
}

// The first block whose key is at least key, or null.
static HeapBlock *firstBlockFrom(uint64_t key) {
    HeapBlock *found = nullptr;
    for (HeapBlock *n = sRoot; n;) {
        if (keyOf(n) >= key) {
            found = n;
            n = n->left;
        } else {
            n = n->right;
        }
    }
    return found;
}

// The first block in address order whose gap holds len bytes, or null.
static HeapBlock *firstFit(glui32 len) {
    HeapBlock *n = sRoot;
    if (!n || n->maxGap < len) return nullptr;
    for (;;) {
        if (n->left && n->left->maxGap >= len) n = n->left;
        else if (n->gapBefore >= len) return n;
        else n = n->right; // its subtree holds the largest gap, so it exists
    }
}

// Where the free top of the heap begins: the end of the last block, or the heap's start.
static glui32 topStart(void) {
    HeapBlock *n = sRoot;
    if (!n) return sHeapStart;
    while (n->right) n = n->right;
    return n->addr + n->len;
}

static void freeTree(HeapBlock *n) {
    if (!n) return;
    freeTree(n->left);
    freeTree(n->right);
    free(n);
}

static HeapBlock *newBlock(glui32 addr, glui32 len, glui32 gapBefore) {
    HeapBlock *blk = (HeapBlock *)malloc(sizeof(HeapBlock));
    if (!blk) fatalError(kErrHeapBlockAlloc);
    *blk = HeapBlock{addr, len, gapBefore, gapBefore, priorityOf(keyOf(addr, len)), nullptr,
                     nullptr};
    return blk;
}

// Sets maxGap throughout a subtree built without it.
static void updateAllMax(HeapBlock *n) {
    if (!n) return;
    updateAllMax(n->left);
    updateAllMax(n->right);
    updateMax(n);
}

int heap_is_active(void) { return sHeapStart != 0; }

glui32 heap_get_start(void) { return sHeapStart; }

void heap_clear(void) {
    freeTree(sRoot);
    sRoot = nullptr;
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

    glui32 addr;
    if (HeapBlock *next = firstFit(len)) {
        addr = next->addr - next->gapBefore;
        setGap(sRoot, keyOf(next), next->gapBefore - len);
    } else {
        if (!sHeapStart || gEndMem - topStart() < len) {
            if (!growHeap(len)) return 0;
            if (gEndMem - topStart() < len) return 0;
        }
        addr = topStart();
    }
    sRoot = insertBlock(sRoot, newBlock(addr, len, 0));
    sAllocCount++;
    return addr;
}

void heap_free(glui32 addr) {
    HeapBlock *blk = firstBlockFrom(keyOf(addr, 0));
    if (!blk || blk->addr != addr) fatalError(kErrHeapFreeUnallocated);
    const uint64_t key = keyOf(blk);
    const glui32 freed = blk->gapBefore + blk->len; // joins the gap of the block after
    sRoot = unlinkBlock(sRoot, key);
    free(blk);
    if (HeapBlock *next = firstBlockFrom(key + 1))
        setGap(sRoot, keyOf(next), next->gapBefore + freed);
    sAllocCount--;
    if (sAllocCount == 0) heap_clear();
}

// Appends the blocks of the subtree in order at arr[*pairs], counting them all but writing
// only the first limit.
static void writeBlocks(const HeapBlock *n, glui32 *arr, glui32 limit, glui32 *pairs) {
    if (!n) return;
    writeBlocks(n->left, arr, limit, pairs);
    if (*pairs < limit) {
        arr[2 * *pairs] = n->addr;
        arr[2 * *pairs + 1] = n->len;
    }
    ++*pairs;
    writeBlocks(n->right, arr, limit, pairs);
}

int heap_get_summary(glui32 *count, glui32 **summary) {
    *count = 0;
    *summary = nullptr;
    if (!sHeapStart) return 0;
    glui32 *arr = (glui32 *)malloc(sizeof(glui32) * 2 * (size_t(sAllocCount) + 1));
    if (!arr) return 1;
    arr[0] = sHeapStart;
    arr[1] = sAllocCount;
    glui32 pairs = 0;
    writeBlocks(sRoot, arr + 2, sAllocCount, &pairs);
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
    // pairs actually present are applied, so the count always matches the tree.
    if (count < 2 || !summary) return 0;
    if (summary[0] == 0 && summary[1] == 0) return 0;
    const glui32 present = (count - 2) / 2;
    const glui32 pairs = summary[1] < present ? summary[1] : present;
    for (glui32 i = 1; i < pairs; i++)
        if (summary[2 + 2 * i] <= summary[2 * i]) fatalError(kErrHeapSummaryOrder);
    // Restore checks a saved game's blocks against its heap and memory, and undo keeps the
    // heap's own summaries, so blocks that overlap or leave [start, end of memory) cannot
    // arrive here; the gaps would be meaningless.
    unsigned long long end = summary[0];
    for (glui32 i = 0; i < pairs; i++) {
        if (summary[2 + 2 * i] < end) fatalError(kErrHeapSummaryOrder);
        end = (unsigned long long)summary[2 + 2 * i] + summary[3 + 2 * i];
    }
    if (end > gEndMem) fatalError(kErrHeapSummaryOrder);

    sHeapStart = summary[0];
    sAllocCount = pairs;
    // The blocks come in key order, so the tree is built in one pass along its right spine
    // (the root and its right child, that child's right child and so on). Each new block,
    // the largest key yet, goes at the bottom of the spine below the last block of higher
    // priority, and takes the spine blocks it passes as its left subtree. While the tree is
    // built, the right link of a spine block points up to the block above it (null at the
    // root), so that the spine can be climbed from its bottom; the links are turned back at
    // the end.
    HeapBlock *bottom = nullptr; // the lowest spine block
    glui32 p = sHeapStart;
    for (glui32 i = 0; i < pairs; i++) {
        const glui32 addr = summary[2 + 2 * i], len = summary[3 + 2 * i];
        HeapBlock *blk = newBlock(addr, len, addr - p);
        p = addr + len;
        HeapBlock *passed = nullptr; // the highest spine block passed, with its right subtree
        while (bottom && bottom->priority < blk->priority) {
            HeapBlock *up = bottom->right;
            bottom->right = passed;
            passed = bottom;
            bottom = up;
        }
        blk->left = passed;
        blk->right = bottom;
        bottom = blk;
    }
    HeapBlock *below = nullptr;
    while (bottom) {
        HeapBlock *up = bottom->right;
        bottom->right = below;
        below = bottom;
        bottom = up;
    }
    sRoot = below;
    updateAllMax(sRoot);
    return 0;
}
