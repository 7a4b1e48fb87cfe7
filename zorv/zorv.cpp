// zorv.cpp: the loader. It reads a game file from a Glk stream or takes an image already
// in memory, finds the executable chunk of a Blorb container, and runs the image through
// zorvMain, which sets the subsystems up around the interpreter and tears them down.

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "accel.h"
#include "autosave.h"
#include "compiler.h"
#include "fatal.h"
#include "gi_blorb.h"
#include "glkop.h"
#include "memory.h"
#include "saveundo.h"
#include "tamblinglk.h"
#include "terp.h"
#include "zorv.h"

namespace {

// Where the executable chunk's data lies within its Blorb container.
struct ExecChunk {
    glui32 start;
    glui32 length;
};

// A game held in memory is at most this long: its length and positions are 32 bits.
constexpr unsigned long long kGameFileLimit = 1ULL << 32;
// The most a stream that cannot seek is asked for at a time.
constexpr glui32 kReadStep = 0x40000000;

bool beginsWithForm(const unsigned char *bytes) { return memcmp(bytes, "FORM", 4) == 0; }

// Reads length bytes from stream's position into buffer; false when the stream ends first.
bool readFully(strid_t stream, unsigned char *buffer, glui32 length) {
    for (glui32 got = 0; got < length;) {
        const glui32 n = glk_get_buffer_stream(stream, (char *)buffer + got, length - got);
        if (n == 0) return false;
        got += n;
    }
    return true;
}

// Builds the library's resource map over stream and finds the Glulx chunk in it; every
// failure ends the run.
ExecChunk findExecChunk(strid_t stream) {
    switch (giblorb_set_resource_map(stream)) {
    case giblorb_err_None:
        break;
    case giblorb_err_CompileTime:
        fatalError(kErrBlorbCompiledWrong);
    case giblorb_err_Alloc:
        fatalError(kErrBlorbAlloc);
    case giblorb_err_Read:
        fatalError(kErrBlorbRead);
    case giblorb_err_Format:
        fatalError(kErrBlorbCorrupted);
    default:
        fatalError(kErrBlorbUnknown);
    }
    giblorb_map_t *map = giblorb_get_resource_map();
    if (!map) fatalError(kErrBlorbNoMap);
    giblorb_result_t res;
    if (giblorb_load_resource(map, giblorb_method_FilePos, &res, giblorb_ID_Exec, 0) !=
        giblorb_err_None)
        fatalError(kErrBlorbNoExec);
    if (res.chunktype != giblorb_ID_GLUL)
        fatalError(kErrBlorbExecNotGlulx);
    return {res.data.startpos, res.length};
}

// Reads the image at chunk's place in stream: as many bytes as its header says the game
// has (EXTSTART), which is all that memory is ever built from; the rest of the chunk and of
// the file is never read. The header is checked first, so that a large file that is no game
// is refused before it is read. Returns the image, its length in *length.
unsigned char *readImage(strid_t stream, const ExecChunk &chunk, glui32 *length) {
    // Stream positions are signed: a chunk beyond their reach cannot be sought, only misread.
    if (chunk.start > 0x7FFFFFFF) fatalError(kErrBlorbRead);
    glk_stream_set_position(stream, glsi32(chunk.start), seekmode_Start);
    unsigned char header[kGlulxHeaderSize] = {};
    const glui32 headerLength = std::min(chunk.length, kGlulxHeaderSize);
    if (!readFully(stream, header, headerLength)) fatalError(kErrGameFileShort);
    if (const char *refusal = checkGameHeader(header, chunk.length)) fatalError(refusal);

    // EXTSTART covers the header: RAMSTART, at least the header's size, lies below it.
    *length = memLoad32(header + 12);
    unsigned char *image = (unsigned char *)malloc(*length);
    if (!image) fatalError(kErrGameFileAlloc);
    memcpy(image, header, headerLength);
    if (!readFully(stream, image + headerLength, *length - headerLength))
        fatalError(kErrGameFileShort);
    return image;
}

// A game file that cannot seek (a pipe, a FIFO, /dev/stdin from a pipe) has no length to ask
// for: it is read as far as its first words say the game goes (a bare image's EXTSTART, a
// Blorb's FORM length), or to its end when that comes first, and played from memory, as an
// embedded game is (a Blorb's map then reads through a memory stream over these bytes). What
// follows, which may never end, is left unread. magic holds its first four bytes.
void playUnseekable(strid_t stream, const unsigned char *magic, glui32 cacheSize,
                    glui32 undoSize) {
    size_t room = 0x10000, length = 4;
    unsigned char *bytes = (unsigned char *)malloc(room);
    if (!bytes) fatalError(kErrGameFileAlloc);
    memcpy(bytes, magic, 4);
    // Until the words that give the length have come, the header is what is wanted. A bare
    // image that is no game is refused as soon as its header has arrived.
    const bool blorb = beginsWithForm(magic);
    const size_t lengthWordsEnd = blorb ? 8 : kGlulxHeaderSize;
    unsigned long long wanted = lengthWordsEnd;
    bool lengthKnown = false;
    while (length < wanted) {
        if (length == room) {
            if (room == kGameFileLimit - 1) fatalError(kErrGameFileTooLarge);
            room = size_t(std::min<unsigned long long>({2ULL * room, wanted, kGameFileLimit - 1}));
            unsigned char *grown = (unsigned char *)realloc(bytes, room);
            if (!grown) fatalError(kErrGameFileAlloc);
            bytes = grown;
        }
        const glui32 ask = glui32(std::min<size_t>(room - length, kReadStep));
        const glui32 n = glk_get_buffer_stream(stream, (char *)bytes + length, ask);
        if (n == 0) break;
        length += n;
        if (!lengthKnown && length >= lengthWordsEnd) {
            lengthKnown = true;
            if (!blorb && memLoad32(bytes) != kGlulxMagic) fatalError(kErrHeaderNotGlulx);
            wanted = blorb ? memLoad32(bytes + 4) + 8ULL : memLoad32(bytes + 12);
        }
    }
    zorv(bytes, glui32(length), cacheSize, undoSize);
    free(bytes);
}

} // namespace

