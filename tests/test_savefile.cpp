// test_savefile.cpp: saved games. The exact bytes of a save (layout, compression runs, the
// pad byte, the heap chunk only with a heap), round trips, chunks in another order and
// unknown chunks, the protected range, a table of damaged files that must leave the game as
// it was, saves whose writes fail, and save and restore driven by an assembled game.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "execution.h"
#include "glkop.h"
#include "glktest.h"
#include "glulxasm.h"
#include "heap.h"
#include "iff.h"
#include "memory.h"
#include "run.h"
#include "savefile.h"
#include "tamblinglk.h"
#include "vmstack.h"

namespace {

// The test game's memory: ROM up to 0x100, initialised RAM up to EXTSTART 0x200 (a pattern,
// so that XOR against the image matters), zeroed RAM up to 0x400.
constexpr uint32_t kRamStart = 0x100, kExtStart = 0x200, kEndMem = 0x400;
constexpr size_t kStackWords = 64;

// The stack as a save leaves it: one frame (FrameLen 12, LocalsPos 12, an empty locals format)
// and the save opcode's call stub (store to memory at 0x180, resume at 0x123, frame at 0).
const std::vector<glui32> kSavedStack = {12, 12, 0, 1, 0x180, 0x123, 0};

uint8_t initialByte(uint32_t a) { return uint8_t(a * 7 + 1); }


// One chunk of a saved game, for taking files apart and building damaged ones.
struct Chunk {
    std::string type;
    std::string data;
};

std::vector<Chunk> splitChunks(const std::string &file) {
    std::vector<Chunk> chunks;
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        uint32_t len = getWord(file, pos + 4);
        chunks.push_back({file.substr(pos, 4), file.substr(pos + 8, len)});
        pos += 8 + len + (len & 1);
    }
    return chunks;
}

std::string joinChunks(const std::vector<Chunk> &chunks) {
    std::string body;
    for (const Chunk &c : chunks) body += iffChunk(c.type, c.data);
    return iffForm("IFZS", body);
}

// The whole game state that a restore may change.
struct GameState {
    uint32_t endMem;
    std::string ram;
    std::vector<uint32_t> heap;
    std::vector<uint32_t> stack;
    bool operator==(const GameState &) const = default;
};

class SaveFile : public ::testing::Test {
protected:
    const std::vector<unsigned char> image = memoryImage(kRamStart, kExtStart, kEndMem, initialByte);
    std::vector<glui32> stack = std::vector<glui32>(kStackWords, 0);
    glui32 stackTop = 0; // words in use

    void SetUp() override {
        // Object ids only: the tests open streams over their own buffers, which the bridge
        // never copied.
        ASSERT_EQ(startGlkBridge(false), 1);
        loadImage(image);
        setStack(kSavedStack);
    }
    void TearDown() override {
        while (strid_t str = glk_stream_iterate(nullptr, nullptr)) glk_stream_close(str, nullptr);
        heap_clear();
        shutdownMemory();
        resetGlkLibrary();
    }

    void setStack(const std::vector<glui32> &words) {
        std::fill(stack.begin(), stack.end(), 0xDEADBEEF);
        std::copy(words.begin(), words.end(), stack.begin());
        stackTop = glui32(words.size());
    }
    glui32 *stackEnd() { return stack.data() + stack.size(); }

    // Sets the difference byte of address a: memory = initial XOR d below EXTSTART, d above.
    void setDifference(uint32_t a, uint8_t d) {
        memWrite8(a, a < kExtStart ? (initialByte(a) ^ d) : d);
    }

    GameState state() {
        GameState s;
        s.endMem = gEndMem;
        for (uint32_t a = gRamStart; a < gEndMem; a++) s.ram.push_back(char(memRead8(a)));
        glui32 count = 0, *summary = nullptr;
        EXPECT_EQ(heap_get_summary(&count, &summary), 0);
        s.heap.assign(summary, summary + count);
        free(summary);
        s.stack.assign(stack.begin(), stack.begin() + stackTop);
        return s;
    }

    // Saves into a memory stream and returns the file's bytes.
    std::string save(int expectResult = 0) {
        std::vector<char> buffer(0x10000);
        strid_t str = glk_stream_open_memory(buffer.data(), glui32(buffer.size()),
                                             filemode_Write, 0);
        EXPECT_EQ(saveToFile(stack.data(), stack.data() + stackTop, zorv_find_id_for_stream(str)),
                  expectResult);
        glk_stream_set_position(str, 0, seekmode_End);
        glui32 length = glk_stream_get_position(str);
        glk_stream_close(str, nullptr);
        return std::string(buffer.data(), length);
    }

