// savefile.cpp: the save and restore opcodes' saved games. Owns the Quetzal layout (FORM
// "IFZS" with "IFhd", "Stks", "MAll" and "CMem"), the XOR-and-zero-run compression of memory
// against the initial image, and the check of a whole file before a restore changes anything.

#include "savefile.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "compiler.h"
#include "fatal.h"
#include "glkop.h"
#include "heap.h"
#include "memory.h"
#include "tamblinglk.h"
#include "vmstack.h"

namespace {

constexpr glui32 kIdFORM = 0x464F524D; // "FORM"
constexpr glui32 kIdIFZS = 0x49465A53; // "IFZS"
constexpr glui32 kIdIFhd = 0x49466864; // "IFhd"
constexpr glui32 kIdStks = 0x53746B73; // "Stks"
constexpr glui32 kIdMAll = 0x4D416C6C; // "MAll"
constexpr glui32 kIdCMem = 0x434D656D; // "CMem"
constexpr glui32 kIdentLength = 128;   // bytes of the initial image in "IFhd"
constexpr glui32 kMaxZeroRun = 256;    // the longest zero run one (0, n - 1) pair encodes

struct FreeDeleter {
    void operator()(glui32 *p) const { free(p); }
};

// ---- Writing ----

// Everything a save writes goes through the current output stream, which is the save
// stream while it runs, or into bytes (toBytes) for an autosave. count is the number of bytes
// written so far; a stream's position must advance by exactly as much, or some bytes were
// dropped.
struct SaveWriter {
    std::vector<unsigned char> *toBytes = nullptr;
    glui32 count = 0;
    unsigned char pending[4096]; // bytes of compressed memory not yet handed on
    glui32 pendingLength = 0;

    void put(const unsigned char *bytes, glui32 length) {
        if (toBytes) toBytes->insert(toBytes->end(), bytes, bytes + length);
        else glk_put_buffer((char *)bytes, length);
        count += length;
    }
    void flush() {
        if (pendingLength) put(pending, pendingLength);
        pendingLength = 0;
    }
    void name(const char *fourcc) {
        flush();
        put((const unsigned char *)fourcc, 4);
    }
    void word(glui32 value) {
        flush();
        unsigned char bytes[4];
        memStore32(bytes, value);
        put(bytes, 4);
    }
    void byte(unsigned char value) {
        if (pendingLength == sizeof pending) flush();
        pending[pendingLength++] = value;
    }
};

// The difference byte of address a: memory XOR the initial image where the game file holds
// the byte, memory itself above it (the file's missing bytes count as zero).
inline unsigned char differenceByte(glui32 a) {
    unsigned char current = *ramByte(a);
    return a < gExtStart ? (unsigned char)(current ^ gRom[a]) : current;
}

// The number of addresses from a up to end whose difference byte is 0. Whole words are
// compared, through local pointers, while they lie on one side of gExtStart; single bytes take
// over at the boundary and at the first difference.
glui32 zeroDifferences(glui32 a, glui32 end) {
    const glui32 start = a;
    for (;;) {
        const bool inImage = a < gExtStart;
        const glui32 words = ((inImage ? std::min(end, gExtStart) : end) - a) / 8;
        const unsigned char *current = ramByte(a);
        glui32 i = 0;
        if (inImage) {
            const unsigned char *initial = gRom + a;
            for (; i < words; i++) {
                uint64_t now, then;
                memcpy(&now, current + 8 * size_t(i), 8);
                memcpy(&then, initial + 8 * size_t(i), 8);
                if (now != then) break;
            }
        } else {
            for (; i < words; i++) {
                uint64_t now;
                memcpy(&now, current + 8 * size_t(i), 8);
                if (now != 0) break;
            }
        }
        a += 8 * i;
        if (a < end && differenceByte(a) == 0) {
            a++;
            continue;
        }
        return a - start;
    }
}

// Writes the compressed memory: each non-zero difference as itself, each run of zero
// differences as (0, n - 1) pairs of at most 256, longest first; zeros after the last
// non-zero difference are not written.
void writeCompressedMemory(SaveWriter &out) {
    const glui32 end = gEndMem;
    glui32 a = gRamStart;
    while (a < end) {
        // Non-zero differences go straight into the pending bytes, a stretch at a time that
        // keeps to one side of gExtStart and to the room left, through local pointers (a
        // byte stored through the writer would make the compiler load every global again).
        if (out.pendingLength == sizeof out.pending) out.flush();
        const bool inImage = a < gExtStart;
        const glui32 stop = inImage ? std::min(end, gExtStart) : end;
        const glui32 count =
            std::min(stop - a, glui32(sizeof out.pending) - out.pendingLength);
        const unsigned char *current = ramByte(a);
        unsigned char *to = out.pending + out.pendingLength;
        glui32 i = 0;
        if (inImage) {
            const unsigned char *initial = gRom + a;
            for (; i < count; i++) {
                const unsigned char d = (unsigned char)(current[i] ^ initial[i]);
                if (d == 0) break;
                to[i] = d;
            }
        } else {
            for (; i < count; i++) {
                const unsigned char d = current[i];
                if (d == 0) break;
                to[i] = d;
            }
        }
        out.pendingLength += i;
        a += i;
        if (i == count) continue;
        glui32 zeros = zeroDifferences(a, end);
        a += zeros;
        if (a == end) break;
        for (; zeros > 0; zeros -= std::min(zeros, kMaxZeroRun)) {
            out.byte(0);
            out.byte((unsigned char)(std::min(zeros, kMaxZeroRun) - 1));
        }
    }
    out.flush();
}

// ---- Reading and checking ----

// Reads the FORM's body (everything after "IFZS") into body. False when the stream is not a
// Quetzal file or ends before the length its FORM announces.
bool readForm(strid_t str, std::vector<unsigned char> &body) {
    unsigned char header[12];
    if (glk_get_buffer_stream(str, (char *)header, 12) != 12) return false;
    if (memLoad32(header) != kIdFORM || memLoad32(header + 8) != kIdIFZS) return false;
    glui32 formLength = memLoad32(header + 4);
    if (formLength < 4) return false;
    // Read in pieces, so that a length word claiming gigabytes costs only what the stream
    // really holds.
    glui32 wanted = formLength - 4;
    while (body.size() < wanted) {
        size_t old = body.size();
        glui32 piece = glui32(std::min<size_t>(wanted - old, 0x10000));
        body.resize(old + piece);
        glui32 got = glk_get_buffer_stream(str, (char *)body.data() + old, piece);
        if (got == 0 || got > piece) return false;
        body.resize(old + got);
    }
    return true;
}

// The compressed memory decodes to exactly the chunk's length: no run is cut off by the
// chunk's end, and no byte is left over when memory is full.
bool checkCompressedMemory(const unsigned char *data, glui32 length, glui32 endMem) {
    uint64_t a = gRamStart;
    glui32 c = 0;
    while (a < endMem && c < length) {
        if (data[c] != 0) {
            a += 1;
            c += 1;
        } else {
            if (length - c < 2) return false;
            a += glui32(data[c + 1]) + 1;
            c += 2;
        }
    }
    return c == length;
}

} // namespace

