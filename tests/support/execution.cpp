// execution.cpp: game images built for the memory tests, and loaded and run in-process.

#include "execution.h"

#include <algorithm>

#include "memory.h"
#include "terp.h"

// Builds images without code and keeps at most one image loaded, in the global memory map. Loading
// frees the previous map first, and running goes through loading, so results can be read from RAM
// until the next load or unload.
std::vector<unsigned char> memoryImage(uint32_t ramStart, uint32_t extStart, uint32_t endMem,
                                       const std::function<uint8_t(uint32_t)> &byteAt,
                                       uint32_t length) {
    GlulxAsm a;
    a.ramStart = ramStart;
    a.extStart = extStart;
    a.endMem = endMem;
    a.startFunction = 0x24;
    // Filling starts where the assembler stands and is driven by address: extStart 0x200 with
    // length 0 ends at 0x1FF.
    for (uint32_t at = a.here(); at < std::max(extStart, length); at++)
        a.byte(byteAt ? byteAt(at) : 0);
    return a.build();
}

void loadImage(const std::vector<unsigned char> &image) {
    unloadImage();
    initMemory(image.data(), uint32_t(image.size()));
}

void runImage(const std::vector<unsigned char> &image, uint32_t ioSystem, uint32_t cacheSize) {
    loadImage(image);
    startProgram(cacheSize, ioSystem);
}

void unloadImage() {
    // A non-null gRam marks a loaded map, so calling this with nothing loaded does nothing.
    if (gRam) shutdownMemory();
}

uint32_t ramWord(uint32_t offset) { return memRead32(gRamStart + offset); }

std::string fatalPattern(const std::string &message) {
    std::string pattern = "\\*\\*\\* fatal error: ";
    for (char c : message) {
        // Escapes regex operators so that the message matches literally: "a.b" becomes "a\.b".
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + " \\*\\*\\*\n";
}
