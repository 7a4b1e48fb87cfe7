// test_float.cpp: the floating-point computations: conversions with their saturation and
// rounding, fmod's remainder and quotient signs, ceil's negative zero, exp and pow, the
// tolerance comparison, and NaN and infinity operands of every test; then the float opcodes
// run by the interpreter, with every operand and store form and all five forms of each
// float branch.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "codedump.h"
#include "compiler.h"
#include "execution.h"
#include "floatops.h"
#include "glulxasm.h"

namespace {

// Values cross the tested interface as 32-bit words, so expectations compare bit patterns and not
// numbers. That is what tells a negative zero (0x80000000) from a positive one (0), which a
// comparison of C++ floats would call equal.
glui32 F(float f) { return encodeFloat(f); }

// In IEEE 754 single precision an exponent of all ones means infinity when the fraction is zero
// and NaN otherwise. kSignalNaN has the top fraction bit clear, which marks it as signaling;
// kNegNaN differs from kNaN in the sign bit alone, and the conversions to integer do look at that
// sign.
constexpr glui32 kNaN = 0x7FC00000;
constexpr glui32 kNegNaN = 0xFFC00000;
constexpr glui32 kSignalNaN = 0x7F800001;
constexpr glui32 kInf = 0x7F800000;
constexpr glui32 kNegInf = 0xFF800000;
constexpr glui32 kNegZero = 0x80000000;
// Floats between 2^30 and 2^31 are 128 apart, so this is 2^31 - 128. It marks the last value that
// a conversion to a signed integer must deliver exactly instead of saturating; setting the top bit
// gives its negative.
const glui32 kLargest = F(2147483520.0f); // the largest float below 2^31

// Both fields are raw words whose meaning depends on the test: an integer in and float bits out
// for IntToFloat, float bits in and a two's complement integer out for the other two.
struct Conv {
    glui32 in;
    glui32 out;
};

// A float holds 24 significant bits, so from 2^24 on neighbours are 2 apart. 16777217 lies halfway
// between 16777216 and 16777218 and goes to the one with the even significand, the lower; 16777219
// goes up to 16777220 for the same reason. The input word is signed, so 0x80000000 becomes -2^31,
// while 0x7FFFFFFF has no exact float and rounds up to 2^31.
TEST(FloatConversion, IntToFloatRoundsToNearestEven) {
    const Conv cases[] = {
        {0, 0},
        {1, F(1.0f)},
        {(glui32)-1, F(-1.0f)},
        {16777217, F(16777216.0f)},  // tie: down to even
        {16777219, F(16777220.0f)},  // tie: up to even
        {0x7FFFFFFF, F(2147483648.0f)},
        {0x80000000, F(-2147483648.0f)},
    };
    for (const Conv &c : cases) EXPECT_EQ(floatFromInt(c.in), c.out) << c.in;
}

// Casting an out-of-range float to an integer is undefined in C++, so the limits have to be part
// of the computation. Values of 2^31 and above give 0x7FFFFFFF and those below -2^31 give
// 0x80000000; -2^31 itself is representable and yields the same word exactly. A NaN goes to the
// limit that its sign bit selects.
TEST(FloatConversion, TruncationSaturates) {
    const Conv cases[] = {
        {F(2147483648.0f), 0x7FFFFFFF},
        {F(-2147483648.0f), 0x80000000},
        {kLargest, 2147483520},
        {kLargest | 0x80000000, (glui32)-2147483520},
        {F(1e30f), 0x7FFFFFFF},
        {F(-1e30f), 0x80000000},
        {kInf, 0x7FFFFFFF},
        {kNegInf, 0x80000000},
        {kNaN, 0x7FFFFFFF},
        {kSignalNaN, 0x7FFFFFFF},
        {kNegNaN, 0x80000000},
        {F(-1.5f), (glui32)-1},
        {F(1.9f), 1},
        {F(-0.9f), 0},
        {kNegZero, 0},
        {1, 0}, // the smallest subnormal
    };
    for (const Conv &c : cases) EXPECT_EQ(floatToIntTrunc(c.in), c.out) << std::hex << c.in;
}

TEST(FloatConversion, RoundingTakesHalvesAwayFromZero) {
    const Conv cases[] = {
        {F(2.5f), 3},
        {F(-2.5f), (glui32)-3},
        {F(0.5f), 1},
        {F(-0.5f), (glui32)-1},
        {F(1.5f), 2},
        {F(0.49999997f), 0},
        {F(-1.4f), (glui32)-1},
        {kLargest, 2147483520},
        {F(2147483648.0f), 0x7FFFFFFF},
        {F(-2147483648.0f), 0x80000000},
        {kNaN, 0x7FFFFFFF},
        {kNegNaN, 0x80000000},
        {kInf, 0x7FFFFFFF},
        {kNegInf, 0x80000000},
    };
    for (const Conv &c : cases) EXPECT_EQ(floatToIntRound(c.in), c.out) << std::hex << c.in;
}

// A plain 0 argument is the word of positive zero. Division by zero gives an infinity whose sign
// comes from both operands, so 1 / -0 is negative infinity, and the undefined forms 0/0, inf - inf
// and inf * 0 give NaN.
TEST(FloatArithmetic, SpecialValuesWithoutError) {
    EXPECT_EQ(floatAdd(F(1.0f), F(2.0f)), F(3.0f));
    EXPECT_EQ(floatSub(F(1.0f), F(3.0f)), F(-2.0f));
    EXPECT_EQ(floatMul(F(1.5f), F(-2.0f)), F(-3.0f));
    EXPECT_EQ(floatDiv(F(1.0f), F(4.0f)), F(0.25f));
    EXPECT_EQ(floatDiv(F(1.0f), 0), kInf);
    EXPECT_EQ(floatDiv(F(-1.0f), 0), kNegInf);
    EXPECT_EQ(floatDiv(F(1.0f), kNegZero), kNegInf);
    EXPECT_EQ(floatMul(F(1e30f), F(1e30f)), kInf);
    EXPECT_TRUE(floatIsNaN(floatDiv(0, 0)));
    EXPECT_TRUE(floatIsNaN(floatAdd(kInf, kNegInf)));
    EXPECT_TRUE(floatIsNaN(floatMul(kInf, 0)));
    EXPECT_TRUE(floatIsNaN(floatAdd(kNaN, F(1.0f))));
    // Results are rounded to single precision.
    EXPECT_EQ(floatAdd(F(16777216.0f), F(1.0f)), F(16777216.0f));
    EXPECT_EQ(floatDiv(F(1.0f), F(3.0f)), F(1.0f / 3.0f));
}

// The quotient is cut toward zero and the remainder keeps the sign of a: -5 by 3 gives quotient -1
// and remainder -2. Zeros carry signs too, so -6 by 3 leaves a remainder of -0. With an infinite
// divisor the remainder is a itself and the quotient is a zero signed by a xor b.
TEST(FloatArithmetic, ModRemainderAndQuotient) {
    struct Case {
        glui32 a, b, rem, quo;
    } cases[] = {
        {F(5.0f), F(3.0f), F(2.0f), F(1.0f)},
        {F(-5.0f), F(3.0f), F(-2.0f), F(-1.0f)},
        {F(5.0f), F(-3.0f), F(2.0f), F(-1.0f)},
        {F(-5.0f), F(-3.0f), F(-2.0f), F(1.0f)},
        // Zero quotients take the sign of a xor b.
        {F(1.0f), F(-3.0f), F(1.0f), kNegZero},
        {F(-1.0f), F(3.0f), F(-1.0f), kNegZero},
        {F(-1.0f), F(-3.0f), F(-1.0f), 0},
        {F(1.0f), F(3.0f), F(1.0f), 0},
        {F(6.0f), F(3.0f), 0, F(2.0f)},
        {F(-6.0f), F(3.0f), kNegZero, F(-2.0f)},
        {F(5.5f), F(2.0f), F(1.5f), F(2.0f)},
        {F(5.0f), kInf, F(5.0f), 0},
        {F(-5.0f), kInf, F(-5.0f), kNegZero},
        {F(1e30f), F(3.0f), F(std::fmod(1e30f, 3.0f)), F((1e30f - std::fmod(1e30f, 3.0f)) / 3.0f)},
    };
    for (const Case &c : cases) {
        // A preset that none of the expected quotients equals, so a quotient left unwritten shows
        // up as a mismatch.
        glui32 q = 0xDEADBEEF;
        EXPECT_EQ(floatMod(c.a, c.b, &q), c.rem) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(q, c.quo) << std::hex << c.a << " " << c.b;
    }
    // The remainder is undefined for a zero divisor, an infinite dividend or a NaN on either side.
    // Both results must then be NaN; q starts as 0, which is not one, so it has to be written here
    // as well.
    const glui32 nanCases[][2] = {{F(5.0f), 0}, {kInf, F(2.0f)}, {kNaN, F(1.0f)}, {F(1.0f), kNaN}};
    for (const auto &c : nanCases) {
        glui32 q = 0;
        EXPECT_TRUE(floatIsNaN(floatMod(c[0], c[1], &q))) << std::hex << c[0] << " " << c[1];
        EXPECT_TRUE(floatIsNaN(q)) << std::hex << c[0] << " " << c[1];
    }
}

// Rounding up anything in (-1, 0) gives a zero that keeps the minus sign, so ceil of -0.5 is
// 0x80000000 and not 0. Zeros and infinities pass through both functions with their sign
// unchanged.
TEST(FloatFunctions, CeilAndFloorSigns) {
    EXPECT_EQ(floatCeil(F(-0.5f)), kNegZero);
    EXPECT_EQ(floatCeil(kNegZero), kNegZero);
    EXPECT_EQ(floatCeil(0), 0u);
    EXPECT_EQ(floatCeil(F(0.5f)), F(1.0f));
    EXPECT_EQ(floatCeil(F(-1.5f)), F(-1.0f));
    EXPECT_EQ(floatCeil(kNegInf), kNegInf);
    EXPECT_EQ(floatFloor(F(-0.5f)), F(-1.0f));
    EXPECT_EQ(floatFloor(F(0.5f)), 0u);
    EXPECT_EQ(floatFloor(kNegZero), kNegZero);
    EXPECT_EQ(floatFloor(kInf), kInf);
    EXPECT_TRUE(floatIsNaN(floatCeil(kNaN)));
    EXPECT_TRUE(floatIsNaN(floatFloor(kNegNaN)));
}

// Besides ordinary values this pins the edges of the domains. exp(89) is about 4.5e38, above the
// largest float of about 3.4e38, and so becomes infinity. pow gives 1 for an exponent of zero or a
// base of 1 even when the other operand is NaN, as in C, but a negative base with a fractional
// exponent gives NaN.
TEST(FloatFunctions, Transcendentals) {
    EXPECT_EQ(floatSqrt(F(4.0f)), F(2.0f));
    EXPECT_EQ(floatSqrt(kNegZero), kNegZero);
    EXPECT_TRUE(floatIsNaN(floatSqrt(F(-1.0f))));
    // exp and pow are correctly rounded from double precision.
    EXPECT_EQ(floatExp(F(1.0f)), 0x402DF854u);
    EXPECT_EQ(floatExp(0), F(1.0f));
    EXPECT_EQ(floatExp(kNegInf), 0u);
    EXPECT_EQ(floatExp(F(89.0f)), kInf);
    EXPECT_EQ(floatPow(F(2.0f), F(10.0f)), F(1024.0f));
    EXPECT_EQ(floatPow(F(2.0f), F(0.5f)), F(1.41421356f));
    EXPECT_EQ(floatPow(kNaN, 0), F(1.0f));
    EXPECT_EQ(floatPow(F(1.0f), kNaN), F(1.0f));
    EXPECT_TRUE(floatIsNaN(floatPow(F(-8.0f), F(1.0f / 3.0f))));
    EXPECT_EQ(floatLog(F(1.0f)), 0u);
    EXPECT_EQ(floatLog(0), kNegInf);
    EXPECT_TRUE(floatIsNaN(floatLog(F(-1.0f))));
    EXPECT_EQ(floatSin(0), 0u);
    EXPECT_EQ(floatCos(0), F(1.0f));
    EXPECT_EQ(floatTan(kNegZero), kNegZero);
    EXPECT_TRUE(floatIsNaN(floatSin(kInf)));
    EXPECT_EQ(floatAsin(F(1.0f)), F(std::asin(1.0f)));
    EXPECT_TRUE(floatIsNaN(floatAcos(F(2.0f))));
    EXPECT_EQ(floatAtan(kInf), F(std::atan(INFINITY)));
    // atan2 takes the quadrant from both signs.
    EXPECT_EQ(floatAtan2(F(1.0f), F(-1.0f)), F(std::atan2(1.0f, -1.0f)));
    EXPECT_EQ(floatAtan2(F(-1.0f), F(-1.0f)), F(std::atan2(-1.0f, -1.0f)));
    EXPECT_EQ(floatAtan2(0, F(-1.0f)), F(std::atan2(0.0f, -1.0f)));
}

// Two values are equal when |a - b| <= |tol|, the limit included: 1.0 and 1.5 pass at 0.5 and fail
// at 0.49. A NaN in any of the three operands makes the answer false, even for identical a and b.
// Infinities of the same sign are equal at tolerance 0, and those of opposite signs stay unequal
// at an infinite tolerance, so they need a decision apart from the subtraction.
TEST(FloatComparison, ToleranceEquality) {
    struct Case {
        glui32 a, b, tol;
        bool equal;
    } cases[] = {
        {F(1.0f), F(1.5f), F(-0.5f), true}, // the tolerance's sign does not matter
        {F(1.0f), F(1.5f), F(0.5f), true},
        {F(1.5f), F(1.0f), F(0.5f), true},
        {F(1.0f), F(1.5f), F(0.49f), false},
        {F(1.0f), F(1.5f), kNaN, false},
        {F(1.0f), F(1.0f), kNegNaN, false},
        {F(1.0f), F(1.0f), 0, true},
        {0, kNegZero, 0, true},
        {kInf, kInf, 0, true},
        {kNegInf, kNegInf, F(1.0f), true},
        {kInf, kInf, kNaN, false},
        {kInf, kNegInf, kInf, false},
        {kInf, F(5.0f), kInf, true},
        {kInf, F(5.0f), F(1e30f), false},
        {kNaN, kNaN, kInf, false},
        {kNaN, F(1.0f), kInf, false},
        {F(1.0f), kNaN, kInf, false},
        // The difference is not rounded to single precision first.
        // (in single precision 1e8 - -0.75 would round to 1e8 and pass).
        {F(1e8f), F(-0.75f), F(1e8f), false},
        {F(1e8f), F(-0.75f), F(100000008.0f), true},
    };
    // In the last two rows the true difference is 100000000.75. It exceeds a tolerance of 1e8 but
    // not 100000008, the next float up, since floats of that size are 8 apart.
    for (const Case &c : cases) {
        EXPECT_EQ(floatEqual(c.a, c.b, c.tol), c.equal)
            << std::hex << c.a << " " << c.b << " " << c.tol;
    }
}

// With a NaN on either side each ordered test is false, so none of them may be written as the
// negation of its opposite: !(a < b) would be true for a NaN where a >= b must be false. The two
// zeros compare as equal despite their different bits.
TEST(FloatComparison, OrderedTestsFailOnNaN) {
    const glui32 nans[] = {kNaN, kNegNaN, kSignalNaN};
    for (glui32 n : nans) {
        // The partners are a finite number, the same NaN and infinity, so neither equal bit
        // patterns nor an infinite operand may turn a test true.
        for (glui32 other : {F(1.0f), n, kInf}) {
            EXPECT_FALSE(floatLess(n, other));
            EXPECT_FALSE(floatLessEqual(n, other));
            EXPECT_FALSE(floatGreater(n, other));
            EXPECT_FALSE(floatGreaterEqual(n, other));
            EXPECT_FALSE(floatLess(other, n));
            EXPECT_FALSE(floatGreaterEqual(other, n));
        }
    }
    EXPECT_TRUE(floatLess(F(1.0f), F(2.0f)));
    EXPECT_FALSE(floatLess(kNegZero, 0));
    EXPECT_TRUE(floatLessEqual(kNegZero, 0));
    EXPECT_TRUE(floatGreaterEqual(0, kNegZero));
    EXPECT_TRUE(floatGreater(kInf, F(3.4e38f)));
    EXPECT_TRUE(floatLess(kNegInf, F(-3.4e38f)));
}

// 0x7F7FFFFF is the largest finite float, one below the word of infinity, and 0xFFFFFFFF is a NaN
// with all bits set. Together they check both sides of the boundary between finite, infinite and
// NaN.
TEST(FloatComparison, NaNAndInfinityTests) {
    const struct {
        glui32 x;
        bool nan, inf;
    } cases[] = {
        {kNaN, true, false},       {kNegNaN, true, false},   {kSignalNaN, true, false},
        {0xFFFFFFFF, true, false}, {kInf, false, true},      {kNegInf, false, true},
        {0, false, false},         {F(1.0f), false, false},  {0x7F7FFFFF, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(floatIsNaN(c.x), c.nan) << std::hex << c.x;
        EXPECT_EQ(floatIsInf(c.x), c.inf) << std::hex << c.x;
    }
}

// ---- The float opcodes in assembled games, run by the interpreter ----

// Glulx opcode numbers of the float instructions.
enum : uint32_t {
    op_numtof = 0x190, op_ftonumz = 0x191, op_ftonumn = 0x192, op_ceil = 0x198, op_floor = 0x199,
    op_fadd = 0x1A0, op_fsub = 0x1A1, op_fmul = 0x1A2, op_fdiv = 0x1A3, op_fmod = 0x1A4,
    op_sqrt = 0x1A8, op_exp = 0x1A9, op_log = 0x1AA, op_pow = 0x1AB, op_sin = 0x1B0,
    op_cos = 0x1B1, op_tan = 0x1B2, op_asin = 0x1B3, op_acos = 0x1B4, op_atan = 0x1B5,
    op_atan2 = 0x1B6, op_jfeq = 0x1C0, op_jfne = 0x1C1, op_jflt = 0x1C2, op_jfle = 0x1C3,
    op_jfgt = 0x1C4, op_jfge = 0x1C5, op_jisnan = 0x1C8, op_jisinf = 0x1C9,
};

// Runs assembled games. A test takes the assembler from game(), appends its instructions to main,
// calls run() and then reads the stored results with ramWord(). The reading has to happen inside
// the test body, because TearDown unloads the image.
class FloatExecution : public ::testing::Test {
protected:
    void TearDown() override { unloadImage(); }
    // main with two locals; results are stored from RAMSTART on.
    GlulxAsm game() {
        GlulxAsm a;
        // The result area must fit in here. The largest user, ExtremeOperandsOfEveryOpcode, stores
        // 2010 words (8040 bytes), and the memory operands of the value test start at offset
        // 0x4000.
        a.extraMem = 0x8000;
        a.function("main", 0xC1, 2);
        return a;
    }
    // Ends main, lays out the image and runs it.
    void run(GlulxAsm &a) {
        // run() supplies main's final return, so all of main's instructions have to be appended
        // before the call.
        a.op(gop::return_, {zero()});
        a.startRam();
        image = a.build();
        runImage(image);
    }
    // A member and not a local of run(), so the bytes stay alive while the test reads its results
    // and until TearDown has unloaded the image.
    std::vector<unsigned char> image;
};

// One value operation with one or two operands, its expected result.
struct ValueCase {
    // For opcodes with one operand b is unused and set to 0. The expected word is compared bit for
    // bit, so a case with a NaN result does not belong in the table.
    uint32_t opcode;
    int operands;
    glui32 a, b;
    glui32 expected;
};

// fmod is absent because it stores two results; it has a test of its own below. The order of the
// rows matters to the failure message, which finds its row from the index of the result.
const ValueCase kValueCases[] = {
    {op_numtof, 1, (glui32)-7, 0, F(-7.0f)},
    {op_ftonumz, 1, F(-1.5f), 0, (glui32)-1},
    {op_ftonumz, 1, F(2147483648.0f), 0, 0x7FFFFFFF},
    {op_ftonumn, 1, F(2.5f), 0, 3},
    {op_ftonumn, 1, kNegNaN, 0, 0x80000000},
    {op_ceil, 1, F(-0.5f), 0, kNegZero},
    {op_floor, 1, F(-0.5f), 0, F(-1.0f)},
    {op_fadd, 2, F(1.5f), F(2.25f), F(3.75f)},
    {op_fsub, 2, F(5.0f), F(3.0f), F(2.0f)},
    {op_fmul, 2, F(-2.0f), F(4.0f), F(-8.0f)},
    {op_fdiv, 2, F(1.0f), F(8.0f), F(0.125f)},
    {op_sqrt, 1, F(9.0f), 0, F(3.0f)},
    {op_exp, 1, F(1.0f), 0, 0x402DF854},
    {op_log, 1, F(1.0f), 0, 0},
    {op_pow, 2, F(2.0f), F(3.0f), F(8.0f)},
    {op_sin, 1, F(0.5f), 0, F(std::sin(0.5f))},
    {op_cos, 1, F(0.5f), 0, F(std::cos(0.5f))},
    {op_tan, 1, F(0.5f), 0, F(std::tan(0.5f))},
    {op_asin, 1, F(0.5f), 0, F(std::asin(0.5f))},
    {op_acos, 1, F(0.5f), 0, F(std::acos(0.5f))},
    {op_atan, 1, F(0.5f), 0, F(std::atan(0.5f))},
    {op_atan2, 2, F(1.0f), F(-1.0f), F(std::atan2(1.0f, -1.0f))},
};

// Four operand kinds times three store kinds give 12 results per case, one word each, in the order
// operandKind * 3 + storeKind. Form 5, for example, takes its operands from the stack and stores
// to a local.
TEST_F(FloatExecution, ValueOpcodesThroughEveryOperandAndStoreForm) {
    // Operands come as constants, from the stack, from locals and from memory; results go to
    // memory, the stack (then copied out) and a local (then copied out). Every combination
    // runs for every case.
    GlulxAsm a = game();
    // The results grow from offset 0 to 22 * 12 * 4 = 1056 bytes, with the stack count after them,
    // so they stay well below the operands. A longer table must keep it that way.
    const uint32_t inputs = 0x4000; // RAM offset of the memory operands
    uint32_t out = 0;
    std::vector<glui32> expected;
    for (const ValueCase &c : kValueCases) {
        for (int operandKind = 0; operandKind < 4; operandKind++) {
            for (int storeKind = 0; storeKind < 3; storeKind++) {
                std::vector<AsmOperand> ops;
                const glui32 values[2] = {c.a, c.b};
                // For fsub 5 - 3 this pushes 3 and then 5, so that the opcode pops 5 as its first
                // operand.
                if (operandKind == 1) {
                    // The first operand is popped first, so it is pushed last.
                    for (int i = c.operands - 1; i >= 0; i--)
                        a.op(gop::copy, {imm32(values[i]), stack()});
                }
                for (int i = 0; i < c.operands; i++) {
                    switch (operandKind) {
                    case 0: ops.push_back(imm32(values[i])); break;
                    case 1: ops.push_back(stack()); break;
                    case 2:
                        // Locals are addressed by byte offset, so the operands use 0 and 4, the
                        // two locals that game() gives main.
                        a.op(gop::copy, {imm32(values[i]), local(4 * i)});
                        ops.push_back(local(4 * i));
                        break;
                    case 3:
                        a.op(gop::copy, {imm32(values[i]), ram(inputs + 4 * i)});
                        ops.push_back(ram(inputs + 4 * i));
                        break;
                    }
                }
                // With operands in locals and a local store, the result overwrites the first
                // operand, so this also checks that the operands are read before the store
                // happens.
                ops.push_back(storeKind == 0 ? ram(out) : storeKind == 1 ? stack() : local(0));
                // The list holds one or two operands and the store, so its size is 2 or 3.
                switch (ops.size()) {
                case 2: a.op(c.opcode, {ops[0], ops[1]}); break;
                case 3: a.op(c.opcode, {ops[0], ops[1], ops[2]}); break;
                }
                if (storeKind == 1) a.op(gop::copy, {stack(), ram(out)});
                if (storeKind == 2) a.op(gop::copy, {local(0), ram(out)});
                // A discarded result must leave nothing behind.
                if (c.operands == 1) a.op(c.opcode, {imm32(c.a), discard()});
                else a.op(c.opcode, {imm32(c.a), imm32(c.b), discard()});
                // Kept in step with out: result number i lies at offset 4 * i, which the check
                // after the run relies on.
                expected.push_back(c.expected);
                out += 4;
            }
        }
    }
    // By now each pushed value has been popped again, so the count must be 0. A result left on the
    // stack by a discarding store, or an operand not popped, makes it larger.
    a.op(gop::stkcount, {ram(out)});
    run(a);
    for (size_t i = 0; i < expected.size(); i++) {
        // 12 is the number of forms per case (4 * 3) and has to change with the loops above.
        const ValueCase &c = kValueCases[i / 12];
        EXPECT_EQ(ramWord(uint32_t(4 * i)), expected[i])
            << std::hex << "opcode " << c.opcode << " form " << i % 12;
    }
    EXPECT_EQ(ramWord(out), 0u);
}

// Columns are a, b, remainder and quotient. The two results go to different kinds of places within
// one instruction, and each is also discarded in turn, so that a mix-up of the two stores cannot
// go unnoticed.
TEST_F(FloatExecution, FmodStoresRemainderThenQuotient) {
    GlulxAsm a = game();
    const glui32 cases[][4] = {
        {F(5.0f), F(3.0f), F(2.0f), F(1.0f)},
        {F(-5.0f), F(3.0f), F(-2.0f), F(-1.0f)},
        {F(1.0f), F(-3.0f), F(1.0f), kNegZero},
    };
    uint32_t out = 0;
    for (const auto &c : cases) {
        a.op(op_fmod, {imm32(c[0]), imm32(c[1]), ram(out), ram(out + 4)});
        a.op(op_fmod, {imm32(c[0]), imm32(c[1]), stack(), local(4)});
        a.op(gop::copy, {stack(), ram(out + 8)});
        a.op(gop::copy, {local(4), ram(out + 12)});
        // Discarding the remainder keeps the quotient, and the other way round.
        a.op(op_fmod, {imm32(c[0]), imm32(c[1]), discard(), ram(out + 16)});
        a.op(op_fmod, {imm32(c[0]), imm32(c[1]), ram(out + 20), discard()});
        // Six words per case: remainder and quotient in memory (0, 4), the same pair by way of
        // stack and local (8, 12), the quotient alone (16), the remainder alone (20).
        out += 24;
    }
    run(a);
    for (size_t i = 0; i < std::size(cases); i++) {
        uint32_t base = uint32_t(24 * i);
        for (uint32_t k = 0; k < 6; k++) {
            // Stores 0, 2 and 5 hold the remainder, the other three the quotient.
            glui32 want = (k == 0 || k == 2 || k == 5) ? cases[i][2] : cases[i][3];
            EXPECT_EQ(ramWord(base + 4 * k), want) << "case " << i << " store " << k;
        }
    }
}

TEST_F(FloatExecution, ExtremeOperandsOfEveryOpcode) {
    // NaNs, infinities, zeros, the extremes and subnormals through every value opcode; the
    // results must be those of the computations tested above, and nothing may fail.
    const glui32 specials[] = {kNaN,       kNegNaN,   kSignalNaN, kInf,       kNegInf,
                               0,          kNegZero,  0x7F7FFFFF, 0xFF7FFFFF, 1,
                               0x80000001, 0x7FFFFFFF, 0x80000000, F(-0.5f),  F(1e10f)};
    // Pairs an opcode with the function that computes its expected result. What this test checks
    // is therefore that the interpreter passes operands and results through unchanged, while the
    // arithmetic is checked by the tests above. op_numtof reads the same words as integers, so
    // kNaN is 2143289344 to it.
    struct Unary {
        uint32_t opcode;
        glui32 (*f)(glui32);
    } unary[] = {{op_numtof, floatFromInt}, {op_ftonumz, floatToIntTrunc},
                 {op_ftonumn, floatToIntRound}, {op_ceil, floatCeil}, {op_floor, floatFloor},
                 {op_sqrt, floatSqrt}, {op_exp, floatExp}, {op_log, floatLog},
                 {op_sin, floatSin}, {op_cos, floatCos}, {op_tan, floatTan},
                 {op_asin, floatAsin}, {op_acos, floatAcos}, {op_atan, floatAtan}};
    struct Binary {
        uint32_t opcode;
        glui32 (*f)(glui32, glui32);
    } binary[] = {{op_fadd, floatAdd}, {op_fsub, floatSub}, {op_fmul, floatMul},
                  {op_fdiv, floatDiv}, {op_pow, floatPow}, {op_atan2, floatAtan2}};
    GlulxAsm a = game();
    std::vector<glui32> expected;
    uint32_t out = 0;
    // Records the expected word and moves out to the next one. It has to come after the
    // instruction that stores to ram(out), or the result and its expectation would part by one
    // word.
    auto expect = [&](glui32 v) {
        expected.push_back(v);
        out += 4;
    };
    for (const Unary &u : unary) {
        for (glui32 x : specials) {
            a.op(u.opcode, {imm32(x), ram(out)});
            expect(u.f(x));
        }
    }
    for (const Binary &b : binary) {
        for (glui32 x : specials) {
            for (glui32 y : specials) {
                a.op(b.opcode, {imm32(x), imm32(y), ram(out)});
                expect(b.f(x, y));
            }
        }
    }
    for (glui32 x : specials) {
        for (glui32 y : specials) {
            glui32 q = 0;
            a.op(op_fmod, {imm32(x), imm32(y), ram(out), ram(out + 4)});
            // The first call also fills q, so the two calls must stay in this order. They cover
            // the two words that the instruction above stored at out and out + 4.
            expect(floatMod(x, y, &q));
            expect(q);
        }
    }
    run(a);
    for (size_t i = 0; i < expected.size(); i++) {
        glui32 got = ramWord(uint32_t(4 * i));
        // NaN results are compared as NaNs: their payload is the library's business.
        if (floatIsNaN(expected[i]) && floatIsNaN(got)) continue;
        EXPECT_EQ(got, expected[i]) << "result " << i;
    }
}

// The five forms of a float branch, each built into its own function that returns 1 when
// the branch is taken and 0 when it is not.
enum BranchForm { formReturn1, formReturn0, formBy, formConst, formVar };
// Indexed by BranchForm, so the order must follow the enum. The names serve both as the ending of
// the generated functions' names and as the ending of the operation names that the compiled blocks
// are searched for.
const char *const kFormNames[] = {"return1", "return0", "by", "const", "var"};

// Operands that an opcode does not take are 0 in the table. They are still passed to the function,
// which does not compare them.
struct BranchCase {
    uint32_t opcode;
    int values; // compared operands before the branch offset
    glui32 a, b, tolerance;
    bool taken;
};

// jfne is the exact opposite of jfeq, so a NaN tolerance makes it taken. The ordered branches are
// not taken when an operand is a NaN.
const BranchCase kBranchCases[] = {
    {op_jfeq, 3, F(1.0f), F(1.5f), F(-0.5f), true},
    {op_jfeq, 3, F(1.0f), F(1.5f), kNaN, false},
    {op_jfeq, 3, kInf, kInf, F(0.0f), true},
    {op_jfeq, 3, kInf, kNegInf, kInf, false},
    {op_jfeq, 3, kNaN, kNaN, kInf, false},
    {op_jfne, 3, F(1.0f), F(1.5f), F(0.25f), true},
    {op_jfne, 3, F(1.0f), F(1.5f), kNaN, true},
    {op_jfne, 3, F(2.0f), F(2.0f), 0, false},
    {op_jflt, 2, F(1.0f), F(2.0f), 0, true},
    {op_jflt, 2, kNaN, F(1.0f), 0, false},
    {op_jflt, 2, F(2.0f), F(1.0f), 0, false},
    {op_jflt, 2, F(1.0f), F(1.0f), 0, false},
    {op_jfle, 2, F(1.0f), F(1.0f), 0, true},
    {op_jfle, 2, F(1.0f), kNaN, 0, false},
    {op_jfgt, 2, F(2.0f), F(1.0f), 0, true},
    {op_jfgt, 2, kNegInf, F(-3e38f), 0, false},
    {op_jfgt, 2, F(1.0f), F(1.0f), 0, false},
    {op_jfge, 2, kNegZero, 0, 0, true},
    {op_jfge, 2, kNaN, F(1.0f), 0, false},
    {op_jisnan, 1, kNegNaN, 0, 0, true},
    {op_jisnan, 1, kInf, 0, 0, false},
    {op_jisinf, 1, kNegInf, 0, 0, true},
    {op_jisinf, 1, kNaN, 0, 0, false},
};

// The names in EachFunctionCompilesToItsForm are matched to these by position.
const uint32_t kBranchOpcodes[] = {op_jfeq, op_jfne, op_jflt,   op_jfle,
                                   op_jfgt, op_jfge, op_jisnan, op_jisinf};

// The opcode appears in decimal: op_jfeq in the first form gives "f448_return1".
std::string branchFunctionName(uint32_t opcode, int form) {
    return "f" + std::to_string(opcode) + "_" + kFormNames[form];
}

// The first instruction of a four-local function, after its 5-byte header.
constexpr uint32_t kFirstInstruction = 5;

// Adds one function per float branch and form. Each takes four locals: the compared values,
// then the branch offset for the variable form (4, which skips the two-byte "return 0"
// after the branch).
void addBranchFunctions(GlulxAsm &a) {
    // The target of the constant-form branches lies below every branch, outside their blocks.
    a.function("far", 0xC1, 0);
    // Returned by a plain call of "far". The branches enter at far_return1 behind it; a return
    // ends the frame of the function that branched, so that function's caller receives the 1.
    a.op(gop::return_, {zero()});
    a.label("far_return1");
    a.op(gop::return_, {imm(1)});
    for (uint32_t opcode : kBranchOpcodes) {
        // Relies on the numeric order of the opcodes: jfeq and jfne take two values and a
        // tolerance, jisnan and jisinf one value, and the four ordered tests between them two.
        int values = opcode <= op_jfne ? 3 : opcode >= op_jisnan ? 1 : 2;
        for (int form = formReturn1; form <= formVar; form++) {
            std::string name = branchFunctionName(opcode, form);
            a.function(name, 0xC1, 4);
            // Glulx treats the branch offsets 0 and 1 as "return 0" and "return 1", which gives
            // the first two forms. The last form reads its offset at run time from the fourth
            // local, at byte offset 12.
            AsmOperand branch = form == formReturn1 ? imm(1)
                                : form == formReturn0 ? zero()
                                : form == formBy      ? a.to(name + "_taken")
                                : form == formConst   ? a.to("far_return1")
                                                      : local(12);
            switch (values) {
            case 1: a.op(opcode, {local(0), branch}); break;
            case 2: a.op(opcode, {local(0), local(4), branch}); break;
            case 3: a.op(opcode, {local(0), local(4), local(8), branch}); break;
            }
            // The result of a branch not taken. In the return0 form a taken branch yields 0, so
            // falling through has to yield 1 to be told apart. In the variable form, offset 4
            // leads two bytes past the start of this instruction, to the nop, and from there to
            // the return of 1.
            a.op(gop::return_, {imm(form == formReturn0 ? 1 : 0)});
            // With a nop between, the taken target lies beyond the "return", so the block
            // goes on to it and the branch becomes the displacement form.
            a.op(gop::nop);
            a.label(name + "_taken");
            a.op(gop::return_, {imm(1)});
        }
    }
}

// Running the functions cannot show which form was compiled, since all forms of a condition would
// answer alike. So this test compiles the first instruction of each function without running it
// and looks for the expected operation in the decoded block.
TEST(FloatBranchForms, EachFunctionCompilesToItsForm) {
    GlulxAsm a;
    addBranchFunctions(a);
    a.function("main", 0xC1, 0);
    a.op(gop::return_, {zero()});
    std::vector<unsigned char> image = a.build();
    CompilerSession session(image);
    const char *const conditionNames[] = {"jfeq", "jfne", "jflt",   "jfle",
                                          "jfgt", "jfge", "jisnan", "jisinf"};
    for (size_t i = 0; i < std::size(kBranchOpcodes); i++) {
        for (int form = formReturn1; form <= formVar; form++) {
            compile(a.addressOf(branchFunctionName(kBranchOpcodes[i], form)) + kFirstInstruction);
            std::string want = std::string(conditionNames[i]) + "_" + kFormNames[form];
            bool found = false;
            for (const std::string &l : decodeBlock(gBlockHeader)) {
                // Compares the beginning of the line, so whatever follows the operation name does
                // not matter.
                if (l.compare(0, want.size(), want) == 0) found = true;
            }
            EXPECT_TRUE(found) << want;
        }
    }
}

// Calls a function for each case and form and stores what it returns. The 23 cases in 5 forms need
// 115 words, which fit in the extra memory.
TEST_F(FloatExecution, EveryBranchFormOfEveryCondition) {
    GlulxAsm a;
    a.extraMem = 0x1000;
    addBranchFunctions(a);

    a.function("main", 0xC1, 0);
    uint32_t out = 0;
    for (const BranchCase &c : kBranchCases) {
        for (int form = formReturn1; form <= formVar; form++) {
            // call with four stack arguments: the first argument is pushed last.
            a.op(gop::copy, {imm(4), stack()});
            // All four arguments are passed whatever the opcode or form, so one calling sequence
            // serves all the functions. The offset 4, pushed first, arrives in the fourth local.
            a.op(gop::copy, {imm32(c.tolerance), stack()});
            a.op(gop::copy, {imm32(c.b), stack()});
            a.op(gop::copy, {imm32(c.a), stack()});
            a.op(gop::call, {a.ref(branchFunctionName(c.opcode, form)), imm(4), ram(out)});
            out += 4;
        }
    }
    a.op(gop::return_, {zero()});
    a.startRam();
    image = a.build();
    runImage(image);

    // Counts through both loops in the order in which main stored the results: case 2 in form 3 is
    // word 13, at offset 52.
    uint32_t k = 0;
    for (const BranchCase &c : kBranchCases) {
        for (int form = formReturn1; form <= formVar; form++, k++) {
            // A taken branch returns 1 except in the return0 form, where the meaning is reversed.
            glui32 want = form == formReturn0 ? !c.taken : c.taken;
            EXPECT_EQ(ramWord(4 * k), want) << std::hex << "opcode " << c.opcode << " a " << c.a
                                            << " b " << c.b << " form " << kFormNames[form];
        }
    }
}

} // namespace