bool checkHeapSummary(std::vector<glui32> &words, glui32 endMem) {
    if (words.size() < 2 || (words.size() - 2) / 2 != words[1] || words.size() % 2 != 0)
        return false;
    glui32 start = words[0];
    if (start == 0) return words[1] == 0;
    if (start < gOriginalEndMem || start % 256 != 0 || start > endMem) return false;
    // Sort the pairs by block address, as the file need not list them in order.
    std::vector<std::pair<glui32, glui32>> blocks;
    for (size_t i = 2; i < words.size(); i += 2) blocks.push_back({words[i], words[i + 1]});
    std::sort(blocks.begin(), blocks.end(),
              [](const auto &x, const auto &y) { return x.first < y.first; });
    uint64_t end = start;
    for (size_t i = 0; i < blocks.size(); i++) {
        if (blocks[i].second == 0 || blocks[i].first < end ||
            (i > 0 && blocks[i].first <= blocks[i - 1].first))
            return false;
        end = uint64_t(blocks[i].first) + blocks[i].second;
        if (end > endMem) return false;
        words[2 + 2 * i] = blocks[i].first;
        words[3 + 2 * i] = blocks[i].second;
    }
    return true;
}

bool stackIsResumable(const unsigned char *data, glui32 length) {
    if (length < 16) return false;
    std::vector<glui32> words(length / 4);
    for (size_t i = 0; i < words.size(); i++) words[i] = memLoad32(data + 4 * i);
    const glui32 *stub = words.data() + words.size() - 4;
    return stubDestTypeIsKnown(stub[0]) && callerFrameIsSound(words.data(), stub, stub[3]);
}

