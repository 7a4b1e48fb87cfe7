// fuzzentries.h: the bodies of the libFuzzer targets under tests/fuzz/, kept here so that the
// gtest replay of tests/fuzz/regressions/ runs exactly the same code in every build. Each
// takes arbitrary bytes, must neither crash nor end the process on any of them, and returns 0.

#ifndef ZORV_TEST_FUZZENTRIES_H
#define ZORV_TEST_FUZZENTRIES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The loader's header checks and the memory map built from an image that passes them: every
// accessor at its bounds, verify, resizing and the reset of restart.
int fuzzLoader(const uint8_t *data, size_t size);
// The Blorb layer over a memory stream of the bytes: the map and its chunk walk, every chunk
// and resource by every load method, and resource streams read through the registered map.
int fuzzBlorb(const uint8_t *data, size_t size);
// UTF-8 decoding of the bytes after the first: the decoder whole and with an output limit
// taken from the first byte, a text resource of them read character by character, then one
// line event and one character event read from them as standard input, each checked against
// the whole decoding.
int fuzzUtf8Input(const uint8_t *data, size_t size);
// Restore: the bytes as a saved game of a small fixed game, restored over a changed state.
// A refused file must leave memory, the heap and the stack exactly as they were; a restored
// one must leave the protected range alone and the stack pointer within the stack.
int fuzzRestore(const uint8_t *data, size_t size);
// Saved games of that fixed game (with and without a heap), for the restore seeds.
std::vector<std::string> fuzzRestoreSeeds();
// The VM's parts of an autosave, of that game: the first byte picks the undo chain (even) or
// the acceleration registry (odd), the rest are its bytes. A part refused must leave what was
// there; an undo chain taken is undone record by record to its oldest.
int fuzzAutosave(const uint8_t *data, size_t size);
// Those parts as an autosave writes them, for the autosave seeds.
std::vector<std::string> fuzzAutosaveSeeds();

#endif
