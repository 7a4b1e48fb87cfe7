// memory.h: the game's memory map. ROM is the loaded image, never written; RAM is one
// block holding the bytes of addresses gRamStart - 8 up to gEndMem - 1 (the eight bytes
// below gRamStart repeat the last ROM bytes, so a read that straddles the boundary finds
// all its bytes in one place). Every access goes through the big-endian accessors below,
// which end the run on an address outside their bounds.

#ifndef ZORV_MEMORY_H
#define ZORV_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#include "glk.h"

extern const unsigned char *gRom; // the whole image as loaded
extern unsigned char *gRam;       // the RAM block; gRam[0] is address gRamStart - 8
extern glui32 gRamStart;
extern glui32 gExtStart;
extern glui32 gEndMem;
extern glui32 gOriginalEndMem;

// The largest RAM block the memory map allocates (1 GiB): far beyond any real game, and small
// enough that a header or a heap asking for more fails cleanly instead of exhausting the host.
// Memory therefore never ends beyond gRamStart - 8 + kMaxRamBlock.
constexpr size_t kMaxRamBlock = size_t(1) << 30;

// The Glulx header: its length in bytes, and its first word ("Glul").
constexpr glui32 kGlulxHeaderSize = 36;
constexpr glui32 kGlulxMagic = 0x476C756C;

[[noreturn]] void memReadError(glui32 address);
[[noreturn]] void memWriteError(glui32 address);

// The header checks of initMemory, in its order: the message of the first that fails, or
// null when the image would load.
const char *checkGameHeader(const unsigned char *image, glui32 length);
void initMemory(const unsigned char *image, glui32 length);
int resizeMemory(glui32 newEnd, int internal);
void resetMemory(glui32 protectPos, glui32 protectSize);
int verifyMemory(void);
void shutdownMemory(void);

inline glui32 memLoad16(const unsigned char *p) { return (glui32(p[0]) << 8) | p[1]; }
inline glui32 memLoad32(const unsigned char *p) {
    return (glui32(p[0]) << 24) | (glui32(p[1]) << 16) | (glui32(p[2]) << 8) | p[3];
}
inline void memStore16(unsigned char *p, glui32 v) {
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}
inline void memStore32(unsigned char *p, glui32 v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

// Pointer to the RAM byte of address a (gRamStart - 8 <= a < gEndMem).
inline unsigned char *ramByte(glui32 a) { return gRam + (a - (gRamStart - 8)); }

// The read boundary, the one place it is drawn: a read of up to four bytes at an address up
// to gRamStart - 4 takes them from the image, any other from the RAM block. A read on the
// image's side ends at gRamStart at most, and the bytes between gRamStart - 8 and gRamStart
// are the same on both sides (the RAM block's first eight repeat the image's, and nothing
// writes below gRamStart), so a run of bytes may be taken from either side where both hold it.
inline bool readsFromImage(glui32 a) { return a <= gRamStart - 4; }

// The host bytes of the game bytes from address first up to end (first <= end, both within
// 64 bits so that no sum wraps) when the accessors can read every one of them and they lie in
// one place (all in the image or all in the RAM block), else null: the readable span of a run
// read or searched in bulk, and of an instruction's bytes.
inline const unsigned char *readableRange(uint64_t first, uint64_t end) {
    if (end > gEndMem) return nullptr;
    if (end <= gRamStart) return gRom + first;
    if (first >= gRamStart - 8) return ramByte(glui32(first));
    return nullptr;
}

inline glui32 memRead8(glui32 a) {
    if (readsFromImage(a)) return gRom[a];
    if (a < gEndMem) [[likely]] return *ramByte(a);
    memReadError(a);
}
inline glui32 memRead16(glui32 a) {
    if (readsFromImage(a)) return memLoad16(gRom + a);
    if (a <= gEndMem - 2) [[likely]] return memLoad16(ramByte(a));
    memReadError(a);
}
inline glui32 memRead32(glui32 a) {
    if (readsFromImage(a)) return memLoad32(gRom + a);
    if (a <= gEndMem - 4) [[likely]] return memLoad32(ramByte(a));
    memReadError(a);
}
// The watched range of RAM, for a reader that keeps what it found there (acceleration keeps
// its searches of property tables, accel.cpp): gWatchedWrites changes whenever RAM in
// [gWatchStart, gWatchEnd) may have changed. Every path that changes RAM reports it here:
// the accessors and the bulk writes below, mzero and mcopy, restore, undo, restart and a
// change of size (the last four as a change of everything). Nothing is watched at first.
extern glui32 gWatchStart;
extern glui32 gWatchEnd;
extern uint64_t gWatchedWrites; // above 0, so that 0 can stand for "never"

// A change of the bytes from a (bytes of them) in RAM.
inline void noteRamWrite(glui32 a, uint64_t bytes) {
    if (a < gWatchEnd && uint64_t(a) + bytes > gWatchStart) [[unlikely]]
        gWatchedWrites++;
}
// A change that may reach any byte of RAM, or move the RAM block.
void noteRamReplaced(void);
// Widens the watched range to cover [start, end).
void watchRam(glui32 start, glui32 end);

inline void memWrite8(glui32 a, glui32 v) {
    if (a >= gRamStart && a < gEndMem) [[likely]] {
        noteRamWrite(a, 1);
        *ramByte(a) = (unsigned char)v;
        return;
    }
    memWriteError(a);
}
inline void memWrite16(glui32 a, glui32 v) {
    if (a >= gRamStart && a <= gEndMem - 2) [[likely]] {
        noteRamWrite(a, 2);
        memStore16(ramByte(a), v);
        return;
    }
    memWriteError(a);
}
inline void memWrite32(glui32 a, glui32 v) {
    if (a >= gRamStart && a <= gEndMem - 4) [[likely]] {
        noteRamWrite(a, 4);
        memStore32(ramByte(a), v);
        return;
    }
    memWriteError(a);
}

// Runs of count bytes or big-endian 32-bit words from address a, for arrays copied whole
// (the Glk bridge). Each does exactly what the loop of single accessors over the run does
// (memRead8(a + j), memRead32(a + 4 * j), ... for j from 0), bytes and faults alike, but
// checks the run against the bounds once and copies it in bulk; a run that is not wholly
// inside them takes the loop, so the same elements are copied before the same address fails.
void memReadBytes(glui32 a, glui32 count, unsigned char *dest);
void memReadWords(glui32 a, glui32 count, glui32 *dest);
void memWriteBytes(glui32 a, glui32 count, const unsigned char *src);
void memWriteWords(glui32 a, glui32 count, const glui32 *src);

#endif
