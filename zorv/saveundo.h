// saveundo.h: the undo records behind saveundo and restoreundo: a chain of snapshots of
// memory, the stack and the heap, newest first, kept under a fixed budget. Memory is taken
// in 256-byte pages; a page unchanged since the previous snapshot is shared with it, one
// unchanged from the initial image points into the image, and one of zeros points at a
// single zero page.

#ifndef ZORV_SAVEUNDO_H
#define ZORV_SAVEUNDO_H

#include "glk.h"

// One snapshot. A page pointer is one of: a copy this record made (it owns it), the same
// pointer as a neighbouring record's page (shared; whichever record outlives the other keeps
// it), below gExtStart the initial image's bytes of that page, or the zero page (the last two
// owned by nobody and costing nothing).
struct UndoRecord {
    glui32 endMem;               // gEndMem when the snapshot was taken
    const unsigned char **pages; // (endMem - gRamStart) / 256 pages from gRamStart
    glui32 stackSize;            // stack bytes kept, a multiple of 4
    unsigned char *stack;        // those bytes from the stack base
    glui32 heapSize;             // words of the heap summary; 0 when the heap was inactive
    glui32 *heap;                // the heap summary, or null
    UndoRecord *prev;            // the next older record, null for the oldest
    UndoRecord *next;            // the next newer record, null for the newest
    // The record as an autosave writes it (undoChainBytes), once it has been written or read,
    // else null; hadOlder says whether it had an older record then, whose pages it shares: its
    // oldest neighbour going away makes it write its own pages again.
    unsigned char *encoded;
    glui32 encodedLength;
    int hadOlder;
};

// The newest record, null when there is none; older ones hang off it through prev.
extern UndoRecord *gUndo;
// The cost of every record, counted on every host with the same fixed sizes: 4 per page
// pointer, 256 per page copy, the stack bytes, 4 per heap summary word and 32 per record.
extern glui32 gUndoSize;
// The budget: records older than the newest are dropped, oldest first, while gUndoSize is
// above it.
extern glui32 gMaxUndoSize;

// Starts without records under a budget of maxSize bytes. Called once when the game starts.
void initUndo(glui32 maxSize);
// Takes a snapshot of memory, the heap and the stack words from base up to top, then drops
// the oldest records while the chain is over the budget: the new snapshot stays whatever it
// costs. Returns 0, or 1 with nothing changed when memory for the snapshot cannot be had.
int saveUndo(const glui32 *base, const glui32 *top);
// Returns to the newest snapshot and drops it: 1 when there is none (nothing changes), else
// 0 with the stack restored at base and gStackPointer at its top. Bytes from protectStart
// up to protectStart + protectLength keep their current values.
int restoreUndo(glui32 *base, glui32 protectStart, glui32 protectLength);
// Drops every record. Returns 0.
int resetUndo(void);
// Drops every record at the end of the run.
void shutdownUndo(void);

// The chain in an autosave, oldest record first, so that a later run has the same records,
// the same sharing of pages and the same cost. Each record: its endMem, its stack (a byte
// count and big-endian words), its heap summary (a word count and the words), then its pages
// in runs (a count of runs; each a kind byte and a page count): 0 the zero page, 1 the
// initial image's page, 2 the older record's page at that address, 3 copies of this record's
// own, whose 256 bytes follow.
struct gli_state_writer;
struct gli_state_reader;
void undoChainBytes(gli_state_writer &out);
// Reads such a chain, checked whole against the running game (a stack of stackBytes at most),
// into a new chain, which replaces the current one only when it is sound: false otherwise,
// with the current chain untouched. The records' page copies and encodings stay in in's
// bytes, which must last for the rest of the run.
bool undoChainFromBytes(gli_state_reader &in, glui32 stackBytes);

#endif
