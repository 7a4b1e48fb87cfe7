// zorv.cpp: the loader. It reads a game file from a Glk stream or takes an image already
// in memory, finds the executable chunk of a Blorb container, and runs the image through
// zorvMain, which sets the subsystems up around the interpreter and tears them down.

#include <stdlib.h>
#include <string.h>

#include "accel.h"
#include "compiler.h"
#include "fatal.h"
#include "gi_blorb.h"
#include "glkop.h"
#include "memory.h"
#include "saveundo.h"
#include "terp.h"
#include "zorv.h"

namespace {

// Where the executable chunk's data lies within its Blorb container.
struct ExecChunk {
    glui32 start;
    glui32 length;
};

bool beginsWithForm(const unsigned char *bytes) { return memcmp(bytes, "FORM", 4) == 0; }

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

} // namespace

void zorvWithStream(strid_t stream, glui32 cacheSize, glui32 undoSize) {
    unsigned char magic[4];
    glk_stream_set_position(stream, 0, seekmode_Start);
    if (glk_get_buffer_stream(stream, (char *)magic, 4) < 4)
        fatalError(kErrGameFileUnreadable);

    ExecChunk chunk;
    if (beginsWithForm(magic)) {
        chunk = findExecChunk(stream);
    } else {
        glk_stream_set_position(stream, 0, seekmode_End);
        chunk = {0, glk_stream_get_position(stream)};
    }

    // One byte at least, so that an empty executable chunk reaches the header checks
    // rather than looking like a failed allocation.
    unsigned char *image = (unsigned char *)malloc(chunk.length ? chunk.length : 1);
    if (!image) fatalError(kErrGameFileAlloc);
    glk_stream_set_position(stream, glsi32(chunk.start), seekmode_Start);
    for (glui32 got = 0; got < chunk.length;) {
        const glui32 n = glk_get_buffer_stream(stream, (char *)image + got, chunk.length - got);
        if (n == 0) fatalError(kErrGameFileShort);
        got += n;
    }
    // The stream stays open: the resource map reads through it for the rest of the run.
    zorvMain(image, chunk.length, cacheSize, undoSize);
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

    // The interpreter returns when the game quits; then undo is shut down, before memory.
    startProgram(cacheSize, ioSystem);

    shutdownUndo();
    shutdownMemory();
}
