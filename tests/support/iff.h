// iff.h: builders for the IFF files of the tests: chunks and forms (saved games among them),
// and Blorb containers made of chunks, with or without a resource index; and the big-endian
// words they are made of. Bytes are held in std::string, as the runner's files are. Glulx
// images come from the assembler (glulxasm.h).

#ifndef ZORV_TEST_IFF_H
#define ZORV_TEST_IFF_H

#include <cstdint>
#include <string>
#include <vector>

// Big-endian words and four-character codes.
uint32_t fourcc(const char *code);
void putWord(std::string &bytes, size_t offset, uint32_t value);
uint32_t getWord(const std::string &bytes, size_t offset);
std::string word(uint32_t value);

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

// The smallest picture data whose size the library reads: a PNG's signature and IHDR, a
// JPEG's start and SOF0 segment (after an APP0 one).
std::string pngPicture(uint32_t width, uint32_t height);
std::string jpegPicture(uint32_t width, uint32_t height);

#endif
