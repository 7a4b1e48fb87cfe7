// autosave.h: the autosave, the whole state of a run that waits for the player in one file,
// written at every wait (by the front end, through the library's hook) and read by a later run
// that goes on from it exactly: the VM, the Glk bridge, the library and its front end. The
// file's format is defined here.
//
// The file is an IFF FORM of type "ZAUT" (lengths and words big-endian, odd chunks padded),
// its chunks in this order:
//   "ZAhd"  format version (kAutosaveVersion), the game's hash (8 bytes, autosaveGameHash)
//           and the length of its image
//   "FORM"  a Quetzal saved game (savefile.h) of memory, the heap and the stack, the stack
//           ending with the call stub through which the waiting glk call returns: its store
//           operand as the stub's destination, the next instruction as its PC
//   "Wait"  the waiting call: the glk instruction's address, the function number (glk_select
//           or glk_fileref_create_by_prompt), the argument count and the arguments; the I/O
//           system and its rock, the string table, the protected range's start and length,
//           and the code cache's RAM switch
//   "Rand"  the random-number generator's state: 32 words
//   "Accl"  the nine acceleration parameters, then the number of registered addresses and
//           for each its address and routine number (0: disabled), bucket by bucket
//   "Undo"  the undo chain (saveundo.h, undoChainBytes)
//   "Ids "  the Glk bridge's object ids (glkop.h, zorv_ids_bytes)
//   "Glk "  the library's state (tbstate.h, gli_state_save), its front end's at its end
//   "Sum "  8 bytes: the hash of every byte of the file before this chunk
// A file that is shorter, longer or different in any byte from what it says, of another
// version or of another game is refused whole before anything of it is used. The file
// replaces the one before it in one rename (gli_state_replace_file): a run killed at any
// moment leaves the old file or the new one.

#ifndef ZORV_AUTOSAVE_H
#define ZORV_AUTOSAVE_H

#include <stdint.h>

#include "glk.h"

constexpr glui32 kAutosaveVersion = 1;
// The most arguments of a glk call that waits (glk_fileref_create_by_prompt has three).
constexpr glui32 kMaxWaitArgs = 3;

// The glk call in progress as the loop knows it, noted at every glk call while gNoteWaits is
// set, so that an autosave can be written while the call waits.
struct GlkWait {
    glui32 instruction; // the glk instruction's address (the glk label's operand)
    glui32 funcnum, numargs;
    const glui32 *args; // the arguments, first first (numargs of them)
    const glui32 *base; // the stack's base
    glui32 framePtr;    // the current frame, in bytes from base
    glui32 ioSystem, ioRock, stringTable, protectStart, protectLength;
};

// Whether the loop notes its glk calls (set while the run keeps an autosave).
extern bool gNoteWaits;
void noteGlkWait(const GlkWait &wait);

// The hash of the game, which names it in the file (and in --autoname's "#"): 64 bits of the
// image's first 128 bytes (those a saved game names it by: the header, whose checksum covers
// the whole image, and the compiler's release and serial after it) and its length.
uint64_t autosaveGameHash(void);

// Set up by the loader once memory and undo are ready, before the game starts: the autosave's
// path from the command line's settings, the library's hooks that write it at each wait and
// remove it when the game ends; and, with --autorestore, the run goes on from the autosave
// when there is one: read whole, checked, and taken into the library, the bridge, undo and
// acceleration; the rest waits for takeResumedWait. An autosave that cannot be trusted ends
// the run (status 1) with a report that says why, the file left as it was.
void startAutosave(void);

// At the loop's start, once the code cache exists: when the run goes on from an autosave,
// sets memory, the heap, the stack from base (gStackPointer above the wait's stub), the
// random-number generator and the cache's RAM switch, and returns the wait to go on with
// (its args point into the autosave's copy); false for a run that starts afresh.
bool takeResumedWait(glui32 *base, glui32 *stackEnd, GlkWait &out);

// The random-number generator keeps its state where an autosave can read it: the loop seeds
// it through this at the start (setrandom reseeds it with srand).
void seedRandomState(glui32 seed);

#endif
