// savefile.h: saved games in the Quetzal format for Glulx, written to and read from a Glk
// stream that the game has opened: FORM "IFZS" holding "IFhd" (the first 128 bytes of the
// initial image), "Stks" (the VM stack), "MAll" (the heap summary, only while the heap is
// active) and "CMem" (memory XOR the initial image, zero runs compressed).

#ifndef ZORV_SAVEFILE_H
#define ZORV_SAVEFILE_H

#include <vector>

#include "glk.h"

// Writes the game state to the stream with game id streamId: the stack words from base up
// to (not including) top, memory and the heap. The current output stream is kept. Returns 0
// when the whole file was written, 1 when the id names no stream or the stream did not take
// every byte (a full memory stream, a read-only stream, a file whose writes failed).
int saveToFile(const glui32 *base, const glui32 *top, glui32 streamId);

// Reads a saved game from the stream with game id streamId into memory, the heap and the
// stack at base, which holds stackEnd - base words. The whole file is checked before anything
// changes: any fault (not a Quetzal file, another game's file, a damaged or truncated chunk,
// a missing chunk, a stack that does not fit) returns 1 with the game state untouched. On
// success returns 0 with gStackPointer at the top of the restored stack. Bytes from
// protectStart up to protectStart + protectLength keep their current values.
int restoreFromFile(glui32 *base, glui32 *stackEnd, glui32 streamId, glui32 protectStart,
                    glui32 protectLength);

// The bytes of memory in a protected range, taken before a restore (from a file or from
// undo) replaces memory and put back after it. Only the part of the range inside RAM and
// below limit is kept; bytes at or above the current end of memory are taken as 0, which is
// what memory grown by the restore holds there.
struct ProtectedBytes {
    glui32 start = 0;
    std::vector<unsigned char> bytes;
};
ProtectedBytes takeProtectedBytes(glui32 protectStart, glui32 protectLength, glui32 limit);
// Puts the kept bytes back, those below the end of memory as it is now.
void putProtectedBytes(const ProtectedBytes &kept);

#endif
