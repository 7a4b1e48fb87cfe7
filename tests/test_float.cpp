// test_float.cpp: the floating-point computations: conversions with their saturation and
// rounding, fmod's remainder and quotient signs, ceil's negative zero, exp and pow, the
// tolerance comparison, and NaN and infinity operands of every test.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "floatops.h"

namespace {

glui32 F(float f) { return encodeFloat(f); }

constexpr glui32 kNaN = 0x7FC00000;
constexpr glui32 kNegNaN = 0xFFC00000;
constexpr glui32 kSignalNaN = 0x7F800001;
constexpr glui32 kInf = 0x7F800000;
constexpr glui32 kNegInf = 0xFF800000;
constexpr glui32 kNegZero = 0x80000000;
const glui32 kLargest = F(2147483520.0f); // the largest float below 2^31

struct Conv {
    glui32 in;
    glui32 out;
};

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
        glui32 q = 0xDEADBEEF;
        EXPECT_EQ(floatMod(c.a, c.b, &q), c.rem) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(q, c.quo) << std::hex << c.a << " " << c.b;
    }
    const glui32 nanCases[][2] = {{F(5.0f), 0}, {kInf, F(2.0f)}, {kNaN, F(1.0f)}, {F(1.0f), kNaN}};
    for (const auto &c : nanCases) {
        glui32 q = 0;
        EXPECT_TRUE(floatIsNaN(floatMod(c[0], c[1], &q))) << std::hex << c[0] << " " << c[1];
        EXPECT_TRUE(floatIsNaN(q)) << std::hex << c[0] << " " << c[1];
    }
}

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
    for (const Case &c : cases) {
        EXPECT_EQ(floatEqual(c.a, c.b, c.tol), c.equal)
            << std::hex << c.a << " " << c.b << " " << c.tol;
    }
}

TEST(FloatComparison, OrderedTestsFailOnNaN) {
    const glui32 nans[] = {kNaN, kNegNaN, kSignalNaN};
    for (glui32 n : nans) {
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

} // namespace
