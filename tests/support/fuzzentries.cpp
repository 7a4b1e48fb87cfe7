// fuzzentries.cpp: the bodies of the fuzz targets (see fuzzentries.h). Faults show as a
// sanitizer report, a signal or a failed check here (which aborts); refusals of bad input are
// the normal outcome and are not faults.

#include "fuzzentries.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "gi_blorb.h"
#include "glkop.h"
#include "accel.h"
#include "heap.h"
#include "memory.h"
#include "savefile.h"
#include "saveundo.h"
#include "tamblinglk.h"
#include "tbstate.h"
#include "vmstack.h"

namespace {

// Largest RAM block the loader entry builds: bigger headers are valid but only cost time.
constexpr glui32 kFuzzRamLimit = 1u << 16;
// Addresses read one by one from the bottom of memory, and from RAMSTART after a reset: the
// whole of any image of the fuzzers' input sizes.
constexpr glui32 kFuzzReadSpan = 1u << 12;

// A check that holds in every build, assertions on or off.
void require(bool holds, const char *what) {
    if (holds) return;
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
}

glui32 byteAt(const uint8_t *data, size_t size, size_t at) { return at < size ? data[at] : 0; }

// Touches the first and last bytes of a chunk's loaded data, so that a short allocation
// shows as a sanitizer report.
void touch(const giblorb_result_t &res) {
    const volatile unsigned char *p = (const unsigned char *)res.data.ptr;
    require(p != nullptr, "a loaded chunk has data");
    if (res.length) (void)(p[0] + p[res.length - 1]);
}

void loadEveryChunk(giblorb_map_t *map) {
    for (int ix = 0; ix < map->numchunks; ix++) {
        giblorb_result_t res;
        for (glui32 method : {giblorb_method_DontLoad, giblorb_method_FilePos,
                              giblorb_method_Memory, giblorb_method_Memory}) {
            if (giblorb_load_chunk_by_number(map, method, &res, glui32(ix)) != giblorb_err_None)
                continue;
            require(res.chunknum == glui32(ix), "the chunk number comes back");
            require(res.length == map->chunks[ix].len, "the chunk length comes back");
            if (method == giblorb_method_Memory) touch(res);
        }
        if (ix & 1) giblorb_unload_chunk(map, glui32(ix));
        if (giblorb_load_chunk_by_type(map, giblorb_method_DontLoad, &res,
                                       map->chunks[ix].type, 0) == giblorb_err_None)
            require(map->chunks[res.chunknum].type == map->chunks[ix].type,
                    "a chunk found by type has that type");
    }
    giblorb_result_t res;
    require(giblorb_load_chunk_by_number(map, giblorb_method_Memory, &res,
                                         glui32(map->numchunks)) == giblorb_err_NotFound,
            "a chunk beyond the list is not found");
}

void loadEveryResource(giblorb_map_t *map) {
    for (int ix = 0; ix < map->numresources; ix++) {
        const giblorb_resdesc_t r = map->resources[ix];
        require(r.chunknum < glui32(map->numchunks), "a resource names a chunk of the map");
        giblorb_result_t res;
        if (giblorb_load_resource(map, giblorb_method_Memory, &res, r.usage, r.resnum) ==
            giblorb_err_None)
            touch(res);
        glui32 count = 0, lowest = 0, highest = 0;
        giblorb_count_resources(map, r.usage, &count, &lowest, &highest);
        require(count >= 1 && lowest <= r.resnum && r.resnum <= highest,
                "the count covers every resource of its usage");
    }
}

// Reads a resource stream to its end by characters, then again by lines and by buffers.
void readResourceStream(strid_t str, bool unicode) {
    while ((unicode ? glk_get_char_stream_uni(str) : glk_get_char_stream(str)) != -1) {
    }
    glk_stream_set_position(str, 0, seekmode_Start);
    char line[64];
    glui32 uline[64];
    while (unicode ? glk_get_line_stream_uni(str, uline, 64) : glk_get_line_stream(str, line, 64)) {
    }
    glk_stream_set_position(str, -3, seekmode_End);
    char buf[64];
    glui32 ubuf[64];
    while (unicode ? glk_get_buffer_stream_uni(str, ubuf, 64)
                   : glk_get_buffer_stream(str, buf, 64)) {
    }
}

void openEveryDataResource(const std::vector<glui32> &numbers) {
    for (glui32 n : numbers) {
        for (bool unicode : {false, true}) {
            strid_t str =
                unicode ? glk_stream_open_resource_uni(n, 0) : glk_stream_open_resource(n, 0);
            if (!str) continue;
            readResourceStream(str, unicode);
            glk_stream_close(str, nullptr);
        }
    }
}

// The one window that keyboard events are requested in; it lives for the whole process.
winid_t sWindow = nullptr;

// Runs one glk_select with standard input reading bytes (at least one, so the read does not
// reach the end of input, which would end the process).
void selectReading(const uint8_t *bytes, size_t size, event_t *event) {
    FILE *in = fmemopen(const_cast<uint8_t *>(bytes), size, "r");
    require(in != nullptr, "fmemopen");
    FILE *saved = stdin;
    stdin = in;
    glk_select(event);
    stdin = saved;
    fclose(in);
}

// The restore target's game: ROM up to 0x100, initialised RAM (a pattern) up to EXTSTART
// 0x200, zeroed RAM up to 0x400, and a VM stack of 64 words.
constexpr glui32 kRestoreRamStart = 0x100, kRestoreExtStart = 0x200, kRestoreEndMem = 0x400;
constexpr size_t kRestoreStackWords = 64;
// The range the restores protect: it straddles EXTSTART.
constexpr glui32 kProtectStart = 0x1F0, kProtectLength = 0x20;

const std::vector<unsigned char> &restoreImage() {
    static const std::vector<unsigned char> image = [] {
        std::vector<unsigned char> bytes(kRestoreExtStart, 0);
        for (glui32 a = 36; a < kRestoreExtStart; a++) bytes[a] = (unsigned char)(a * 7 + 1);
        memStore32(&bytes[0], 0x476C756C);
        memStore32(&bytes[4], 0x00030102);
        memStore32(&bytes[8], kRestoreRamStart);
        memStore32(&bytes[12], kRestoreExtStart);
        memStore32(&bytes[16], kRestoreEndMem);
        memStore32(&bytes[20], 0x1000);
        memStore32(&bytes[24], 0x24);
        return bytes;
    }();
    return image;
}

// Loads the restore game, with the bridge's object ids (the restore finds its stream by id)
// but no retained arrays: the streams read buffers the bridge never copied.
void loadRestoreGame() {
    static bool bridgeReady = false;
    if (!bridgeReady) {
        require(zorv_init_dispatch() == 1, "the bridge starts");
        gidispatch_set_retained_registry(nullptr, nullptr);
        bridgeReady = true;
    }
    const std::vector<unsigned char> &image = restoreImage();
    initMemory(image.data(), glui32(image.size()));
}

void unloadRestoreGame() {
    heap_clear();
    shutdownMemory();
}

// The state a refused restore must leave as it was.
struct RestoreState {
    glui32 endMem;
    std::vector<unsigned char> ram;
    std::vector<glui32> heap;
    std::vector<glui32> stack;
    bool operator==(const RestoreState &) const = default;
};

RestoreState restoreState(const std::vector<glui32> &stack) {
    RestoreState s;
    s.endMem = gEndMem;
    for (glui32 a = gRamStart; a < gEndMem; a++) s.ram.push_back((unsigned char)memRead8(a));
    glui32 count = 0, *summary = nullptr;
    require(heap_get_summary(&count, &summary) == 0, "the heap summary");
    s.heap.assign(summary, summary + count);
    free(summary);
    s.stack = stack;
    return s;
}

// The bytes of a Blorb container with one resource, 'Data' 0, a TEXT chunk of text.
std::vector<char> textBlorb(const uint8_t *text, size_t size) {
    std::vector<char> b;
    const auto word = [&b](size_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(char((v >> shift) & 0xFF));
    };
    const auto fourcc = [&b](const char *code) { b.insert(b.end(), code, code + 4); };
    fourcc("FORM");
    word(4 + 24 + 8 + size + (size & 1));
    fourcc("IFRS");
    fourcc("RIdx");
    word(16);
    word(1);
    fourcc("Data");
    word(0);
    word(36);
    fourcc("TEXT");
    word(size);
    b.insert(b.end(), text, text + size);
    if (size & 1) b.push_back(0);
    return b;
}

} // namespace

