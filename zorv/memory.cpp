// memory.cpp: the game's memory map: header checks and construction of RAM at load,
// resizing, the reset for restart, the checksum test of verify, the fatal ends of the
// bounds-checked accessors declared in memory.h and their bulk forms for whole arrays.

#include "memory.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "fatal.h"
#include "heap.h"

const unsigned char *gRom = nullptr; // the loaded image; owned by the loader
unsigned char *gRam = nullptr;       // the RAM block (addresses gRamStart - 8 up to gEndMem)
glui32 gRamStart = 0;                // RAMSTART from the header
glui32 gExtStart = 0;                // EXTSTART from the header
glui32 gEndMem = 0;                  // the current end of memory
glui32 gOriginalEndMem = 0;          // ENDMEM from the header; memory never shrinks below it
glui32 gWatchStart = 0;              // the watched range of RAM, empty at first
glui32 gWatchEnd = 0;
uint64_t gWatchedWrites = 1;         // changes with every write into the watched range

namespace {

// Bytes of the RAM block for memory ending at end: it starts 8 bytes below gRamStart.
size_t ramBlockSize(glui32 end) { return size_t(end) - (size_t(gRamStart) - 8); }

} // namespace

void memReadError(glui32 address) { fatalAccessError(kErrMemoryBounds, address); }

void noteRamReplaced(void) { gWatchedWrites++; }

void watchRam(glui32 start, glui32 end) {
    if (gWatchStart == gWatchEnd) {
        gWatchStart = start;
        gWatchEnd = end;
        return;
    }
    gWatchStart = std::min(gWatchStart, start);
    gWatchEnd = std::max(gWatchEnd, end);
}

void memWriteError(glui32 address) { fatalAccessError(kErrMemoryBounds, address); }

// The part of a run from a that lies below gRamStart, in whole elements of `size` bytes: the
// readable span then splits there into the image's part and the RAM block's.
static glui32 elementsBelowRam(glui32 a, glui32 count, glui32 size) {
    return a < gRamStart ? std::min(count, (gRamStart - a) / size) : 0;
}

void memReadBytes(glui32 a, glui32 count, unsigned char *dest) {
    if (uint64_t(a) + count > gEndMem) [[unlikely]] {
        for (glui32 j = 0; j < count; j++) dest[j] = (unsigned char)memRead8(a + j);
        return;
    }
    const glui32 j = elementsBelowRam(a, count, 1);
    if (j != 0) memcpy(dest, readableRange(a, uint64_t(a) + j), j);
    if (j < count) memcpy(dest + j, readableRange(a + j, uint64_t(a) + count), count - j);
}

void memReadWords(glui32 a, glui32 count, glui32 *dest) {
    if (uint64_t(a) + 4 * uint64_t(count) > gEndMem) [[unlikely]] {
        for (glui32 j = 0; j < count; j++) dest[j] = memRead32(a + 4 * j);
        return;
    }
    const glui32 j = elementsBelowRam(a, count, 4);
    const unsigned char *low = readableRange(a, uint64_t(a) + 4 * j);
    for (glui32 w = 0; w < j; w++) dest[w] = memLoad32(low + 4 * w);
    if (j < count) {
        const uint64_t start = uint64_t(a) + 4 * j;
        const unsigned char *high = readableRange(start, uint64_t(a) + 4 * uint64_t(count));
        for (glui32 w = 0; w < count - j; w++) dest[j + w] = memLoad32(high + 4 * w);
    }
}

void memWriteBytes(glui32 a, glui32 count, const unsigned char *src) {
    if (a < gRamStart || uint64_t(a) + count > gEndMem) [[unlikely]] {
        for (glui32 j = 0; j < count; j++) memWrite8(a + j, src[j]);
        return;
    }
    noteRamWrite(a, count);
    memcpy(ramByte(a), src, count);
}

void memWriteWords(glui32 a, glui32 count, const glui32 *src) {
    if (a < gRamStart || uint64_t(a) + 4 * uint64_t(count) > gEndMem) [[unlikely]] {
        for (glui32 j = 0; j < count; j++) memWrite32(a + 4 * j, src[j]);
        return;
    }
    noteRamWrite(a, 4 * uint64_t(count));
    unsigned char *dest = ramByte(a);
    for (glui32 j = 0; j < count; j++) memStore32(dest + 4 * j, src[j]);
}

