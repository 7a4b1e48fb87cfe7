// floatops.h: the computations of the Glulx floating-point opcodes on the 32-bit patterns of
// IEEE 754 single-precision values. Conversions to integers saturate instead of relying on
// an out-of-range host conversion, so no operand, NaNs and infinities included, leads to
// undefined behaviour.

#ifndef ZORV_FLOATOPS_H
#define ZORV_FLOATOPS_H

#include <bit>
#include <cmath>
#include <limits>

#include "glk.h"

// Division by zero, overflow and invalid operations are relied on to give IEEE 754 results.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

inline float decodeFloat(glui32 bits) { return std::bit_cast<float>(bits); }
inline glui32 encodeFloat(float f) { return std::bit_cast<glui32>(f); }

constexpr glui32 kFloatSignBit = 0x80000000;
constexpr glui32 kFloatExponent = 0x7F800000;
constexpr glui32 kFloatFraction = 0x007FFFFF;
constexpr glui32 kFloatPlusInf = 0x7F800000;
constexpr glui32 kFloatMinusInf = 0xFF800000;

inline bool floatIsNaN(glui32 x) {
    return (x & kFloatExponent) == kFloatExponent && (x & kFloatFraction) != 0;
}
inline bool floatIsInf(glui32 x) { return x == kFloatPlusInf || x == kFloatMinusInf; }

inline glui32 floatFromInt(glui32 x) { return encodeFloat((float)(glsi32)x); }

// The saturating part of ftonumz and ftonumn: NaNs and infinities go to the extreme of their
// sign, as do values beyond +/-2147483647.0. Returns false for an ordinary value.
inline bool floatSaturate(glui32 x, glui32 *result) {
    double v = decodeFloat(x);
    if (x & kFloatSignBit) {
        if ((x & kFloatExponent) == kFloatExponent || v < -2147483647.0) {
            *result = 0x80000000;
            return true;
        }
    } else if ((x & kFloatExponent) == kFloatExponent || v > 2147483647.0) {
        *result = 0x7FFFFFFF;
        return true;
    }
    return false;
}

// Truncation toward zero. Every ordinary value left is within the int32 range.
inline glui32 floatToIntTrunc(glui32 x) {
    glui32 result;
    if (floatSaturate(x, &result)) return result;
    return (glui32)(glsi32)decodeFloat(x);
}

// Nearest integer, halves away from zero.
inline glui32 floatToIntRound(glui32 x) {
    glui32 result;
    if (floatSaturate(x, &result)) return result;
    return (glui32)(glsi32)std::round(decodeFloat(x));
}

inline glui32 floatAdd(glui32 a, glui32 b) { return encodeFloat(decodeFloat(a) + decodeFloat(b)); }
inline glui32 floatSub(glui32 a, glui32 b) { return encodeFloat(decodeFloat(a) - decodeFloat(b)); }
inline glui32 floatMul(glui32 a, glui32 b) { return encodeFloat(decodeFloat(a) * decodeFloat(b)); }
inline glui32 floatDiv(glui32 a, glui32 b) { return encodeFloat(decodeFloat(a) / decodeFloat(b)); }

// Remainder with the sign of a (the dividend truncated toward zero), the quotient in
// *quotient. A zero quotient carries the sign of a xor the sign of b.
inline glui32 floatMod(glui32 a, glui32 b, glui32 *quotient) {
    float x = decodeFloat(a), y = decodeFloat(b);
    float r = std::fmod(x, y);
    glui32 q = encodeFloat((x - r) / y);
    if ((q & ~kFloatSignBit) == 0) q = (a ^ b) & kFloatSignBit;
    *quotient = q;
    return encodeFloat(r);
}

// A zero result keeps the operand's sign: the ceiling of a negative fraction is -0.
inline glui32 floatCeil(glui32 x) {
    glui32 r = encodeFloat(std::ceil(decodeFloat(x)));
    if ((r & ~kFloatSignBit) == 0) r = x & kFloatSignBit;
    return r;
}

inline glui32 floatFloor(glui32 x) { return encodeFloat(std::floor(decodeFloat(x))); }
inline glui32 floatSqrt(glui32 x) { return encodeFloat(std::sqrt(decodeFloat(x))); }
// exp and pow go through double precision for a correctly rounded single result.
inline glui32 floatExp(glui32 x) { return encodeFloat((float)std::exp((double)decodeFloat(x))); }
inline glui32 floatPow(glui32 a, glui32 b) {
    return encodeFloat((float)std::pow((double)decodeFloat(a), (double)decodeFloat(b)));
}
inline glui32 floatLog(glui32 x) { return encodeFloat(std::log(decodeFloat(x))); }
inline glui32 floatSin(glui32 x) { return encodeFloat(std::sin(decodeFloat(x))); }
inline glui32 floatCos(glui32 x) { return encodeFloat(std::cos(decodeFloat(x))); }
inline glui32 floatTan(glui32 x) { return encodeFloat(std::tan(decodeFloat(x))); }
inline glui32 floatAsin(glui32 x) { return encodeFloat(std::asin(decodeFloat(x))); }
inline glui32 floatAcos(glui32 x) { return encodeFloat(std::acos(decodeFloat(x))); }
inline glui32 floatAtan(glui32 x) { return encodeFloat(std::atan(decodeFloat(x))); }
inline glui32 floatAtan2(glui32 y, glui32 x) {
    return encodeFloat(std::atan2(decodeFloat(y), decodeFloat(x)));
}

// jfeq: a and b differ by at most |tolerance|. Two infinities are equal only when they are
// the same; a NaN anywhere makes them unequal.
inline bool floatEqual(glui32 a, glui32 b, glui32 tolerance) {
    if (floatIsNaN(tolerance)) return false;
    if (floatIsInf(a) && floatIsInf(b)) return a == b;
    double d = std::fabs((double)decodeFloat(tolerance));
    double diff = (double)decodeFloat(b) - (double)decodeFloat(a);
    return -d <= diff && diff <= d;
}

// Ordered comparisons: false whenever an operand is a NaN.
inline bool floatLess(glui32 a, glui32 b) { return decodeFloat(a) < decodeFloat(b); }
inline bool floatLessEqual(glui32 a, glui32 b) { return decodeFloat(a) <= decodeFloat(b); }
inline bool floatGreater(glui32 a, glui32 b) { return decodeFloat(a) > decodeFloat(b); }
inline bool floatGreaterEqual(glui32 a, glui32 b) { return decodeFloat(a) >= decodeFloat(b); }

#endif
