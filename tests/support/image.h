// image.h: builders for test game files: Glulx images with a chosen header, and Blorb
// containers made of chunks, with or without a resource index. Bytes are held in
// std::string, as the runner's files are.

#ifndef ZORV_TEST_IMAGE_H
#define ZORV_TEST_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

// Big-endian words and four-character codes.
uint32_t fourcc(const char *code);
void putWord(std::string &bytes, size_t offset, uint32_t value);
uint32_t getWord(const std::string &bytes, size_t offset);
std::string word(uint32_t value);

// The header fields of a Glulx image. The defaults give a small valid 3.1.2 image: ROM up
// to 0x100, no initialised RAM, 0x100 bytes of zeroed RAM.
struct ImageHeader {
    uint32_t magic = 0x476C756C; // "Glul"
    uint32_t version = 0x00030102;
    uint32_t ramStart = 0x100;
    uint32_t extStart = 0x100;
    uint32_t endMem = 0x200;
    uint32_t stackSize = 0x1000;
    uint32_t startFunc = 0x24;
    uint32_t decodingTable = 0;
};

// An image of length bytes (extStart when length is 0; never shorter than the 36-byte
// header): the header, then body from offset 36, then zeros. The checksum is fixed up
// when the image is at least as long as EXTSTART.
std::string makeImage(const ImageHeader &header = {}, const std::string &body = "",
                      size_t length = 0);

// The smallest game that runs and ends: its start function (at 0x24, the default
// startFunc) returns at once. Built on header, whose other fields the caller may choose.
std::string makeMinimalGame(const ImageHeader &header = {});

// Sets the checksum word (offset 32) so that the words below EXTSTART add up to it.
void fixChecksum(std::string &image);

// One IFF chunk: type, length word, data, and a pad byte after odd-length data.
std::string iffChunk(const std::string &type, const std::string &data);
// A FORM of the given type around already encoded chunks.
std::string iffForm(const std::string &formType, const std::string &chunks);

// A Blorb container built chunk by chunk. The resource index, when written, is the first
// chunk and lists the resources in the order they were added.
struct BlorbBuilder {
    struct Chunk {
        std::string type;
        std::string data; // for a "FORM" chunk: the form type followed by its chunks
    };
    struct Resource {
        std::string usage;
        uint32_t number;
        size_t chunk; // index into chunks
    };
    std::vector<Chunk> chunks;
    std::vector<Resource> resources;
    bool withIndex = true;

    // Adds a chunk and returns its index.
    size_t addChunk(const std::string &type, const std::string &data);
    // Adds a chunk and names it in the index.
    size_t addResource(const std::string &usage, uint32_t number, const std::string &type,
                       const std::string &data);
    // File position of the 8-byte header of chunk i in the built container.
    uint32_t chunkPosition(size_t i) const;
    std::string build() const;
};

// A Blorb holding image as resource "Exec" 0 in a "GLUL" chunk.
std::string makeGlulxBlorb(const std::string &image);

#endif
