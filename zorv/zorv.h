// zorv.h: the loader's entry points, through which the start-up (and the tests) load a game
// and run it, and the sizes the console start-up hands to them.

#ifndef ZORV_H
#define ZORV_H

#include "glk.h"

// Code cache size and undo budget that the console start-up hands to the loader.
// kCacheSizeForTheGame asks for the size the game starts with (cacheStartSizeFor in
// compiler.h, at least kDefaultCacheSize); any other size is taken as it is.
constexpr glui32 kDefaultCacheSize = 0x40000;
constexpr glui32 kCacheSizeForTheGame = 0;
constexpr glui32 kDefaultUndoSize = 0x200000;

// The game file's stream, opened by the start-up hook; null when it could not be opened.
extern strid_t gStream;

// zorv: loading a game from a Glk stream or from memory, and running it.
void zorvWithStream(strid_t stream, glui32 cacheSize, glui32 undoSize);
void zorv(const unsigned char *buffer, glui32 length, glui32 cacheSize, glui32 undoSize);
void zorvMain(const unsigned char *image, glui32 length, glui32 cacheSize, glui32 undoSize);

#endif
