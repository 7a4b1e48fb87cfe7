// autosave.cpp: the autosave (its format is in autosave.h): the glk call that waits, noted by
// the loop; the file built from every part's bytes and written in one step; the file read
// back, checked whole and taken into each part; the random-number generator's state, and the
// hash that names the game.

#include "autosave.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "accel.h"
#include "compiler.h"
#include "fatal.h"
#include "glkop.h"
#include "glkstart.h"
#include "memory.h"
#include "savefile.h"
#include "saveundo.h"
#include "tbfront.h"
#include "tbstate.h"
#include "vmstack.h"

bool gNoteWaits = false; // the loop notes its glk calls

namespace {

constexpr glui32 kGlkSelect = 0x00C0;
constexpr glui32 kGlkFilerefByPrompt = 0x0062;
constexpr size_t kRandomWords = 32; // the generator's state: a word of its own, then 31
// The bytes of the image that name the game, as a saved game's "IFhd" does: the header, whose
// checksum covers the whole image, and what the compiler puts after it (release, serial).
constexpr size_t kGameIdentity = 128;

GlkWait sWait;                    // the glk call in progress, as last noted
glui32 sWaitArgs[kMaxWaitArgs];   // its arguments (sWait.args points here)
bool sWaitNoted = false;          // sWait is a call that waits (select or the file prompt)
std::string sPath;                // the autosave's file; empty while the run keeps none
uint64_t sGameHash = 0;           // autosaveGameHash of the game that runs
std::string sProblem;             // the report of the last write that failed
size_t sLastLength = 0;           // the length of the autosave last written or read
// The generator's state, where initstate put it, and a second one to switch to while the
// first is read or replaced (setstate records the position in the array it leaves).
alignas(8) char sRandomState[4 * kRandomWords];
alignas(8) char sSpareRandomState[4 * kRandomWords];

// What a run that goes on from an autosave keeps for the loop's start (takeResumedWait).
struct Resume {
    bool pending = false;
    // The file, read without being zeroed first (most of it is undo records, which can take
    // megabytes); image and the undo records point into it.
    std::unique_ptr<unsigned char[]> bytes;
    SaveImage image;
    GlkWait wait;
    glui32 args[kMaxWaitArgs];
    glui32 cacheRAM;
    glui32 random[kRandomWords];
};
Resume sResume;

// ---- The hash ----

constexpr uint64_t kMulA = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kMulB = 0xC2B2AE3D27D4EB4FULL;

inline uint64_t rotl(uint64_t x, int r) { return x << r | x >> (64 - r); }
// Each step is a bijection of the lane for a given word, and of the word for a given lane, so
// that a file that differs in one word from another always hashes differently.
inline uint64_t mixLane(uint64_t lane, uint64_t word) { return rotl(lane ^ word * kMulB, 31) * kMulA; }

// 64 bits of length bytes: four lanes of 8-byte words, then their combination, the length and
// a final avalanche.
uint64_t hashBytes(const unsigned char *data, size_t length) {
    uint64_t a = kMulA, b = kMulB, c = ~kMulA, d = ~kMulB;
    const auto word = [&](size_t at) {
        uint64_t w;
        memcpy(&w, data + at, 8);
        return w;
    };
    size_t at = 0;
    for (; length - at >= 32; at += 32) {
        a = mixLane(a, word(at));
        b = mixLane(b, word(at + 8));
        c = mixLane(c, word(at + 16));
        d = mixLane(d, word(at + 24));
    }
    uint64_t tail[4] = {};
    memcpy(tail, data + at, length - at);
    a = mixLane(a, tail[0]);
    b = mixLane(b, tail[1]);
    c = mixLane(c, tail[2]);
    d = mixLane(d, tail[3]);
    uint64_t h = length * kMulA;
    for (uint64_t lane : {a, b, c, d}) h = mixLane(h, lane);
    h ^= h >> 33;
    h *= kMulB;
    h ^= h >> 29;
    return h;
}

// ---- The file ----

// A chunk of the file being written: its id and a length patched at its end.
struct Chunk {
    gli_state_writer &out;
    size_t lengthAt;
    Chunk(gli_state_writer &w, const char *id) : out(w) {
        out.raw(id, 4);
        lengthAt = out.bytes.size();
        out.u32(0);
    }
    ~Chunk() {
        const glui32 length = glui32(out.bytes.size() - lengthAt - 4);
        for (int i = 0; i < 4; i++) out.bytes[lengthAt + i] = char(length >> (24 - 8 * i));
        if (length % 2 != 0) out.u8(0);
    }
};

const char *failedWrite(const std::string &reason) {
    sProblem = std::string(gli_program_name) + ": cannot write the autosave " + sPath + ": " +
               reason;
    return sProblem.c_str();
}

void randomWords(glui32 *words) {
    // Switching to the state array records the generator's position in it.
    setstate(sRandomState);
    for (size_t i = 0; i < kRandomWords; i++) {
        int32_t word;
        memcpy(&word, sRandomState + 4 * i, 4);
        words[i] = glui32(word);
    }
}

// The library's hook: the whole state as the noted call waits.
const char *writeAutosave() {
    if (!sWaitNoted) return nullptr; // the game is not waiting inside a call (the init event)
    glui32 stub[4];
    if (!glkCallStub(sWait.instruction, stub[0], stub[1], stub[2]))
        return failedWrite("the game waits in code that has changed since it ran");
    stub[3] = sWait.framePtr;
    if (gli_streams_commit() != 0) return failedWrite("a file of the game could not be written");

    // The file is about as long as the last one (the one read, in a run that went on from
    // it), which spares copying it as the buffer grows.
    gli_state_writer out;
    out.bytes.reserve(sLastLength + sLastLength / 8 + 65536);
    out.raw("FORM", 4);
    out.u32(0);
    out.raw("ZAUT", 4);
    {
        Chunk c(out, "ZAhd");
        out.u32(kAutosaveVersion);
        out.u64(sGameHash);
        out.u32(gExtStart);
    }
    const std::vector<unsigned char> vm = saveImageBytes(sWait.base, gStackPointer, stub);
    out.raw(vm.data(), vm.size());
    if (vm.size() % 2 != 0) out.u8(0);
    {
        Chunk c(out, "Wait");
        out.u32(sWait.instruction);
        out.u32(sWait.funcnum);
        out.u32(sWait.numargs);
        for (glui32 i = 0; i < sWait.numargs; i++) out.u32(sWaitArgs[i]);
        for (glui32 v : {sWait.ioSystem, sWait.ioRock, sWait.stringTable, sWait.protectStart,
                         sWait.protectLength, glui32(gCacheRAM)})
            out.u32(v);
    }
    {
        Chunk c(out, "Rand");
        glui32 words[kRandomWords];
        randomWords(words);
        for (glui32 w : words) out.u32(w);
    }
    {
        Chunk c(out, "Accl");
        accelBytes(out);
    }
    {
        Chunk c(out, "Undo");
        undoChainBytes(out);
    }
    {
        Chunk c(out, "Ids ");
        zorv_ids_bytes(out);
    }
    {
        Chunk c(out, "Glk ");
        gli_state_save(out);
    }
    // The FORM's length counts the sum's chunk, which follows; the sum covers that length.
    const glui32 formLength = glui32(out.bytes.size() - 8 + 16);
    for (int i = 0; i < 4; i++) out.bytes[4 + i] = char(formLength >> (24 - 8 * i));
    const uint64_t sum = hashBytes((const unsigned char *)out.bytes.data(), out.bytes.size());
    out.raw("Sum ", 4);
    out.u32(8);
    out.u64(sum);

    sLastLength = out.bytes.size();
    if (!gli_state_replace_file(sPath.c_str(), out.bytes.data(), out.bytes.size()))
        return failedWrite(strerror(errno));
    gli_autosave.resumable = 1;
    return nullptr;
}

// The library's hook at the game's own end: nothing is left to go on from.
void removeAutosave() {
    unlink(sPath.c_str());
    gli_autosave.resumable = 0;
}

// Ends the run on an autosave that cannot be taken, before the game has started.
[[noreturn]] void refuse(const std::string &reason) {
    const std::string report = std::string(gli_program_name) + ": cannot go on from the autosave " +
                               sPath + ": " + reason;
    gli_report_fatal(report.c_str());
    exit(1);
}

// The chunk with id at the reader's place: a reader over its data, the reader moved past it.
gli_state_reader takeChunk(gli_state_reader &in, const char *id) {
    const unsigned char *head = in.take(8);
    if (!head || memcmp(head, id, 4) != 0) refuse("it is damaged");
    const glui32 length = memLoad32(head + 4);
    const unsigned char *data = in.take(length);
    if (!data || (length % 2 != 0 && !in.take(1))) refuse("it is damaged");
    return gli_state_reader{data, data + length};
}

// Reads the autosave and takes every part that the loop does not take itself; the run starts
// afresh when there is none.
void readAutosave() {
    FILE *fl = fopen(sPath.c_str(), "rb");
    if (!fl) {
        if (errno == ENOENT) return;
        refuse(strerror(errno));
    }
    // Read in one piece of the size the file has, with a byte to spare that shows its end (or
    // in steps, should it grow meanwhile).
    struct stat st;
    size_t capacity = fstat(fileno(fl), &st) == 0 && st.st_size > 0 ? size_t(st.st_size) + 1 : 1;
    std::unique_ptr<unsigned char[]> &buffer = sResume.bytes;
    buffer.reset(new (std::nothrow) unsigned char[capacity]);
    size_t got = 0;
    for (size_t n = 1; buffer && n > 0; got += n) {
        if (got == capacity) {
            std::unique_ptr<unsigned char[]> larger(new (std::nothrow) unsigned char[2 * capacity]);
            if (!larger) refuse(strerror(ENOMEM));
            memcpy(larger.get(), buffer.get(), got);
            buffer = std::move(larger);
            capacity *= 2;
        }
        n = fread(buffer.get() + got, 1, capacity - got, fl);
    }
    const bool readError = ferror(fl) != 0;
    fclose(fl);
    if (!buffer) refuse(strerror(ENOMEM));
    if (readError) refuse("it cannot be read");
    sLastLength = got;
    const unsigned char *const bytes = buffer.get();
    const size_t fileLength = got;

    gli_state_reader file{bytes, bytes + fileLength};
    const unsigned char *head = file.take(12);
    if (!head || memcmp(head, "FORM", 4) != 0 || memcmp(head + 8, "ZAUT", 4) != 0)
        refuse("it is not an autosave of zorv");
    gli_state_reader header = takeChunk(file, "ZAhd");
    const glui32 version = header.u32();
    if (header.ok && version != kAutosaveVersion)
        refuse("it was written in format " + std::to_string(version) + ", this zorv reads " +
               std::to_string(kAutosaveVersion));
    if (fileLength < 16 || memLoad32(head + 4) != fileLength - 8 ||
        memcmp(bytes + fileLength - 16, "Sum ", 4) != 0 || memLoad32(bytes + fileLength - 12) != 8)
        refuse("it is damaged (cut short or changed)");
    gli_state_reader sumIn{bytes + fileLength - 8, bytes + fileLength};
    if (sumIn.u64() != hashBytes(bytes, fileLength - 16))
        refuse("it is damaged (cut short or changed)");
    const uint64_t game = header.u64();
    const glui32 imageLength = header.u32();
    if (!header.ok || game != sGameHash || imageLength != gExtStart)
        refuse("it belongs to another game");

    // The VM's parts, each checked whole before the next; memory is set before the library's
    // part, whose buffers must lie inside it.
    const glui32 stackBytes = memRead32(0x14) / 4 * 4;
    {
        const unsigned char *form = file.take(12);
        if (!form || memcmp(form, "FORM", 4) != 0 || memcmp(form + 8, "IFZS", 4) != 0)
            refuse("it is damaged");
        const glui32 length = memLoad32(form + 4);
        const unsigned char *body = length >= 4 ? file.take(length - 4) : nullptr;
        if (!body || (length % 2 != 0 && !file.take(1)) ||
            !parseSaveImage(body, length - 4, stackBytes, sResume.image))
            refuse("its game state is damaged");
    }
    gli_state_reader wait = takeChunk(file, "Wait");
    GlkWait &w = sResume.wait;
    w = GlkWait{};
    w.instruction = wait.u32();
    w.funcnum = wait.u32();
    w.numargs = wait.u32();
    const bool callKnown = (w.funcnum == kGlkSelect && w.numargs == 1) ||
                           (w.funcnum == kGlkFilerefByPrompt && w.numargs == 3);
    for (glui32 i = 0; callKnown && i < w.numargs; i++) sResume.args[i] = wait.u32();
    w.args = sResume.args;
    w.ioSystem = wait.u32();
    w.ioRock = wait.u32();
    w.stringTable = wait.u32();
    w.protectStart = wait.u32();
    w.protectLength = wait.u32();
    sResume.cacheRAM = wait.u32();
    if (!callKnown || !wait.ok || w.ioSystem > kIoGlk || sResume.cacheRAM > 1 ||
        wait.left() != 0)
        refuse("its game state is damaged");
    gli_state_reader random = takeChunk(file, "Rand");
    for (glui32 &word : sResume.random) word = random.u32();
    // The generator's own word: its type (TYPE_3, the one initstate picks for this size) and
    // the position in its 31 words.
    if (!random.ok || random.left() != 0 || sResume.random[0] % 5 != 3 ||
        sResume.random[0] / 5 >= kRandomWords - 1)
        refuse("its game state is damaged");
    gli_state_reader accel = takeChunk(file, "Accl");
    if (!accelFromBytes(accel) || accel.left() != 0) refuse("its game state is damaged");
    gli_state_reader undo = takeChunk(file, "Undo");
    if (!undoChainFromBytes(undo, stackBytes) || undo.left() != 0)
        refuse("its undo records are damaged");
    gli_state_reader ids = takeChunk(file, "Ids ");
    gli_state_reader library = takeChunk(file, "Glk ");
    applySaveMemory(sResume.image, 0, 0);

    std::string problem;
    if (!gli_state_load(library, problem)) refuse(problem);
    if (library.left() != 0) refuse("it is damaged");
    if (!zorv_ids_from_bytes(ids) || ids.left() != 0) refuse("its object ids are damaged");
    gli_state_load_done();
    sResume.pending = true;
}

} // namespace