std::vector<std::string> fuzzRestoreSeeds() {
    std::vector<std::string> seeds;
    loadRestoreGame();
    // A frame (FrameLen, LocalsPos, an empty locals format) under the save opcode's call
    // stub, as a restore needs on top of the stack to resume.
    std::vector<glui32> stack = {12, 12, 0, 1, 0x180, 0x123, 0};
    auto saveNow = [&] {
        std::vector<char> buffer(0x10000);
        strid_t str =
            glk_stream_open_memory(buffer.data(), glui32(buffer.size()), filemode_Write, 0);
        require(saveToFile(stack.data(), stack.data() + stack.size(),
                           zorv_find_id_for_stream(str)) == 0,
                "a seed is saved");
        glk_stream_set_position(str, 0, seekmode_End);
        const glui32 length = glk_stream_get_position(str);
        glk_stream_close(str, nullptr);
        seeds.emplace_back(buffer.data(), length);
    };
    saveNow(); // memory as loaded
    for (glui32 a = gRamStart; a < gEndMem; a += 5) memWrite8(a, a ^ 0x3C);
    saveNow();
    heap_alloc(40);
    const glui32 freed = heap_alloc(8);
    heap_alloc(300);
    heap_free(freed);
    // A frame with two locals and two values, under a stub that pushes the result.
    stack = {20, 12, 0x04020000, 7, 8, 0x11223344, 0x55667788, 3, 0, 0x140, 0};
    saveNow(); // with a heap, memory grown
    unloadRestoreGame();
    return seeds;
}

