// test_glkop.cpp: the Glk bridge driven by assembled games that call glk: the short paths,
// object ids, arrays and strings copied between game memory and the library, references to
// the VM stack, retained buffers that land only when the library lets them go, and the
// bridge's fatal errors.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "execution.h"
#include "glkop.h"
#include "glktest.h"
#include "glulxasm.h"
#include "memory.h"
#include "run.h"
#include "tamblinglk.h"

namespace {

// Glk function numbers the tests call.
enum : uint32_t {
    kGestalt = 0x0004, kWindowGetRock = 0x0021, kWindowOpen = 0x0023, kWindowGetSize = 0x0025,
    kSetWindow = 0x002F, kStreamIterate = 0x0040, kStreamOpenMemory = 0x0043,
    kStreamClose = 0x0044, kStreamSetCurrent = 0x0047, kStreamGetCurrent = 0x0048,
    kFilerefCreateByName = 0x0061, kFilerefDestroy = 0x0063, kPutChar = 0x0080,
    kPutCharStream = 0x0081, kPutString = 0x0082, kPutBuffer = 0x0084,
    kPutBufferStream = 0x0085, kGetBufferStream = 0x0092, kCharToLower = 0x00A0, kCharToUpper = 0x00A1, kSelect = 0x00C0,
    kSelectPoll = 0x00C1, kRequestLineEvent = 0x00D0, kSchannelPlayMulti = 0x00F7,
    kSchannelPlay = 0x00F8, kBufferToUpperCaseUni = 0x0121, kPutCharUni = 0x0128,
    kPutStringUni = 0x0129, kPutCharStreamUni = 0x012B, kPutBufferStreamUni = 0x012D,
    kGetBufferStreamUni = 0x0131, kStreamOpenMemoryUni = 0x0139, kRequestLineEventUni = 0x0141,
    kTimeToDateUtc = 0x0168,
};

constexpr uint32_t kStack = 0xFFFFFFFF; // the reference that means the VM stack

// A game under construction: main's code first, then the bytes of romTail ending just below
// RAMSTART (at "rom"), then RAM with 64 variable words at "v" (RAMSTART) and a 256-byte
// buffer at "buf" (RAMSTART + 0x100). Variables are read back with var(i), bytes of the
// buffer with bufByte(i).
struct Game {
    GlulxAsm a;
    std::vector<uint8_t> romTail;
    Game() { a.function("main", 0xC1, 4); }

    AsmOperand v(int i) const { return a.memAt("v", 4 * i); }
    AsmOperand vAddr(int i) const { return a.ref("v", 4 * i); }
    AsmOperand buf(int offset = 0) const { return a.ref("buf", offset); }

    // glk fn with args in Glk order: the last is pushed first, so the first ends on top.
    void glk(uint32_t fn, std::vector<AsmOperand> args, AsmOperand store = discard()) {
        a.glk(fn, args, store);
    }
    void openWindow(int var) {
        glk(kWindowOpen, {zero(), zero(), zero(), k(3), zero()}, v(var));
        glk(kSetWindow, {v(var)});
    }
    // Prints the variable as three decimal digits and a space.
    void printNumber(int var) {
        a.op(gop::div, {v(var), k(100), local(0)});
        digit();
        a.op(gop::div, {v(var), k(10), local(0)});
        a.op(gop::mod, {local(0), k(10), local(0)});
        digit();
        a.op(gop::mod, {v(var), k(10), local(0)});
        digit();
        glk(kPutChar, {k(' ')});
    }
    void digit() {
        a.op(gop::add, {local(0), k('0'), local(0)});
        glk(kPutChar, {local(0)});
    }
    void pop(int var) { a.op(gop::copy, {stack(), v(var)}); }

