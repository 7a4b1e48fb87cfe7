// test_terp.cpp: the interpreter core run on assembled programs: integer and memory
// operations through every operand kind, calls of both function types, returns to every
// destination, tail calls, the five branch forms, frames, and the core's fatal errors.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "compiler.h"
#include "execution.h"
#include "glulxasm.h"
#include "memory.h"
#include "run.h"
#include "terp.h"

namespace {

// Runs every test of a fixture with the peephole optimiser on and off: fused and plain labels
// must compute the same.
class Terp : public ::testing::TestWithParam<int> {
protected:
    std::vector<unsigned char> image;
    void SetUp() override { gPeephole = GetParam(); }
    void TearDown() override {
        unloadImage();
        gPeephole = 1;
    }
    void run(GlulxAsm &a, uint32_t ioSystem = 0) {
        image = a.build();
        runImage(image, ioSystem);
    }
};
std::string peepholeName(const ::testing::TestParamInfo<int> &info) {
    return info.param ? "fused" : "plain";
}

// ---- Integer operations, each through every kind of load and store ----

struct ValueCase {
    uint32_t opcode;
    uint32_t a, b; // b unused by one-operand operations
    uint32_t expected;
};
bool isUnary(uint32_t opcode) {
    return opcode == gop::neg || opcode == gop::bitnot || opcode == gop::sexs ||
           opcode == gop::sexb;
}
const ValueCase kValueCases[] = {
    {gop::add, 3, 4, 7},
    {gop::add, 0x7FFFFFFF, 1, 0x80000000},
    {gop::sub, 3, 5, 0xFFFFFFFE},
    {gop::mul, 0x10000, 0x10000, 0},
    {gop::mul, 0xFFFFFFFD, 7, 0xFFFFFFEB},
    {gop::div, 7, 2, 3},
    {gop::div, 0xFFFFFFF9, 2, 0xFFFFFFFD},
    {gop::div, 7, 0xFFFFFFFE, 0xFFFFFFFD},
    {gop::div, 0x80000000, 0xFFFFFFFF, 0x80000000},
    {gop::mod, 7, 2, 1},
    {gop::mod, 0xFFFFFFF9, 2, 0xFFFFFFFF},
    {gop::mod, 7, 0xFFFFFFFE, 1},
    {gop::mod, 0x80000000, 0xFFFFFFFF, 0},
    {gop::bitand_, 0xF0F0, 0xFF00, 0xF000},
    {gop::bitor_, 0xF0F0, 0xFF00, 0xFFF0},
    {gop::bitxor, 0xF0F0, 0xFF00, 0x0FF0},
    {gop::shiftl, 1, 31, 0x80000000},
    {gop::shiftl, 1, 32, 0},
    {gop::shiftl, 1, 0xFFFFFFFF, 0},
    {gop::ushiftr, 0x80000000, 31, 1},
    {gop::ushiftr, 0x80000000, 32, 0},
    {gop::sshiftr, 0x80000000, 40, 0xFFFFFFFF},
    {gop::sshiftr, 0x40000000, 40, 0},
    {gop::sshiftr, 0xFFFFFFF0, 2, 0xFFFFFFFC},
    {gop::neg, 5, 0, 0xFFFFFFFB},
    {gop::neg, 0x80000000, 0, 0x80000000},
    {gop::bitnot, 0, 0, 0xFFFFFFFF},
    {gop::sexs, 0x8000, 0, 0xFFFF8000},
    {gop::sexs, 0x17FFF, 0, 0x7FFF},
    {gop::sexb, 0x80, 0, 0xFFFFFF80},
    {gop::sexb, 0x17F, 0, 0x7F},
};

enum OperandForm { formConst, formLocal, formStack, formMemory };

// Emits the case's operation with its operands and result in the given form; the result
// ends up at RAM offset out.
void emitValueCase(GlulxAsm &a, const ValueCase &c, OperandForm form, uint32_t out) {
    bool unary = isUnary(c.opcode);
    switch (form) {
    case formConst:
        if (unary) a.op(c.opcode, {k(c.a), ram(out)});
        else a.op(c.opcode, {k(c.a), k(c.b), ram(out)});
        break;
    case formLocal:
        a.op(gop::copy, {k(c.a), local(0)});
        a.op(gop::copy, {k(c.b), local(4)});
        if (unary) a.op(c.opcode, {local(0), local(8)});
        else a.op(c.opcode, {local(0), local(4), local(8)});
        a.op(gop::copy, {local(8), ram(out)});
        break;
    case formStack:
        // Two stack operands pop the first one first.
        if (!unary) a.op(gop::copy, {k(c.b), stack()});
        a.op(gop::copy, {k(c.a), stack()});
        if (unary) a.op(c.opcode, {stack(), stack()});
        else a.op(c.opcode, {stack(), stack(), stack()});
        a.op(gop::copy, {stack(), ram(out)});
        break;
    case formMemory:
        a.op(gop::copy, {k(c.a), ram(0x200)});
        a.op(gop::copy, {k(c.b), ram(0x204)});
        if (unary) a.op(c.opcode, {ram(0x200), discard()});
        else a.op(c.opcode, {ram(0x200), ram(0x204), discard()});
        if (unary) a.op(c.opcode, {ram(0x200), ram(out)});
        else a.op(c.opcode, {ram(0x200), ram(0x204), ram(out)});
        break;
    }
}

TEST_P(Terp, IntegerOperationsThroughEveryOperandKind) {
    for (OperandForm form : {formConst, formLocal, formStack, formMemory}) {
        GlulxAsm a;
        a.extraMem = 0x300;
        a.function("main", 0xC1, 3);
        uint32_t n = 0;
        for (const ValueCase &c : kValueCases) emitValueCase(a, c, form, 4 * n++);
        a.op(gop::stkcount, {ram(0x208)});
        a.op(gop::return_, {zero()});
        run(a);
        n = 0;
        for (const ValueCase &c : kValueCases) {
            EXPECT_EQ(ramWord(4 * n), c.expected)
                << "form " << form << " case " << n << " opcode 0x" << std::hex << c.opcode;
            n++;
        }
        EXPECT_EQ(ramWord(0x208), 0u) << "form " << form;
    }
}

TEST_P(Terp, NarrowCopiesAndSignExtension) {
    GlulxAsm a;
    a.function("main", 0xC1, 1);
    a.op(gop::copy, {k(0x11223344), ram(0)});
    a.op(gop::copy, {k(0x11223344), ram(4)});
    a.op(gop::copys, {k(0xAABBCCDD), ram(0)}); // writes the low 16 bits at ram 0
    a.op(gop::copyb, {k(0xAABBCCDD), ram(4)}); // writes the low 8 bits at ram 4
    a.op(gop::copys, {ram(0), local(0)});      // reads 16 bits
    a.op(gop::copy, {local(0), ram(8)});
    a.op(gop::copyb, {ram(4), stack()}); // reads 8 bits
    a.op(gop::copy, {stack(), ram(12)});
    a.op(gop::return_, {zero()});
    run(a);
    EXPECT_EQ(ramWord(0), 0xCCDD3344u);
    EXPECT_EQ(ramWord(4), 0xDD223344u);
    EXPECT_EQ(ramWord(8), 0xCCDDu);
    EXPECT_EQ(ramWord(12), 0xDDu);
}

// ---- Array loads and stores ----

TEST_P(Terp, ArrayLoadsAndStores) {
    GlulxAsm a;
    a.function("main", 0xC1, 1);
    // The array at RAM 0x10: bytes 81 82 83 84 85 86 87 88.
    a.op(gop::copy, {k(0x81828384), ram(0x10)});
    a.op(gop::copy, {k(0x85868788), ram(0x14)});
    // Base address in local 0 (RAMSTART + 0x14), so that negative indexes reach back.
    a.op(gop::add, {a.ref("ramstart"), k(0x14), local(0)});
    a.op(gop::aload, {local(0), k(0xFFFFFFFF), ram(0x40)});   // word at base - 4
    a.op(gop::aloads, {local(0), k(1), ram(0x44)});           // 16 bits at base + 2
    a.op(gop::aloadb, {local(0), k(0xFFFFFFFE), ram(0x48)});  // byte at base - 2
    a.op(gop::aloadbit, {local(0), k(0xFFFFFFFF), ram(0x4C)}); // bit 7 of base - 1: 0x84
    a.op(gop::aloadbit, {local(0), k(2), ram(0x50)});          // bit 2 of 0x85
    a.op(gop::aloadbit, {local(0), k(1), ram(0x54)});          // bit 1 of 0x85
    // Stores with the value from each load kind (the fused astore*_L3_* labels).
    a.op(gop::copy, {k(0xCAFE), stack()});
    a.op(gop::copy, {k(0x5A), ram(0x60)});
    a.op(gop::astore, {local(0), k(4), k(0x01020304)});   // RAM 0x24
    a.op(gop::astores, {local(0), k(8), stack()});        // RAM 0x24 (16-bit index 8)
    a.op(gop::astoreb, {local(0), k(0x13), ram(0x60)});   // RAM 0x27
    a.op(gop::astore, {local(0), k(5), local(0)});        // RAM 0x28: the base itself
    a.op(gop::copy, {zero(), ram(0x30)});
    a.op(gop::astorebit, {local(0), k(0xFFFFFFFF), k(1)}); // bit 7 of RAM 0x13: 0x84 stays
    a.op(gop::astorebit, {local(0), k(0xFFFFFFFA), zero()}); // bit 2 of RAM 0x13: 0x80
    a.op(gop::add, {a.ref("ramstart"), k(0x30), local(0)});
    a.op(gop::astorebit, {local(0), k(9), k(7)});         // bit 1 of RAM 0x31
    a.op(gop::astorebit, {local(0), k(31), k(1)});        // bit 7 of RAM 0x33
    a.op(gop::return_, {zero()});
    a.startRam();
    a.label("ramstart");
    run(a);
    EXPECT_EQ(ramWord(0x40), 0x81828384u);
    EXPECT_EQ(ramWord(0x44), 0x8788u);
    EXPECT_EQ(ramWord(0x48), 0x83u);
    EXPECT_EQ(ramWord(0x4C), 1u);
    EXPECT_EQ(ramWord(0x50), 1u);
    EXPECT_EQ(ramWord(0x54), 0u);
    EXPECT_EQ(ramWord(0x24), 0xCAFE035Au);
    EXPECT_EQ(ramWord(0x28), gRamStart + 0x14);
    EXPECT_EQ(ramWord(0x10), 0x81828380u);
    EXPECT_EQ(ramWord(0x30), 0x00020080u);
}

// ---- Calls, arguments and returns ----

// A locals-argument function with four locals that copies them to RAM 0x100 and returns 77;
// a stack-argument function for n arguments that pops the count and the n arguments to RAM
// 0x140 onward and returns 88.
void emitArgumentReporters(GlulxAsm &a, int maxArgs) {
    a.function("c1", 0xC1, 4);
    for (int i = 0; i < 4; i++) a.op(gop::copy, {local(4 * i), ram(0x100 + 4 * i)});
    a.op(gop::return_, {k(77)});
    for (int n = 0; n <= maxArgs; n++) {
        a.function("c0_" + std::to_string(n), 0xC0, 0);
        a.op(gop::stkcount, {ram(0x13C)});
        for (int i = 0; i <= n; i++) a.op(gop::copy, {stack(), ram(0x140 + 4 * i)});
        a.op(gop::return_, {k(88)});
    }
}

TEST_P(Terp, CallsPassEveryArgumentCountToBothFunctionTypes) {
    constexpr int kMaxArgs = 7;
    for (int n = 0; n <= kMaxArgs; n++) {
        for (int form = 0; form < 2; form++) { // 0 call with stack arguments, 1 callf*
            if (form == 1 && n > 3) continue;
            for (int type = 0; type < 2; type++) { // 0 the C1 function, 1 the C0 one
                GlulxAsm a;
                a.extraMem = 0x200;
                emitArgumentReporters(a, kMaxArgs);
                std::string fn = type == 0 ? "c1" : "c0_" + std::to_string(n);
                a.function("main", 0xC1, 0);
                if (form == 0) {
                    for (int i = n - 1; i >= 0; i--) a.op(gop::copy, {k(10 + i), stack()});
                    a.op(gop::call, {a.ref(fn), k(n), ram(0)});
                } else {
                    static const uint32_t kCallf[] = {gop::callf, gop::callfi, gop::callfii,
                                                      gop::callfiii};
                    if (n == 0) a.op(kCallf[0], {a.ref(fn), ram(0)});
                    if (n == 1) a.op(kCallf[1], {a.ref(fn), k(10), ram(0)});
                    if (n == 2) a.op(kCallf[2], {a.ref(fn), k(10), k(11), ram(0)});
                    if (n == 3) a.op(kCallf[3], {a.ref(fn), k(10), k(11), k(12), ram(0)});
                }
                a.op(gop::stkcount, {ram(4)});
                a.op(gop::return_, {zero()});
                run(a);
                SCOPED_TRACE("args " + std::to_string(n) + " form " + std::to_string(form) +
                             " type " + std::to_string(type));
                EXPECT_EQ(ramWord(4), 0u); // the caller's stack is balanced
                if (type == 0) {
                    EXPECT_EQ(ramWord(0), 77u);
                    for (int i = 0; i < 4; i++)
                        EXPECT_EQ(ramWord(0x100 + 4 * i), i < n ? 10u + i : 0u) << "local " << i;
                } else {
                    EXPECT_EQ(ramWord(0), 88u);
                    EXPECT_EQ(ramWord(0x13C), uint32_t(n + 1));
                    EXPECT_EQ(ramWord(0x140), uint32_t(n)); // the count on top
                    for (int i = 0; i < n; i++)            // then the first argument
                        EXPECT_EQ(ramWord(0x144 + 4 * i), 10u + i) << "argument " << i;
                }
            }
        }
    }
}

TEST_P(Terp, CalleeLocalsPastTheArgumentsStartZeroOnAUsedStack) {
    // A function with 16 locals fills them with 0xEE, then a callee with `locals` locals,
    // called from the same stack height with 0 to 3 arguments, reports each local: the
    // arguments, then zeros, whether the locals are set eight at once (up to 8) or one by one,
    // and on a call of a function already described as on its first.
    static const uint32_t kCallf[] = {gop::callf, gop::callfi, gop::callfii, gop::callfiii};
    for (int locals : {1, 3, 4, 5, 8, 9, 12}) {
        for (int n = 0; n <= 3; n++) {
            GlulxAsm a;
            a.extraMem = 0x200;
            a.function("dirty", 0xC1, 16);
            for (int i = 0; i < 16; i++) a.op(gop::copy, {k(0xEE), local(4 * i)});
            a.op(gop::return_, {zero()});
            a.function("report", 0xC1, locals);
            for (int i = 0; i < locals; i++) a.op(gop::copy, {local(4 * i), ram(0x100 + 4 * i)});
            a.op(gop::return_, {k(77)});
            a.function("main", 0xC1, 0);
            a.op(gop::callf, {a.ref("report"), discard()}); // a first call describes it
            a.op(gop::callf, {a.ref("dirty"), discard()});
            if (n == 0) a.op(kCallf[0], {a.ref("report"), ram(0)});
            if (n == 1) a.op(kCallf[1], {a.ref("report"), k(10), ram(0)});
            if (n == 2) a.op(kCallf[2], {a.ref("report"), k(10), k(11), ram(0)});
            if (n == 3) a.op(kCallf[3], {a.ref("report"), k(10), k(11), k(12), ram(0)});
            a.op(gop::return_, {zero()});
            run(a);
            SCOPED_TRACE("locals " + std::to_string(locals) + " args " + std::to_string(n));
            EXPECT_EQ(ramWord(0), 77u);
            for (int i = 0; i < locals; i++)
                EXPECT_EQ(ramWord(0x100 + 4 * i), i < n ? 10u + i : 0u) << "local " << i;
        }
    }
}

TEST_P(Terp, CallsWithThousandsOfArguments) {
    // The argument buffer holds whatever the stack can: 3000 arguments to both function types.
    GlulxAsm a;
    a.stackSize = 0x10000;
    a.function("c0", 0xC0, 0); // returns the count plus the last argument
    a.op(gop::stkpeek, {k(3000), stack()});
    a.op(gop::add, {stack(), stack(), stack()});
    a.op(gop::return_, {stack()});
    a.function("c1", 0xC1, 2); // returns the first two arguments combined
    a.op(gop::mul, {local(0), k(10000), stack()});
    a.op(gop::add, {stack(), local(4), stack()});
    a.op(gop::return_, {stack()});
    a.function("main", 0xC1, 1);
    for (const char *fn : {"c0", "c1"}) {
        // Push 3000 down to 1, so that the first argument is 1 and the last 3000.
        a.op(gop::copy, {k(3000), local(0)});
        a.label(std::string("push_") + fn);
        a.op(gop::copy, {local(0), stack()});
        a.op(gop::sub, {local(0), k(1), local(0)});
        a.op(gop::jnz, {local(0), a.to(std::string("push_") + fn)});
        a.op(gop::call, {a.ref(fn), k(3000), stack()});
    }
    a.op(gop::copy, {stack(), ram(4)});
    a.op(gop::copy, {stack(), ram(0)});
    a.op(gop::stkcount, {ram(8)});
    a.op(gop::return_, {zero()});
    run(a);
    EXPECT_EQ(ramWord(0), 6000u);
    EXPECT_EQ(ramWord(4), 10002u);
    EXPECT_EQ(ramWord(8), 0u);
}

TEST_P(Terp, ResultsReachEveryDestination) {
    GlulxAsm a;
    a.function("twice", 0xC1, 1);
    a.op(gop::add, {local(0), local(0), stack()});
    a.op(gop::return_, {stack()});
    a.function("main", 0xC1, 3);
    a.op(gop::copy, {k(0x55), stack()});            // a marker below the results
    a.op(gop::callfi, {a.ref("twice"), k(1), discard()});
    a.op(gop::callfi, {a.ref("twice"), k(2), ram(0)});
    a.op(gop::callfi, {a.ref("twice"), k(3), local(8)}); // byte offset 8: local 2
    a.op(gop::callfi, {a.ref("twice"), k(4), stack()});
    a.op(gop::copy, {k(6), stack()});
    a.op(gop::call, {a.ref("twice"), k(1), stack()}); // the argument from the stack
    a.op(gop::copy, {local(8), ram(4)});
    a.op(gop::stkcount, {ram(8)});
    a.op(gop::copy, {stack(), ram(12)});
    a.op(gop::copy, {stack(), ram(16)});
    a.op(gop::copy, {stack(), ram(20)});
    a.op(gop::return_, {zero()});
    run(a);
    EXPECT_EQ(ramWord(0), 4u);
    EXPECT_EQ(ramWord(4), 6u);
    EXPECT_EQ(ramWord(8), 3u);
    EXPECT_EQ(ramWord(12), 12u);
    EXPECT_EQ(ramWord(16), 8u);
    EXPECT_EQ(ramWord(20), 0x55u);
}

TEST_P(Terp, DeepRecursionReturnsThroughEveryFrame) {
    // sum(n) = n + sum(n - 1), sum(0) = 0, with its locals and stack intact across calls.
    GlulxAsm a;
    a.stackSize = 0x40000;
    a.function("sum", 0xC1, 2);
    a.op(gop::jz, {local(0), imm(0)}); // returns 0
    a.op(gop::sub, {local(0), k(1), local(4)});
    a.op(gop::copy, {local(0), stack()});
    a.op(gop::callfi, {a.ref("sum"), local(4), stack()});
    a.op(gop::add, {stack(), stack(), stack()});
    a.op(gop::return_, {stack()});
    a.function("main", 0xC1, 0);
    a.op(gop::callfi, {a.ref("sum"), k(5000), ram(0)});
    a.op(gop::return_, {zero()});
    run(a);
    EXPECT_EQ(ramWord(0), 5000u * 5001u / 2u);
}

TEST_P(Terp, TailCallsReplaceTheFrame) {
    // count(n, acc): tail-calls itself 100000 times in a stack that holds a few frames.
    GlulxAsm a;
    a.stackSize = 0x400;
    a.function("count", 0xC1, 2);
    a.op(gop::jz, {local(0), a.to("done")});
    a.op(gop::add, {local(4), k(3), stack()});
    a.op(gop::sub, {local(0), k(1), stack()});
    a.op(gop::tailcall, {a.ref("count"), k(2)});
    a.label("done");
    a.op(gop::return_, {local(4)});
    a.function("main", 0xC1, 0);
    a.op(gop::copy, {k(0x77), stack()});
    a.op(gop::callfii, {a.ref("count"), k(100000), k(1), ram(0)});
    a.op(gop::copy, {stack(), ram(4)});
    a.op(gop::return_, {zero()});
    run(a);
    EXPECT_EQ(ramWord(0), 300001u);
    EXPECT_EQ(ramWord(4), 0x77u);
}

TEST_P(Terp, FrameSizesCountEveryLocal) {
    // A catch token is the stack depth above its stub, so it measures the frames beneath:
    // 12 bytes for a function without locals, 12 + 4 per local beyond 255 locals too.
    GlulxAsm a;
    a.function("none", 0xC1, 0);
    a.op(gop::catch_, {ram(0), a.to("n1")});
    a.label("n1");
    a.op(gop::return_, {zero()});
    a.function("many", 0xC1, 300);
    a.op(gop::copy, {k(9), local(4 * 299)});
    a.op(gop::catch_, {ram(4), a.to("m1")});
    a.label("m1");
    a.op(gop::copy, {local(4 * 299), ram(8)});
    a.op(gop::copy, {local(4 * 298), ram(12)});
    a.op(gop::return_, {zero()});
    a.function("main", 0xC1, 0);
    a.op(gop::callf, {a.ref("none"), discard()});
    a.op(gop::callf, {a.ref("many"), discard()});
    a.op(gop::return_, {zero()});
    run(a);
    // main's frame (12 bytes), a stub (16), the callee's frame, then the catch stub (16).
    EXPECT_EQ(ramWord(0), 12u + 16u + 12u + 16u);
    EXPECT_EQ(ramWord(4), 12u + 16u + (12u + 4u * 300u) + 16u);
    EXPECT_EQ(ramWord(8), 9u);
    EXPECT_EQ(ramWord(12), 0u);
}

TEST_P(Terp, ACalleeFrameThatFillsTheStackToItsLastWordRuns) {
    // main's frame (12 bytes), the stub (16) and 12 + 4 * 246 bytes: the 1 KiB exactly. One
    // local more overflows (TerpDeath.StackOverflow).
    GlulxAsm a;
    a.stackSize = 0x400;
    a.function("main", 0xC1, 0);
    a.op(gop::callfi, {a.ref("big"), k(5), ram(0)});
    a.op(gop::return_, {zero()});
    a.function("big", 0xC1, 246);
    a.op(gop::add, {local(0), k(2), local(4 * 245)});
    a.op(gop::return_, {local(4 * 245)});
    run(a);
    EXPECT_EQ(ramWord(0), 7u);
}

// ---- Branches ----

struct BranchCase {
    uint32_t opcode;
    int values; // value operands before the offset
    uint32_t a, b;
    bool taken;
};
const BranchCase kBranchCases[] = {
    {gop::jump, 0, 0, 0, true},
    {gop::jz, 1, 0, 0, true},           {gop::jz, 1, 5, 0, false},
    {gop::jnz, 1, 5, 0, true},          {gop::jnz, 1, 0, 0, false},
    {gop::jeq, 2, 3, 3, true},          {gop::jeq, 2, 3, 4, false},
    {gop::jne, 2, 3, 4, true},          {gop::jne, 2, 3, 3, false},
    {gop::jlt, 2, 0xFFFFFFFF, 1, true}, {gop::jlt, 2, 1, 1, false},
    {gop::jge, 2, 1, 1, true},          {gop::jge, 2, 0xFFFFFFFF, 1, false},
    {gop::jgt, 2, 2, 1, true},          {gop::jgt, 2, 0xFFFFFFFF, 1, false},
    {gop::jle, 2, 1, 1, true},          {gop::jle, 2, 1, 0xFFFFFFFF, false},
    {gop::jltu, 2, 1, 0xFFFFFFFF, true}, {gop::jltu, 2, 0xFFFFFFFF, 1, false},
    {gop::jgeu, 2, 0xFFFFFFFF, 1, true}, {gop::jgeu, 2, 1, 2, false},
    {gop::jgtu, 2, 0xFFFFFFFF, 1, true}, {gop::jgtu, 2, 1, 1, false},
    {gop::jleu, 2, 1, 1, true},         {gop::jleu, 2, 0xFFFFFFFF, 1, false},
};

// The branch instruction of case c with the given offset operand.
void emitBranch(GlulxAsm &a, const BranchCase &c, const AsmOperand &offset) {
    if (c.values == 0) a.op(c.opcode, {offset});
    if (c.values == 1) a.op(c.opcode, {k(c.a), offset});
    if (c.values == 2) a.op(c.opcode, {k(c.a), k(c.b), offset});
}

TEST_P(Terp, EveryConditionInEveryBranchForm) {
    GlulxAsm a;
    a.extraMem = 0x800;
    int n = 0;
    // Functions for the forms that leave the current code: each returns 1 when the branch was
    // taken and 0 when not.
    for (const BranchCase &c : kBranchCases) {
        std::string id = std::to_string(n++);
        // _const: the target lies before the block that branches, so the branch goes through
        // the lookup (and the target is compiled on the miss).
        a.function("const" + id, 0xC1, 0);
        a.op(gop::jumpabs, {a.ref("from" + id)});
        a.label("target" + id);
        a.op(gop::return_, {k(1)});
        a.label("from" + id);
        emitBranch(a, c, a.to("target" + id));
        a.op(gop::return_, {zero()});
        // _return0 and _return1: offsets 0 and 1 return them.
        a.function("ret0_" + id, 0xC1, 0);
        emitBranch(a, c, zero());
        a.op(gop::return_, {k(7)});
        a.function("ret1_" + id, 0xC1, 0);
        emitBranch(a, c, k(1));
        a.op(gop::return_, {k(7)});
        // _var: the offset in a local, passed as the argument: 0, 1, 2 (the next
        // instruction) or the distance to a target.
        a.function("var" + id, 0xC1, 1);
        emitBranch(a, c, local(0));
        a.op(gop::return_, {k(7)});
        a.op(gop::return_, {k(9)});
    }
    a.function("main", 0xC1, 0);
    n = 0;
    for (const BranchCase &c : kBranchCases) {
        std::string id = std::to_string(n);
        uint32_t out = 0x40 * n;
        // _by: a forward branch inside the block.
        emitBranch(a, c, a.to("taken" + id));
        a.op(gop::copy, {zero(), ram(out)});
        a.op(gop::jump, {a.to("next" + id)});
        a.label("taken" + id);
        a.op(gop::copy, {k(1), ram(out)});
        a.label("next" + id);
        a.op(gop::callf, {a.ref("const" + id), ram(out + 4)});
        a.op(gop::callf, {a.ref("ret0_" + id), ram(out + 8)});
        a.op(gop::callf, {a.ref("ret1_" + id), ram(out + 12)});
        a.op(gop::callfi, {a.ref("var" + id), zero(), ram(out + 16)});
        a.op(gop::callfi, {a.ref("var" + id), k(1), ram(out + 20)});
        a.op(gop::callfi, {a.ref("var" + id), k(2), ram(out + 24)});
        // The distance from the end of the branch to vtarget, plus 2: return 7 is 3 bytes.
        a.op(gop::callfi, {a.ref("var" + id), k(3 + 2), ram(out + 28)});
        n++;
    }
    a.op(gop::return_, {zero()});
    run(a);
    n = 0;
    for (const BranchCase &c : kBranchCases) {
        uint32_t out = 0x40 * n;
        SCOPED_TRACE("case " + std::to_string(n) + " opcode " + std::to_string(c.opcode));
        EXPECT_EQ(ramWord(out), c.taken ? 1u : 0u) << "_by";
        EXPECT_EQ(ramWord(out + 4), c.taken ? 1u : 0u) << "_const";
        EXPECT_EQ(ramWord(out + 8), c.taken ? 0u : 7u) << "_return0";
        EXPECT_EQ(ramWord(out + 12), c.taken ? 1u : 7u) << "_return1";
        EXPECT_EQ(ramWord(out + 16), c.taken ? 0u : 7u) << "_var 0";
        EXPECT_EQ(ramWord(out + 20), c.taken ? 1u : 7u) << "_var 1";
        EXPECT_EQ(ramWord(out + 24), 7u) << "_var 2";
        EXPECT_EQ(ramWord(out + 28), c.taken ? 9u : 7u) << "_var to a target";
        n++;
    }
}

TEST_P(Terp, LoopsInsideABlockAndAcrossBlocks) {
    GlulxAsm a;
    a.function("main", 0xC1, 2);
    // Inside one block: a backward branch to the loop head and a forward skip.
    a.label("loop");
    a.op(gop::add, {local(0), k(1), local(0)});
    a.op(gop::jgt, {local(0), k(5), a.to("skip")});
    a.op(gop::add, {local(4), local(0), local(4)});
    a.label("skip");
    a.op(gop::jlt, {local(0), k(10), a.to("loop")});
    a.op(gop::copy, {local(4), ram(0)});
    a.op(gop::callf, {a.ref("across"), ram(4)});
    a.op(gop::return_, {zero()});
    // Across blocks: jumpabs ends the first block, and the second branches back into it.
    a.function("across", 0xC1, 1);
    a.label("top");
    a.op(gop::add, {local(0), k(1), local(0)});
    a.op(gop::jumpabs, {a.ref("second")});
    a.label("second");
    a.op(gop::jlt, {local(0), k(1000), a.to("top")});
    a.op(gop::return_, {local(0)});
    run(a);
    EXPECT_EQ(ramWord(0), 15u);
    EXPECT_EQ(ramWord(4), 1000u);
}

TEST_P(Terp, RunsInATinyCache) {
    // With a fixed cache of 160 bytes blocks are split, recompiled and the cache emptied over
    // and over; one that may grow does that before it grows. The program computes the same.
    GlulxAsm a;
    a.function("main", 0xC1, 2);
    a.label("loop");
    for (int i = 0; i < 8; i++) a.op(gop::add, {local(4), k(i), local(4)});
    a.op(gop::add, {local(0), k(1), local(0)});
    a.op(gop::jlt, {local(0), k(50), a.to("loop")});
    a.op(gop::copy, {local(4), ram(0)});
    a.op(gop::return_, {zero()});
    image = a.build();
    for (glui32 limit : {glui32(0), kGrowWithTheGame}) {
        SCOPED_TRACE(limit);
        gCacheGrowthLimit = limit;
        runImage(image, 0, 160);
        EXPECT_EQ(ramWord(0), 50u * 28u);
        EXPECT_GE(gCacheStats.compactions, 1u);
        EXPECT_GE(gCacheStats.resets, 1u);
        EXPECT_EQ(gCacheStats.growths == 0, limit == 0);
    }
    gCacheGrowthLimit = kGrowWithTheGame;
}

// Function entry keeps what it decoded of a function only while that cannot change: a
// function in RAM is read afresh at every call (here it turns from 0xC1, whose local is the
// argument, into 0xC0, whose local stays 0), and an accelfunc takes effect at the next call.
TEST_P(Terp, FunctionEntryFollowsChangesToTheFunction) {
    constexpr uint32_t kAccelfunc = 0x180;
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    a.op(gop::callfi, {a.ref("f"), k(5), ram(0)});
    a.op(gop::astoreb, {a.ref("f"), zero(), k(0xC0)});
    a.op(gop::callfi, {a.ref("f"), k(5), ram(4)});
    a.op(gop::callfi, {a.ref("g"), a.ref("g"), ram(8)});
    a.op(kAccelfunc, {k(1), a.ref("g")}); // g becomes z__region: 2 for a function
    a.op(gop::callfi, {a.ref("g"), a.ref("g"), ram(12)});
    a.op(kAccelfunc, {k(0), a.ref("g")}); // and g again
    a.op(gop::callfi, {a.ref("g"), a.ref("g"), ram(16)});
    a.op(gop::return_, {zero()});
    a.function("g", 0xC1, 1);
    a.op(gop::return_, {k(99)});
    a.startRam();
    for (int i = 0; i < 5; i++) a.word32(0);
    a.function("f", 0xC1, 1);
    a.op(gop::return_, {local(0)});
    run(a);
    EXPECT_EQ(ramWord(0), 5u);
    EXPECT_EQ(ramWord(4), 0u);
    EXPECT_EQ(ramWord(8), 99u);
    EXPECT_EQ(ramWord(12), 2u);
    EXPECT_EQ(ramWord(16), 99u);
}

// Calls and returns continue at code that compaction, emptying and growth have moved: 24
// functions called for 30 rounds, in an order that changes from round to round (so that the
// blocks land elsewhere each time the cache is refilled), in a cache far too small for them,
// fixed and growing.
TEST_P(Terp, CallsAndReturnsFollowCodeTheCacheMoves) {
    constexpr uint32_t kFunctions = 24, kRounds = 30;
    GlulxAsm a;
    a.function("main", 0xC1, 4); // round, sum, index, function
    a.label("round");
    a.op(gop::copy, {zero(), local(8)});
    a.label("call");
    a.op(gop::mul, {local(8), k(5), local(12)});
    a.op(gop::add, {local(12), local(0), local(12)});
    a.op(gop::mod, {local(12), k(kFunctions), local(12)});
    a.op(gop::aload, {a.ref("table"), local(12), local(12)});
    a.op(gop::callfi, {local(12), local(4), local(4)});
    a.op(gop::add, {local(8), k(1), local(8)});
    a.op(gop::jlt, {local(8), k(kFunctions), a.to("call")});
    a.op(gop::add, {local(0), k(1), local(0)});
    a.op(gop::jlt, {local(0), k(kRounds), a.to("round")});
    a.op(gop::copy, {local(4), ram(0)});
    a.op(gop::return_, {zero()});
    for (uint32_t i = 0; i < kFunctions; i++) {
        a.function("f" + std::to_string(i), 0xC1, 2);
        a.op(gop::mul, {local(0), k(3), local(4)});
        a.op(gop::add, {local(4), k(i + 1), stack()});
        a.op(gop::return_, {stack()});
    }
    a.label("table");
    for (uint32_t i = 0; i < kFunctions; i++) a.word32("f" + std::to_string(i));
    uint32_t sum = 0;
    for (uint32_t r = 0; r < kRounds; r++)
        for (uint32_t j = 0; j < kFunctions; j++) sum = sum * 3 + (j * 5 + r) % kFunctions + 1;
    image = a.build();
    for (glui32 limit : {glui32(0), kGrowWithTheGame}) {
        SCOPED_TRACE(limit);
        gCacheGrowthLimit = limit;
        runImage(image, 0, 1024);
        EXPECT_EQ(ramWord(0), sum);
        EXPECT_GT(gCacheStats.compactions + gCacheStats.resets, 0u);
        EXPECT_EQ(gCacheStats.growths == 0, limit == 0);
    }
    gCacheGrowthLimit = kGrowWithTheGame;
}

// A resume slot holds the code of one resume address at a time. Here two return addresses
// share a slot: main's, whose code the lookup finds (it lies in ROM), and one in g, in RAM,
// which the lookup never finds and which is translated afresh at every return. When the
// second takes the slot it must keep nothing of the first: g's three returns all come back to
// g.
TEST_P(Terp, AResumeSlotTakenByAnotherAddressKeepsNothingOfTheOld) {
    auto game = [](uint32_t padding) {
        GlulxAsm a;
        a.function("main", 0xC1, 0);
        a.op(gop::callfi, {a.ref("f"), k(1), ram(0)});
        a.label("afterMain");
        a.op(gop::callf, {a.ref("g"), discard()});
        a.op(gop::return_, {zero()});
        a.function("f", 0xC1, 1);
        a.op(gop::add, {local(0), k(1), stack()});
        a.op(gop::return_, {stack()});
        a.startRam();
        a.label("results");
        for (int i = 0; i < 4; i++) a.word32(0);
        a.bytes(std::vector<uint8_t>(padding, 0));
        a.function("g", 0xC1, 2); // i, result
        a.label("loop");
        a.op(gop::callfi, {a.ref("f"), local(0), local(4)});
        a.label("afterG");
        a.op(gop::add, {local(0), k(1), local(0)});
        a.op(gop::astore, {a.ref("results"), local(0), local(4)}); // word i: f(i - 1)
        a.op(gop::jlt, {local(0), k(3), a.to("loop")});
        a.op(gop::return_, {zero()});
        return a;
    };
    GlulxAsm probe = game(0);
    probe.build();
    const uint32_t padding = (probe.addressOf("afterMain") - probe.addressOf("afterG")) % 1024;
    GlulxAsm a = game(padding);
    run(a);
    ASSERT_EQ(a.addressOf("afterMain") % 1024, a.addressOf("afterG") % 1024);
    EXPECT_EQ(ramWord(0), 2u);
    for (uint32_t i = 1; i <= 3; i++) EXPECT_EQ(ramWord(4 * i), i) << i;
}

TEST_P(Terp, UntranslatableInstructionsAreHarmlessUntilReached) {
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    a.op(gop::jump, {a.to("over")});
    a.op(0x1234, {});
    a.op(gop::add, {rawOperand(4, 0, 0), zero(), discard()}); // load mode 4
    a.label("over");
    a.op(gop::copy, {k(1), ram(0)});
    a.op(gop::return_, {zero()});
    run(a);
    EXPECT_EQ(ramWord(0), 1u);
}

TEST_P(Terp, LastLocalTheTranslatorAcceptsStaysInsideTheStackAllocation) {
    // f's frame holds no locals and starts three words below the stack's end, so its locals
    // begin at the end itself; local 1023, the last a 0x1000-byte stack lets the translator
    // accept, then lies as far beyond the end as any operand can reach. The sanitizer build
    // reports an access outside the allocation (local 1 lies just past the stack's end).
    GlulxAsm a;
    a.function("main", 0xC1, 1);
    a.label("loop");
    a.op(gop::copy, {zero(), stack()});
    a.op(gop::add, {local(0), k(1), local(0)});
    a.op(gop::jlt, {local(0), k(1013), a.to("loop")}); // main's frame: 4 words, the stub: 4
    a.op(gop::stkcount, {ram(0)});
    a.op(gop::callf, {a.ref("f"), discard()});
    a.op(gop::return_, {zero()});
    a.function("f", 0xC1, 0);
    a.op(gop::copy, {k(0x12345678), local16(0xFFC)});
    a.op(gop::copy, {k(0x9ABC), local8(4)});
    a.op(gop::copy, {local16(0xFFC), ram(4)});
    a.op(gop::copy, {local8(4), ram(8)});
    a.op(gop::return_, {zero()});
    run(a);
    EXPECT_EQ(ramWord(0), 1013u);
    EXPECT_EQ(ramWord(4), 0x12345678u);
    EXPECT_EQ(ramWord(8), 0x9ABCu);
}

TEST_P(Terp, TraceStepsExecuteAsNoOps) {
    GlulxAsm a;
    a.function("main", 0xC1, 1);
    a.label("loop");
    a.op(gop::add, {local(0), k(1), local(0)});
    a.op(gop::jlt, {local(0), k(10), a.to("loop")});
    a.op(gop::callfi, {a.ref("f"), local(0), ram(0)});
    a.op(gop::return_, {zero()});
    a.function("f", 0xC1, 1);
    a.op(gop::mul, {local(0), local(0), stack()});
    a.op(gop::return_, {stack()});
    gDebug = 1;
    run(a);
    gDebug = 0;
    EXPECT_EQ(ramWord(0), 100u);
}

INSTANTIATE_TEST_SUITE_P(Peephole, Terp, ::testing::Values(1, 0), peepholeName);

// ---- Fatal errors of the core ----

class TerpDeath : public ::testing::Test {
protected:
    std::vector<unsigned char> image;
    void TearDown() override { unloadImage(); }
    void expectFatal(GlulxAsm &a, const std::string &message) {
        image = a.build();
        EXPECT_FATAL(image, 0, message);
    }
};

TEST_F(TerpDeath, DivisionByZero) {
    for (uint32_t opcode : {gop::div, gop::mod}) {
        GlulxAsm a;
        a.function("main", 0xC1, 0);
        a.op(opcode, {k(5), zero(), discard()});
        a.op(gop::return_, {zero()});
        expectFatal(a, "Divide by zero");
    }
}

TEST_F(TerpDeath, StackUnderflowOnAPopBelowTheFrame) {
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    a.op(gop::copy, {k(1), stack()});
    a.op(gop::callf, {a.ref("f"), discard()});
    a.op(gop::return_, {zero()});
    a.function("f", 0xC1, 0); // the caller's value is not this frame's
    a.op(gop::add, {stack(), k(1), discard()});
    a.op(gop::return_, {zero()});
    expectFatal(a, "Stack underflow");
}

TEST_F(TerpDeath, StackUnderflowOnCallArguments) {
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    a.op(gop::copy, {k(1), stack()});
    a.op(gop::call, {a.ref("main"), k(2), discard()});
    a.op(gop::return_, {zero()});
    expectFatal(a, "Stack underflow");
}

TEST_F(TerpDeath, StackOverflow) {
    struct Case {
        const char *what;
        void (*emit)(GlulxAsm &);
    };
    const Case cases[] = {
        {"push",
         [](GlulxAsm &a) {
             a.function("main", 0xC1, 0);
             a.label("l");
             a.op(gop::copy, {k(1), stack()});
             a.op(gop::jump, {a.to("l")});
         }},
        {"recursion",
         [](GlulxAsm &a) {
             a.function("main", 0xC1, 0);
             a.op(gop::callf, {a.ref("main"), discard()});
             a.op(gop::return_, {zero()});
         }},
        {"frame",
         [](GlulxAsm &a) {
             a.function("main", 0xC1, 0);
             a.op(gop::callf, {a.ref("big"), discard()});
             a.function("big", 0xC1, 0x100); // 1036 bytes of frame in a 1 KiB stack
             a.op(gop::return_, {zero()});
         }},
        {"frame one word beyond the end",
         [](GlulxAsm &a) {
             a.function("main", 0xC1, 0);
             a.op(gop::callfi, {a.ref("big"), k(5), ram(0)});
             a.function("big", 0xC1, 247); // one local more than fits (see Terp above)
             a.op(gop::return_, {zero()});
         }},
        {"stack arguments",
         [](GlulxAsm &a) {
             a.function("main", 0xC1, 0);
             a.op(gop::callf, {a.ref("big"), discard()});
             a.function("big", 0xC0, 246); // the frame fits exactly, the count does not
             a.op(gop::return_, {zero()});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GlulxAsm a;
        a.stackSize = 0x400;
        c.emit(a);
        expectFatal(a, "Stack overflow");
    }
}

// Functions whose last instruction ends where memory ends: translation must not read past
// it ahead of execution. The recursion overflows the stack; the return lands outside memory.
TEST_F(TerpDeath, CodeThatEndsAtTheEndOfMemory) {
    struct Case {
        const char *what;
        void (*emit)(GlulxAsm &);
        const char *message;
    };
    const Case cases[] = {
        {"recursion",
         [](GlulxAsm &a) {
             a.function("main", 0xC1, 0);
             a.op(gop::callf, {a.ref("main"), discard()});
         },
         "Stack overflow"},
        {"return past the end",
         [](GlulxAsm &a) {
             a.function("f", 0xC1, 0);
             a.op(gop::return_, {zero()});
             a.function("main", 0xC1, 0);
             a.op(gop::callf, {a.ref("f"), discard()});
         },
         "Out-of-bounds memory access"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Laid out once to learn the code's length, then again after as many nops as put its
        // end on a page boundary: memory ends there (no RAM beyond the image).
        GlulxAsm trial;
        c.emit(trial);
        GlulxAsm a;
        a.stackSize = 0x400;
        a.extraMem = 0;
        while ((a.here() + trial.here() - 36) % 256 != 0) a.byte(0);
        c.emit(a);
        ASSERT_EQ(a.here() % 256, 0u);
        expectFatal(a, c.message);
        EXPECT_EQ(image.size(), a.here());
    }
}

TEST_F(TerpDeath, FunctionHeaders) {
    struct Case {
        int type;
        std::vector<std::pair<int, int>> format;
        const char *message;
    };
    const Case cases[] = {
        {0xE0, {}, "Not a function"},
        {0x00, {{4, 1}}, "Not a function"},
        // The locals format is read before the type byte is judged.
        {0xE0, {{3, 1}}, "Local variable wasn't 4 bytes wide"},
        {0x00, {{2, 1}}, "Short local variables are not supported, use Vostrel"},
        {0xC1, {{1, 2}}, "Short local variables are not supported, use Vostrel"},
        {0xC0, {{4, 1}, {2, 1}}, "Short local variables are not supported, use Vostrel"},
        {0xC1, {{8, 1}}, "Local variable wasn't 4 bytes wide"},
        {0xC1, {{3, 1}}, "Local variable wasn't 4 bytes wide"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        GlulxAsm a;
        a.function("main", 0xC1, 0);
        a.op(gop::callf, {a.ref("bad"), discard()});
        a.op(gop::return_, {zero()});
        a.functionFormat("bad", c.type, c.format);
        a.op(gop::return_, {zero()});
        expectFatal(a, c.message);
    }
}

// A function whose header reaches into RAM is read afresh at every call: its locals format,
// in RAM, turns to short locals after the first call, which the second call reports.
TEST_F(TerpDeath, HeaderReachingIntoRamIsReadAtEveryCall) {
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    a.op(gop::callfi, {a.ref("f"), k(7), discard()});
    a.op(gop::astoreb, {a.ref("f"), k(1), k(2)});
    a.op(gop::callfi, {a.ref("f"), k(7), discard()});
    a.op(gop::return_, {zero()});
    while (a.here() % 256 != 255) a.byte(0);
    a.label("f"); // the type byte is the last byte of ROM
    a.byte(0xC1);
    a.startRam();
    a.bytes({4, 1, 0, 0});
    a.op(gop::return_, {local(0)});
    image = a.build();
    ASSERT_EQ(getBE32(image, 8), a.addressOf("f") + 1); // RAMSTART
    expectFatal(a, "Short local variables are not supported, use Vostrel");
}

TEST_F(TerpDeath, StartFunctionThatIsNotAFunction) {
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    a.op(gop::return_, {zero()});
    a.startFunction = 0; // the header: "lu" after the type byte reads as a locals pair
    expectFatal(a, "Local variable wasn't 4 bytes wide");
}

TEST_F(TerpDeath, IllegalInstructionWhenReached) {
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    a.op(gop::copy, {k(1), ram(0)});
    a.op(0x7FFF, {});
    expectFatal(a, "Illegal instruction");
}

TEST_F(TerpDeath, OutOfBoundsMemoryAccess) {
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    a.op(gop::aload, {k(0x7FFFFFFF), k(0x10), discard()});
    expectFatal(a, "Out-of-bounds memory access");
}

TEST_F(TerpDeath, LocalsOutsideTheStack) {
    // A local far beyond the frame (and the stack) must not reach host memory. An operand
    // naming one cannot be translated; a stub destination is checked when it is used, since
    // a restored stack or a throw can forge one.
    struct Case {
        const char *name;
        void (*body)(GlulxAsm &a);
        const char *message;
    };
    const Case cases[] = {
        {"load", [](GlulxAsm &a) { a.op(gop::copy, {local32(0x3FFFFFFC), ram(0)}); },
         "Illegal instruction"},
        {"store", [](GlulxAsm &a) { a.op(gop::copy, {k(1), local32(0x40000000)}); },
         "Illegal instruction"},
        {"call result", [](GlulxAsm &a) { a.op(gop::callf, {a.ref("f"), local32(0x40000000)}); },
         "Local variable out of range"},
        {"catch token",
         [](GlulxAsm &a) {
             a.op(gop::catch_, {local32(0xFFFFFFFC), a.to("after")});
             a.label("after");
         },
         "Local variable out of range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GlulxAsm a;
        a.function("main", 0xC1, 1);
        c.body(a);
        a.op(gop::return_, {zero()});
        a.function("f", 0xC1, 0);
        a.op(gop::return_, {k(7)});
        expectFatal(a, c.message);
    }
}

// ---- Through the binary ----

TEST(TerpBinary, NormalEndAndFatalErrorExitStatuses) {
    GlulxAsm ok;
    ok.function("main", 0xC1, 0);
    ok.op(gop::callf, {ok.ref("f"), discard()});
    ok.op(gop::return_, {zero()});
    ok.function("f", 0xC1, 0);
    ok.op(gop::return_, {k(3)});
    RunResult r = runGame(ok.build());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    GlulxAsm bad;
    bad.function("main", 0xC1, 0);
    bad.op(gop::div, {k(1), zero(), discard()});
    bad.op(gop::return_, {zero()});
    r = runGame(bad.build());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "*** fatal error: Divide by zero ***\n");
}

// The loop is built with the dispatch the build was configured with (ZORV_DISPATCH), so that
// a run of the suite names the form it tested.
TEST(TerpBuild, TheLoopUsesTheConfiguredDispatch) {
    EXPECT_STREQ(dispatchForm(), ZORV_DISPATCH);
    RecordProperty("dispatch", dispatchForm());
}

} // namespace