int fuzzRestore(const uint8_t *data, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    loadRestoreGame();
    // A state for the restore to replace: changed memory, and a heap when the last byte is odd.
    for (glui32 a = gRamStart; a < gEndMem; a += 3) memWrite8(a, a ^ 0x55);
    if (size && (data[size - 1] & 1)) heap_alloc(24);
    std::vector<glui32> stack(kRestoreStackWords, 0xDEADBEEF);
    const RestoreState before = restoreState(stack);

    std::vector<char> file(data, data + size);
    strid_t str = glk_stream_open_memory(file.data(), glui32(size), filemode_Read, 0);
    const int result = restoreFromFile(stack.data(), stack.data() + stack.size(),
                                       zorv_find_id_for_stream(str), kProtectStart,
                                       kProtectLength);
    glk_stream_close(str, nullptr);
    if (result == 0) {
        require(gStackPointer >= stack.data() && gStackPointer <= stack.data() + stack.size(),
                "the restored stack fits");
        require(gEndMem >= gOriginalEndMem && gEndMem % 256 == 0, "the restored end of memory");
        for (glui32 a = kProtectStart; a < kProtectStart + kProtectLength; a++) {
            const glui32 was = a < before.endMem ? before.ram[a - gRamStart] : 0;
            if (a < gEndMem) require(memRead8(a) == was, "the protected range is kept");
        }
    } else {
        require(result == 1, "a refused restore returns 1");
        require(restoreState(stack) == before, "a refused restore changes nothing");
    }
    unloadRestoreGame();
    return 0;
}

// A stack of the restore game that undo records can hold: a frame under a stub.
static const std::vector<glui32> kUndoStack = {12, 12, 0, 1, 0x180, 0x123, 0};

std::vector<std::string> fuzzAutosaveSeeds() {
    loadRestoreGame();
    initUndo(0x2000);
    // Records that share pages with the image, with zeros and with each other, and own some.
    for (int r = 0; r < 5; r++) {
        for (glui32 a = gRamStart + glui32(r) * 40; a < gRamStart + glui32(r) * 40 + 20; a++)
            memWrite8(a, a ^ 0x5A);
        if (r == 3) heap_alloc(16);
        require(saveUndo(kUndoStack.data(), kUndoStack.data() + kUndoStack.size()) == 0,
                "a record is taken");
    }
    gli_state_writer undo;
    undo.u8(0);
    undoChainBytes(undo);
    resetUndo();
    init_accel();
    accel_set_param(7, 7);
    memWrite8(0x180, 0xC1); // function headers in RAM, for accelfunc
    memWrite8(0x190, 0xC0);
    accel_set_func(1, 0x180);
    accel_set_func(5, 0x190);
    accel_set_func(0, 0x190); // disabled: the entry stays with no routine
    gli_state_writer accel;
    accel.u8(1);
    accelBytes(accel);
    init_accel();
    unloadRestoreGame();
    return {undo.bytes, accel.bytes};
}