void zorvWithStream(strid_t stream, glui32 cacheSize, glui32 undoSize) {
    unsigned long long size = 0;
    const bool seekable = gli_stream_get_size(stream, &size) != 0;

    unsigned char magic[4];
    glk_stream_set_position(stream, 0, seekmode_Start);
    if (glk_get_buffer_stream(stream, (char *)magic, 4) < 4)
        fatalError(kErrGameFileUnreadable);
    if (!seekable) {
        playUnseekable(stream, magic, cacheSize, undoSize);
        return;
    }

    // A bare image is judged against the file's length, which may go on past the game, even
    // past 32 bits: only the game's own bytes are read.
    const ExecChunk chunk = beginsWithForm(magic)
                                ? findExecChunk(stream)
                                : ExecChunk{0, glui32(std::min(size, kGameFileLimit - 1))};
    glui32 length;
    unsigned char *image = readImage(stream, chunk, &length);
    // The stream stays open: the resource map reads through it for the rest of the run.
    zorvMain(image, length, cacheSize, undoSize);
    free(image);
}

void zorv(const unsigned char *buffer, glui32 length, glui32 cacheSize, glui32 undoSize) {
    if (length >= 4 && beginsWithForm(buffer)) {
        // Opened for reading only, so the library never writes through the cast. It stays
        // open for the resource map.
        strid_t stream = glk_stream_open_memory((char *)buffer, length, filemode_Read, 0);
        if (!stream) fatalError(kErrBlorbMemoryStream);
        const ExecChunk chunk = findExecChunk(stream);
        // The map checks chunks against the container's own length word, which may claim
        // more than the buffer holds.
        if (chunk.start > length || chunk.length > length - chunk.start)
            fatalError(kErrBlorbCorrupted);
        buffer += chunk.start;
        length = chunk.length;
    }
    zorvMain(buffer, length, cacheSize, undoSize);
}

void zorvMain(const unsigned char *image, glui32 length, glui32 cacheSize, glui32 undoSize) {
    // Function acceleration and the Glk bridge's dispatch hooks are set up here, before the
    // game can create a Glk object (the game file's stream, already open, gets the first
    // stream id); then the peephole optimiser is switched on and instruction tracing off.
    // The bridge's result is ignored: without memory for its tables it gives no ids.
    init_accel();
    zorv_init_dispatch();
    gPeephole = 1;
    gDebug = 0;

    initMemory(image, length);
    gli_set_game_id(image, length);

    initUndo(undoSize);

    const glui32 version = memLoad32(gRom + 4);
    glui32 ioSystem;
    if (version == 0x00010000) {
        ioSystem = kIoGlk;
    } else if (version == 0x00020000 || (version >= 0x00030000 && version <= 0x000301FF)) {
        ioSystem = kIoNull;
    } else {
        fatalError(kErrGameTooNew);
    }

    // A run that keeps an autosave, or goes on from one, sets it up now.
    startAutosave();
    if (cacheSize == kCacheSizeForTheGame)
        cacheSize = cacheStartSizeFor(gRamStart, kDefaultCacheSize);
    // The interpreter returns when the game quits; then undo is shut down, before memory.
    startProgram(cacheSize, ioSystem);

    shutdownUndo();
    shutdownMemory();
}