    // Restores from the bytes of file; the result of restoreFromFile.
    int restore(std::string file, glui32 protectStart = 0, glui32 protectLength = 0) {
        strid_t str = glk_stream_open_memory(file.data(), glui32(file.size()), filemode_Read, 0);
        int result = restoreFromFile(stack.data(), stackEnd(), zorv_find_id_for_stream(str),
                                     protectStart, protectLength);
        if (result == 0) stackTop = glui32(gStackPointer - stack.data());
        glk_stream_close(str, nullptr);
        return result;
    }

    // Changes memory, the stack and the heap, so that a restore has everything to undo.
    void scramble() {
        for (uint32_t a = gRamStart; a < gEndMem; a += 3) memWrite8(a, a ^ 0x55);
        setStack({9, 9, 9, 9, 9, 9, 9});
    }
};

std::string ident(const std::vector<unsigned char> &image) {
    return asFile(image).substr(0, 128);
}

// ---- The bytes of a save ----

TEST_F(SaveFile, LayoutAndCompressionRunsByteForByte) {
    // Differences: one byte, 300 zeros across EXTSTART (0x00 0xFF 0x00 0x2B), a byte above
    // EXTSTART stored as itself, exactly 256 zeros (0x00 0xFF), one byte, a single zero
    // (0x00 0x00), two bytes, then zeros to the end of memory, which are not written.
    setDifference(0x100, 0x5A);
    setDifference(0x100 + 1 + 300, 0x77);
    setDifference(0x22D + 1 + 256, 0x01);
    setDifference(0x32E + 2, 0x02);
    setDifference(0x331, 0x03);
    const std::string memory("\x5A\x00\xFF\x00\x2B\x77\x00\xFF\x01\x00\x00\x02\x03", 13);

    const std::string file = save();
    std::string stackBytes;
    for (glui32 w : kSavedStack) stackBytes += word(w);
    const std::string cmem = word(kEndMem) + memory; // 17 bytes: one pad byte follows
    const std::string expected = "FORM" + word(4 + 136 + 36 + 8 + 17 + 1) + "IFZS" + "IFhd" +
                                 word(128) + ident(image) + "Stks" + word(28) + stackBytes +
                                 "CMem" + word(17) + cmem + std::string(1, '\0');
    EXPECT_EQ(file, expected);
    EXPECT_EQ(file.substr(148, 4), "Stks");
    EXPECT_EQ(getWord(file, 4), file.size() - 8); // the pad byte counted in the FORM
}

TEST_F(SaveFile, UnchangedMemoryGivesAFourByteMemoryChunk) {
    setStack({});
    const std::string file = save();
    EXPECT_EQ(file, "FORM" + word(4 + 136 + 8 + 12) + "IFZS" + "IFhd" + word(128) +
                        ident(image) + "Stks" + word(0) + "CMem" + word(4) + word(kEndMem));
}

