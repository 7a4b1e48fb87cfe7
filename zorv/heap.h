// heap.h: the Glulx heap behind the malloc and mfree opcodes, which lives above the
// original end of memory and grows it through resizeMemory.

#ifndef ZORV_HEAP_H
#define ZORV_HEAP_H

#include "glk.h"

// Nonzero while at least one heap block is allocated (memory may not be resized then).
int heap_is_active(void);
// Frees every heap block and shrinks memory back to where the heap began.
void heap_clear(void);

#endif
