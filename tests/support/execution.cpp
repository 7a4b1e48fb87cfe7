// execution.cpp: in-process runs of assembled images for the execution tests.

#include "execution.h"

#include "memory.h"
#include "terp.h"

void runImage(const std::vector<unsigned char> &image, uint32_t ioSystem, uint32_t cacheSize) {
    unloadImage();
    initMemory(image.data(), uint32_t(image.size()));
    startProgram(cacheSize, ioSystem);
}

void unloadImage() {
    if (gRam) shutdownMemory();
}

uint32_t ramWord(uint32_t offset) { return memRead32(gRamStart + offset); }

std::string fatalPattern(const std::string &message) {
    std::string pattern = "\\*\\*\\* fatal error: ";
    for (char c : message) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + " \\*\\*\\*\n";
}
