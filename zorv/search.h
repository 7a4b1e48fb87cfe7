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
// binarysearch for a direct two-byte key without options, the search of property tables:
// over a table whose keys all lie readable in one place it compares them as numbers here,
// with the midpoints of zorv_binary_search (so the same structure is found, or none);
// otherwise it is zorv_binary_search itself.
inline glui32 searchTwoByteKeys(glui32 key, glui32 start, glui32 structSize, glui32 count) {
    if (count != 0) {
        const uint64_t end = uint64_t(start) + uint64_t(count - 1) * structSize + 2;
        const unsigned char *keys = nullptr;
        if (end <= gRamStart) keys = gRom + start;
        else if (end <= gEndMem && start >= gRamStart - 8) keys = ramByte(start);
        if (keys != nullptr) {
            const glui32 wanted = key & 0xFFFF;
            glui32 low = 0, high = count;
            while (low < high) {
                const glui32 mid = glui32((uint64_t(low) + high) / 2);
                const glui32 found = memLoad16(keys + size_t(mid) * structSize);
                if (found == wanted) return start + mid * structSize;
                if (found < wanted) low = mid + 1;
                else high = mid;
            }
            return 0;
        }
    }
    return zorv_binary_search(key, 2, start, structSize, count, 0, 0);
}

// Follows the 32-bit link at nextOffset until a link of 0; kSearchReturnIndex is ignored.
glui32 zorv_linked_search(glui32 key, glui32 keySize, glui32 start, glui32 keyOffset,
                          glui32 nextOffset, glui32 options);

#endif
