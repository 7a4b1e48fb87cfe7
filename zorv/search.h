// search.h: the three Glulx search opcodes over tables of structures in game memory.
// Keys are unsigned big-endian byte strings; every read goes through the memory accessors.

#ifndef ZORV_SEARCH_H
#define ZORV_SEARCH_H

#include <stddef.h>
#include <stdint.h>

#include "glk.h"
#include "memory.h"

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
// The binary search of binarysearch over host bytes: the index of a structure whose n-byte
// key (n from 1 to 4), the big-endian number `wanted`, lies at keys + index * structSize, in
// a table of count structures sorted by key; kNoIndex when none has it.
constexpr glui32 kNoIndex = 0xFFFFFFFF;
template <glui32 n>
inline glui32 searchSpan(const unsigned char *keys, glui32 structSize, glui32 count,
                         glui32 wanted) {
    glui32 low = 0, high = count;
    while (low < high) {
        // The midpoint without the wrap-around of low + high on tables above 2^31 entries.
        const glui32 mid = glui32((uint64_t(low) + high) / 2);
        const unsigned char *p = keys + size_t(mid) * structSize;
        glui32 found;
        if constexpr (n == 1) found = p[0];
        else if constexpr (n == 2) found = memLoad16(p);
        else if constexpr (n == 4) found = memLoad32(p);
        else found = (glui32(p[0]) << 16) | (glui32(p[1]) << 8) | p[2];
        if (found == wanted) return mid;
        if (found < wanted) low = mid + 1;
        else high = mid;
    }
    return kNoIndex;
}

// binarysearch for a direct two-byte key without options, the search of property tables:
// over a table whose keys all lie readable in one place it searches the host bytes, as
// zorv_binary_search does (so the same structure is found, or none); otherwise it is
// zorv_binary_search itself.
inline glui32 searchTwoByteKeys(glui32 key, glui32 start, glui32 structSize, glui32 count) {
    if (count != 0) {
        const uint64_t end = uint64_t(start) + uint64_t(count - 1) * structSize + 2;
        if (const unsigned char *keys = readableRange(start, end)) {
            const glui32 index = searchSpan<2>(keys, structSize, count, key & 0xFFFF);
            return index == kNoIndex ? 0 : start + index * structSize;
        }
    }
    return zorv_binary_search(key, 2, start, structSize, count, 0, 0);
}

// Follows the 32-bit link at nextOffset until a link of 0; kSearchReturnIndex is ignored.
glui32 zorv_linked_search(glui32 key, glui32 keySize, glui32 start, glui32 keyOffset,
                          glui32 nextOffset, glui32 options);

#endif