TEST_F(SaveFile, ZeroRunsOfEveryLengthAroundTheRunLimit) {
    // A run of n zeros between two non-zero differences, for n around 256 and 512.
    struct Case {
        uint32_t zeros;
        std::string encoded;
    };
    const Case cases[] = {
        {1, std::string("\x00\x00", 2)},
        {255, std::string("\x00\xFE", 2)},
        {256, std::string("\x00\xFF", 2)},
        {257, std::string("\x00\xFF\x00\x00", 4)},
        {512, std::string("\x00\xFF\x00\xFF", 4)},
        {513, std::string("\x00\xFF\x00\xFF\x00\x00", 6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zeros);
        resetMemory(0, 0);
        setDifference(0x100, 0x11);
        setDifference(0x100 + 1 + c.zeros, 0x22);
        std::vector<Chunk> chunks = splitChunks(save());
        ASSERT_EQ(chunks.back().type, "CMem");
        EXPECT_EQ(chunks.back().data, word(kEndMem) + "\x11" + c.encoded + "\x22");
    }
}

// Memory grown past the writer's 4096 pending bytes, with random differences (runs of zeros
// among them) on both sides of EXTSTART, saved as a plain encoder writes them, and back.
TEST_F(SaveFile, LongMemoryEncodesAsByteByByteAndRestores) {
    constexpr uint32_t kGrownEnd = kEndMem + 0x3000;
    ASSERT_EQ(resizeMemory(kGrownEnd, 0), 0);
    std::mt19937 random(7);
    std::vector<uint8_t> differences;
    for (uint32_t a = gRamStart; a < kGrownEnd;) {
        const uint32_t r = random() % 1000;
        const uint32_t zeros = r == 0 ? 200 + random() % 400 : r < 50 ? 1 + random() % 8 : 0;
        for (uint32_t i = 0; i < zeros && a < kGrownEnd; i++, a++) differences.push_back(0);
        if (a < kGrownEnd) {
            differences.push_back(uint8_t(1 + random() % 255));
            setDifference(a, differences.back());
            a++;
        }
    }
    // Bytes as themselves, zeros in runs of at most 256, none after the last non-zero byte.
    std::string encoded;
    size_t last = differences.size();
    while (last > 0 && differences[last - 1] == 0) last--;
    for (size_t i = 0; i < last;) {
        if (differences[i] != 0) {
            encoded += char(differences[i++]);
            continue;
        }
        size_t run = 0;
        while (differences[i + run] == 0) run++;
        i += run;
        for (; run > 0; run -= std::min<size_t>(run, 256)) {
            encoded += '\0';
            encoded += char(std::min<size_t>(run, 256) - 1);
        }
    }
    ASSERT_GT(encoded.size(), 5000u);

    const std::string file = save();
    const GameState saved = state();
    ASSERT_EQ(splitChunks(file).back().type, "CMem");
    EXPECT_EQ(splitChunks(file).back().data, word(kGrownEnd) + encoded);
    scramble();
    ASSERT_EQ(restore(file), 0);
    EXPECT_EQ(state(), saved);
}

TEST_F(SaveFile, HeapChunkOnlyWhileTheHeapIsActive) {
    std::vector<Chunk> chunks = splitChunks(save());
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[2].type, "CMem");

    const glui32 first = heap_alloc(10), second = heap_alloc(20);
    ASSERT_EQ(first, kEndMem);
    chunks = splitChunks(save());
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[2].type, "MAll");
    EXPECT_EQ(chunks[2].data,
              word(kEndMem) + word(2) + word(first) + word(10) + word(second) + word(20));
    EXPECT_EQ(chunks[3].data.substr(0, 4), word(kEndMem + 0x100)); // memory grew for it

    heap_free(first);
    heap_free(second);
    EXPECT_EQ(splitChunks(save()).size(), 3u);
}

// ---- Restoring ----

TEST_F(SaveFile, RoundTripRestoresMemoryStackAndHeap) {
    setDifference(0x150, 0x42);
    setDifference(0x3FF, 0x99); // the last byte of memory
    const glui32 block = heap_alloc(40);
    memWrite32(block, 0x12345678);
    const GameState saved = state();
    const std::string file = save();

    scramble();
    heap_free(block);
    ASSERT_EQ(gEndMem, kEndMem);
    ASSERT_EQ(restore(file), 0);
    EXPECT_EQ(state(), saved);
    EXPECT_EQ(gStackPointer, stack.data() + kSavedStack.size());
    EXPECT_EQ(heap_get_start(), kEndMem);
    // The rebuilt heap serves the rest of its space.
    EXPECT_EQ(heap_alloc(16), block + 40);
}

TEST_F(SaveFile, RestoreWithoutHeapDeactivatesTheHeapAndShrinksMemory) {
    setDifference(0x120, 1);
    const GameState saved = state();
    const std::string file = save();
    heap_alloc(0x300);
    ASSERT_GT(gEndMem, kEndMem);
    ASSERT_EQ(restore(file), 0);
    EXPECT_EQ(state(), saved);
    EXPECT_EQ(heap_get_start(), 0u);
}

TEST_F(SaveFile, ChunksInAnyOrderAndUnknownChunksAreSkipped) {
    setDifference(0x180, 0x31);
    heap_alloc(8);
    const GameState saved = state();
    std::vector<Chunk> chunks = splitChunks(save());
    ASSERT_EQ(chunks.size(), 4u);
    // CMem, an unknown chunk of odd length (with its pad), MAll, another unknown, Stks, IFhd.
    const std::vector<Chunk> reordered = {chunks[3], {"ANNO", "odd"}, chunks[2],
                                          {"AUTH", std::string(6, 'x')}, chunks[1], chunks[0]};
    scramble();
    heap_clear();
    ASSERT_EQ(restore(joinChunks(reordered)), 0);
    EXPECT_EQ(state(), saved);
}