    // Ends main and lays out RAM; extra bytes follow the buffer at "data".
    std::vector<unsigned char> build(const std::vector<uint8_t> &data = {}) {
        a.op(gop::return_, {zero()});
        while ((a.here() + romTail.size()) % 256 != 0) a.byte(0);
        a.label("rom");
        a.bytes(romTail);
        a.startRam();
        a.label("v");
        for (int i = 0; i < 64; i++) a.word32(0);
        a.label("buf");
        for (int i = 0; i < 256; i++) a.byte('*');
        a.label("data");
        a.bytes(data);
        return a.build();
    }
};

uint32_t var(int i) { return ramWord(4 * uint32_t(i)); }
uint8_t bufByte(int i) { return uint8_t(memRead8(gRamStart + 0x100 + uint32_t(i))); }
std::string bufText(int from, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += char(bufByte(from + i));
    return s;
}

// Closes what a game left open while the bridge's hooks still see it, so that no id entry
// outlives its object.
void closeEverything() {
    if (winid_t win = glk_window_get_root()) glk_window_close(win, nullptr);
    while (strid_t str = glk_stream_iterate(nullptr, nullptr)) glk_stream_close(str, nullptr);
    while (frefid_t fref = glk_fileref_iterate(nullptr, nullptr)) glk_fileref_destroy(fref);
}

class GlkBridge : public ::testing::Test {
protected:
    std::vector<unsigned char> image;
    void SetUp() override { ASSERT_EQ(startGlkBridge(), 1); }
    void TearDown() override {
        closeEverything();
        unloadImage();
        resetGlkLibrary();
    }
    void run(Game &g, const std::vector<uint8_t> &data = {}) {
        image = g.build(data);
        runImage(image);
    }
    std::string runCapturing(Game &g, const std::vector<uint8_t> &data = {}) {
        return captureStdout([&] { run(g, data); });
    }
};

using GlkBridgeDeathTest = GlkBridge;

// ---- The short paths ----

TEST_F(GlkBridge, ShortPathsPrintAndConvertTheLowByte) {
    Game g;
    g.openWindow(0);
    g.glk(kPutChar, {k(0x141)});                    // 'A'
    g.glk(kPutCharUni, {k('b')});
    g.glk(kCharToUpper, {k(0x1E9)}, g.v(1));        // e acute
    g.glk(kCharToLower, {k(0xDE)}, g.v(2));         // thorn
    g.glk(kCharToUpper, {k(0xFF)}, g.v(3));         // no upper case
    g.glk(kStreamGetCurrent, {}, g.v(4));           // the window's stream
    g.glk(kPutCharStream, {g.v(4), k(0x263)});      // 'c'
    g.glk(kPutCharStreamUni, {g.v(4), k('d')});
    g.glk(kPutCharStream, {k(0x7FFFFF), k('X')});   // no such stream: nothing
    g.glk(kPutCharStreamUni, {zero(), k('Y')});
    g.glk(kStreamSetCurrent, {k(0x7FFFFF)});        // no such stream: none current
    g.glk(kPutChar, {k('Z')});
    g.glk(kStreamGetCurrent, {}, g.v(5));
    g.glk(kStreamSetCurrent, {g.v(4)});
    g.glk(kPutChar, {k('e')});
    // The library reports the null streams it was handed, and writes nothing to them.
    EXPECT_EQ(runCapturing(g), "Abcd"
                               "Glk library error: put_char_stream: invalid ref\n"
                               "Glk library error: put_char_stream: invalid ref\n"
                               "e");
    EXPECT_EQ(var(1), 0xC9u);
    EXPECT_EQ(var(2), 0xFEu);
    EXPECT_EQ(var(3), 0xFFu);
    EXPECT_NE(var(4), 0u);
    EXPECT_EQ(var(4), zorv_find_id_for_stream(glk_window_get_stream(glk_window_get_root())));
    EXPECT_EQ(var(5), 0u);
}

struct CountCase {
    uint32_t fn;
    int args;
};
const CountCase kWrongCounts[] = {
    {kPutChar, 2},          {kPutChar, 0},          {kPutCharUni, 2},
    {kStreamGetCurrent, 1}, {kStreamSetCurrent, 0}, {kPutCharStream, 1},
    {kPutCharStreamUni, 3}, {kCharToLower, 0},      {kCharToUpper, 2},
    {kGestalt, 1},          {kGestalt, 3},          {kStreamOpenMemory, 3},
    {kSelect, 0},           {kRequestLineEvent, 3},
};

TEST_F(GlkBridgeDeathTest, ArgumentCountsOtherThanThePrototypesEndTheRun) {
    for (const CountCase &c : kWrongCounts) {
        SCOPED_TRACE(c.fn);
        Game g;
        std::vector<AsmOperand> args(size_t(c.args), k(0x41));
        g.glk(c.fn, args);
        EXPECT_EXIT(run(g), ::testing::ExitedWithCode(1),
                    fatalPattern("Wrong number of arguments to Glk function."));
    }
}

TEST_F(GlkBridgeDeathTest, NumbersWithoutAPrototypeAreUnknown) {
    for (uint32_t fn : {0x0002u, 0x0000u, 0x0006u, 0x0170u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(fn);
        Game g;
        g.glk(fn, {});
        EXPECT_EXIT(run(g), ::testing::ExitedWithCode(1), fatalPattern("Unknown Glk function."));
    }
}

// ---- Object ids ----

TEST_F(GlkBridge, IdsFollowCreationOrderAndAreNeverGivenTwice) {
    Game g;
    for (int i = 0; i < 3; i++) g.glk(kStreamOpenMemory, {zero(), zero(), k(1), k(i)}, g.v(i));
    g.glk(kStreamClose, {g.v(2), zero()});
    g.glk(kStreamOpenMemory, {zero(), zero(), k(1), zero()}, g.v(3));
    g.glk(kStreamIterate, {zero(), g.vAddr(10)}, g.v(4)); // the newest, with its rock
    g.openWindow(5);
    g.glk(kWindowGetRock, {g.v(5)}, g.v(6));
    run(g);
    EXPECT_EQ(var(1), var(0) + 1);
    EXPECT_EQ(var(2), var(0) + 2);
    EXPECT_EQ(var(3), var(0) + 3);
    EXPECT_EQ(var(4), var(3));
    EXPECT_EQ(var(10), 0u);
    EXPECT_EQ(zorv_find_id_for_window(glk_window_get_root()), var(5));
    strid_t third = zorv_find_stream_by_id(var(3));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(zorv_find_id_for_stream(third), var(3));
    EXPECT_EQ(zorv_find_stream_by_id(var(2)), nullptr); // closed
    EXPECT_EQ(zorv_find_stream_by_id(0), nullptr);
    EXPECT_EQ(zorv_find_id_for_stream(nullptr), 0u);
    EXPECT_EQ(zorv_find_id_for_window(nullptr), 0u);
    EXPECT_EQ(zorv_find_id_for_fileref(nullptr), 0u);
    EXPECT_EQ(zorv_find_id_for_schannel(nullptr), 0u);
}

TEST_F(GlkBridge, AnObjectWithoutAnIdReachesTheGameAsZero) {
    // An object the hooks never saw has an empty rock, as one whose entry could not be
    // allocated would.
    auto hook = gli_register_obj;
    gli_register_obj = nullptr;
    strid_t str = glk_stream_open_memory(nullptr, 0, filemode_Write, 0);
    gli_register_obj = hook;
    glk_stream_set_current(str);
    Game g;
    g.a.op(gop::copy, {k(77), g.v(0)});
    g.a.op(gop::copy, {k(77), g.v(1)});
    g.glk(kStreamIterate, {zero(), zero()}, g.v(0));
    g.glk(kStreamGetCurrent, {}, g.v(1));
    run(g);
    EXPECT_EQ(var(0), 0u);
    EXPECT_EQ(var(1), 0u);
}

// The first object of each class gets the class's start id, drawn from the generator's
// unseeded sequence before the game starts; the game file's stream is the first stream.
TEST(GlkBridgeBinary, StartIdsComeFromTheUnseededGenerator) {
    srand(1); // what an unseeded generator starts from
    glui32 start[4];
    for (glui32 &s : start) s = glui32(rand() % 101) + 1;

    Game g;
    g.glk(kStreamIterate, {zero(), zero()}, g.v(0)); // the game file's stream
    g.openWindow(1);
    g.glk(kFilerefCreateByName, {zero(), g.a.ref("data"), zero()}, g.v(2));
    g.glk(kFilerefCreateByName, {zero(), g.a.ref("data"), zero()}, g.v(3));
    g.glk(kStreamOpenMemory, {zero(), zero(), k(1), zero()}, g.v(4));
    g.glk(kStreamClose, {g.v(4), zero()});
    g.glk(kStreamOpenMemory, {zero(), zero(), k(1), zero()}, g.v(5));
    g.glk(kFilerefDestroy, {g.v(2)});
    g.glk(kFilerefDestroy, {g.v(3)});
    for (int i = 0; i <= 5; i++) g.printNumber(i);
    const std::vector<unsigned char> image = g.build({0xE0, 'n', 'a', 'm', 'e', 0});

    const RunResult r = runGame(image);
    char expected[100];
    // Streams: the game file, the window's own stream, then the two memory streams.
    snprintf(expected, sizeof expected, "%03u %03u %03u %03u %03u %03u ", start[1], start[0],
             start[2], start[2] + 1, start[1] + 2, start[1] + 3);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(GlkBridgeDeathTest, AnIdWithoutAnObjectEndsTheRun) {
    Game g;
    g.glk(kWindowGetRock, {k(12345)});
    EXPECT_EXIT(run(g), ::testing::ExitedWithCode(1),
                fatalPattern("Reference to nonexistent Glk object."));
    Game h;
    h.glk(kSchannelPlay, {k(12345), k(1)});
    EXPECT_EXIT(run(h), ::testing::ExitedWithCode(1),
                fatalPattern("Reference to nonexistent Glk object."));
}

TEST_F(GlkBridge, AnUnknownIdInAnObjectArrayIsANullElement) {
    Game g;
    g.a.op(gop::copy, {k(12345), g.v(0)}); // channels: one unknown id
    g.a.op(gop::copy, {k(7), g.v(1)});     // sounds
    g.a.op(gop::copy, {k(99), g.v(2)});
    g.glk(kSchannelPlayMulti, {g.vAddr(0), k(1), g.vAddr(1), k(1), zero()}, g.v(2));
    run(g);
    EXPECT_EQ(var(2), 0u); // no channel played, and no error
    EXPECT_EQ(var(0), 12345u);
}

// ---- References ----

TEST_F(GlkBridge, WindowSizeSkipsANullWidthAndPushesTheHeight) {
    gli_screenheight = 37;
    Game g;
    g.openWindow(0);
    g.a.op(gop::copy, {k(0xAAAA), stack()});
    g.a.op(gop::stkcount, {g.v(1)});
    g.glk(kWindowGetSize, {g.v(0), zero(), k(kStack)});
    g.a.op(gop::stkcount, {g.v(2)});
    g.pop(3);
    g.pop(4);
    run(g);
    EXPECT_EQ(var(2), var(1) + 1);
    EXPECT_EQ(var(3), 37u);
    EXPECT_EQ(var(4), 0xAAAAu);
}

TEST_F(GlkBridge, StructuresOnTheStackPopInMemberOrderAndPushWithTheLastOnTop) {
    Game g;
    // The time 1971-01-01 00:00:00 UTC and 7 microseconds, high_sec on top.
    g.a.op(gop::copy, {k(7), stack()});
    g.a.op(gop::copy, {k(86400 * 365), stack()});
    g.a.op(gop::copy, {zero(), stack()});
    g.glk(kTimeToDateUtc, {k(kStack), k(kStack)});
    g.a.op(gop::stkcount, {g.v(8)});
    for (int i = 7; i >= 0; i--) g.pop(i);
    run(g);
    const uint32_t date[8] = {1971, 1, 1, 5, 0, 0, 0, 7}; // a Friday
    for (int i = 0; i < 8; i++) EXPECT_EQ(var(i), date[i]) << "member " << i;
    EXPECT_EQ(var(8), 8u);
}

TEST_F(GlkBridge, PollingWithTheEventOnTheStackPushesFourWords) {
    Game g;
    g.a.op(gop::copy, {k(0xBEEF), stack()});
    g.glk(kSelectPoll, {k(kStack)});
    g.a.op(gop::stkcount, {g.v(0)});
    for (int i = 4; i >= 1; i--) g.pop(i);
    g.pop(5);
    run(g);
    EXPECT_EQ(var(0), 5u);
    for (int i = 1; i <= 4; i++) EXPECT_EQ(var(i), 0u) << i; // no event, no window
    EXPECT_EQ(var(5), 0xBEEFu);
}

TEST_F(GlkBridgeDeathTest, PopsStopAtTheCurrentFramesValues) {
    Game g;
    // The caller's values are not the callee's to pop.
    for (int i = 0; i < 3; i++) g.a.op(gop::copy, {k(i), stack()});
    g.a.op(gop::callf, {g.a.ref("callee"), discard()});
    g.a.op(gop::return_, {zero()});
    g.a.function("callee", 0xC1, 0);
    g.glk(kTimeToDateUtc, {k(kStack), g.vAddr(0)});
    EXPECT_EXIT(run(g), ::testing::ExitedWithCode(1), fatalPattern("Stack underflow"));
}

TEST_F(GlkBridgeDeathTest, PushesStopAtTheEndOfTheStack) {
    Game g;
    g.a.stackSize = 64;                   // 16 words; main's frame takes 7
    for (int i = 0; i < 7; i++) g.a.op(gop::copy, {k(i), stack()});
    g.glk(kSelectPoll, {k(kStack)});      // two words free, four pushed
    EXPECT_EXIT(run(g), ::testing::ExitedWithCode(1), fatalPattern("Stack overflow"));
}

TEST_F(GlkBridgeDeathTest, ANullWhereTheReferenceMayNotBeEndsTheRun) {
    Game g;
    g.glk(kPutBuffer, {zero(), k(5)});
    EXPECT_EXIT(run(g), ::testing::ExitedWithCode(1),
                fatalPattern("Zero passed invalidly to Glk function."));
}

// ---- Strings ----

TEST_F(GlkBridge, StringsAreCopiedUpToTheirTerminator) {
    Game g;
    g.openWindow(0);
    g.glk(kPutString, {g.a.ref("data")});
    g.glk(kPutStringUni, {g.a.ref("data", 4)});
    const std::string out = runCapturing(g, {0xE0, 'h', 'i', 0, 0xE2, 0, 0, 0, 0, 0, 0, '!', 0,
                                             0, 0, 0});
    EXPECT_EQ(out, "hi!");
}

TEST_F(GlkBridgeDeathTest, AStringOfTheOtherTypeEndsTheRun) {
    Game g;
    g.glk(kPutString, {g.a.ref("data")});
    EXPECT_EXIT(run(g, {0xE2, 0, 0, 0, 0}), ::testing::ExitedWithCode(1),
                fatalPattern("Illegal string type passed to Glk function"));
    Game h;
    h.glk(kPutStringUni, {h.a.ref("data")});
    EXPECT_EXIT(run(h, {0xE0, 'a', 0, 0, 0, 0, 0, 0}), ::testing::ExitedWithCode(1),
                fatalPattern("Illegal string type passed to Glk function"));
}

TEST_F(GlkBridgeDeathTest, AStringWithoutATerminatorStopsAtTheEndOfMemory) {
    Game g;
    g.openWindow(0);
    g.a.op(gop::getmemsize, {g.v(1)});
    g.a.op(gop::sub, {g.v(1), k(3), g.v(2)});
    g.a.op(gop::astoreb, {g.v(2), zero(), k(0xE0)});
    g.a.op(gop::astoreb, {g.v(2), k(1), k('a')});
    g.a.op(gop::astoreb, {g.v(2), k(2), k('b')});
    g.glk(kPutString, {g.v(2)});
    EXPECT_EXIT(run(g), ::testing::ExitedWithCode(1),
                fatalPattern("Out-of-bounds memory access"));
}

// ---- Arrays ----

TEST_F(GlkBridge, ArraysAreCutAtTheEndOfMemory) {
    Game g;
    g.openWindow(0);
    g.a.op(gop::getmemsize, {g.v(1)});
    // A byte array of 100 whose last three bytes are the last of memory: "xyz".
    g.a.op(gop::sub, {g.v(1), k(3), g.v(2)});
    g.a.op(gop::astoreb, {g.v(2), zero(), k('x')});
    g.a.op(gop::astoreb, {g.v(2), k(1), k('y')});
    g.a.op(gop::astoreb, {g.v(2), k(2), k('z')});
    g.glk(kPutBuffer, {g.v(2), k(100)});
    // Reading into it: the library sees three bytes of room, and they come back.
    g.glk(kStreamOpenMemory, {g.a.ref("data"), k(8), k(2), zero()}, g.v(3));
    g.glk(kGetBufferStream, {g.v(3), g.v(2), k(100)}, g.v(4));
    for (int i = 0; i < 3; i++) g.a.op(gop::aloadb, {g.v(2), k(i), g.v(7 + i)});
    // A word array of 100 whose last two words end memory.
    g.a.op(gop::sub, {g.v(1), k(8), g.v(5)});
    g.a.op(gop::astore, {g.v(5), zero(), k('a')});
    g.a.op(gop::astore, {g.v(5), k(1), k('b')});
    g.glk(kBufferToUpperCaseUni, {g.v(5), k(100), k(2)}, g.v(6));
    const std::string out = runCapturing(g, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
    EXPECT_EQ(out, "xyz");
    EXPECT_EQ(var(4), 3u);
    EXPECT_EQ(var(7), glui32('A'));
    EXPECT_EQ(var(8), glui32('B'));
    EXPECT_EQ(var(9), glui32('C'));
    EXPECT_EQ(var(6), 2u);
    EXPECT_EQ(memRead32(gEndMem - 8), glui32('A'));
    EXPECT_EQ(memRead32(gEndMem - 4), glui32('B'));
}

TEST_F(GlkBridgeDeathTest, AnArrayBeyondTheEndOfMemoryEndsTheRun) {
    Game g;
    g.a.op(gop::getmemsize, {g.v(1)});
    g.a.op(gop::add, {g.v(1), k(16), g.v(2)});
    g.glk(kPutBuffer, {g.v(2), k(4)});
    EXPECT_EXIT(run(g), ::testing::ExitedWithCode(1),
                fatalPattern("Out-of-bounds memory access"));
}

TEST_F(GlkBridge, AnArrayTheLibraryFillsOnlyInPartComesBackZeroedBeyondIt) {
    Game g;
    g.glk(kStreamOpenMemory, {g.a.ref("data"), k(2), k(2), zero()}, g.v(0));
    g.glk(kGetBufferStream, {g.v(0), g.buf(), k(6)}, g.v(1));
    run(g, {'o', 'k'});
    EXPECT_EQ(var(1), 2u);
    EXPECT_EQ(bufText(0, 2), "ok");
    for (int i = 2; i < 6; i++) EXPECT_EQ(bufByte(i), 0) << i;
    EXPECT_EQ(bufByte(6), '*');
}

// Byte and word arrays that end exactly at the end of memory, run one element past it, or
// start at it: each is copied in and back up to the last byte of memory and no further.
TEST_F(GlkBridge, ArraysMeetingTheEndOfMemoryAreCopiedUpToItsLastByte) {
    Game g;
    g.a.op(gop::getmemsize, {g.v(1)});
    // Bytes, read from memory streams over "WXYZ" and "abcd".
    g.glk(kStreamOpenMemory, {g.a.ref("data"), k(4), k(2), zero()}, g.v(10));
    g.glk(kStreamOpenMemory, {g.a.ref("data", 4), k(4), k(2), zero()}, g.v(11));
    g.a.op(gop::sub, {g.v(1), k(4), g.v(2)});
    g.glk(kGetBufferStream, {g.v(10), g.v(2), k(4)}, g.v(20)); // the last four bytes
    g.a.op(gop::sub, {g.v(1), k(2), g.v(2)});
    g.glk(kGetBufferStream, {g.v(11), g.v(2), k(3)}, g.v(21)); // one past: cut to two
    g.glk(kGetBufferStream, {g.v(11), g.v(1), k(4)}, g.v(22)); // at the end: none
    g.glk(kStreamClose, {g.v(10), zero()});
    g.glk(kStreamClose, {g.v(11), zero()});
    run(g, {'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd'});
    EXPECT_EQ(var(20), 4u);
    EXPECT_EQ(var(21), 2u);
    EXPECT_EQ(var(22), 0u);
    std::string last;
    for (glui32 a = gEndMem - 5; a < gEndMem; a++) last += char(memRead8(a));
    EXPECT_EQ(last, std::string("\0WXab", 5));

    // Words, upper-cased in place: one past the end (unaligned, cut to one word), noted in
    // variables; exactly the last two words; one word three bytes from the end (cut to none).
    Game w;
    w.a.op(gop::getmemsize, {w.v(1)});
    w.a.op(gop::sub, {w.v(1), k(7), w.v(2)});
    w.a.op(gop::astore, {w.v(2), zero(), k('c')});
    w.glk(kBufferToUpperCaseUni, {w.v(2), k(2), k(1)}, w.v(20));
    w.a.op(gop::aload, {w.v(2), zero(), w.v(30)});
    for (int i = 0; i < 3; i++) w.a.op(gop::aloadb, {w.v(1), k(i - 3), w.v(31 + i)});
    w.a.op(gop::sub, {w.v(1), k(8), w.v(2)});
    w.a.op(gop::astore, {w.v(2), zero(), k('a')});
    w.a.op(gop::astore, {w.v(2), k(1), k('b')});
    w.glk(kBufferToUpperCaseUni, {w.v(2), k(2), k(2)}, w.v(21));
    w.a.op(gop::sub, {w.v(1), k(3), w.v(2)});
    w.glk(kBufferToUpperCaseUni, {w.v(2), k(1), zero()}, w.v(22));
    run(w);
    EXPECT_EQ(var(20), 1u);
    EXPECT_EQ(var(30), glui32('C'));
    for (int i = 0; i < 3; i++) EXPECT_EQ(var(31 + i), 0u) << "byte " << i << " past the word";
    EXPECT_EQ(var(21), 2u);
    EXPECT_EQ(memRead32(gEndMem - 8), glui32('A'));
    EXPECT_EQ(memRead32(gEndMem - 4), glui32('B'));
    EXPECT_EQ(var(22), 0u);
}

// The bytes below RAMSTART come from the game file and those above from RAM as the game left
// them, wherever an array crosses the boundary and whatever its alignment. Each crossing is
// copied through a memory stream into a region of its own: bytes into buf, words into data.
TEST_F(GlkBridge, ArraysAcrossTheStartOfRamReadTheImageBelowAndRamAbove) {
    Game g;
    g.romTail = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};
    const uint32_t ramWords[3] = {0x71727374, 0x75767778, 0x797A3031}; // "qrstuvwxyz01"
    for (int i = 0; i < 3; i++) g.a.op(gop::copy, {imm32(ramWords[i]), g.v(i)});
    constexpr int kCrossings = 13; // arrays starting 0 to 12 bytes below RAMSTART
    for (int below = 0; below < kCrossings; below++) {
        g.glk(kStreamOpenMemory, {g.buf(16 * below), k(16), k(1), zero()}, g.v(10));
        g.glk(kPutBufferStream, {g.v(10), g.a.ref("v", -below), k(below + 4)});
        g.glk(kStreamClose, {g.v(10), zero()});
        g.glk(kStreamOpenMemoryUni, {g.a.ref("data", 16 * below), k(4), k(1), zero()},
              g.v(10));
        g.glk(kPutBufferStreamUni, {g.v(10), g.a.ref("v", -below), k(3)});
        g.glk(kStreamClose, {g.v(10), zero()});
    }
    run(g, std::vector<uint8_t>(16 * kCrossings, '*'));

    std::string around(g.romTail.begin(), g.romTail.end()); // RAMSTART - 16 onwards
    around += "qrstuvwxyz01";
    const glui32 data = gRamStart + 0x200;
    for (int below = 0; below < kCrossings; below++) {
        SCOPED_TRACE(below);
        const size_t from = size_t(16 - below);
        EXPECT_EQ(bufText(16 * below, 16), around.substr(from, size_t(below) + 4) +
                                               std::string(size_t(12 - below), '*'));
        for (int j = 0; j < 3; j++) {
            const std::string b = around.substr(from + 4 * size_t(j), 4);
            const glui32 word = glui32((unsigned char)b[0]) << 24 |
                                glui32((unsigned char)b[1]) << 16 |
                                glui32((unsigned char)b[2]) << 8 | glui32((unsigned char)b[3]);
            EXPECT_EQ(memRead32(data + 16 * glui32(below) + 4 * glui32(j)), word) << "word " << j;
        }
        EXPECT_EQ(memRead32(data + 16 * glui32(below) + 12), 0x2A2A2A2Au);
    }
}

// Writing an array back below RAMSTART, passed in and out or retained, is a write outside
// RAM, wherever the array starts: in the image, or just below RAMSTART and running into RAM.
TEST_F(GlkBridgeDeathTest, ArraysWrittenBackBelowRamEndTheRun) {
    using Build = void (*)(Game &);
    const std::pair<const char *, Build> cases[] = {
        {"bytes in the image",
         [](Game &g) {
             g.glk(kStreamOpenMemory, {g.a.ref("data"), k(4), k(2), zero()}, g.v(10));
             g.glk(kGetBufferStream, {g.v(10), g.a.ref("rom"), k(4)});
         }},
        {"bytes across RAMSTART",
         [](Game &g) {
             g.glk(kStreamOpenMemory, {g.a.ref("data"), k(4), k(2), zero()}, g.v(10));
             g.glk(kGetBufferStream, {g.v(10), g.a.ref("v", -2), k(4)});
         }},
        {"words in the image",
         [](Game &g) { g.glk(kBufferToUpperCaseUni, {g.a.ref("rom"), k(2), k(2)}); }},
        {"words across RAMSTART",
         [](Game &g) { g.glk(kBufferToUpperCaseUni, {g.a.ref("v", -3), k(2), k(2)}); }},
        {"a memory stream's bytes",
         [](Game &g) {
             g.glk(kStreamOpenMemory, {g.a.ref("rom"), k(8), k(1), zero()}, g.v(10));
             g.glk(kStreamClose, {g.v(10), zero()});
         }},
        {"a memory stream's words",
         [](Game &g) {
             g.glk(kStreamOpenMemoryUni, {g.a.ref("v", -4), k(2), k(1), zero()}, g.v(10));
             g.glk(kStreamClose, {g.v(10), zero()});
         }},
    };
    for (const auto &[name, build] : cases) {
        SCOPED_TRACE(name);
        Game g;
        g.romTail = std::vector<uint8_t>(8, 'r');
        build(g);
        g.glk(kPutChar, {k('!')}); // never reached
        EXPECT_EXIT(run(g), ::testing::ExitedWithCode(1),
                    fatalPattern("Out-of-bounds memory access"));
    }
}

// ---- Retained arrays ----

TEST_F(GlkBridge, AMemoryStreamsBufferLandsAtCloseBeforeTheResult) {
    Game g;
    g.glk(kStreamOpenMemory, {g.buf(), k(16), k(1), zero()}, g.v(0));
    g.glk(kPutCharStream, {g.v(0), k('H')});
    g.glk(kPutCharStream, {g.v(0), k('i')});
    g.a.op(gop::aloadb, {g.buf(), zero(), g.v(1)}); // still the old byte
    g.glk(kStreamClose, {g.v(0), g.vAddr(2)});
    // A second stream whose result structure lies over its own buffer: the structure is
    // written after the buffer came back, so it is what remains.
    g.glk(kStreamOpenMemory, {g.buf(32), k(16), k(1), zero()}, g.v(0));
    g.glk(kPutCharStream, {g.v(0), k('W')});
    g.glk(kStreamClose, {g.v(0), g.buf(32)});
    run(g);
    EXPECT_EQ(var(1), uint32_t('*'));
    EXPECT_EQ(bufText(0, 3), "Hi*");
    EXPECT_EQ(var(2), 0u); // readcount
    EXPECT_EQ(var(3), 2u); // writecount
    EXPECT_EQ(memRead32(gRamStart + 0x100 + 32), 0u);
    EXPECT_EQ(memRead32(gRamStart + 0x100 + 36), 1u);
    EXPECT_EQ(bufText(40, 8), "********");
}

// Retained copies that end at the end of memory land whole when the library lets them go;
// one cut at the end of memory lands as cut.
TEST_F(GlkBridge, RetainedArraysAtTheEndOfMemoryLandWhole) {
    Game g;
    g.a.op(gop::getmemsize, {g.v(1)});
    g.a.op(gop::sub, {g.v(1), k(16), g.v(2)});
    g.glk(kStreamOpenMemoryUni, {g.v(2), k(2), k(1), zero()}, g.v(10)); // end - 16 ... - 9
    g.a.op(gop::sub, {g.v(1), k(8), g.v(2)});
    g.glk(kStreamOpenMemoryUni, {g.v(2), k(100), k(1), zero()}, g.v(11)); // cut to two
    g.a.op(gop::sub, {g.v(1), k(3), g.v(2)});
    g.glk(kStreamOpenMemory, {g.v(2), k(3), k(1), zero()}, g.v(12));
    for (uint32_t c : {0x1F600u, uint32_t('x')}) g.glk(kPutCharStreamUni, {g.v(10), k(c)});
    for (char c : {'y', 'z', '!'}) g.glk(kPutCharStreamUni, {g.v(11), k(c)});
    for (char c : {'t', 'a', 'i', 'l'}) g.glk(kPutCharStream, {g.v(12), k(c)});
    g.a.op(gop::aloadb, {g.v(2), zero(), g.v(20)}); // still as it was
    for (int i = 10; i <= 12; i++) {
        g.glk(kStreamClose, {g.v(i), g.vAddr(21 + 2 * (i - 10))});
        if (i == 11) g.a.op(gop::aload, {g.v(1), k(-1), g.v(27)}); // the last word
    }
    run(g);
    EXPECT_EQ(var(20), 0u);
    EXPECT_EQ(var(22), 2u); // writecounts
    EXPECT_EQ(var(24), 3u);
    EXPECT_EQ(var(26), 4u);
    const glui32 end = gEndMem;
    EXPECT_EQ(memRead32(end - 16), 0x1F600u);
    EXPECT_EQ(memRead32(end - 12), glui32('x'));
    EXPECT_EQ(memRead32(end - 8), glui32('y'));
    EXPECT_EQ(var(27), glui32('z'));
    // The byte stream over the last three bytes landed after the words.
    EXPECT_EQ(memRead8(end - 4), 0u);
    EXPECT_EQ(memRead8(end - 3), glui32('t'));
    EXPECT_EQ(memRead8(end - 2), glui32('a'));
    EXPECT_EQ(memRead8(end - 1), glui32('i'));
}

// A retained copy that memory has shrunk under since it was taken lands as far as memory
// goes, and the first byte beyond the end is an access outside memory.
TEST_F(GlkBridgeDeathTest, RetainedArraysCutOffByShrinkingMemoryEndTheRun) {
    for (bool words : {false, true}) {
        SCOPED_TRACE(words ? "words" : "bytes");
        Game g;
        g.a.op(gop::getmemsize, {g.v(1)});
        g.a.op(gop::add, {g.v(1), k(256), g.v(2)});
        g.a.op(gop::setmemsize, {g.v(2), g.v(3)});
        g.a.op(gop::sub, {g.v(1), k(16), g.v(2)}); // 16 bytes below the old end, 48 bytes long
        g.glk(words ? kStreamOpenMemoryUni : kStreamOpenMemory,
              {g.v(2), k(words ? 12 : 48), k(1), zero()}, g.v(10));
        g.a.op(gop::setmemsize, {g.v(1), g.v(3)});
        g.glk(kStreamClose, {g.v(10), zero()});
        g.glk(kPutChar, {k('!')}); // never reached
        EXPECT_EXIT(run(g), ::testing::ExitedWithCode(1),
                    fatalPattern("Out-of-bounds memory access"));
    }
}

// A game that asks for a line into buf, notes the buffer's first byte before glk_select,
// selects with the event at v(1..4) or on the stack, and ends.
Game lineGame(bool eventOnStack) {
    Game g;
    g.openWindow(0);
    g.glk(kRequestLineEvent, {g.v(0), g.buf(), k(80), zero()});
    g.a.op(gop::aloadb, {g.buf(), zero(), g.v(5)});
    if (eventOnStack) {
        g.glk(kSelect, {k(kStack)});
        for (int i = 4; i >= 1; i--) g.pop(i);
    } else {
        g.glk(kSelect, {g.vAddr(1)});
    }
    return g;
}

glui32 sSelectHookAddress; // what the select hook of the line tests was last called with

TEST_F(GlkBridge, ALineLandsInTheBufferOnlyWhenSelectReturns) {
    for (bool onStack : {false, true}) {
        SCOPED_TRACE(onStack ? "event on the stack" : "event in memory");
        Game g = lineGame(onStack);
        image = g.build();
        sSelectHookAddress = 0;
        set_library_select_hook([](glui32 address) { sSelectHookAddress = address; });
        const RunResult r = runInChild(
            [&] {
                runImage(image);
                char report[200];
                snprintf(report, sizeof report, "%c %s %u %u %u %u %u %x", char(var(5)),
                         bufText(0, 6).c_str(), var(1),
                         var(2) == zorv_find_id_for_window(glk_window_get_root()), var(3),
                         var(4), bufByte(79), sSelectHookAddress);
                reportToParent(report);
            },
            "look\nnext\n");
        set_library_select_hook(nullptr);
        EXPECT_EQ(r.status, 0);
        char expected[100];
        snprintf(expected, sizeof expected, "* look** 3 1 4 0 42 %x",
                 onStack ? kStack : getBE32(image, 8) + 4); // RAMSTART + 4 is v(1)
        EXPECT_EQ(r.report, expected);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(GlkBridge, AUnicodeLineLandsAsBigEndianWords) {
    Game g;
    g.openWindow(0);
    g.glk(kRequestLineEventUni, {g.v(0), g.buf(), k(20), zero()});
    g.a.op(gop::aload, {g.buf(), zero(), g.v(5)});
    g.glk(kSelect, {g.vAddr(1)});
    image = g.build();
    const RunResult r = runInChild(
        [&] {
            runImage(image);
            char report[100];
            snprintf(report, sizeof report, "%08x %u %u %08x %08x %08x %08x", var(5), var(1),
                     var(3), memRead32(gRamStart + 0x100), memRead32(gRamStart + 0x104),
                     memRead32(gRamStart + 0x108), memRead32(gRamStart + 0x100 + 76));
            reportToParent(report);
        },
        "go\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report, "2a2a2a2a 3 2 00000067 0000006f 2a2a2a2a 2a2a2a2a");
}

TEST(GlkBridgeBinary, ACommandTypedAtTheConsoleReachesTheGame) {
    Game g = lineGame(false);
    g.glk(kPutBuffer, {g.buf(), g.v(3)});
    g.glk(kPutChar, {k('.')});
    const RunResult r = runGame(g.build(), "take lamp\n");
    EXPECT_EQ(r.out, "take lamp.");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// ---- The array hooks called out of turn ----

TEST_F(GlkBridge, ReleasingAnArrayTheBridgeNeverCopiedWithAnEmptyRockIsIgnored) {
    char unknown[4];
    gidispatch_rock_t empty;
    empty.ptr = nullptr;
    vostrel_retained_unregister(unknown, 4, "&+#!Cn", empty);
    vostrel_retained_unregister(nullptr, 0, "&+#!Cn", empty);
    EXPECT_EQ(vostrel_retained_register(nullptr, 4, "&+#!Cn").ptr, nullptr);
    EXPECT_EQ(vostrel_retained_register(unknown, 4, "&+#!Xn").ptr, nullptr);
    EXPECT_EQ(vostrel_retained_register(unknown, 4, "&+").ptr, nullptr);
}

TEST_F(GlkBridgeDeathTest, ArrayHooksThatDoNotMatchAnEntryEndTheRun) {
    char unknown[4];
    gidispatch_rock_t someRock;
    someRock.ptr = unknown;
    EXPECT_EXIT(vostrel_retained_register(unknown, 4, "&+#!Cn"), ::testing::ExitedWithCode(1),
                fatalPattern("Unable to re-find array argument in Glk call."));
    EXPECT_EXIT(vostrel_retained_unregister(unknown, 4, "&+#!Iu", someRock),
                ::testing::ExitedWithCode(1),
                fatalPattern("Unable to re-find array argument in Glk call."));

    // A pending line request holds a retained copy of 80 bytes.
    Game g;
    g.openWindow(0);
    g.glk(kRequestLineEvent, {g.v(0), g.buf(), k(80), zero()});
    run(g);
    winid_t win = glk_window_get_root();
    ASSERT_NE(win, nullptr);
    ASSERT_NE(win->linebuf, nullptr);
    EXPECT_EXIT(vostrel_retained_unregister(win->linebuf, 79, "&+#!Cn", win->inarrayrock),
                ::testing::ExitedWithCode(1),
                fatalPattern("Mismatched array argument in Glk call."));
    EXPECT_EXIT(vostrel_retained_unregister(win->linebuf, 80, "&+#!Iu", win->inarrayrock),
                ::testing::ExitedWithCode(1),
                fatalPattern("Mismatched array argument in Glk call."));
    EXPECT_EXIT(vostrel_retained_unregister(win->linebuf, 80, "&+#!Cn", someRock),
                ::testing::ExitedWithCode(1),
                fatalPattern("Mismatched array reference in Glk call."));
    // Cancelling lets the copy go: the buffer comes back as it was, and the entry is gone.
    glk_cancel_line_event(win, nullptr);
    EXPECT_EQ(bufText(0, 2), "**");
}

} // namespace
