// iff.cpp: builders for the tests' IFF chunks and forms and their Blorb containers.

#include "iff.h"

// Encodes big-endian words, IFF chunks and forms, and joins them into Blorb containers and small
// picture headers. A BlorbBuilder only collects chunks and resources; build then writes the index
// from chunkPosition, whose arithmetic must match the bytes iffChunk produces.
uint32_t fourcc(const char *code) {
    return (uint32_t((unsigned char)code[0]) << 24) | (uint32_t((unsigned char)code[1]) << 16) |
           (uint32_t((unsigned char)code[2]) << 8) | uint32_t((unsigned char)code[3]);
}

void putWord(std::string &bytes, size_t offset, uint32_t value) {
    if (bytes.size() < offset + 4) bytes.resize(offset + 4, '\0');
    for (int i = 0; i < 4; i++) bytes[offset + size_t(i)] = char(value >> (24 - 8 * i));
}

uint32_t getWord(const std::string &bytes, size_t offset) {
    uint32_t v = 0;
    // at() throws when fewer than four bytes remain, and the unsigned cast keeps bytes of 0x80 and
    // up from sign-extending into the word.
    for (size_t i = 0; i < 4; i++) v = (v << 8) | (unsigned char)bytes.at(offset + i);
    return v;
}

std::string word(uint32_t value) {
    std::string s;
    putWord(s, 0, value);
    return s;
}

std::string iffChunk(const std::string &type, const std::string &data) {
    std::string s = type.substr(0, 4) + word(uint32_t(data.size())) + data;
    // The pad byte is left out of the length word: 3 bytes of data give length 3 but a chunk of 12
    // bytes.
    if (data.size() & 1) s.push_back('\0');
    return s;
}

std::string iffForm(const std::string &formType, const std::string &chunks) {
    return "FORM" + word(uint32_t(4 + chunks.size())) + formType + chunks;
}

size_t BlorbBuilder::addChunk(const std::string &type, const std::string &data) {
    chunks.push_back({type, data});
    return chunks.size() - 1;
}

size_t BlorbBuilder::addResource(const std::string &usage, uint32_t number,
                                 const std::string &type, const std::string &data) {
    const size_t i = addChunk(type, data);
    resources.push_back({usage, number, i});
    return i;
}

// Skips the 12-byte form header, then the index (8 + 4 + 12 per resource), then the padded chunks
// before i. With one resource, chunk 0 is at 12 + 24 = 36. Each later addResource moves every
// chunk by 12, so ask only once all resources are added.
uint32_t BlorbBuilder::chunkPosition(size_t i) const {
    size_t pos = 12;
    if (withIndex) pos += 8 + 4 + 12 * resources.size();
    for (size_t c = 0; c < i; c++) pos += 8 + chunks[c].data.size() + (chunks[c].data.size() & 1);
    return uint32_t(pos);
}

std::string BlorbBuilder::build() const {
    std::string body;
    if (withIndex) {
        std::string index = word(uint32_t(resources.size()));
        for (const Resource &r : resources)
            index += word(fourcc(r.usage.c_str())) + word(r.number) +
                     word(chunkPosition(r.chunk));
        body += iffChunk("RIdx", index);
    }
    for (const Chunk &c : chunks) body += iffChunk(c.type, c.data);
    return iffForm("IFRS", body);
}

std::string makeGlulxBlorb(const std::string &image) {
    BlorbBuilder b;
    b.addResource("Exec", 0, "GLUL", image);
    return b.build();
}

std::string pngPicture(uint32_t width, uint32_t height) {
    return std::string("\x89PNG\r\n\x1A\n", 8) + word(13) + "IHDR" + word(width) +
           word(height) + std::string(5, '\0');
}

std::string jpegPicture(uint32_t width, uint32_t height) {
    // The explicit length keeps the zero bytes inside the literal. Height precedes width, each cut
    // to its low 16 bits.
    return std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x11\x08", 13) +
           char(height >> 8) + char(height) + char(width >> 8) + char(width) +
           std::string(12, '\0');
}