TEST_F(SaveFile, ProtectedRangeKeepsItsBytesEverywhere) {
    setDifference(0x1F0, 0x10);
    const std::string file = save();
    // Protected: 0x1F8 to 0x20C, across EXTSTART and past the file's last written byte.
    for (uint32_t a = 0x1E0; a < 0x220; a++) memWrite8(a, 0xEE);
    ASSERT_EQ(restore(file, 0x1F8, 0x14), 0);
    for (uint32_t a = 0x1E0; a < 0x220; a++) {
        SCOPED_TRACE(a);
        uint8_t want = a >= 0x1F8 && a < 0x20C ? 0xEE
                       : a == 0x1F0            ? (initialByte(a) ^ 0x10)
                       : a < kExtStart         ? initialByte(a)
                                               : 0;
        EXPECT_EQ(memRead8(a), want);
    }
    // A range beyond memory, or one that wraps past the top of the address space, is harmless.
    EXPECT_EQ(restore(file, 0xFFFFFF00, 0x200), 0);
    memWrite8(0x3F0, 0x66);
    EXPECT_EQ(restore(file, 0x3F0, 0xFFFFFFFF), 0);
    EXPECT_EQ(memRead8(0x3F0), 0x66);
}

TEST_F(SaveFile, ProtectedBytesInsideTheHeapSurviveItsClearing) {
    const glui32 block = heap_alloc(16);
    memWrite8(block + 3, 0xAB);
    const std::string file = save();
    memWrite8(block + 3, 0xCD);
    ASSERT_EQ(restore(file, block + 3, 1), 0);
    EXPECT_EQ(memRead8(block + 3), 0xCD);
}

// ---- Damaged files: each is refused with the game left exactly as it was ----

