// memory.cpp: the game's memory map: header checks and construction of RAM at load,
// resizing, the reset for restart, the checksum test of verify, and the fatal ends of the
// bounds-checked accessors declared in memory.h.

#include "memory.h"

#include <stdlib.h>
#include <string.h>

#include "heap.h"
#include "zorv.h"

const unsigned char *gRom = nullptr; // the loaded image; owned by the loader
unsigned char *gRam = nullptr;       // the RAM block (addresses gRamStart - 8 up to gEndMem)
glui32 gRamStart = 0;                // RAMSTART from the header
glui32 gExtStart = 0;                // EXTSTART from the header
glui32 gEndMem = 0;                  // the current end of memory
glui32 gOriginalEndMem = 0;          // ENDMEM from the header; memory never shrinks below it

namespace {

constexpr glui32 kGlulxMagic = 0x476C756C; // "Glul"
constexpr glui32 kHeaderSize = 36;
// The largest RAM block the memory map allocates (1 GiB): far beyond any real game, and small
// enough that a header or a heap asking for more fails cleanly instead of exhausting the host.
constexpr size_t kMaxRamBlock = size_t(1) << 30;

// Bytes of the RAM block for memory ending at end: it starts 8 bytes below gRamStart.
size_t ramBlockSize(glui32 end) { return size_t(end) - (size_t(gRamStart) - 8); }

} // namespace

void memReadError(glui32 address) {
    (void)address;
    fatalError("Out-of-bounds memory access");
}

void memWriteError(glui32 address) {
    (void)address;
    fatalError("Out-of-bounds memory access");
}

void initMemory(const unsigned char *image, glui32 length) {
    if (length < kHeaderSize) fatalError("This file is too small to be a valid glulx gamefile");
    if (memLoad32(image) != kGlulxMagic) fatalError("This is not a glulx game file");
    glui32 ramStart = memLoad32(image + 8);
    glui32 extStart = memLoad32(image + 12);
    glui32 endMem = memLoad32(image + 16);
    if (ramStart < kHeaderSize) fatalError("Bad header (RamStart is too low)");
    if (length < ramStart) fatalError("Bad header (RamStart is bigger than the entire gamefile)");
    if (length < extStart) fatalError("Bad header (ExtStart is bigger than the entire gamefile)");
    if (ramStart > extStart) fatalError("Bad header (ExtStart is lower than RamStart)");
    if (endMem < extStart) fatalError("Bad header (EndMem is lower than ExtStart)");
    if (ramStart & 0xFF) fatalError("Bad header (RamStart is not a multiple of 256)");
    if (extStart & 0xFF) fatalError("Bad header (ExtStart is not a multiple of 256)");
    if (endMem & 0xFF) fatalError("Bad header (EndMem is not a multiple of 256)");

    gRom = image;
    gRamStart = ramStart;
    gExtStart = extStart;
    gEndMem = endMem;
    gOriginalEndMem = endMem;
    // calloc supplies the zeroed part beyond EXTSTART. A block above the limit counts as an
    // allocation failure, whatever the host's overcommit policy would let through.
    if (ramBlockSize(endMem) > kMaxRamBlock) fatalError("Failed to allocate game RAM");
    gRam = (unsigned char *)calloc(ramBlockSize(endMem), 1);
    if (!gRam) fatalError("Failed to allocate game RAM");
    memcpy(gRam, image + (ramStart - 8), size_t(extStart) - (size_t(ramStart) - 8));
}

int resizeMemory(glui32 newEnd, int internal) {
    if (newEnd == gEndMem) return 0;
    if (!internal && heap_is_active())
        fatalError("Cannot resize Glulx memory space while heap is active.");
    if (newEnd < gOriginalEndMem)
        fatalError("Cannot resize Glulx memory space smaller than it started.");
    if (newEnd & 0xFF) fatalError("Can only resize Glulx memory space to a 256-byte boundary.");
    if (ramBlockSize(newEnd) > kMaxRamBlock) return 1;
    unsigned char *block = (unsigned char *)realloc(gRam, ramBlockSize(newEnd));
    if (!block) return 1;
    gRam = block;
    if (newEnd > gEndMem) memset(ramByte(gEndMem), 0, size_t(newEnd) - gEndMem);
    gEndMem = newEnd;
    return 0;
}

void resetMemory(glui32 protectPos, glui32 protectSize) {
    heap_clear();
    gEndMem = gOriginalEndMem;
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
    free(gRam);
    gRam = nullptr;
    gRom = nullptr;
    gRamStart = 0;
    gExtStart = 0;
    gEndMem = 0;
    gOriginalEndMem = 0;
}