int fuzzAutosave(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    loadRestoreGame();
    initUndo(0x2000);
    // The part's bytes last while its records point into them.
    const std::vector<unsigned char> part(data + 1, data + size);
    gli_state_reader in{part.data(), part.data() + part.size()};
    if (data[0] % 2 == 0) {
        require(saveUndo(kUndoStack.data(), kUndoStack.data() + kUndoStack.size()) == 0,
                "a record is taken");
        const UndoRecord *before = gUndo;
        const glui32 cost = gUndoSize;
        if (undoChainFromBytes(in, glui32(kRestoreStackWords * 4))) {
            require(gUndoSize <= gMaxUndoSize || (gUndo && !gUndo->prev), "the budget holds");
            std::vector<glui32> stack(kRestoreStackWords);
            // Memory of a gigabyte is sound, but too slow to be undone into here.
            while (gUndo && gUndo->endMem <= kFuzzRamLimit && restoreUndo(stack.data(), 0, 0) == 0)
                require(gStackPointer >= stack.data() && gStackPointer <= stack.data() + stack.size(),
                        "the undone stack fits");
        } else {
            require(gUndo == before && gUndoSize == cost, "a refused chain changes nothing");
        }
        resetUndo();
    } else {
        (void)accelFromBytes(in);
        // Every registered routine is one of the seven, or none.
        for (glui32 b = 0; gAccelTable && b < kAccelBuckets; b++)
            for (const AccelEntry *e = gAccelTable[b]; e; e = e->next) {
                bool known = e->func == nullptr;
                for (glui32 index = 1; index <= 7; index++) known |= e->func == accel_find_func(index);
                require(known, "a routine the registry knows");
            }
        init_accel();
    }
    unloadRestoreGame();
    return 0;
}

int fuzzLoader(const uint8_t *data, size_t size) {
    if (size > 0xFFFFFFFF) return 0;
    const glui32 length = glui32(size);
    if (checkGameHeader(data, length)) return 0;
    const glui32 ramStart = memLoad32(data + 8), endMem = memLoad32(data + 16);
    if (endMem - ramStart > kFuzzRamLimit) return 0;

    // The memory map keeps the image, so it gets its own copy that lives as long as the map.
    std::vector<unsigned char> image(data, data + size);
    initMemory(image.data(), length);
    require(gEndMem == endMem && gOriginalEndMem == endMem, "the end of memory is ENDMEM");
    (void)verifyMemory();

    const glui32 span = gEndMem < kFuzzReadSpan ? gEndMem : kFuzzReadSpan;
    glui32 sum = 0;
    for (glui32 a = 0; a < span; a++) {
        sum += memRead8(a);
        if (a <= gEndMem - 2) sum += memRead16(a);
        if (a <= gEndMem - 4) sum += memRead32(a);
    }
    // The two sides of the ROM/RAM boundary hold the same bytes.
    require(memRead32(gRamStart - 4) == memLoad32(image.data() + gRamStart - 4),
            "a read just below RAMSTART comes from the image");
    if (gRamStart + 4 <= gExtStart)
        require(memRead32(gRamStart) == memLoad32(image.data() + gRamStart),
                "initialised RAM holds the image's bytes");
    if (gEndMem > gRamStart) sum += memRead32(gRamStart - 3); // reaches one byte into RAM
    sum += memRead32(gEndMem - 4);
    sum += memRead8(gEndMem - 1) + memRead16(gEndMem - 2);
    (void)sum;

    if (gEndMem - gRamStart >= 4) { // RAM may be empty (RAMSTART = ENDMEM)
        memWrite32(gEndMem - 4, 0xDEADBEEF);
        memWrite8(gRamStart, byteAt(data, size, 20));
        memWrite16(gEndMem - 2, 0x1234);
    }

    // Grow, reset with a protected range taken from the input, shrink back.
    const glui32 grown = gEndMem + 0x100 * (1 + byteAt(data, size, 21) % 4);
    if (grown > gEndMem && resizeMemory(grown, 1) == 0) {
        require(gEndMem == grown, "the memory grew");
        require(memRead32(grown - 4) == 0, "grown memory is zero");
        memWrite32(grown - 4, 1);
    }
    const glui32 protectStart = gRamStart + byteAt(data, size, 22) * 16;
    const glui32 protectLength = byteAt(data, size, 23) * 64;
    resetMemory(protectStart, protectLength);
    require(gEndMem == gOriginalEndMem, "reset restores ENDMEM");
    for (glui32 a = gRamStart; a < gEndMem && a < gRamStart + kFuzzReadSpan; a++) {
        if (a >= protectStart && a - protectStart < protectLength) continue;
        const glui32 expected = a < gExtStart ? image[a] : 0;
        require(memRead8(a) == expected, "reset restores every byte outside the protected range");
    }
    require(resizeMemory(gEndMem, 0) == 0, "resizing to the same end does nothing");
    shutdownMemory();
    return 0;
}