TEST_F(SaveFile, DamagedFilesAreRefusedAndChangeNothing) {
    setDifference(0x140, 0x0F);
    setDifference(0x141, 0x0F);
    heap_alloc(24);
    const std::string good = save();
    const std::vector<Chunk> chunks = splitChunks(good); // IFhd, Stks, MAll, CMem
    ASSERT_EQ(chunks.size(), 4u);
    const Chunk &ifhd = chunks[0], &stks = chunks[1], &mall = chunks[2], &cmem = chunks[3];
    auto with = [&](std::vector<Chunk> list) { return joinChunks(list); };
    auto cmemOf = [&](const std::string &data) { return Chunk{"CMem", data}; };
    auto mallOf = [&](std::vector<uint32_t> words) {
        std::string data;
        for (uint32_t w : words) data += word(w);
        return Chunk{"MAll", data};
    };
    // A stack of these words in place of the saved one.
    auto stksOf = [&](std::vector<glui32> words) {
        std::string data;
        for (glui32 w : words) data += word(w);
        return Chunk{"Stks", data};
    };
    std::string otherIdent = ifhd.data;
    otherIdent[40] ^= 1;

    struct Case {
        const char *name;
        std::string file;
    };
    std::vector<Case> cases = {
        {"empty file", ""},
        {"FORM only", "FORM"},
        {"not IFZS", "FORM" + word(4) + "IFRS"},
        {"FORM length below 4", "FORM" + word(2) + "IFZS"},
        {"FORM length past the end", "FORM" + word(0x7FFFFFFF) + good.substr(8)},
        {"chunk length past the end", good.substr(0, 12) + "IFhd" + word(0xFFFFFFF0)},
        {"a fragment of a chunk header",
         iffForm("IFZS", iffChunk("IFhd", ifhd.data) + iffChunk("Stks", stks.data) +
                             iffChunk("CMem", cmem.data) + "CM")},
        {"another game", with({{"IFhd", otherIdent}, stks, cmem})},
        {"short ident", with({{"IFhd", ifhd.data.substr(0, 127)}, stks, cmem})},
        {"two idents", with({ifhd, ifhd, stks, cmem})},
        {"two stacks", with({ifhd, stks, stks, cmem})},
        {"two memories", with({ifhd, stks, cmem, cmem})},
        {"two heaps", with({ifhd, stks, mall, mall, cmem})},
        {"stack not whole words", with({ifhd, {"Stks", stks.data + "xy"}, cmem})},
        {"stack larger than the VM stack",
         with({ifhd, {"Stks", std::string(4 * kStackWords + 4, '\1')}, cmem})},
        // The game resumes through the call stub on top of the stack, so one must be there
        // with a caller frame the return would accept.
        {"empty stack", with({ifhd, stksOf({}), cmem})},
        {"stack shorter than a call stub", with({ifhd, stksOf({1, 0x180, 0x123}), cmem})},
        {"stub without a frame below it", with({ifhd, stksOf({1, 0x180, 0x123, 0}), cmem})},
        {"stub of an unknown destination type",
         with({ifhd, stksOf({12, 12, 0, 4, 0x180, 0x123, 0}), cmem})},
        {"stub naming a frame above itself",
         with({ifhd, stksOf({12, 12, 0, 1, 0x180, 0x123, 16}), cmem})},
        {"frame pointer not a whole word",
         with({ifhd, stksOf({12, 12, 0, 1, 0x180, 0x123, 2}), cmem})},
        {"frame longer than the room below the stub",
         with({ifhd, stksOf({16, 12, 0, 1, 0x180, 0x123, 0}), cmem})},
        {"locals before the frame's header",
         with({ifhd, stksOf({12, 4, 0, 1, 0x180, 0x123, 0}), cmem})},
        {"memory length 0", with({ifhd, stks, cmemOf("")})},
        {"memory length 3", with({ifhd, stks, cmemOf(word(kEndMem).substr(0, 3))})},
        {"memory size not a multiple of 256", with({ifhd, stks, cmemOf(word(kEndMem + 1))})},
        {"memory size below the game's", with({ifhd, stks, cmemOf(word(kEndMem - 0x100))})},
        {"memory size beyond what memory can reach",
         with({ifhd, stks, cmemOf(word(0xFFFFFF00))})},
        {"zero run cut by the chunk's end",
         with({ifhd, stks, cmemOf(word(kEndMem) + std::string(1, '\0'))})},
        {"runs past the end of memory",
         with({ifhd, stks, cmemOf(word(kEndMem) + std::string(0x300, '\1') + "\1")})},
        {"heap summary of one word", with({ifhd, stks, mallOf({kEndMem}), cmem})},
        {"heap block count not matching", with({ifhd, stks, mallOf({kEndMem, 2, kEndMem, 8}), cmem})},
        {"heap blocks overlapping",
         with({ifhd, stks, mallOf({kEndMem, 2, kEndMem, 16, kEndMem + 8, 8}), cmem})},
        {"heap blocks at the same address",
         with({ifhd, stks, mallOf({kEndMem, 2, kEndMem, 0, kEndMem, 8}), cmem})},
        {"heap block of length 0", with({ifhd, stks, mallOf({kEndMem, 1, kEndMem + 8, 0}), cmem})},
        {"heap block of length 0 after another",
         with({ifhd, stks, mallOf({kEndMem, 2, kEndMem, 8, kEndMem + 8, 0}), cmem})},
        {"heap block past the end of memory",
         with({ifhd, stks, mallOf({kEndMem, 1, kEndMem, 0x101}), cmem})},
        {"heap start below the game's memory", with({ifhd, stks, mallOf({0x300, 1, 0x300, 8}), cmem})},
        {"blocks without a heap start", with({ifhd, stks, mallOf({0, 1, kEndMem, 8}), cmem})},
        {"heap summary not whole words", with({ifhd, stks, {"MAll", mall.data + "z"}, cmem})},
        {"no ident", with({stks, cmem})},
        {"no stack", with({ifhd, mall, cmem})},
        {"no memory", with({ifhd, stks, mall})},
    };
    // Cut at every length, with the FORM length as written and patched to the cut.
    for (size_t cut = 0; cut < good.size(); cut += 1) {
        cases.push_back({"cut", good.substr(0, cut)});
        if (cut >= 12) {
            std::string patched = good.substr(0, cut);
            putWord(patched, 4, uint32_t(cut - 8));
            // Only a cut at a chunk boundary after all three chunks is whole; none is here,
            // as the memory chunk comes last and has no pad byte.
            cases.push_back({"cut, length patched", patched});
        }
    }
    std::mt19937 random(1234);
    for (int i = 0; i < 200; i++) {
        std::string noise(random() % 400, '\0');
        for (char &c : noise) c = char(random());
        cases.push_back({"random bytes", noise});
        cases.push_back({"random chunks", "FORM" + word(uint32_t(noise.size() + 4)) + "IFZS" + noise});
        // A flip in the ident chunk (a flip in memory or the stack can still be sound).
        std::string flipped = good;
        flipped[12 + random() % 136] ^= char(1 + random() % 255);
        cases.push_back({"ident flipped", flipped});
    }

    ASSERT_EQ(cmem.data.size() % 2, 0u);
    const GameState before = state();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.file.size()) + " bytes");
        EXPECT_EQ(restore(c.file), 1);
        EXPECT_EQ(state(), before);
    }
    // The good file still restores after all that.
    EXPECT_EQ(restore(good), 0);
}

