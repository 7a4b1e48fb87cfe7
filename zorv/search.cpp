// search.cpp: linearsearch, binarysearch and linkedsearch. A key of up to four bytes is
// fetched once into a local buffer; a longer key is always indirect and is read from game
// memory at each comparison.

#include "search.h"

#include <stddef.h>
#include <stdint.h>

#include "fatal.h"
#include "memory.h"

namespace {

// The search key as the comparisons see it.
struct SearchKey {
    glui32 size;
    glui32 address;          // where a key longer than four bytes lives in game memory
    unsigned char bytes[4];  // the key itself when size <= 4
};

inline SearchKey fetchKey(glui32 key, glui32 keySize, glui32 options) {
    SearchKey k{keySize, key, {0, 0, 0, 0}};
    if (options & kSearchKeyIndirect) {
        if (keySize <= 4) {
            for (glui32 i = 0; i < keySize; i++) k.bytes[i] = (unsigned char)memRead8(key + i);
        }
        return k;
    }
    switch (keySize) {
    case 4:
        memStore32(k.bytes, key);
        break;
    case 2:
        memStore16(k.bytes, key);
        break;
    case 1:
        k.bytes[0] = (unsigned char)key;
        break;
    default:
        fatalError(kErrSearchKeySize);
    }
    return k;
}

inline glui32 keyByte(const SearchKey &k, glui32 i) {
    return k.size <= 4 ? k.bytes[i] : memRead8(k.address + i);
}

// Negative when the structure's key at address is smaller than the search key, positive when
// it is greater, 0 when equal; decided at the first differing byte. Where a key byte is not
// readable, the byte-wise loop below reads up to it, so that a difference found first still
// decides and the memory error otherwise comes from the same address.
int compareKey(const SearchKey &k, glui32 address) {
    if (const unsigned char *p = readableRange(address, uint64_t(address) + k.size)) {
        const unsigned char *q =
            k.size <= 4 ? k.bytes : readableRange(k.address, uint64_t(k.address) + k.size);
        if (q != nullptr) {
            for (glui32 i = 0; i < k.size; i++) {
                if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
            }
            return 0;
        }
    }
    for (glui32 i = 0; i < k.size; i++) {
        glui32 a = memRead8(address + i);
        glui32 b = keyByte(k, i);
        if (a != b) return a < b ? -1 : 1;
    }
    return 0;
}

bool keyIsZero(const SearchKey &k, glui32 address) {
    for (glui32 i = 0; i < k.size; i++) {
        if (memRead8(address + i) != 0) return false;
    }
    return true;
}

// The big-endian number in the n <= 4 bytes at p: comparing two such numbers orders the
// byte strings as compareKey does.
inline glui32 keyNumber(const unsigned char *p, glui32 n) {
    switch (n) {
    case 2: return memLoad16(p);
    case 4: return memLoad32(p);
    default: {
        glui32 v = 0;
        for (glui32 i = 0; i < n; i++) v = (v << 8) | p[i];
        return v;
    }
    }
}

inline glui32 notFound(glui32 options) {
    return (options & kSearchReturnIndex) ? 0xFFFFFFFF : 0;
}

} // namespace

glui32 zorv_linear_search(glui32 key, glui32 keySize, glui32 start, glui32 structSize,
                          glui32 numStructs, glui32 keyOffset, glui32 options) {
    SearchKey k = fetchKey(key, keySize, options);
    if (numStructs == 0) return notFound(options);
    for (glui32 i = 0;; i++) {
        glui32 address = start + i * structSize;
        // The match test comes first, so a search for an all-zero key finds it.
        if (compareKey(k, address + keyOffset) == 0) {
            return (options & kSearchReturnIndex) ? i : address;
        }
        if ((options & kSearchZeroKeyTerminates) && keyIsZero(k, address + keyOffset)) break;
        if (i + 1 == numStructs) break;
    }
    return notFound(options);
}

glui32 zorv_binary_search(glui32 key, glui32 keySize, glui32 start, glui32 structSize,
                          glui32 numStructs, glui32 keyOffset, glui32 options) {
    SearchKey k = fetchKey(key, keySize, options);
    glui32 low = 0, high = numStructs;
    // A key of one to four bytes over a table whose keys all lie readable in one place is
    // compared as a number straight from the host bytes (this is how property tables are
    // searched). No address below wraps, so the result is the general loop's. A key of no
    // bytes, which every structure matches, takes the general loop.
    if (k.size >= 1 && k.size <= 4 && numStructs != 0) {
        uint64_t first = uint64_t(start) + keyOffset;
        uint64_t end = uint64_t(start) + uint64_t(numStructs - 1) * structSize + keyOffset + k.size;
        const unsigned char *keys = readableRange(first, end);
        if (keys != nullptr) {
            const glui32 wanted = keyNumber(k.bytes, k.size);
            glui32 index;
            switch (k.size) {
            case 2: index = searchSpan<2>(keys, structSize, numStructs, wanted); break;
            case 1: index = searchSpan<1>(keys, structSize, numStructs, wanted); break;
            case 4: index = searchSpan<4>(keys, structSize, numStructs, wanted); break;
            default: index = searchSpan<3>(keys, structSize, numStructs, wanted); break;
            }
            if (index == kNoIndex) return notFound(options);
            return (options & kSearchReturnIndex) ? index : start + index * structSize;
        }
    }
    while (low < high) {
        // The midpoint without the wrap-around of low + high on tables above 2^31 entries.
        glui32 mid = glui32((uint64_t(low) + high) / 2);
        glui32 address = start + mid * structSize;
        int cmp = compareKey(k, address + keyOffset);
        if (cmp == 0) return (options & kSearchReturnIndex) ? mid : address;
        if (cmp < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return notFound(options);
}

glui32 zorv_linked_search(glui32 key, glui32 keySize, glui32 start, glui32 keyOffset,
                          glui32 nextOffset, glui32 options) {
    SearchKey k = fetchKey(key, keySize, options);
    for (glui32 address = start; address != 0; address = memRead32(address + nextOffset)) {
        if (compareKey(k, address + keyOffset) == 0) return address;
        if ((options & kSearchZeroKeyTerminates) && keyIsZero(k, address + keyOffset)) return 0;
    }
    return 0;
}
