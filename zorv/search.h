// search.h: the three Glulx search opcodes over tables of structures in game memory.
// Keys are unsigned big-endian byte strings; every read goes through the memory accessors.

#ifndef ZORV_SEARCH_H
#define ZORV_SEARCH_H

#include "glk.h"

// Option bits of the search opcodes' options operand; other bits are ignored.
constexpr glui32 kSearchKeyIndirect = 1;        // the key operand is the address of the key
constexpr glui32 kSearchZeroKeyTerminates = 2;  // an all-zero structure key ends the search
constexpr glui32 kSearchReturnIndex = 4;        // return the index instead of the address

// Each returns the address (or, with kSearchReturnIndex, the index) of a matching structure.
// Not found: 0xFFFFFFFF with kSearchReturnIndex, otherwise 0. A direct key whose size is not
// 1, 2 or 4 bytes is fatal.
glui32 zorv_linear_search(glui32 key, glui32 keySize, glui32 start, glui32 structSize,
                          glui32 numStructs, glui32 keyOffset, glui32 options);
// The table must be sorted ascending by key; kSearchZeroKeyTerminates is ignored.
glui32 zorv_binary_search(glui32 key, glui32 keySize, glui32 start, glui32 structSize,
                          glui32 numStructs, glui32 keyOffset, glui32 options);
// Follows the 32-bit link at nextOffset until a link of 0; kSearchReturnIndex is ignored.
glui32 zorv_linked_search(glui32 key, glui32 keySize, glui32 start, glui32 keyOffset,
                          glui32 nextOffset, glui32 options);

#endif