TEST_F(SaveFile, RandomDamageIsRefusedWholeOrRestoredWhole) {
    // Damage that leaves a sound file (a changed memory byte, say) restores; anything else
    // is refused with nothing changed. Under the sanitizers this also shows that no file
    // reaches outside memory or the stack.
    setDifference(0x140, 0x0F);
    memWrite8(0x3F0, 1);
    heap_alloc(24);
    const std::string good = save();
    const GameState saved = state();
    std::mt19937 random(99);
    int refused = 0;
    for (int i = 0; i < 3000; i++) {
        std::string file = good;
        switch (random() % 4) {
        case 0: // flip a few bytes
            for (int n = 1 + random() % 3; n > 0; n--) file[random() % file.size()] ^= char(random());
            break;
        case 1: // a random word, often a length
            putWord(file, (random() % (file.size() / 4)) * 4, random() % 2 ? random() : random() % 512);
            break;
        case 2: // cut
            file.resize(random() % file.size());
            break;
        default: // a slice repeated
            {
                size_t from = random() % file.size(), n = random() % 64;
                file.insert(random() % file.size(), file.substr(from, n));
            }
            break;
        }
        const GameState before = state();
        if (restore(file) == 1) {
            refused++;
            ASSERT_EQ(state(), before) << i;
        } else {
            ASSERT_LE(stackTop, kStackWords);
            ASSERT_EQ(restore(good), 0);
            ASSERT_EQ(state(), saved);
        }
    }
    EXPECT_GT(refused, 1000);
}

TEST_F(SaveFile, AFileFromAnotherInterpreterWithoutTheLastPadByteRestores) {
    setDifference(0x100, 1); // an odd memory chunk: 4 + 1 bytes
    const GameState saved = state();
    std::string file = save();
    ASSERT_EQ(file.back(), '\0');
    file.pop_back();
    putWord(file, 4, uint32_t(file.size() - 8));
    scramble();
    EXPECT_EQ(restore(file), 0);
    EXPECT_EQ(state(), saved);
}

// ---- Saves that cannot be written ----

TEST_F(SaveFile, SavesWhoseBytesDoNotLandReportFailure) {
    strid_t window = nullptr; // the current stream stays what it was
    glk_stream_set_current(window);
    // Unknown stream id: nothing is written.
    EXPECT_EQ(saveToFile(stack.data(), stack.data() + stackTop, 0), 1);
    EXPECT_EQ(saveToFile(stack.data(), stack.data() + stackTop, 0x7777), 1);

    // A memory stream too small for the file.
    std::vector<char> small(100);
    strid_t str = glk_stream_open_memory(small.data(), 100, filemode_Write, 0);
    EXPECT_EQ(saveToFile(stack.data(), stack.data() + stackTop, zorv_find_id_for_stream(str)), 1);
    glk_stream_close(str, nullptr);

    // A stream open only for reading.
    std::vector<char> big(0x1000);
    str = glk_stream_open_memory(big.data(), 0x1000, filemode_Read, 0);
    EXPECT_EQ(saveToFile(stack.data(), stack.data() + stackTop, zorv_find_id_for_stream(str)), 1);
    glk_stream_close(str, nullptr);

    // A file on a full disk.
    str = gli_stream_open_pathname((char *)"/dev/full", 1, 0, 0);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(saveToFile(stack.data(), stack.data() + stackTop, zorv_find_id_for_stream(str)), 1);
    glk_stream_close(str, nullptr);
    EXPECT_EQ(glk_stream_get_current(), nullptr);
}

TEST_F(SaveFile, FileStreamsReportFailedWrites) {
    // The library's report that a save relies on: buffered bytes count once flushed.
    strid_t full = gli_stream_open_pathname((char *)"/dev/full", 1, 0, 0);
    ASSERT_NE(full, nullptr);
    glk_put_buffer_stream(full, (char *)"abc", 3);
    EXPECT_EQ(gli_stream_write_failed(full), 1);
    glk_stream_close(full, nullptr);

    strid_t null = gli_stream_open_pathname((char *)"/dev/null", 1, 0, 0);
    ASSERT_NE(null, nullptr);
    glk_put_buffer_stream(null, (char *)"abc", 3);
    EXPECT_EQ(gli_stream_write_failed(null), 0);
    glk_stream_close(null, nullptr);
    std::vector<char> buffer(4);
    strid_t memory = glk_stream_open_memory(buffer.data(), 4, filemode_Write, 0);
    glk_put_buffer_stream(memory, (char *)"abcdef", 6);
    EXPECT_EQ(gli_stream_write_failed(memory), 0); // memory streams: the position tells
    glk_stream_close(memory, nullptr);
}