int fuzzBlorb(const uint8_t *data, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    std::vector<char> buffer(data, data + size);
    strid_t str = glk_stream_open_memory(buffer.data(), glui32(size), filemode_Read, 0);
    require(str != nullptr, "a memory stream opens");

    giblorb_map_t *map = nullptr;
    if (giblorb_create_map(str, &map) == giblorb_err_None) {
        require(map != nullptr && map->inited == giblorb_Inited_Magic, "a map comes back valid");
        for (int ix = 0; ix < map->numchunks; ix++) {
            require(uint64_t(map->chunks[ix].datpos) + map->chunks[ix].len <= size,
                    "every chunk of a map lies within the stream");
            require(ix == 0 || map->chunks[ix].startpos > map->chunks[ix - 1].startpos,
                    "the chunks are in file order, each once");
        }
        // The walk keeps the index and the chunks it names, and nothing else.
        require(map->numchunks <= map->numresources + 1, "only named chunks are kept");
        require(map->numchunks == 0 || map->chunks[0].type == giblorb_ID_RIdx,
                "the index is the first chunk");
        loadEveryChunk(map);
        loadEveryResource(map);
        require(giblorb_destroy_map(map) == giblorb_err_None, "the map is destroyed");
    } else {
        require(map == nullptr, "a failed map is not handed out");
    }

    // Through the registered map, as a game's resource streams read it; the container's stream
    // is closed while the map is still registered, as a game may do.
    if (giblorb_set_resource_map(str) == giblorb_err_None) {
        map = giblorb_get_resource_map();
        std::vector<glui32> numbers;
        for (int ix = 0; ix < map->numresources && numbers.size() < 16; ix++)
            if (map->resources[ix].usage == giblorb_ID_Data)
                numbers.push_back(map->resources[ix].resnum);
        openEveryDataResource(numbers);
        strid_t early = numbers.empty() ? nullptr : glk_stream_open_resource(numbers[0], 0);
        glk_stream_close(str, nullptr);
        str = nullptr;
        require(map->file == nullptr, "the map stops reading a closed stream");
        openEveryDataResource(numbers);
        if (early) {
            readResourceStream(early, false);
            glk_stream_close(early, nullptr);
        }
        require(giblorb_destroy_map(map) == giblorb_err_None, "the registered map is destroyed");
        require(giblorb_get_resource_map() == nullptr, "a destroyed map is unregistered");
    }
    if (str) glk_stream_close(str, nullptr);
    return 0;
}

