// execution.h: game images for the execution tests and the tests of the modules that work on
// game memory: images loaded into the memory map or run in-process by the interpreter (the
// game's memory is left loaded for the test to read back) and fatal runs as death tests.
// Images run through the zorv binary: runGame (run.h).

#ifndef ZORV_TEST_EXECUTION_H
#define ZORV_TEST_EXECUTION_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "glulxasm.h"

// Glulx opcode numbers used by the execution tests and benchmarks.
namespace gop {
enum : uint32_t {
    nop = 0x00, add = 0x10, sub = 0x11, mul = 0x12, div = 0x13, mod = 0x14, neg = 0x15,
    bitand_ = 0x18, bitor_ = 0x19, bitxor = 0x1A, bitnot = 0x1B, shiftl = 0x1C, sshiftr = 0x1D,
    ushiftr = 0x1E, jump = 0x20, jz = 0x22, jnz = 0x23, jeq = 0x24, jne = 0x25, jlt = 0x26,
    jge = 0x27, jgt = 0x28, jle = 0x29, jltu = 0x2A, jgeu = 0x2B, jgtu = 0x2C, jleu = 0x2D,
    call = 0x30, return_ = 0x31, catch_ = 0x32, throw_ = 0x33, tailcall = 0x34, copy = 0x40,
    copys = 0x41, copyb = 0x42, sexs = 0x44, sexb = 0x45, aload = 0x48, aloads = 0x49,
    aloadb = 0x4A, aloadbit = 0x4B, astore = 0x4C, astores = 0x4D, astoreb = 0x4E,
    astorebit = 0x4F, stkcount = 0x50, stkpeek = 0x51, stkswap = 0x52, stkroll = 0x53,
    stkcopy = 0x54, streamchar = 0x70, gestalt = 0x100, debugtrap = 0x101,
    getmemsize = 0x102, setmemsize = 0x103, jumpabs = 0x104, random = 0x110,
    setrandom = 0x111, quit = 0x120, verify = 0x121, restart = 0x122, save = 0x123,
    restore = 0x124, saveundo = 0x125, restoreundo = 0x126, protect = 0x127, glk = 0x130, getstringtbl = 0x140, setstringtbl = 0x141,
    getiosys = 0x148, setiosys = 0x149, callf = 0x160, callfi = 0x161, callfii = 0x162,
    callfiii = 0x163, mzero = 0x170, mcopy = 0x171, malloc = 0x178, mfree = 0x179,
    numtof = 0x190,
    zorv_setcacheram = 0x7940, zorv_prunecache = 0x7941,
};
}

// An image without code, for the tests of the modules that work on game memory (the memory
// map, the heap, undo, saving, search, acceleration): RAMSTART, EXTSTART and ENDMEM as given,
// and byteAt(a) at each address a from 36 up to EXTSTART, or up to length when that is larger
// (zeros when byteAt is empty). The start function is 0x24, the stack 0x1000 bytes.
std::vector<unsigned char> memoryImage(uint32_t ramStart, uint32_t extStart, uint32_t endMem,
                                       const std::function<uint8_t(uint32_t)> &byteAt = {},
                                       uint32_t length = 0);

// Loads image into the memory map, freeing the map loaded before, if any. The caller keeps
// image alive until unloadImage: ROM is read from it.
void loadImage(const std::vector<unsigned char> &image);
// Loads image (as loadImage) and runs it with startProgram.
void runImage(const std::vector<unsigned char> &image, uint32_t ioSystem = 0,
              uint32_t cacheSize = 0x40000);
// Frees the memory map of the last loadImage or runImage, if any.
void unloadImage();
// The 32-bit word at RAMSTART + offset of the loaded game.
uint32_t ramWord(uint32_t offset);

// A regular expression matching the fatal-error line for message, for death tests.
std::string fatalPattern(const std::string &message);
// A death test of a test that includes gtest: running image under the I/O system io must end
// the process with status 1 and the fatal-error line for message. A macro, so that this
// header serves the benchmarks too and a failure names the line of the test.
#define EXPECT_FATAL(image, io, message)                                                     \
    EXPECT_EXIT(runImage(image, io), ::testing::ExitedWithCode(1), fatalPattern(message))

#endif
