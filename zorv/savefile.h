// savefile.h: saved games in the Quetzal format for Glulx, written to and read from a Glk
// stream that the game has opened: FORM "IFZS" holding "IFhd" (the first 128 bytes of the
// initial image), "Stks" (the VM stack), "MAll" (the heap summary, only while the heap is
// active) and "CMem" (memory XOR the initial image, zero runs compressed).

#ifndef ZORV_SAVEFILE_H
#define ZORV_SAVEFILE_H

#include <stddef.h>

#include <vector>

#include "glk.h"

// Writes the game state to the stream with game id streamId: the stack words from base up
// to (not including) top, memory and the heap. The current output stream is kept. Returns 0
// when the whole file was written, 1 when the id names no stream or the stream did not take
// every byte (a full memory stream, a read-only stream, a file whose writes failed).
int saveToFile(const glui32 *base, const glui32 *top, glui32 streamId);

// The bytes of a saved game of the state as it is, for an autosave: the stack words from base
// up to top, then the four words of stub when it is not null (the stub a restore returns
// through), memory and the heap.
std::vector<unsigned char> saveImageBytes(const glui32 *base, const glui32 *top,
                                          const glui32 *stub);

// Reads a saved game from the stream with game id streamId into memory, the heap and the
// stack at base, which holds stackEnd - base words. The whole file is checked before anything
// changes: any fault (not a Quetzal file, another game's file, a damaged or truncated chunk,
// a missing chunk, a stack that does not fit) returns 1 with the game state untouched. On
// success returns 0 with gStackPointer at the top of the restored stack. Bytes from
// protectStart up to protectStart + protectLength keep their current values.
int restoreFromFile(glui32 *base, glui32 *stackEnd, glui32 streamId, glui32 protectStart,
                    glui32 protectLength);

// A saved game read whole and checked against the running game, ready to apply; its
// pointers are into the bytes it was read from.
struct SaveImage {
    const unsigned char *stack = nullptr; // "Stks" data
    glui32 stackLength = 0;
    const unsigned char *memory = nullptr; // "CMem" data after its memory-size word
    glui32 memoryLength = 0;
    glui32 endMem = 0;
    std::vector<glui32> heap; // the summary with its pairs in address order; empty for none
};
// Splits the FORM's body (the size bytes after "IFZS") into its chunks and checks each
// against the running game and a stack of stackBytes: false for any fault restoreFromFile
// refuses. Chunks may come in any order; unknown chunks are skipped with their pad byte.
bool parseSaveImage(const unsigned char *body, size_t size, glui32 stackBytes, SaveImage &out);
// A restore's two halves, once the whole file is known to be sound: memory's size, the heap
// and memory (bytes of the protected range kept), then the stack from base, with
// gStackPointer at its top.
void applySaveMemory(const SaveImage &image, glui32 protectStart, glui32 protectLength);
void applySaveStack(const SaveImage &image, glui32 *base);

// The checks of a restore that undo records taken from an autosave need too. A heap summary
// (words) is well formed for memory ending at endMem: a heap start and a block count matching
// the pairs, the start where a heap can begin, the blocks (put in address order here)
// ascending, apart and inside the heap, and none empty: malloc never makes a block of length
// 0, and in a heap rebuilt with one the next malloc takes the same address, which gives a
// summary that neither restore nor undo accepts.
bool checkHeapSummary(std::vector<glui32> &words, glui32 endMem);
// A restore resumes by returning through the call stub on top of the restored stack (length
// bytes at data, big-endian words), so a stack without one the return sequence accepts (an
// empty chunk, a damaged stub or frame) could only end the run after the game state had been
// replaced.
bool stackIsResumable(const unsigned char *data, glui32 length);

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