int fuzzUtf8Input(const uint8_t *data, size_t size) {
    if (size < 2 || size > 0x100000) return 0;
    const glui32 outlen = data[0];
    const uint8_t *text = data + 1;
    const glui32 textSize = glui32(size - 1);

    // The whole decoding: characters UTF-8 can carry, at least one byte each; where no
    // U+FFFD came out, the input was well formed and encodes back to itself byte for byte.
    std::vector<glui32> all(textSize + 1, 0xFFFFFFFF);
    const glui32 total = gli_parse_utf8(text, textSize, all.data(), textSize + 1);
    require(total <= textSize, "every character takes at least one byte");
    all.resize(total);
    bool replaced = false;
    for (glui32 ch : all) {
        require(gli_utf8_encodable(ch), "a decoded value is a scalar value");
        replaced = replaced || ch == GLI_UTF8_REPLACEMENT;
    }
    if (!replaced) {
        char *bytes = nullptr;
        size_t length = 0;
        FILE *fl = open_memstream(&bytes, &length);
        for (glui32 ch : all) gli_putchar_utf8(ch, fl);
        fclose(fl);
        require(length == textSize && memcmp(bytes, text, length) == 0,
                "well-formed text encodes back to its bytes");
        free(bytes);
    }

    // An output limit stops at a prefix of the same characters.
    std::vector<glui32> out(outlen + 1, 0xFFFFFFFF);
    const glui32 count = gli_parse_utf8(text, textSize, out.data(), outlen);
    require(count == std::min(outlen, total), "the decoder stops at its limit");
    require(out[outlen] == 0xFFFFFFFF, "the decoder writes nothing beyond its limit");
    require(std::equal(out.begin(), out.begin() + count, all.begin()),
            "a limited decoding is a prefix of the whole");

    // A text resource read character by character decodes to the same characters, and its
    // position ends after the last byte.
    std::vector<char> blorb = textBlorb(text, textSize);
    strid_t file = glk_stream_open_memory(blorb.data(), glui32(blorb.size()), filemode_Read, 0);
    require(giblorb_set_resource_map(file) == giblorb_err_None, "the text Blorb is a map");
    strid_t resource = glk_stream_open_resource_uni(0, 0);
    require(resource != nullptr, "the text resource opens");
    for (glui32 ch : all) require(glk_get_char_stream_uni(resource) == glsi32(ch),
                                  "a text resource decodes as the decoder does");
    require(glk_get_char_stream_uni(resource) == -1, "nothing follows the last character");
    require(glk_stream_get_position(resource) == textSize, "the position counts bytes");
    glk_stream_close(resource, nullptr);
    giblorb_destroy_map(giblorb_get_resource_map());
    glk_stream_close(file, nullptr);

    gli_utf8input = 1;
    if (!sWindow) sWindow = glk_window_open(nullptr, 0, 0, wintype_TextBuffer, 0);
    require(sWindow != nullptr, "the window opens");

    // A line into a buffer whose length and kind come from the first byte: the first line's
    // characters, without its end (a newline, with a carriage return before it, or the end
    // of the input, with one before it), up to a zero byte, cut to the buffer.
    const bool unicode = data[0] & 1;
    const glui32 buflen = data[0] >> 1;
    size_t lineEnd = 0;
    while (lineEnd < textSize && text[lineEnd] != '\n') lineEnd++;
    if (lineEnd > 0 && text[lineEnd - 1] == '\r') lineEnd--;
    std::vector<glui32> expected(lineEnd + 1);
    expected.resize(gli_parse_utf8(text, glui32(lineEnd), expected.data(), glui32(lineEnd + 1)));
    expected.erase(std::find(expected.begin(), expected.end(), 0u), expected.end());
    if (expected.size() > buflen) expected.resize(buflen);
    std::vector<glui32> ubuf(buflen ? buflen : 1);
    std::vector<char> cbuf(buflen ? buflen : 1);
    if (unicode) glk_request_line_event_uni(sWindow, ubuf.data(), buflen, 0);
    else glk_request_line_event(sWindow, cbuf.data(), buflen, 0);
    event_t event;
    selectReading(text, textSize, &event);
    require(event.type == evtype_LineInput && event.val1 == expected.size(),
            "a line event holds the first line, cut to its buffer");
    for (glui32 ix = 0; ix < event.val1; ix++) {
        const glui32 want = unicode || expected[ix] < 256 ? expected[ix] : '?';
        require((unicode ? ubuf[ix] : (unsigned char)cbuf[ix]) == want,
                "a line event holds the line's characters");
    }

    // One key.
    if (unicode) glk_request_char_event_uni(sWindow);
    else glk_request_char_event(sWindow);
    selectReading(text, textSize, &event);
    require(event.type == evtype_CharInput, "a character event arrives");
    require(unicode || event.val1 <= 255 || event.val1 >= 0xFFFFFFF0,
            "a narrow character event holds a byte or a special key");
    gli_utf8input = 0;
    return 0;
}