TEST_F(SaveFile, SaveKeepsTheCurrentStreamAndAppendsAtTheStreamsPosition) {
    std::vector<char> buffer(0x2000);
    strid_t current = glk_stream_open_memory(buffer.data(), 16, filemode_Write, 0);
    glk_stream_set_current(current);
    strid_t str = glk_stream_open_memory(buffer.data() + 16, 0x1000, filemode_Write, 0);
    glk_put_string_stream(str, (char *)"head");
    const std::string file = save(); // for the expected bytes
    ASSERT_EQ(saveToFile(stack.data(), stack.data() + stackTop, zorv_find_id_for_stream(str)), 0);
    EXPECT_EQ(glk_stream_get_current(), current);
    EXPECT_EQ(std::string(buffer.data() + 16, 4 + file.size()), "head" + file);
    // Left just after the memory chunk's length word: the chunk starts at 12 + 136 + 36.
    EXPECT_EQ(glk_stream_get_position(str), 4u + 184 + 8);
}

// ---- Through the save and restore opcodes ----

// A game with variables at "v" (RAMSTART) and a 4 KiB buffer for a memory stream at "buf".
struct Game {
    GlulxAsm a;
    Game() { a.function("main", 0xC1, 2); }
    AsmOperand v(int i) const { return a.memAt("v", 4 * i); }
    void glk(uint32_t fn, std::vector<AsmOperand> args, AsmOperand store = discard()) {
        a.glk(fn, args, store);
    }
    std::vector<unsigned char> build() {
        a.op(gop::return_, {zero()});
        a.startRam();
        a.label("v");
        for (int i = 0; i < 16; i++) a.word32(0);
        a.label("buf");
        for (int i = 0; i < 4096; i++) a.byte(0);
        return a.build();
    }
};

constexpr uint32_t kStreamOpenMemory = 0x43, kStreamSetPosition = 0x45;
constexpr uint32_t kRestore = 0x124;

class SaveOpcodes : public ::testing::Test {
protected:
    std::vector<unsigned char> image;
    void SetUp() override { ASSERT_EQ(startGlkBridge(), 1); }
    void TearDown() override {
        while (strid_t str = glk_stream_iterate(nullptr, nullptr)) glk_stream_close(str, nullptr);
        unloadImage();
        resetGlkLibrary();
    }
};

TEST_F(SaveOpcodes, RestoreResumesAfterTheSaveWithMinusOne) {
    Game g;
    GlulxAsm &a = g.a;
    // v0 stream, v1 state, v2 save's results in turn, v3 restore's result, v4 protected,
    // v5 passes through save.
    g.glk(kStreamOpenMemory, {a.ref("buf"), k(4096), k(filemode_ReadWrite), zero()}, g.v(0));
    a.op(gop::copy, {k(111), g.v(1)});
    a.op(gop::protect, {a.ref("v", 16), k(4)});
    a.op(gop::copy, {k(7), stack()}); // a value on the stack across the save
    a.op(gop::save, {g.v(0), g.v(2)});
    a.op(gop::jeq, {g.v(2), k(0xFFFFFFFF), a.to("restored")});
    a.op(gop::copy, {k(555), g.v(5)});
    a.op(gop::copy, {k(222), g.v(1)});
    a.op(gop::copy, {k(333), g.v(4)});
    g.glk(kStreamSetPosition, {g.v(0), zero(), k(seekmode_Start)});
    a.op(kRestore, {g.v(0), g.v(3)});
    a.op(gop::copy, {k(0xBAD), g.v(6)}); // reached only when the restore failed
    a.op(gop::return_, {zero()});
    a.label("restored");
    a.op(gop::copy, {stack(), g.v(7)});
    image = g.build();
    runImage(image, 2);
    EXPECT_EQ(ramWord(4), 111u);         // memory as saved
    EXPECT_EQ(ramWord(8), 0xFFFFFFFFu);  // the save's stub received -1
    EXPECT_EQ(ramWord(16), 333u);        // protected
    EXPECT_EQ(ramWord(20), 0u);          // written after the save, undone
    EXPECT_EQ(ramWord(24), 0u);
    EXPECT_EQ(ramWord(28), 7u);          // the stack as saved
}