bool parseSaveImage(const unsigned char *body, size_t size, glui32 stackBytes, SaveImage &out) {
    bool haveIdent = false, haveStack = false, haveHeap = false, haveMemory = false;
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < 8) return false;
        const glui32 id = memLoad32(&body[pos]);
        const glui32 length = memLoad32(&body[pos + 4]);
        pos += 8;
        if (length > size - pos) return false;
        const unsigned char *data = body + pos;
        switch (id) {
        case kIdIFhd:
            if (haveIdent || length != kIdentLength || memcmp(data, gRom, kIdentLength) != 0)
                return false;
            haveIdent = true;
            break;
        case kIdStks:
            if (haveStack || length % 4 != 0 || length > stackBytes ||
                !stackIsResumable(data, length))
                return false;
            out.stack = data;
            out.stackLength = length;
            haveStack = true;
            break;
        case kIdMAll:
            if (haveHeap || length % 4 != 0) return false;
            for (glui32 i = 0; i < length; i += 4) out.heap.push_back(memLoad32(data + i));
            haveHeap = true;
            break;
        case kIdCMem:
            if (haveMemory || length < 4) return false;
            out.endMem = memLoad32(data);
            out.memory = data + 4;
            out.memoryLength = length - 4;
            // resizeMemory accepts only these sizes; anything else is a damaged file.
            if (out.endMem < gOriginalEndMem || out.endMem % 256 != 0) return false;
            // Memory never grows that far, so no run of this game saved it.
            if (size_t(out.endMem) - (size_t(gRamStart) - 8) > kMaxRamBlock) return false;
            if (!checkCompressedMemory(out.memory, out.memoryLength, out.endMem)) return false;
            haveMemory = true;
            break;
        default:
            break;
        }
        pos += length;
        // The pad byte after odd data; a file may end without the last one.
        if (length % 2 != 0 && pos < size) pos++;
    }
    if (!haveIdent || !haveStack || !haveMemory) return false;
    return out.heap.empty() || checkHeapSummary(out.heap, out.endMem);
}

namespace {

// Sets memory from gRamStart up to gEndMem from the compressed data of a checked file.
void decodeMemory(const SaveImage &image) {
    noteRamReplaced();
    // The initial content of [lo, hi): the image's bytes below gExtStart, zeros above.
    auto fillInitial = [](glui32 lo, glui32 hi) {
        glui32 split = std::clamp(gExtStart, lo, hi);
        if (lo < split) memcpy(ramByte(lo), gRom + lo, split - lo);
        if (split < hi) memset(ramByte(split), 0, hi - split);
    };
    const unsigned char *const data = image.memory;
    const glui32 length = image.memoryLength;
    const glui32 end = gEndMem;
    glui32 a = gRamStart;
    glui32 c = 0;
    while (a < end && c < length) {
        // The literal bytes up to the next run, a stretch at a time that keeps to one side of
        // gExtStart, through local pointers (as the writer's).
        const bool inImage = a < gExtStart;
        const glui32 stop = inImage ? std::min(end, gExtStart) : end;
        const glui32 count = std::min(stop - a, length - c);
        unsigned char *to = ramByte(a);
        const unsigned char *from = data + c;
        glui32 i = 0;
        if (inImage) {
            const unsigned char *initial = gRom + a;
            for (; i < count && from[i] != 0; i++) to[i] = (unsigned char)(from[i] ^ initial[i]);
        } else {
            for (; i < count && from[i] != 0; i++) to[i] = from[i];
        }
        a += i;
        c += i;
        if (i < count) {
            // A run of zero differences (the check found its length byte).
            const glui32 run = std::min<glui32>(glui32(data[c + 1]) + 1, end - a);
            fillInitial(a, a + run);
            a += run;
            c += 2;
        }
    }
    fillInitial(a, gEndMem);
}

} // namespace

ProtectedBytes takeProtectedBytes(glui32 protectStart, glui32 protectLength, glui32 limit) {
    ProtectedBytes kept;
    uint64_t lo = std::max(protectStart, gRamStart);
    uint64_t hi = std::min<uint64_t>(uint64_t(protectStart) + protectLength, limit);
    if (protectLength == 0 || lo >= hi) return kept;
    kept.start = glui32(lo);
    kept.bytes.assign(size_t(hi - lo), 0);
    if (lo < gEndMem)
        memcpy(kept.bytes.data(), ramByte(glui32(lo)), size_t(std::min<uint64_t>(hi, gEndMem) - lo));
    return kept;
}

void putProtectedBytes(const ProtectedBytes &kept) {
    if (kept.bytes.empty() || kept.start >= gEndMem) return;
    size_t count = std::min<size_t>(kept.bytes.size(), gEndMem - kept.start);
    noteRamWrite(kept.start, count);
    memcpy(ramByte(kept.start), kept.bytes.data(), count);
}

