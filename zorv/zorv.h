// zorv.h: what every part of the interpreter half shares: the integer types, the single
// fatal-error routine, the loader's entry points and the start-up constants.

#ifndef ZORV_H
#define ZORV_H

#include "glk.h"

// The versions gestalt answers, major.minor.patch as 16.8.8 bits: this interpreter's, and that
// of the Glulx specification it implements.
constexpr glui32 kInterpreterVersion = 0x00010302;
constexpr glui32 kGlulxVersion = 0x00030102;

// Code cache size and undo budget that the console start-up hands to the loader.
constexpr glui32 kDefaultCacheSize = 0x40000;
constexpr glui32 kDefaultUndoSize = 0x200000;

// The game file's stream, opened by the start-up hook; null when it could not be opened.
extern strid_t gStream;

// Writes "*** fatal error: MSG ***" to standard error and exits with status 1.
[[noreturn]] void fatalError(const char *msg);

// zorv: loading a game from a Glk stream or from memory, and running it.
void zorvWithStream(strid_t stream, glui32 cacheSize, glui32 undoSize);
void zorv(const unsigned char *buffer, glui32 length, glui32 cacheSize, glui32 undoSize);
void zorvMain(const unsigned char *image, glui32 length, glui32 cacheSize, glui32 undoSize);

#endif