void noteGlkWait(const GlkWait &wait) {
    sWaitNoted = (wait.funcnum == kGlkSelect && wait.numargs == 1) ||
                 (wait.funcnum == kGlkFilerefByPrompt && wait.numargs == 3);
    if (!sWaitNoted) return;
    sWait = wait;
    std::copy(wait.args, wait.args + wait.numargs, sWaitArgs);
    sWait.args = sWaitArgs;
}

uint64_t autosaveGameHash(void) {
    return hashBytes(gRom, std::min<size_t>(kGameIdentity, gExtStart)) ^ gExtStart;
}

void startAutosave(void) {
    gli_streams_mark_startup();
    const glkunix_settings_t &settings = glkunix_settings;
    const bool asked = settings.autosave || settings.autorestore;
    if (asked) {
        sGameHash = autosaveGameHash();
        std::string name = settings.autoname ? settings.autoname : "autosave";
        char hex[17];
        snprintf(hex, sizeof hex, "%016llx", (unsigned long long)sGameHash);
        for (size_t at; (at = name.find('#')) != std::string::npos;) name.replace(at, 1, hex);
        sPath = std::string(settings.autodir ? settings.autodir : ".") + "/" + name + ".zorvstate";
    }
    if (settings.autosave) {
        gNoteWaits = true;
        gli_autosave.write = writeAutosave;
        gli_autosave.ended = removeAutosave;
    }
    if (settings.autorestore) readAutosave();
    if (gli_frontend->starting) gli_frontend->starting(sResume.pending);
}

bool takeResumedWait(glui32 *base, glui32 *stackEnd, GlkWait &out) {
    (void)stackEnd; // the stack was checked against the game's stack size when it was read
    if (!sResume.pending) return false;
    sResume.pending = false;
    applySaveStack(sResume.image, base);
    setCacheRAM(sResume.cacheRAM);
    setstate(sSpareRandomState);
    for (size_t i = 0; i < kRandomWords; i++) {
        const int32_t word = int32_t(sResume.random[i]);
        memcpy(sRandomState + 4 * i, &word, 4);
    }
    setstate(sRandomState);
    out = sResume.wait;
    out.base = base;
    out.framePtr = memLoad32(sResume.image.stack + sResume.image.stackLength - 4);
    noteGlkWait(out);
    out.args = sWaitArgs;
    sResume.image = SaveImage{}; // taken; the bytes stay, for the undo records in them
    return true;
}

void seedRandomState(glui32 seed) {
    static bool spareMade = false;
    if (!spareMade) {
        spareMade = true;
        initstate(1, sSpareRandomState, sizeof sSpareRandomState);
    }
    initstate(seed, sRandomState, sizeof sRandomState);
}
