// heap.h: the Glulx heap behind the malloc and mfree opcodes, which lives above the end of
// memory as it was when the first block was requested and grows it through resizeMemory.
// Its layout travels in saved games and undo records as a summary: heap start, block count,
// then (address, length) for each allocated block in ascending address order.

#ifndef ZORV_HEAP_H
#define ZORV_HEAP_H

#include "glk.h"

// Nonzero while the heap is active (at least one block allocated); memory may then be
// resized only by the heap itself, restore and undo.
int heap_is_active(void);
// Frees every heap block, shrinks memory back to where the heap began and deactivates it.
void heap_clear(void);
// The game address where the heap begins, or 0 when it is inactive.
glui32 heap_get_start(void);
// Allocates len bytes (first fit, growing memory as needed); the block's address, or 0 when
// memory cannot grow far enough. A length of 0 is fatal.
glui32 heap_alloc(glui32 len);
// Frees the block that starts at addr; an address that is not an allocated block is fatal.
void heap_free(glui32 addr);
// Exports the summary into a new malloc'd array that the caller frees; an inactive heap gives
// *count 0 and a null array. Returns 1 when the array cannot be allocated, else 0.
int heap_get_summary(glui32 *count, glui32 **summary);
// Rebuilds the heap from a summary of count words, with memory and its size already restored.
// The heap must be inactive. Returns 0.
int heap_apply_summary(glui32 count, const glui32 *summary);

#endif