const char *checkGameHeader(const unsigned char *image, glui32 length) {
    if (length < kGlulxHeaderSize) return kErrHeaderTooSmall;
    if (memLoad32(image) != kGlulxMagic) return kErrHeaderNotGlulx;
    const glui32 ramStart = memLoad32(image + 8);
    const glui32 extStart = memLoad32(image + 12);
    const glui32 endMem = memLoad32(image + 16);
    if (ramStart < kGlulxHeaderSize) return kErrHeaderRamStartLow;
    if (length < ramStart) return kErrHeaderRamStartPastFile;
    if (length < extStart) return kErrHeaderExtStartPastFile;
    if (ramStart > extStart) return kErrHeaderExtStartBelowRamStart;
    if (endMem < extStart) return kErrHeaderEndMemBelowExtStart;
    if (ramStart & 0xFF) return kErrHeaderRamStartUnaligned;
    if (extStart & 0xFF) return kErrHeaderExtStartUnaligned;
    if (endMem & 0xFF) return kErrHeaderEndMemUnaligned;
    return nullptr;
}

void initMemory(const unsigned char *image, glui32 length) {
    if (const char *refusal = checkGameHeader(image, length)) fatalError(refusal);
    const glui32 ramStart = memLoad32(image + 8);
    const glui32 extStart = memLoad32(image + 12);
    const glui32 endMem = memLoad32(image + 16);

    gRom = image;
    gRamStart = ramStart;
    gExtStart = extStart;
    gEndMem = endMem;
    gOriginalEndMem = endMem;
    // calloc supplies the zeroed part beyond EXTSTART. A block above the limit counts as an
    // allocation failure, whatever the host's overcommit policy would let through.
    if (ramBlockSize(endMem) > kMaxRamBlock) fatalError(kErrRamAlloc);
    gRam = (unsigned char *)calloc(ramBlockSize(endMem), 1);
    if (!gRam) fatalError(kErrRamAlloc);
    gWatchStart = gWatchEnd = 0;
    noteRamReplaced();
    memcpy(gRam, image + (ramStart - 8), size_t(extStart) - (size_t(ramStart) - 8));
}

int resizeMemory(glui32 newEnd, int internal) {
    if (newEnd == gEndMem) return 0;
    if (!internal && heap_is_active())
        fatalError(kErrResizeHeapActive);
    if (newEnd < gOriginalEndMem)
        fatalError(kErrResizeBelowStart);
    if (newEnd & 0xFF) fatalError(kErrResizeUnaligned);
    if (ramBlockSize(newEnd) > kMaxRamBlock) return 1;
    unsigned char *block = (unsigned char *)realloc(gRam, ramBlockSize(newEnd));
    if (!block) return 1;
    gRam = block;
    if (newEnd > gEndMem) memset(ramByte(gEndMem), 0, size_t(newEnd) - gEndMem);
    gEndMem = newEnd;
    noteRamReplaced(); // the block may have moved, and bytes beyond the end are gone
    return 0;
}

void resetMemory(glui32 protectPos, glui32 protectSize) {
    heap_clear();
    gEndMem = gOriginalEndMem;
    noteRamReplaced();
    // The protected range is taken in 64 bits, so a range that runs past the top of the
    // address space protects everything from its start upwards and nothing below it.
    const unsigned long long protectEnd = (unsigned long long)protectPos + protectSize;
    // Applies fill to the parts of [lo, hi) outside the protected range.
    auto restore = [&](glui32 lo, glui32 hi, auto fill) {
        const unsigned long long cutLo = protectPos > lo ? protectPos : lo;
        const unsigned long long cutHi = protectEnd < hi ? protectEnd : hi;
        if (cutLo >= cutHi) {
            if (lo < hi) fill(lo, hi);
            return;
        }
        if (lo < cutLo) fill(lo, glui32(cutLo));
        if (cutHi < hi) fill(glui32(cutHi), hi);
    };
    restore(gRamStart, gExtStart,
            [](glui32 lo, glui32 hi) { memcpy(ramByte(lo), gRom + lo, size_t(hi - lo)); });
    restore(gExtStart, gEndMem,
            [](glui32 lo, glui32 hi) { memset(ramByte(lo), 0, size_t(hi - lo)); });
}

int verifyMemory(void) {
    const glui32 checksum = memLoad32(gRom + 32);
    glui32 sum = 0;
    for (glui32 a = 0; a < gExtStart; a += 4) sum += memLoad32(gRom + a);
    sum -= checksum;
    return sum == checksum ? 0 : 1;
}

void shutdownMemory(void) {
    gWatchStart = gWatchEnd = 0;
    noteRamReplaced();
    free(gRam);
    gRam = nullptr;
    gRom = nullptr;
    gRamStart = 0;
    gExtStart = 0;
    gEndMem = 0;
    gOriginalEndMem = 0;
}