namespace {

// Where the two length words of a save lie, counted from its first byte, for the patch once
// the lengths are known.
struct SaveLengths {
    glui32 formLengthAt, formLength, memLengthAt, memLength;
};

// Writes a whole save with its lengths as 0: the stack words from base up to top, then the
// four of stub when it is not null, memory and the heap.
SaveLengths writeSave(SaveWriter &out, const glui32 *base, const glui32 *top, const glui32 *stub) {
    glui32 heapWords = 0;
    glui32 *heapSummary = nullptr;
    if (heap_get_summary(&heapWords, &heapSummary) != 0) fatalError(kErrHeapSummaryAlloc);
    std::unique_ptr<glui32, FreeDeleter> heapOwner(heapSummary);

    SaveLengths at;
    out.name("FORM");
    at.formLengthAt = out.count;
    out.word(0);
    out.name("IFZS");

    out.name("IFhd");
    out.word(kIdentLength);
    out.put(gRom, kIdentLength);

    const glui32 stackWords = glui32(top - base) + (stub ? 4 : 0);
    out.name("Stks");
    out.word(stackWords * 4);
    for (const glui32 *p = base; p < top; p++) out.word(*p);
    if (stub)
        for (int i = 0; i < 4; i++) out.word(stub[i]);

    if (heapSummary) {
        out.name("MAll");
        out.word(heapWords * 4);
        for (glui32 i = 0; i < heapWords; i++) out.word(heapSummary[i]);
    }

    out.name("CMem");
    at.memLengthAt = out.count;
    out.word(0);
    out.word(gEndMem);
    writeCompressedMemory(out);
    at.memLength = out.count - at.memLengthAt - 4;
    if (at.memLength % 2 != 0) {
        out.byte(0);
        out.flush();
    }
    at.formLength = out.count - at.formLengthAt - 4;
    return at;
}

} // namespace

std::vector<unsigned char> saveImageBytes(const glui32 *base, const glui32 *top,
                                          const glui32 *stub) {
    std::vector<unsigned char> bytes;
    SaveWriter out;
    out.toBytes = &bytes;
    const SaveLengths at = writeSave(out, base, top, stub);
    memStore32(bytes.data() + at.formLengthAt, at.formLength);
    memStore32(bytes.data() + at.memLengthAt, at.memLength);
    return bytes;
}

int saveToFile(const glui32 *base, const glui32 *top, glui32 streamId) {
    strid_t str = zorv_find_stream_by_id(streamId);
    if (!str) return 1;

    strid_t previous = glk_stream_get_current();
    glk_stream_set_current(str);
    SaveWriter out;
    const glui32 start = glk_stream_get_position(str);
    const SaveLengths at = writeSave(out, base, top, nullptr);

    // A stream that dropped bytes (a full memory stream, one not open for writing, a window)
    // did not advance as far as was written.
    bool complete = glk_stream_get_position(str) == start + out.count;
    glk_stream_set_position(str, glsi32(start + at.formLengthAt), seekmode_Start);
    out.word(at.formLength);
    complete = complete && glk_stream_get_position(str) == start + at.formLengthAt + 4;
    glk_stream_set_position(str, glsi32(start + at.memLengthAt), seekmode_Start);
    out.word(at.memLength);
    complete = complete && glk_stream_get_position(str) == start + at.memLengthAt + 4;
    // A file whose writes failed (a full disk, a vanished file) says so only once its
    // buffered bytes are flushed; a file written beside an older save takes its name now, so
    // that success means the save is in place.
    complete = complete && gli_stream_commit(str) == 0;

    glk_stream_set_current(previous);
    return complete ? 0 : 1;
}

void applySaveMemory(const SaveImage &image, glui32 protectStart, glui32 protectLength) {
    // Memory size first, then the heap and memory.
    const glui32 changedEnd = std::max(gEndMem, image.endMem);
    ProtectedBytes kept = takeProtectedBytes(protectStart, protectLength, changedEnd);
    heap_clear();
    if (resizeMemory(image.endMem, 1) != 0) fatalError(kErrRestoreResize);
    if (!image.heap.empty() &&
        heap_apply_summary(glui32(image.heap.size()), image.heap.data()) != 0)
        fatalError(kErrHeapSummaryApply);
    decodeMemory(image);
    putProtectedBytes(kept);
    dropCodeOfChangedMemory(gRamStart, changedEnd);
}

void applySaveStack(const SaveImage &image, glui32 *base) {
    const glui32 stackWords = image.stackLength / 4;
    for (glui32 i = 0; i < stackWords; i++) base[i] = memLoad32(image.stack + 4 * i);
    gStackPointer = base + stackWords;
}

int restoreFromFile(glui32 *base, glui32 *stackEnd, glui32 streamId, glui32 protectStart,
                    glui32 protectLength) {
    strid_t str = zorv_find_stream_by_id(streamId);
    if (!str) return 1;

    std::vector<unsigned char> body;
    SaveImage image;
    if (!readForm(str, body)) return 1;
    if (!parseSaveImage(body.data(), body.size(), glui32(stackEnd - base) * 4, image)) return 1;
    // The file is sound: apply it.
    applySaveMemory(image, protectStart, protectLength);
    applySaveStack(image, base);
    return 0;
}