TEST_F(SaveOpcodes, SavedStackHoldsEveryFrameAndStubWordForWord) {
    // main (two locals) calls f (three locals, two arguments), which calls g (no locals),
    // which saves: three frames, each with the call stub of its callee above it, and the
    // save's own stub on top.
    Game g;
    GlulxAsm &a = g.a;
    constexpr uint32_t kStreamClose = 0x44;
    g.glk(kStreamOpenMemory, {a.ref("buf"), k(4096), k(filemode_ReadWrite), zero()}, g.v(0));
    a.op(gop::copy, {k(0x1111), local(0)});
    a.op(gop::callfii, {a.ref("f"), k(5), k(6), local(4)});
    a.label("afterF");
    g.glk(kStreamClose, {g.v(0), zero()}); // hands the buffer back to game memory
    a.op(gop::return_, {zero()});
    a.function("f", 0xC1, 3);
    a.op(gop::callf, {a.ref("g"), discard()});
    a.label("afterG");
    a.op(gop::return_, {zero()});
    a.function("g", 0xC1, 0);
    a.op(gop::save, {g.v(0), stack()});
    a.label("afterSave");
    image = g.build();
    runImage(image, 2);
    const uint32_t buf = 64, stks = buf + 12 + 8 + 128; // after FORM, IFZS and IFhd
    ASSERT_EQ(ramWord(stks), 0x53746B73u); // "Stks"
    const std::vector<uint32_t> expected = {
        20, 12, 0x04020000, 0x1111, 0,                    // main: FrameLen, LocalsPos, format
        kDestLocal, 4, a.addressOf("afterF"), 0,          // callfii's stub, main's frame at 0
        24, 12, 0x04030000, 5, 6, 0,                      // f: the arguments in its locals
        kDestDiscard, 0, a.addressOf("afterG"), 36,       // callf's stub, f's frame at 36
        12, 12, 0,                                        // g: no locals, format word 0
        kDestStack, 0, a.addressOf("afterSave"), 76,      // save's stub, g's frame at 76
    };
    ASSERT_EQ(ramWord(stks + 4), 4 * expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(ramWord(stks + 8 + 4 * uint32_t(i)), expected[i]) << "stack word " << i;
}

TEST_F(SaveOpcodes, FailuresStoreOneAndGoOn) {
    Game g;
    GlulxAsm &a = g.a;
    // An unknown stream, then an empty stream, under Glk; then save under the null system.
    a.op(gop::save, {k(0x4444), g.v(0)});
    a.op(kRestore, {k(0x4444), g.v(1)});
    g.glk(kStreamOpenMemory, {a.ref("buf"), k(4096), k(filemode_ReadWrite), zero()}, g.v(5));
    a.op(kRestore, {g.v(5), g.v(2)});
    a.op(gop::setiosys, {zero(), zero()});
    a.op(gop::save, {g.v(5), g.v(3)});
    a.op(kRestore, {g.v(5), g.v(4)});
    image = g.build();
    runImage(image, 2);
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(ramWord(4 * i), 1u) << i;
}

TEST(SaveBinary, SaveToAFileAndRestoreFromIt) {
    // The game saves to "game.glksave", changes a variable, restores from the file and ends
    // with status 0 only when it is back after the save with the variable as saved; every
    // other way ends at an illegal instruction (status 1).
    constexpr uint32_t kFilerefByName = 0x61, kStreamOpenFile = 0x42, kStreamClose = 0x44;
    Game g;
    GlulxAsm &a = g.a;
    a.op(gop::setiosys, {k(2), zero()}); // the game file is 3.1.2: it starts in null mode
    g.glk(kFilerefByName, {k(fileusage_SavedGame), a.ref("name"), zero()}, g.v(0));
    g.glk(kStreamOpenFile, {g.v(0), k(filemode_Write), zero()}, g.v(1));
    a.op(gop::copy, {k(5), g.v(3)});
    a.op(gop::save, {g.v(1), g.v(2)});
    a.op(gop::jeq, {g.v(2), k(0xFFFFFFFF), a.to("restored")});
    a.op(gop::jnz, {g.v(2), a.to("bad")});
    g.glk(kStreamClose, {g.v(1), zero()});
    a.op(gop::copy, {k(6), g.v(3)});
    g.glk(kStreamOpenFile, {g.v(0), k(filemode_Read), zero()}, g.v(1));
    a.op(kRestore, {g.v(1), g.v(2)});
    a.label("bad");
    a.bytes({0xFF, 0, 0, 0});
    a.label("restored");
    a.op(gop::jne, {g.v(3), k(5), a.to("bad")});
    a.op(gop::quit);
    a.label("name");
    a.byte(0xE0);
    for (char c : std::string("game")) a.byte(uint8_t(c));
    a.byte(0);
    std::vector<unsigned char> bytes = g.build();
    const TempDir dir;
    writeFile(dir.file("game.ulx"), asFile(bytes));
    RunResult r = runZorv({"-q", dir.file("game.ulx")}, "", 20.0, dir.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string file = readFile(dir.file("game.glksave"));
    ASSERT_GE(file.size(), 160u);
    EXPECT_EQ(file.substr(0, 4), "FORM");
    EXPECT_EQ(getWord(file, 4), file.size() - 8);
    EXPECT_EQ(file.substr(8, 8), "IFZSIFhd");
    EXPECT_EQ(file.substr(20, 128), std::string(bytes.begin(), bytes.begin() + 128));
}

} // namespace
