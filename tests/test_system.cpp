// test_system.cpp: the opcodes that act on the VM as a whole, run on assembled programs:
// catch and throw (stale tokens included), the stack opcodes, gestalt, memory size and block
// operations, the random-number generator, restart with a protected range, verify, quit, the
// I/O-system and string-table registers, the cache-control opcodes, and their fatal errors.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "compiler.h"
#include "execution.h"
#include "glktest.h"
#include "glulxasm.h"
#include "memory.h"
#include "vmstack.h"

namespace {

class System : public ::testing::Test {
protected:
    std::vector<unsigned char> image;
    void TearDown() override {
        unloadImage();
        setCacheRAM(0);
    }
    void run(GlulxAsm &a, uint32_t ioSystem = 0) {
        image = a.build();
        runImage(image, ioSystem);
    }
    void expectFatal(GlulxAsm &a, const std::string &message) {
        image = a.build();
        EXPECT_FATAL(image, 0, message);
    }
};

// ---- catch and throw ----

TEST_F(System, ThrowReachesTheCatchOfEveryDestination) {
    GlulxAsm a;
    a.function("thrower", 0xC1, 2); // thrower(value, token)
    a.op(gop::throw_, {local(0), local(4)});
    a.function("main", 0xC1, 2);
    // Into a local, thrown from a nested call; the token is the depth above the stub: the
    // main frame (20 bytes) plus the stub.
    a.op(gop::catch_, {local(0), a.to("body1")});
    a.op(gop::copy, {local(0), ram(0)});
    a.op(gop::jump, {a.to("next1")});
    a.label("body1");
    a.op(gop::copy, {local(0), ram(4)});
    a.op(gop::callfii, {a.ref("thrower"), k(99), local(0), discard()});
    a.op(gop::copy, {k(1), ram(8)}); // never reached
    a.label("next1");
    // Into memory, thrown directly with a token equal to the current depth.
    a.op(gop::catch_, {ram(12), a.to("body2")});
    a.op(gop::jump, {a.to("next2")});
    a.label("body2");
    a.op(gop::copy, {ram(12), ram(16)});
    a.op(gop::throw_, {k(55), ram(12)});
    a.label("next2");
    // Onto the stack: the token lies on top of the stub, the thrown value replaces both.
    a.op(gop::catch_, {stack(), a.to("body3")});
    a.op(gop::copy, {stack(), ram(20)});
    a.op(gop::stkcount, {ram(24)});
    a.op(gop::jump, {a.to("next3")});
    a.label("body3");
    a.op(gop::throw_, {k(33), stack()});
    a.label("next3");
    // Discarded: the token is known from the depth, 20 + 16.
    a.op(gop::catch_, {discard(), a.to("body4")});
    a.op(gop::copy, {k(4), ram(28)});
    a.op(gop::jump, {a.to("next4")});
    a.label("body4");
    a.op(gop::throw_, {k(44), k(36)});
    a.label("next4");
    // A catch whose branch returns: offset 1 returns 1 from the function at once.
    a.op(gop::callf, {a.ref("returner"), ram(32)});
    a.op(gop::stkcount, {ram(36)});
    a.op(gop::return_, {zero()});
    a.function("returner", 0xC1, 0);
    a.op(gop::catch_, {discard(), k(1)});
    a.op(gop::return_, {k(7)});
    run(a);
    EXPECT_EQ(ramWord(4), 36u);
    EXPECT_EQ(ramWord(0), 99u);
    EXPECT_EQ(ramWord(8), 0u);
    EXPECT_EQ(ramWord(16), 36u);
    EXPECT_EQ(ramWord(12), 55u);
    EXPECT_EQ(ramWord(20), 33u);
    EXPECT_EQ(ramWord(24), 0u);
    EXPECT_EQ(ramWord(28), 4u);
    EXPECT_EQ(ramWord(32), 1u);
    EXPECT_EQ(ramWord(36), 0u);
}

TEST_F(System, CatchBranchOffsetFromAVariable) {
    // The catch's offset in a local: 1 returns 1 at once, 2 goes on with the next instruction;
    // either way the token has been stored and the stub pushed.
    GlulxAsm a;
    a.function("f", 0xC1, 2); // f(offset)
    a.op(gop::catch_, {local(4), local(0)});
    a.op(gop::stkcount, {stack()});
    a.op(gop::add, {stack(), k(100), stack()});
    a.op(gop::return_, {stack()});
    a.function("main", 0xC1, 0);
    a.op(gop::callfi, {a.ref("f"), k(1), ram(0)});
    a.op(gop::callfi, {a.ref("f"), k(2), ram(4)});
    a.op(gop::return_, {zero()});
    run(a);
    EXPECT_EQ(ramWord(0), 1u);
    EXPECT_EQ(ramWord(4), 104u); // the catch stub's four words
}

// Pushes words so that they lie just below the stack depth `token` of a main frame of 12
// bytes, then throws value to that token: the words are taken as the catch stub.
void throwToFakeStub(GlulxAsm &a, std::initializer_list<uint32_t> stub) {
    for (uint32_t w : stub) a.op(gop::copy, {imm32(w), stack()});
    a.op(gop::throw_, {k(7), k(12 + 16)});
}

TEST_F(System, StaleTokenWithAPlausibleStubGoesOn) {
    // f's catch stub is gone when main throws to its token; the words now below the token
    // are main's, and they name main's frame, so the throw stores and continues there.
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    a.label("words");
    a.op(gop::callf, {a.ref("f"), ram(0)}); // the token: 12 + 16 + 12 + 16 = 56
    for (uint32_t i = 0; i < 7; i++) a.op(gop::copy, {k(i), stack()}); // up to byte 40
    a.op(gop::copy, {k(kDestMemory), stack()});
    a.op(gop::copy, {a.ref("ramstart"), stack()}); // DestAddr: RAM 0
    a.op(gop::copy, {a.ref("landing"), stack()});
    a.op(gop::copy, {zero(), stack()}); // FramePtr: main's frame
    a.op(gop::throw_, {k(77), ram(0)});
    a.op(gop::return_, {zero()});
    a.label("landing");
    a.op(gop::stkcount, {ram(4)});
    a.op(gop::return_, {zero()});
    a.function("f", 0xC1, 0);
    a.op(gop::catch_, {stack(), a.to("f1")});
    a.label("f1");
    a.op(gop::return_, {stack()});
    a.startRam();
    a.label("ramstart");
    run(a);
    EXPECT_EQ(ramWord(0), 77u);
    EXPECT_EQ(ramWord(4), 7u);
}

TEST_F(System, StaleTokensNeverLeaveTheStack) {
    struct Case {
        const char *what;
        std::initializer_list<uint32_t> stub; // DestType, DestAddr, PC, FramePtr
    };
    const Case cases[] = {
        {"DestType 5", {5, 0, 0, 0}},
        {"DestType 15", {15, 0, 0, 0}},
        {"frame far beyond the stack", {0, 0, 0, 0xFFFFFF00}},
        {"frame not a whole word", {0, 0, 0, 2}},
        {"frame at the stub", {0, 0, 0, 12}},
        {"frame header overlapping the stub", {0, 0, 0, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GlulxAsm a;
        a.function("main", 0xC1, 0);
        throwToFakeStub(a, c.stub);
        a.op(gop::return_, {zero()});
        expectFatal(a, "Bad call stub");
    }
}

// A throw can land in a frame the game forged on its value stack, whose own stub, beneath it,
// is forged too: every stub of that old part of the stack is checked when it is popped, by
// a return from the forged frame or by printing that ends. main's frame takes 12 bytes; the
// game pushes the inner stub (bytes 12 to 27), then, for a return, a frame of 12 bytes (28)
// and the stub on top (40), or, for printing, a byte-string stub on top (28) resuming
// printing at a zero byte in main's frame. The inner stub resumes main at "after".
TEST_F(System, ForgedStubsBelowAThrowAreCheckedWhenPopped) {
    enum Kind { returnToIt, printing };
    struct Case {
        const char *what;
        Kind kind;
        bool soundInner;
    };
    const Case cases[] = {{"return into a forged frame", returnToIt, false},
                          {"return into a forged frame over a sound stub", returnToIt, true},
                          {"printing that ends", printing, false},
                          {"printing that ends over a sound stub", printing, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GlulxAsm a;
        a.function("main", 0xC1, 0);
        auto push = [&](std::initializer_list<AsmOperand> words) {
            for (const AsmOperand &w : words) a.op(gop::copy, {w, stack()});
        };
        if (c.soundInner) push({k(kDestMemory), a.ref("results"), a.ref("after"), zero()});
        else push({zero(), zero(), a.ref("after"), imm32(0xFFFFFF00)});
        if (c.kind == returnToIt) {
            push({k(12), k(12), zero()});
            push({zero(), zero(), a.ref("landing"), k(28)});
            a.op(gop::throw_, {k(7), k(56)});
        } else {
            push({k(kDestByteString), zero(), a.ref("results"), zero()});
            a.op(gop::throw_, {k(7), k(44)});
        }
        a.label("landing");
        a.op(gop::return_, {k(5)});
        a.label("after");
        a.op(gop::copy, {k(9), ram(4)});
        a.op(gop::return_, {zero()});
        a.startRam();
        a.label("results");
        a.word32(0);
        a.word32(0);
        if (!c.soundInner) {
            expectFatal(a, "Bad call stub");
            continue;
        }
        run(a);
        // The value that reaches the inner stub: the forged frame's result, or the thrown one.
        EXPECT_EQ(ramWord(0), c.kind == returnToIt ? 5u : 7u);
        EXPECT_EQ(ramWord(4), 9u);
        unloadImage();
    }
}

// main has four locals (a frame of 28 bytes); a fake stub naming the frame at byte 12 makes
// main's locals 0 and 1 that frame's FrameLen and LocalsPos. The throw takes the stub.
void throwToFrameInLocals(GlulxAsm &a, uint32_t frameLen, uint32_t localsPos) {
    a.function("main", 0xC1, 4);
    a.op(gop::copy, {k(frameLen), local(0)});
    a.op(gop::copy, {k(localsPos), local(4)});
    a.op(gop::copy, {zero(), stack()});
    a.op(gop::copy, {zero(), stack()});
    a.op(gop::copy, {a.ref("landing"), stack()});
    a.op(gop::copy, {k(12), stack()});
    a.op(gop::throw_, {k(7), k(28 + 16)});
    a.label("landing");
    a.op(gop::return_, {zero()});
}

TEST_F(System, ImplausibleFrameLengthsAreBadStubs) {
    struct Case {
        uint32_t frameLen, localsPos;
    };
    for (Case c : {Case{6, 4}, Case{8, 4}, Case{8, 12}, Case{20, 12}, Case{0x400, 8}}) {
        SCOPED_TRACE(std::to_string(c.frameLen) + " " + std::to_string(c.localsPos));
        GlulxAsm a;
        throwToFrameInLocals(a, c.frameLen, c.localsPos);
        expectFatal(a, "Bad call stub");
    }
}

// The check of a popped stub's frame at its edges: the frame's header of three words below
// the stub, its locals and its end no further than the stub, whole words throughout.
TEST(StubCheck, FramesAtTheEdges) {
    struct Case {
        glui32 stub, framePtr, frameLen, localsPos; // stub in words, the rest in bytes
        bool sound;
    } cases[] = {
        {3, 0, 12, 12, true},     // the smallest room: the header just below the stub
        {2, 0, 8, 8, false},      // a header of three words does not fit
        {10, 0, 40, 12, true},    // the frame ends at the stub
        {10, 0, 44, 12, false},   // a word beyond it
        {10, 4, 36, 12, true},
        {10, 4, 40, 12, false},
        {10, 28, 12, 12, true},   // the last frame that fits
        {10, 32, 12, 12, false},
        {10, 0, 16, 8, true},     // locals right after FrameLen and LocalsPos
        {10, 0, 16, 4, false},
        {10, 0, 16, 16, true},    // no locals
        {10, 0, 16, 20, false},   // locals beyond the frame
        {10, 0, 18, 12, false},   // not whole words
        {10, 0, 16, 10, false},
        {10, 2, 16, 12, false},
        {10, 0xFFFFFFFC, 12, 12, false}, // far beyond the stack
        {10, 0, 0xFFFFFFFC, 12, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stub << " " << c.framePtr << " " << c.frameLen
                                        << " " << c.localsPos);
        std::vector<glui32> stack(16, 0);
        if (c.framePtr / 4 + 1 < stack.size()) {
            stack[c.framePtr / 4] = c.frameLen;
            stack[c.framePtr / 4 + 1] = c.localsPos;
        }
        glui32 frameLen = 0, localsPos = 0;
        const glui32 *base = stack.data();
        EXPECT_EQ(callerFrameIsSound(base, base + c.stub, c.framePtr), c.sound);
        EXPECT_EQ(callerFrameIsSound(base, base + c.stub, c.framePtr, frameLen, localsPos),
                  c.sound);
        if (c.sound) {
            EXPECT_EQ(frameLen, c.frameLen);
            EXPECT_EQ(localsPos, c.localsPos);
        }
    }
}

TEST_F(System, ReturnWithAPartialStubUnderflows) {
    // A plausible stub whose frame starts 12 bytes above the stack base: returning from that
    // frame finds a partial stub beneath it.
    GlulxAsm a;
    throwToFrameInLocals(a, 16, 12);
    expectFatal(a, "Stack underflow");
}

TEST_F(System, InvalidCatchTokens) {
    // After the catch the depth is 12 + 16 = 28 bytes.
    for (uint32_t token : {0u, 15u, 29u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(token);
        GlulxAsm a;
        a.function("main", 0xC1, 0);
        a.op(gop::catch_, {discard(), a.to("body")});
        a.op(gop::return_, {zero()});
        a.label("body");
        a.op(gop::throw_, {k(1), k(token)});
        a.op(gop::return_, {zero()});
        expectFatal(a, "Invalid catch token in throw");
    }
}

// A 1 KiB stack of 256 words: main's frame takes 4 and 248 pushes leave 4 free, enough for
// a catch stub but not for the stack form, which also pushes its token.
void fillStackThenCatch(GlulxAsm &a, const AsmOperand &dest) {
    a.stackSize = 0x400;
    a.function("main", 0xC1, 1);
    a.op(gop::copy, {k(248), local(0)});
    a.label("fill");
    a.op(gop::copy, {zero(), stack()});
    a.op(gop::sub, {local(0), k(1), local(0)});
    a.op(gop::jnz, {local(0), a.to("fill")});
    a.op(gop::catch_, {dest, a.to("caught")});
    a.label("caught");
    a.op(gop::copy, {k(1), ram(4)});
    a.op(gop::return_, {zero()});
}

TEST_F(System, CatchStubAtTheStackEnd) {
    GlulxAsm a;
    fillStackThenCatch(a, ram(0));
    run(a);
    EXPECT_EQ(ramWord(0), 252u * 4 + 16); // the token: the whole stack
    EXPECT_EQ(ramWord(4), 1u);
}

TEST_F(System, CatchStubPastTheStackEnd) {
    GlulxAsm a;
    fillStackThenCatch(a, stack());
    expectFatal(a, "Stack overflow");
}

// ---- Stack opcodes ----

struct RollCase {
    uint32_t count, shift;
    std::vector<uint32_t> topFirst; // the five words after the roll, top first
};

TEST_F(System, StkrollRotatesInPlace) {
    // The window 4 3 2 1 0 with 0 on top.
    const RollCase cases[] = {
        {5, 1, {1, 2, 3, 4, 0}},            // 0 4 3 2 1 from the bottom
        {5, 0xFFFFFFFF, {4, 0, 1, 2, 3}},   // 3 2 1 0 4
        {5, 5, {0, 1, 2, 3, 4}},
        {5, 0, {0, 1, 2, 3, 4}},
        {0, 3, {0, 1, 2, 3, 4}},
        {3, 1, {1, 2, 0, 3, 4}},            // the top three: 2 1 0 -> 0 2 1
        {5, 7, {2, 3, 4, 0, 1}},            // the same as 2
        {5, 0x80000000, {2, 3, 4, 0, 1}},   // -2147483648 = -3 (mod 5), the same as 2
        {1, 9, {0, 1, 2, 3, 4}},
    };
    for (const RollCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " by " + std::to_string(glsi32(c.shift)));
        GlulxAsm a;
        a.function("main", 0xC1, 0);
        for (uint32_t v : {4, 3, 2, 1, 0}) a.op(gop::copy, {k(v), stack()});
        a.op(gop::stkroll, {k(c.count), k(c.shift)});
        for (uint32_t i = 0; i < 5; i++) a.op(gop::copy, {stack(), ram(4 * i)});
        a.op(gop::return_, {zero()});
        run(a);
        for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(ramWord(4 * i), c.topFirst[i]) << i;
    }
}

TEST_F(System, StackCountPeekSwapCopy) {
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    a.op(gop::copy, {k(0x55), stack()});
    a.op(gop::callf, {a.ref("f"), discard()});
    a.op(gop::return_, {zero()});
    a.function("f", 0xC1, 0);
    a.op(gop::stkcount, {ram(0)}); // the caller's value is not counted
    a.op(gop::copy, {k(10), stack()});
    a.op(gop::stkpeek, {zero(), ram(4)});
    a.op(gop::copy, {k(20), stack()});
    a.op(gop::copy, {k(30), stack()});
    a.op(gop::stkpeek, {k(2), ram(8)});
    a.op(gop::stkswap, {});          // 10 30 20
    a.op(gop::stkcopy, {k(2)});      // 10 30 20 30 20
    a.op(gop::stkcopy, {zero()});
    a.op(gop::stkcopy, {k(0xFFFFFFFF)});
    a.op(gop::stkcount, {ram(12)});
    for (uint32_t i = 0; i < 5; i++) a.op(gop::copy, {stack(), ram(16 + 4 * i)});
    a.op(gop::return_, {zero()});
    run(a);
    EXPECT_EQ(ramWord(0), 0u);
    EXPECT_EQ(ramWord(4), 10u);
    EXPECT_EQ(ramWord(8), 10u);
    EXPECT_EQ(ramWord(12), 5u);
    std::vector<uint32_t> expected = {20, 30, 20, 30, 10};
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(ramWord(16 + 4 * i), expected[i]) << i;
}

TEST_F(System, StackOpcodeErrors) {
    struct Case {
        const char *message;
        int pushes; // values in f's frame, above one value of its caller's
        void (*emit)(GlulxAsm &);
    };
    const Case cases[] = {
        {"Out of bounds in stkpeek", 1, [](GlulxAsm &a) { a.op(gop::stkpeek, {k(1), discard()}); }},
        {"Out of bounds in stkpeek", 1,
         [](GlulxAsm &a) { a.op(gop::stkpeek, {k(0xFFFFFFFF), discard()}); }},
        {"Out of bounds in stkpeek", 0, [](GlulxAsm &a) { a.op(gop::stkpeek, {zero(), discard()}); }},
        {"Stack underflow", 1, [](GlulxAsm &a) { a.op(gop::stkswap, {}); }},
        {"Stack underflow", 2, [](GlulxAsm &a) { a.op(gop::stkcopy, {k(3)}); }},
        {"Negative number of elements to rotate in stkroll", 5,
         [](GlulxAsm &a) { a.op(gop::stkroll, {k(0xFFFFFFFF), k(1)}); }},
        {"Tried to rotate too many elements in stkroll", 5,
         [](GlulxAsm &a) { a.op(gop::stkroll, {k(6), k(1)}); }},
        {"Stack underflow", 1, [](GlulxAsm &a) { a.op(gop::glk, {k(0x40), k(2), discard()}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        GlulxAsm a;
        a.function("main", 0xC1, 0);
        a.op(gop::copy, {k(9), stack()});
        a.op(gop::callf, {a.ref("f"), discard()});
        a.op(gop::return_, {zero()});
        a.function("f", 0xC1, 0);
        for (int i = 0; i < c.pushes; i++) a.op(gop::copy, {k(i), stack()});
        c.emit(a);
        a.op(gop::return_, {zero()});
        expectFatal(a, c.message);
    }
}

TEST_F(System, StkcopyPastTheStackEnd) {
    GlulxAsm a;
    a.stackSize = 0x400;
    a.function("main", 0xC1, 0);
    a.op(gop::copy, {k(1), stack()});
    a.label("l");
    a.op(gop::stkcount, {stack()});
    a.op(gop::stkcopy, {stack()}); // doubles the stack
    a.op(gop::jump, {a.to("l")});
    expectFatal(a, "Stack overflow");
}

// ---- gestalt, memory size, verify ----

TEST_F(System, GestaltAnswers) {
    const std::pair<std::pair<uint32_t, uint32_t>, uint32_t> cases[] = {
        {{0, 0}, 0x00030102}, {{1, 0}, 0x00010302}, {{2, 0}, 1}, {{3, 0}, 1},
        {{4, 0}, 1},          {{4, 1}, 1},          {{4, 2}, 1}, {{4, 3}, 0},
        {{4, 0xFFFFFFFF}, 0}, {{5, 0}, 1},          {{6, 0}, 1}, {{7, 0}, 1},
        {{8, 0}, 0},          {{9, 0}, 1},          {{10, 1}, 1}, {{11, 0}, 1},
        {{12, 0}, 0},         {{0x7940, 0}, 1},     {{0x7941, 0}, 0}, {{0x1234, 5}, 0},
    };
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    uint32_t n = 0;
    for (const auto &c : cases) a.op(gop::gestalt, {k(c.first.first), k(c.first.second), ram(4 * n++)});
    a.op(gop::return_, {zero()});
    run(a);
    n = 0;
    for (const auto &c : cases) {
        EXPECT_EQ(ramWord(4 * n), c.second) << "selector " << c.first.first << " " << c.first.second;
        n++;
    }
}

TEST_F(System, MemorySizeGrowsAndShrinks) {
    GlulxAsm a;
    a.function("main", 0xC1, 1);
    a.op(gop::getmemsize, {ram(0)});
    a.op(gop::add, {ram(0), k(0x200), local(0)});
    a.op(gop::setmemsize, {local(0), ram(4)});
    a.op(gop::getmemsize, {ram(8)});
    a.op(gop::sub, {local(0), k(4), local(0)});
    a.op(gop::aload, {local(0), zero(), ram(12)}); // the new memory is zero
    a.op(gop::astore, {local(0), zero(), k(0x12345678)});
    a.op(gop::setmemsize, {ram(0), ram(16)});
    a.op(gop::getmemsize, {ram(20)});
    a.op(gop::return_, {zero()});
    run(a);
    uint32_t end = ramWord(0);
    EXPECT_EQ(end, gOriginalEndMem);
    EXPECT_EQ(ramWord(4), 0u);
    EXPECT_EQ(ramWord(8), end + 0x200);
    EXPECT_EQ(ramWord(12), 0u);
    EXPECT_EQ(ramWord(16), 0u);
    EXPECT_EQ(ramWord(20), end);
}

TEST_F(System, MemorySizeRefusals) {
    for (auto [delta, message] : {std::pair<int, const char *>{-0x100, "Cannot resize Glulx memory space smaller than it started."},
                                  {0x80, "Can only resize Glulx memory space to a 256-byte boundary."}}) {
        GlulxAsm a;
        a.function("main", 0xC1, 0);
        a.op(gop::getmemsize, {stack()});
        a.op(gop::add, {stack(), k(uint32_t(delta)), stack()});
        a.op(gop::setmemsize, {stack(), discard()});
        a.op(gop::return_, {zero()});
        expectFatal(a, message);
    }
}

TEST_F(System, VerifyChecksTheChecksum) {
    for (bool good : {true, false}) {
        GlulxAsm a;
        a.function("main", 0xC1, 0);
        a.op(gop::copy, {k(5), ram(0)}); // RAM changes do not matter
        a.op(gop::verify, {ram(4)});
        a.op(gop::return_, {zero()});
        if (!good) a.checksum = 0x12345678;
        run(a);
        EXPECT_EQ(ramWord(4), good ? 0u : 1u);
    }
}

// ---- mzero and mcopy ----

TEST_F(System, MzeroAndMcopy) {
    GlulxAsm a;
    a.function("main", 0xC1, 1);
    // mzero: lengths 0 and negative do nothing.
    a.op(gop::mzero, {zero(), k(0)});
    a.op(gop::add, {a.ref("ram"), k(0x10), local(0)});
    a.op(gop::mzero, {k(0xFFFFFFFF), local(0)});
    a.op(gop::mzero, {k(3), local(0)}); // RAM 0x10..0x12
    // mcopy within RAM, overlapping in both directions.
    a.op(gop::add, {a.ref("ram"), k(0x21), stack()});
    a.op(gop::add, {a.ref("ram"), k(0x20), stack()});
    a.op(gop::mcopy, {k(6), stack(), stack()}); // 0x20..0x25 to 0x21..0x26
    a.op(gop::add, {a.ref("ram"), k(0x30), stack()});
    a.op(gop::add, {a.ref("ram"), k(0x31), stack()});
    a.op(gop::mcopy, {k(6), stack(), stack()}); // 0x31..0x36 to 0x30..0x35
    // From ROM, and straddling RAMSTART (the last 4 ROM bytes, then RAM), also onto itself.
    a.op(gop::add, {a.ref("ram"), k(0x40), stack()});
    a.op(gop::mcopy, {k(4), a.ref("romdata"), stack()});
    a.op(gop::add, {a.ref("ram"), k(0x48), stack()});
    a.op(gop::mcopy, {k(8), a.ref("romtail"), stack()});
    a.op(gop::add, {a.ref("ram"), k(2), stack()});
    a.op(gop::mcopy, {k(8), a.ref("romtail"), stack()});
    a.op(gop::mcopy, {zero(), zero(), zero()});
    a.op(gop::return_, {zero()});
    a.label("romdata");
    a.bytes({0xA1, 0xA2, 0xA3, 0xA4});
    while (a.here() % 256 != 252) a.byte(0);
    a.label("romtail");
    a.bytes({0xB1, 0xB2, 0xB3, 0xB4});
    a.startRam();
    a.label("ram");
    a.bytes({0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8});
    a.bytes(std::vector<uint8_t>(8, 0));
    a.bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}); // 0x10
    a.bytes(std::vector<uint8_t>(8, 0));
    a.bytes({1, 2, 3, 4, 5, 6, 7, 8}); // 0x20
    a.bytes(std::vector<uint8_t>(8, 0));
    a.bytes({1, 2, 3, 4, 5, 6, 7, 8}); // 0x30
    run(a);
    EXPECT_EQ(ramWord(0x10), 0x000000FFu);
    EXPECT_EQ(ramWord(0x20), 0x01010203u);
    EXPECT_EQ(ramWord(0x24), 0x04050608u);
    EXPECT_EQ(ramWord(0x30), 0x02030405u);
    EXPECT_EQ(ramWord(0x34), 0x06070708u);
    EXPECT_EQ(ramWord(0x40), 0xA1A2A3A4u);
    EXPECT_EQ(ramWord(0x48), 0xB1B2B3B4u);
    EXPECT_EQ(ramWord(0x4C), 0xC1C2C3C4u);
    // The copy onto RAM 2..9 read RAM 0..3 before it wrote them.
    EXPECT_EQ(ramWord(0), 0xC1C2B1B2u);
    EXPECT_EQ(ramWord(4), 0xB3B4C1C2u);
    EXPECT_EQ(ramWord(8), 0xC3C40000u);
}

TEST_F(System, MzeroAndMcopyOutsideMemory) {
    struct Case {
        const char *what;
        void (*emit)(GlulxAsm &);
    };
    const Case cases[] = {
        {"mzero of ROM", [](GlulxAsm &a) { a.op(gop::mzero, {k(4), k(0x10)}); }},
        {"mzero past the end", [](GlulxAsm &a) { a.op(gop::mzero, {k(0x1000), a.ref("ram")}); }},
        {"mzero wrapping around", [](GlulxAsm &a) { a.op(gop::mzero, {k(0x200), k(0xFFFFFF00)}); }},
        {"mcopy from a negative address",
         [](GlulxAsm &a) { a.op(gop::mcopy, {k(4), k(0x80000000), a.ref("ram")}); }},
        {"mcopy from past the end",
         [](GlulxAsm &a) { a.op(gop::mcopy, {k(0x10000), zero(), a.ref("ram")}); }},
        {"mcopy from far beyond the end",
         [](GlulxAsm &a) { a.op(gop::mcopy, {k(0x200), k(0x7FFFFF00), a.ref("ram")}); }},
        {"mcopy to ROM", [](GlulxAsm &a) { a.op(gop::mcopy, {k(4), a.ref("ram"), k(0x10)}); }},
        {"mcopy to past the end",
         [](GlulxAsm &a) { a.op(gop::mcopy, {k(0x200), zero(), k(0xFFFFFF00)}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GlulxAsm a;
        a.function("main", 0xC1, 0);
        c.emit(a);
        a.op(gop::return_, {zero()});
        a.startRam();
        a.label("ram");
        expectFatal(a, "Out-of-bounds memory access");
    }
}

// ---- random and setrandom ----

TEST_F(System, RandomFollowsTheSeed) {
    GlulxAsm a;
    a.function("main", 0xC1, 1);
    a.op(gop::setrandom, {k(42)});
    a.op(gop::random, {k(100), ram(0)});
    a.op(gop::random, {k(100), ram(4)});
    a.op(gop::random, {zero(), ram(8)});
    a.op(gop::random, {k(1), ram(12)});
    // 200 draws of random(-3), each 0, -1 or -2: the bits of all seen values in RAM 16.
    a.op(gop::copy, {k(200), local(0)});
    a.label("loop");
    a.op(gop::random, {k(0xFFFFFFFD), stack()});
    a.op(gop::add, {stack(), k(2), stack()});
    a.op(gop::shiftl, {k(1), stack(), stack()});
    a.op(gop::bitor_, {stack(), ram(16), ram(16)});
    a.op(gop::sub, {local(0), k(1), local(0)});
    a.op(gop::jnz, {local(0), a.to("loop")});
    a.op(gop::setrandom, {zero()}); // from the clock
    a.op(gop::random, {k(10), ram(20)});
    a.op(gop::return_, {zero()});
    run(a);
    srand(42);
    uint32_t first = rand() % 100, second = rand() % 100;
    uint32_t x = rand(), y = rand(), z = rand();
    EXPECT_EQ(ramWord(0), first);
    EXPECT_EQ(ramWord(4), second);
    EXPECT_EQ(ramWord(8), (y << 12) ^ (z << 24) ^ x);
    EXPECT_EQ(ramWord(12), 0u);
    EXPECT_EQ(ramWord(16), 7u); // -2, -1 and 0 all seen, nothing else
    EXPECT_LT(ramWord(20), 10u);
}

// ---- restart, quit, registers ----

TEST_F(System, RestartKeepsTheProtectedRangeAndTheRegisters) {
    GlulxAsm a;
    a.stringTable = 0x2000;
    a.function("main", 0xC1, 0);
    a.op(gop::copy, {ram(8), ram(4)});    // what RAM 8 holds at this start
    a.op(gop::add, {ram(0), k(1), ram(0)}); // the number of starts
    a.op(gop::copy, {k(0xDEAD), ram(8)});
    a.op(gop::jge, {ram(0), k(2), a.to("done")});
    a.op(gop::getstringtbl, {ram(28)});
    a.op(gop::setiosys, {k(2), k(77)});
    a.op(gop::setstringtbl, {k(0x1234)});
    a.op(gop::protect, {a.ref("ram"), k(8)});
    a.op(gop::copy, {k(1), stack()});
    a.op(gop::restart, {});
    a.label("done");
    a.op(gop::getiosys, {ram(12), ram(16)});
    a.op(gop::getstringtbl, {ram(20)});
    a.op(gop::stkcount, {ram(24)});
    a.op(gop::return_, {zero()});
    a.startRam();
    a.label("ram");
    a.word32(0);
    a.word32(0);
    a.word32(0x1111);
    run(a);
    EXPECT_EQ(ramWord(0), 2u);
    EXPECT_EQ(ramWord(4), 0x1111u); // RAM 8 was reset by the restart
    EXPECT_EQ(ramWord(8), 0xDEADu);
    EXPECT_EQ(ramWord(12), 2u);
    EXPECT_EQ(ramWord(16), 77u);
    EXPECT_EQ(ramWord(20), 0x1234u);
    EXPECT_EQ(ramWord(24), 0u);
    EXPECT_EQ(ramWord(28), 0u); // the first start's value was not protected
}

TEST_F(System, QuitEndsTheRunFromAnyDepth) {
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    a.op(gop::callf, {a.ref("f"), discard()});
    a.op(gop::copy, {k(1), ram(0)});
    a.op(gop::return_, {zero()});
    a.function("f", 0xC1, 0);
    a.op(gop::copy, {k(5), ram(4)});
    a.op(gop::copy, {k(5), stack()});
    a.op(gop::quit, {});
    run(a);
    EXPECT_EQ(ramWord(0), 0u);
    EXPECT_EQ(ramWord(4), 5u);
}

TEST_F(System, InitialRegisters) {
    GlulxAsm a;
    a.stringTable = 0x5678;
    a.function("main", 0xC1, 0);
    a.op(gop::getiosys, {ram(0), ram(4)});
    a.op(gop::getstringtbl, {ram(8)});
    a.op(gop::setiosys, {k(1), k(0x99)});
    a.op(gop::getiosys, {ram(12), ram(16)});
    a.op(gop::debugtrap, {k(3)});
    a.op(gop::nop, {});
    a.op(gop::return_, {zero()});
    run(a, 2);
    EXPECT_EQ(ramWord(0), 2u);
    EXPECT_EQ(ramWord(4), 0u);
    EXPECT_EQ(ramWord(8), 0x5678u);
    EXPECT_EQ(ramWord(12), 1u);
    EXPECT_EQ(ramWord(16), 0x99u);
}

TEST_F(System, IllegalIOMode) {
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    a.op(gop::setiosys, {k(3), zero()});
    a.op(gop::return_, {zero()});
    expectFatal(a, "Illegal I/O mode");
}

// ---- Code in RAM and the cache-control opcodes ----

TEST_F(System, CodeInRamAndTheCacheControlOpcodes) {
    GlulxAsm a;
    a.function("main", 0xC1, 1);
    a.op(gop::add, {a.ref("f"), k(5), local(0)}); // the constant of f's return
    a.op(gop::callf, {a.ref("f"), ram(0)});
    a.op(gop::astore, {local(0), zero(), k(6)});
    a.op(gop::callf, {a.ref("f"), ram(4)}); // RAM code is translated afresh: 6
    a.op(gop::zorv_setcacheram, {k(1)});
    a.op(gop::callf, {a.ref("f"), ram(8)}); // now cached
    a.op(gop::astore, {local(0), zero(), k(7)});
    a.op(gop::callf, {a.ref("f"), ram(12)}); // still the cached 6
    a.op(gop::zorv_prunecache, {a.ref("f"), k(16)});
    a.op(gop::callf, {a.ref("f"), ram(16)}); // 7
    a.op(gop::zorv_prunecache, {a.ref("f"), k(16)});
    a.op(gop::zorv_setcacheram, {zero()});
    a.op(gop::callf, {a.ref("f"), ram(20)});
    a.op(gop::return_, {zero()});
    a.startRam();
    a.bytes(std::vector<uint8_t>(0x40, 0));
    a.function("f", 0xC1, 0);
    a.op(gop::return_, {imm32(5)});
    run(a);
    EXPECT_EQ(ramWord(0), 5u);
    EXPECT_EQ(ramWord(4), 6u);
    EXPECT_EQ(ramWord(8), 6u);
    EXPECT_EQ(ramWord(12), 6u);
    EXPECT_EQ(ramWord(16), 7u);
    EXPECT_EQ(ramWord(20), 7u);
}

// ---- Code in RAM changed behind the game's back ----

// With setcacheram, RAM code is cached; undo, restore and restart rewrite RAM without the
// game writing it, so each drops the code translated there, and the next call of f runs the
// bytes there now: the constant 5 of the state they return to, not the one the game had
// written (and pruned) since.
class RamCode : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(startGlkBridge(), 1); }
    void TearDown() override {
        while (strid_t str = glk_stream_iterate(nullptr, nullptr)) glk_stream_close(str, nullptr);
        unloadImage();
        resetGlkLibrary();
    }
    std::vector<unsigned char> image;
};

constexpr uint32_t kStreamOpenMemory = 0x43, kStreamSetPosition = 0x45;

// Makes f return value, as the game's own change, pruned as it must be; f's constant is at
// the address in local 0.
void rewriteF(GlulxAsm &a, uint32_t value) {
    a.op(gop::astore, {local(0), zero(), k(value)});
    a.op(gop::zorv_prunecache, {a.ref("f"), k(16)});
}

TEST_F(RamCode, UndoRestoreAndRestartDropTheCodeTheyChange) {
    GlulxAsm a;
    a.function("main", 0xC1, 3);
    const auto result = [&](int i) { return a.memAt("r", 4 * i); };
    a.op(gop::jnz, {result(15), a.to("restarted")});
    a.op(gop::protect, {a.ref("r"), k(64)});
    a.op(gop::zorv_setcacheram, {k(1)});
    a.op(gop::add, {a.ref("f"), k(5), local(0)}); // the constant of f's return
    a.op(gop::callf, {a.ref("f"), result(0)});

    a.op(gop::saveundo, {local(4)});
    a.op(gop::jeq, {local(4), k(0xFFFFFFFF), a.to("undone")});
    rewriteF(a, 6);
    a.op(gop::callf, {a.ref("f"), result(1)});
    a.op(gop::restoreundo, {discard()});
    a.label("undone");
    a.op(gop::callf, {a.ref("f"), result(2)});

    a.glk(kStreamOpenMemory, {a.ref("buf"), k(4096), k(filemode_ReadWrite), zero()}, local(8));
    a.op(gop::save, {local(8), local(4)});
    a.op(gop::jeq, {local(4), k(0xFFFFFFFF), a.to("restored")});
    rewriteF(a, 7);
    a.op(gop::callf, {a.ref("f"), result(3)});
    a.glk(kStreamSetPosition, {local(8), zero(), k(seekmode_Start)});
    a.op(gop::restore, {local(8), discard()});
    a.label("restored");
    a.op(gop::callf, {a.ref("f"), result(4)});

    rewriteF(a, 8);
    a.op(gop::callf, {a.ref("f"), result(5)});
    a.op(gop::copy, {k(1), result(15)});
    a.op(gop::restart);
    a.label("restarted");
    a.op(gop::callf, {a.ref("f"), result(6)});
    a.op(gop::return_, {zero()});
    a.startRam();
    a.label("r");
    a.bytes(std::vector<uint8_t>(64, 0));
    a.label("buf");
    a.bytes(std::vector<uint8_t>(4096, 0));
    a.function("f", 0xC1, 0);
    a.op(gop::return_, {imm32(5)});
    image = a.build();
    runImage(image, 2);
    const uint32_t expected[] = {5, 6, 5, 7, 5, 8, 5};
    for (int i = 0; i < 7; i++) EXPECT_EQ(ramWord(4 * i), expected[i]) << i;
}

// Memory that setmemsize or mfree takes away takes its translated code with it: grown back,
// it holds zeros, and a function header written there starts a body of zeros (nop), which
// runs off the end of memory instead of returning as the code that was there did.
TEST_F(System, CodeInMemoryThatShrankAwayIsGone) {
    for (bool heap : {false, true}) {
        SCOPED_TRACE(heap);
        GlulxAsm a;
        a.function("main", 0xC1, 2);
        a.op(gop::zorv_setcacheram, {k(1)});
        // local 0: where f's copy goes; local 4: the end of memory with room for it.
        a.op(gop::getmemsize, {local(0)});
        a.op(gop::add, {local(0), k(256), local(4)});
        const auto grow = [&] {
            if (heap) a.op(gop::malloc, {k(256), local(0)});
            else a.op(gop::setmemsize, {local(4), discard()});
        };
        grow();
        a.op(gop::mcopy, {k(16), a.ref("f"), local(0)});
        a.op(gop::callf, {local(0), discard()});
        if (heap) a.op(gop::mfree, {local(0)});
        else a.op(gop::setmemsize, {local(0), discard()});
        grow();
        a.op(gop::mcopy, {k(3), a.ref("f"), local(0)});
        a.op(gop::callf, {local(0), discard()});
        a.op(gop::return_, {zero()});
        a.function("f", 0xC1, 0);
        a.op(gop::return_, {imm32(5)});
        expectFatal(a, "Out-of-bounds memory access");
    }
}

// ---- Start-up ----

// Runs image with the address space limited to 1 GiB, so that a stack of 4 GiB cannot be had.
[[maybe_unused]] void runWithAddressSpaceLimit(const std::vector<unsigned char> &image) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(1) << 30;
    setrlimit(RLIMIT_AS, &limit);
    runImage(image);
}

TEST_F(System, StackThatCannotBeAllocated) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    GlulxAsm a;
    a.stackSize = 0xFFFFFF00;
    a.function("main", 0xC1, 0);
    a.op(gop::return_, {zero()});
    image = a.build();
    EXPECT_EXIT(runWithAddressSpaceLimit(image), ::testing::ExitedWithCode(1),
                fatalPattern("Couldn't allocate stack"));
#endif
}

} // namespace
