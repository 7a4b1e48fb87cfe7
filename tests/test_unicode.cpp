// test_unicode.cpp: the library's Unicode services: the generated tables against the Unicode
// 4.0.0 data, case conversion, decomposition and composition with the buffer-length rule, and
// the UTF-8 encoder and decoder.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run.h"
#include "tamblinglk.h"
#include "tbunigen.h"

namespace {

using Chars = std::vector<glui32>;

// ---- The generated tables ----

TEST(UnicodeTables, CommittedFileMatchesTheGenerator) {
#if defined(UNIGEN_BINARY) && defined(UNIGEN_DATA_DIR)
    // The macros are set at build time, but the data folder is looked for at run time, so a build
    // that has the generator but not the 4.0.0 data skips instead of failing.
    if (!std::filesystem::exists(std::string(UNIGEN_DATA_DIR) + "/UnicodeData-4.0.0.txt"))
        GTEST_SKIP() << "no Unicode data in " << UNIGEN_DATA_DIR;
    const TempDir dir;
    std::string fresh = dir.file("tbunigen.h");
    // The generator takes the data folder and then the output path. Writing to the scratch
    // directory keeps the committed table untouched, so the test reports a stale table and never
    // refreshes it.
    RunResult r = runProgram(UNIGEN_BINARY, {UNIGEN_DATA_DIR, fresh});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string committed = readFile(std::string(ZORV_SOURCE_DIR) + "/tamblinglk/tbunigen.h");
    std::string generated = readFile(fresh);
    // Equality alone would also hold if both strings were empty.
    EXPECT_FALSE(generated.empty());
    // A plain == inside EXPECT_TRUE keeps a failure down to the message below; EXPECT_EQ would
    // print both tables.
    EXPECT_TRUE(committed == generated)
        << "tamblinglk/tbunigen.h is stale: rebuild it with the unigen_tables target";
#else
    GTEST_SKIP() << "the generator is not part of this build";
#endif
}

// The width table comes from the current Unicode data (Debian's unicode-data).
TEST(UnicodeTables, CommittedWidthTableMatchesTheGenerator) {
#if defined(WIDTHGEN_BINARY) && defined(WIDTHGEN_DATA_DIR)
    // Same scheme as the test above, but with its own pair of macros and its own data folder, so
    // either test can skip while the other runs.
    if (!std::filesystem::exists(std::string(WIDTHGEN_DATA_DIR) + "/EastAsianWidth.txt"))
        GTEST_SKIP() << "no Unicode data in " << WIDTHGEN_DATA_DIR;
    const TempDir dir;
    const std::string fresh = dir.file("tbwidthgen.h");
    const RunResult r = runProgram(WIDTHGEN_BINARY, {WIDTHGEN_DATA_DIR, fresh});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string generated = readFile(fresh);
    EXPECT_FALSE(generated.empty());
    EXPECT_TRUE(readFile(std::string(ZORV_SOURCE_DIR) + "/tamblinglk/tbwidthgen.h") == generated)
        << "tamblinglk/tbwidthgen.h is stale: rebuild it with the widthgen_tables target";
#else
    GTEST_SKIP() << "the generator is not part of this build";
#endif
}

TEST(UnicodeWidth, WideCharactersTakeTwoColumnsAndMarksNone) {
    struct Case {
        glui32 ch;
        int width;
    };
    // The last two values lie above 0x10FFFF and still have to give one column, so the lookup
    // needs an answer for any 32-bit value. 0x9FFF shows that width goes by block: it counts as
    // wide although no character is assigned there.
    const Case cases[] = {
        {'a', 1},     {0xE9, 1},     {0xAD, 1} /* soft hyphen */, {0x300, 0} /* grave */,
        {0x20DD, 0} /* enclosing circle */,   {0x200B, 0} /* zero width space */,
        {0x1160, 0} /* Hangul vowel */,       {0x1100, 2} /* Hangul consonant */,
        {0x4E2D, 2},  {0xAC00, 2},   {0xFF21, 2} /* fullwidth A */, {0xFF61, 1} /* halfwidth */,
        {0x3400, 2},  {0x9FFF, 2} /* unassigned, in a wide block */, {0x1F600, 2} /* emoji */,
        {0x20000, 2}, {0x2FFFD, 2},  {0x10FFFF, 1}, {0x110000, 1},  {0xFFFFFFFF, 1},
    };
    // std::hex affects only the failure message, which then names the character in the notation of
    // the table.
    for (const Case &c : cases) EXPECT_EQ(gli_char_width(c.ch), c.width) << std::hex << c.ch;
}

TEST(UnicodeTables, GeneratorRejectsAMissingDataFolder) {
#ifdef UNIGEN_BINARY
    const TempDir dir;
    // Nothing creates "nowhere" inside the new directory, so the path cannot be read. The run must
    // fail with status 1, put its complaint on the error stream and leave standard output empty,
    // so that no partial table could be taken for a real one.
    RunResult r = runProgram(UNIGEN_BINARY, {dir.file("nowhere")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
#else
    GTEST_SKIP() << "the generator is not part of this build";
#endif
}

// Checks two lookups against one another over the whole code range. A case block has one simple
// upper and lower mapping per character, and a character whose mapping is not that simple carries
// 0xFFFFFFFF there and has an entry in the special table. A mark without an entry, or an entry
// without a mark, fails.
TEST(UnicodeTables, SpecialCasesAreTheUnconditionalOnesAndTheDigraphs) {
    int count = 0;
    for (glui32 ch = 0; ch < 0x110000; ch++) {
        const gli_case_special_t *special = unigen_special(ch);
        const gli_case_block_t *block = unigen_case_block(ch);
        // A null block means that none of its characters has a case mapping, so such a character
        // counts as unmarked and must have no special entry either.
        bool marked = block && block->upper == 0xFFFFFFFF;
        EXPECT_EQ(special != nullptr, marked) << std::hex << ch;
        if (block) {
            // The mark has to be in both fields or in neither, so code may test one of them to
            // learn about both.
            EXPECT_EQ(block->upper == 0xFFFFFFFF, block->lower == 0xFFFFFFFF) << std::hex << ch;
        }
        if (special) count++;
    }
    // The samples below would not notice one extra or lost entry elsewhere; the exact count does.
    EXPECT_EQ(count, 115);
    for (glui32 ch : {0xDFu, 0x130u, 0x149u, 0x1F0u, 0x390u, 0x3B0u, 0x587u, 0x1E96u, 0x1E9Au,
                      0x1F50u, 0x1FFCu, 0xFB00u, 0xFB06u, 0xFB13u, 0xFB17u, 0x1C4u, 0x1CCu,
                      0x1F1u, 0x1F3u})
        EXPECT_NE(unigen_special(ch), nullptr) << std::hex << ch;
    // Conditional entries (final sigma, Lithuanian, Turkish) stay simple.
    for (glui32 ch : {0x3A3u, 0x49u, 0x69u, 0x307u, 0xCCu})
        EXPECT_EQ(unigen_special(ch), nullptr) << std::hex << ch;
}

// The lookup works by blocks of 256 characters, so the first character of each is enough to ask
// whether it exists. 0x1100 blocks of 0x100 characters reach up to 0x10FFFF.
TEST(UnicodeTables, CaseBlocksAreThoseOfUnicode4) {
    std::vector<glui32> blocks;
    for (glui32 b = 0; b < 0x1100; b++)
        if (unigen_case_block(b << 8)) blocks.push_back(b);
    EXPECT_EQ(blocks, (std::vector<glui32>{0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x1E, 0x1F, 0x21, 0x24,
                                           0xFB, 0xFF, 0x104}));
    EXPECT_EQ(unigen_case_block(0x3F8)->upper, 0x3F7u); // added in 4.0
    EXPECT_EQ(unigen_case_block(0x3F9)->lower, 0x3F2u);
    EXPECT_EQ(unigen_case_block(0x10400)->lower, 0x10428u);
    // Inside an existing block an unmapped character maps to itself. Only a block without any
    // mappings gives a null pointer, as the two checks at the end show.
    for (glui32 ch : {0x180u, 0x19Au, 0x23Bu, 0x3FDu}) { // first mapped after 4.0
        EXPECT_EQ(unigen_case_block(ch)->upper, ch) << std::hex << ch;
        EXPECT_EQ(unigen_case_block(ch)->lower, ch) << std::hex << ch;
    }
    EXPECT_EQ(unigen_case_block(0x2C00), nullptr);
    EXPECT_EQ(unigen_case_block(0x10A0), nullptr);
}

// Class 0 covers starters, Hangul syllables and unassigned values alike. 0x358 is 0 here because
// the character was assigned only after 4.0.
TEST(UnicodeTables, CombiningClasses) {
    struct Case { glui32 ch, cls; } cases[] = {
        {0x41, 0}, {0x300, 230}, {0x316, 220}, {0x323, 220}, {0x334, 1}, {0x345, 240},
        {0x358, 0}, {0x5B0, 10}, {0x93C, 7}, {0x94D, 9}, {0xE38, 103}, {0x1D165, 216},
        {0x20D0, 230}, {0x302A, 218}, {0xFB1E, 26}, {0xFE20, 230}, {0xAC00, 0}, {0x10FFFF, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(combining_class(c.ch), c.cls) << std::hex << c.ch;
}

Chars decompOf(glui32 ch) {
    // unigen_decomp has to set both values even for a character that does not decompose, because
    // pos is used as an offset when count is 0 too. An empty result therefore stands for "no
    // decomposition".
    glui32 count, pos;
    unigen_decomp(ch, &count, &pos);
    return Chars(unigen_decomp_data + pos, unigen_decomp_data + pos + count);
}

TEST(UnicodeTables, DecompositionsAreFullAndCanonical) {
    // The table holds the finished expansion, so callers need no recursion: 0x1E69 is 0x1E63
    // 0x307, and 0x1E63 is 0x73 0x323, which gives the three characters here.
    EXPECT_EQ(decompOf(0x1E69), (Chars{0x73, 0x323, 0x307}));
    EXPECT_EQ(decompOf(0xC5), (Chars{0x41, 0x30A}));
    EXPECT_EQ(decompOf(0x212B), (Chars{0x41, 0x30A}));      // singleton, then recursion
    EXPECT_EQ(decompOf(0xFB2C), (Chars{0x5E9, 0x5BC, 0x5C1})); // outside the dense blocks
    EXPECT_EQ(decompOf(0x958), (Chars{0x915, 0x93C}));
    EXPECT_EQ(decompOf(0x1D160), (Chars{0x1D158, 0x1D165, 0x1D16E}));
    EXPECT_EQ(decompOf(0x2FA1D), (Chars{0x2A600}));
    EXPECT_EQ(decompOf(0xAC00), Chars{}); // no Hangul rule
    EXPECT_EQ(decompOf(0xFB01), Chars{}); // compatibility only
    EXPECT_EQ(decompOf(0x41), Chars{});
    EXPECT_EQ(decompOf(0x110000), Chars{});
}

TEST(UnicodeTables, CompositionPairs) {
    // The order of the arguments matters, base first and mark second: 0x41 with 0x30A gives 0xC5,
    // while the swapped pair further down gives 0. Zero is the answer for any pair that does not
    // compose.
    EXPECT_EQ(check_composition(0x41, 0x30A), 0xC5u);
    EXPECT_EQ(check_composition(0x1E63, 0x307), 0x1E69u);
    // Composition exclusions compose here; singletons and Hangul do not.
    EXPECT_EQ(check_composition(0x915, 0x93C), 0x958u);
    EXPECT_EQ(check_composition(0x5D9, 0x5B4), 0xFB1Du);
    EXPECT_EQ(check_composition(0xFB49, 0x5C1), 0xFB2Cu);
    EXPECT_EQ(check_composition(0x1100, 0x1161), 0u);
    EXPECT_EQ(check_composition(0x30A, 0x41), 0u);
    EXPECT_EQ(check_composition(0x41, 0x41), 0u);
}

// ---- Case conversion ----

enum class Op { Lower, Upper, Title, TitleKeep, Decompose, Normalize };

// Runs op on input in a buffer of len characters followed by guards, checks that the guards
// are untouched, and returns the call's result with the first min(result, len) characters.
glui32 apply(Op op, const Chars &input, glui32 len, Chars &out) {
    // The value is above 0x10FFFF and occurs in none of the inputs, so a slot that still holds it
    // has not been overwritten by a converted character.
    const glui32 guard = 0xDEADBEEF;
    // The larger of the two sizes is taken so that the input fits even if len is smaller; the four
    // extra slots are the guards.
    Chars buf(std::max<size_t>(len, input.size()) + 4, guard);
    std::copy(input.begin(), input.end(), buf.begin());
    glui32 n = glui32(input.size()), res = 0;
    switch (op) {
    case Op::Lower: res = glk_buffer_to_lower_case_uni(buf.data(), len, n); break;
    case Op::Upper: res = glk_buffer_to_upper_case_uni(buf.data(), len, n); break;
    case Op::Title: res = glk_buffer_to_title_case_uni(buf.data(), len, n, 1); break;
    case Op::TitleKeep: res = glk_buffer_to_title_case_uni(buf.data(), len, n, 0); break;
    case Op::Decompose: res = glk_buffer_canon_decompose_uni(buf.data(), len, n); break;
    case Op::Normalize: res = glk_buffer_canon_normalize_uni(buf.data(), len, n); break;
    }
    for (size_t ix = std::max<size_t>(len, input.size()); ix < buf.size(); ix++)
        EXPECT_EQ(buf[ix], guard) << "written past the buffer at " << ix;
    // The result may be larger than len, since the calls return the full length. "straße" in upper
    // case with len 6 returns 7, and only the six characters "STRASS" are there to be copied.
    out.assign(buf.begin(), buf.begin() + std::min(res, len));
    return res;
}

Chars convert(Op op, const Chars &input) {
    Chars out;
    // Room for four characters per input character, plus eight so that an empty input has a real
    // buffer. The longest expansion used here is threefold, so nothing is cut.
    glui32 res = apply(op, input, glui32(input.size() * 4 + 8), out);
    // out has min(res, len) characters, so this fails exactly when the result did not fit.
    EXPECT_EQ(res, out.size());
    return out;
}

// Meant for ASCII only: where char is signed, a byte from 0x80 up would widen to a huge glui32.
// The closing null is not included.
Chars ascii(const char *s) { return Chars(s, s + strlen(s)); }

// One row of the tables below. The name also becomes part of the test's name, so it must be unique
// within its table and made of letters, digits and underscores, as GoogleTest requires.
struct Conversion {
    const char *what;
    Op op;
    Chars input, expected;
};

// GoogleTest finds this function by its name and the parameter's type; without it a failing row
// would be shown as raw bytes.
void PrintTo(const Conversion &c, std::ostream *os) { *os << c.what; }

class Conversions : public testing::TestWithParam<Conversion> {};

TEST_P(Conversions, GiveTheExpectedCharacters) {
    const Conversion &c = GetParam();
    EXPECT_EQ(convert(c.op, c.input), c.expected);
}

std::string conversionName(const testing::TestParamInfo<Conversion> &info) {
    return info.param.what;
}

// Title changes the first character and lowers the rest, while TitleKeep leaves the rest alone:
// 0x1C6 'a' 'B' gives 0x1C5 'a' 'b' with the one and 0x1C5 'a' 'B' with the other. Title case is
// not upper case: 0xDF becomes "Ss", and 0x1C6 becomes 0x1C5 instead of 0x1C4. In
// LaterMappingsAbsent only 0x3FB changes, since the other three gained their upper case after 4.0.
INSTANTIATE_TEST_SUITE_P(
    CaseConversion, Conversions,
    testing::Values(
        Conversion{"UpperSharpS", Op::Upper, {'s', 't', 'r', 'a', 0xDF, 'e'}, ascii("STRASSE")},
        Conversion{"TitleSharpS", Op::Title, {0xDF}, ascii("Ss")},
        Conversion{"LowerSharpS", Op::Lower, {0xDF}, {0xDF}},
        Conversion{"LowerDottedI", Op::Lower, {0x130}, {'i', 0x307}},
        Conversion{"UpperDottedI", Op::Upper, {0x130}, {0x130}},
        Conversion{"UpperThenPlain", Op::Upper, {0xDF, 'a', 0xFB03, 'b'}, ascii("SSAFFIB")},
        Conversion{"TitleDigraphLowerRest", Op::Title, {0x1C6, 'a', 'B'}, {0x1C5, 'a', 'b'}},
        Conversion{"TitleDigraphKeepRest", Op::TitleKeep, {0x1C6, 'a', 'B'}, {0x1C5, 'a', 'B'}},
        Conversion{"TitleDigraphRestLowered", Op::Title, {'x', 0x1C4, 0x1C5}, {'X', 0x1C6, 0x1C6}},
        Conversion{"UpperDigraph", Op::Upper, {0x1C5, 0x1F2}, {0x1C4, 0x1F1}},
        Conversion{"TitleRestExpands", Op::Title, {'h', 0x130, 'L'}, {'H', 'i', 0x307, 'l'}},
        Conversion{"TitleKeepsSpecialRest", Op::TitleKeep, {'a', 0xDF}, {'A', 0xDF}},
        Conversion{"TitleGreekSingle", Op::Title, {0x1F80}, {0x1F88}},
        Conversion{"UpperGreekExpands", Op::Upper, {0x1F80}, {0x1F08, 0x399}},
        Conversion{"LowerSigmaNoFinalForm", Op::Lower, {0x39F, 0x394, 0x39F, 0x3A3},
                   {0x3BF, 0x3B4, 0x3BF, 0x3C3}},
        Conversion{"LaterMappingsAbsent", Op::Upper, {0x180, 0x19A, 0x23C, 0x3FB}, {0x180, 0x19A, 0x23C, 0x3FA}},
        Conversion{"Unicode4Greek", Op::Lower, {0x3F7, 0x3F9}, {0x3F8, 0x3F2}},
        Conversion{"CrossBlock", Op::Upper, {0xFF, 0x10428, 0xFF41}, {0x178, 0x10400, 0xFF21}},
        Conversion{"UnmappedAndOutOfRange", Op::Lower, {0x4E00, 0x110000, 0xFFFFFFFF},
                   {0x4E00, 0x110000, 0xFFFFFFFF}},
        Conversion{"Empty", Op::Upper, {}, {}}),
    conversionName);

// Normalizing decomposes, sorts marks by combining class and then composes. For 's' 0x307 0x323
// the classes are 230 and 220, so the marks swap; 's' with 0x323 gives 0x1E63, and that with 0x307
// gives 0x1E69. Marks of equal class keep their order, and one that stays uncomposed blocks the
// next of its class: in 'a' 0x305 0x301 the 0x301 may not reach the 'a'.
INSTANTIATE_TEST_SUITE_P(
    Normalisation, Conversions,
    testing::Values(
        Conversion{"DecomposeRecursively", Op::Decompose, {0x1E69}, {0x73, 0x323, 0x307}},
        Conversion{"DecomposeReorders", Op::Decompose, {0x73, 0x307, 0x323}, {0x73, 0x323, 0x307}},
        Conversion{"DecomposeKeepsEqualClassesInOrder", Op::Decompose, {'a', 0x301, 0x300, 0x316},
                   {'a', 0x316, 0x301, 0x300}},
        Conversion{"DecomposeReordersOnlyWithinRuns", Op::Decompose,
                   {0x301, 0x323, 'b', 0x307, 0x1E0D}, {0x323, 0x301, 'b', 0x307, 'd', 0x323}},
        Conversion{"DecomposeLeavesHangulAndLigatures", Op::Decompose, {0xAC00, 0xFB01},
                   {0xAC00, 0xFB01}},
        Conversion{"DecomposeExclusion", Op::Decompose, {0xFB2C}, {0x5E9, 0x5BC, 0x5C1}},
        Conversion{"NormalizeRing", Op::Normalize, {0x41, 0x30A}, {0xC5}},
        Conversion{"NormalizeNukta", Op::Normalize, {0x915, 0x93C}, {0x958}},
        Conversion{"NormalizeHangulSyllable", Op::Normalize, {0xAC00}, {0xAC00}},
        Conversion{"NormalizeJamo", Op::Normalize, {0x1100, 0x1161}, {0x1100, 0x1161}},
        Conversion{"NormalizeLeadingMark", Op::Normalize, {0x301, 'e'}, {0x301, 'e'}},
        Conversion{"NormalizeAfterReorder", Op::Normalize, {'s', 0x307, 0x323}, {0x1E69}},
        Conversion{"NormalizeAcrossClasses", Op::Normalize, {'a', 0x302, 0x323}, {0x1EAD}},
        Conversion{"NormalizeBlockedBySameClass", Op::Normalize, {'a', 0x305, 0x301},
                   {'a', 0x305, 0x301}},
        Conversion{"NormalizeSecondMarkStays", Op::Normalize, {'e', 0x301, 0x301}, {0xE9, 0x301}},
        Conversion{"NormalizeSingleton", Op::Normalize, {0x212B, 'x'}, {0xC5, 'x'}},
        Conversion{"NormalizeEmpty", Op::Normalize, {}, {}}),
    conversionName);

// The result is cut to len, but its full length is returned.
TEST(BufferLengthRule, UpperCaseCutToLen) {
    Chars out;
    Chars input{'s', 't', 'r', 'a', 0xDF, 'e'};
    EXPECT_EQ(apply(Op::Upper, input, 7, out), 7u);
    EXPECT_EQ(out, ascii("STRASSE"));
    EXPECT_EQ(apply(Op::Upper, input, 6, out), 7u);
    EXPECT_EQ(out, ascii("STRASS"));
    // Six characters are needed and three fit, so the cut falls inside the expansion of the second
    // character.
    EXPECT_EQ(apply(Op::Upper, {0xDF, 0xDF, 0xDF}, 3, out), 6u);
    EXPECT_EQ(out, ascii("SSS"));
}

TEST(BufferLengthRule, TitleCaseCutInsideTheFirstCharacter) {
    Chars out;
    EXPECT_EQ(apply(Op::Title, {0xDF}, 1, out), 2u);
    EXPECT_EQ(out, ascii("S"));
}

TEST(BufferLengthRule, DecomposeAndNormalizeCutToLen) {
    Chars out;
    EXPECT_EQ(apply(Op::Decompose, {0x1E69}, 1, out), 3u);
    EXPECT_EQ(out, Chars{0x73});
    // The Tibetan vowel's two marks have no starter to compose onto, so the result grows.
    EXPECT_EQ(apply(Op::Normalize, {'a', 0xF73}, 2, out), 3u);
    EXPECT_EQ(out, (Chars{'a', 0xF71}));
    // The decomposed form has four characters, more than len, but composing brings it back to two.
    // The cut must therefore be made on the final result and not on the intermediate one.
    EXPECT_EQ(apply(Op::Normalize, {0xFB2C, 'x'}, 2, out), 2u);
    EXPECT_EQ(out, (Chars{0xFB2C, 'x'}));
}

// Only the len characters that the buffer holds are read, whatever numchars says.
TEST(BufferLengthRule, NumcharsBeyondLenReadsOnlyLen) {
    Chars buf{'a', 'b', 0xDF, 0xDF, 0xDF};
    // buf really has five slots, so reading too far would show up as a wrong result and not as a
    // crash: with all five characters converted the return value would be 8.
    EXPECT_EQ(glk_buffer_to_upper_case_uni(buf.data(), 2, 5), 2u);
    EXPECT_EQ(buf, (Chars{'A', 'B', 0xDF, 0xDF, 0xDF}));
    // Works on the "AB" that the call above left in the buffer.
    EXPECT_EQ(glk_buffer_canon_decompose_uni(buf.data(), 2, 5), 2u);
    EXPECT_EQ(buf, (Chars{'A', 'B', 0xDF, 0xDF, 0xDF}));
}

TEST(BufferLengthRule, ZeroLenCountsWithoutWriting) {
    glui32 buf[2] = {0xDF, 'x'};
    EXPECT_EQ(glk_buffer_to_upper_case_uni(buf, 0, 0), 0u);
    // The internal function does not limit numchars to len: it converts both characters, counts
    // "SS" and "X" as 3, and writes nothing because len is 0. The public call above returns 0 for
    // an empty input.
    EXPECT_EQ(gli_buffer_change_case(buf, 0, 2, CASE_UPPER, COND_ALL, 1), 3u);
    EXPECT_EQ(buf[0], 0xDFu);
    EXPECT_EQ(buf[1], glui32('x'));
}

// Long inputs make the decomposition outgrow its first allocation several times.
TEST(BufferLengthRule, LongDecompositionGrows) {
    // The closing 'z' proves that the tail survives the growth. 1001 characters become 3001 and,
    // when normalized, compose back to the input.
    Chars input(1000, 0x1E69), expected;
    for (int ix = 0; ix < 1000; ix++) expected.insert(expected.end(), {0x73, 0x323, 0x307});
    input.push_back('z');
    expected.push_back('z');
    EXPECT_EQ(convert(Op::Decompose, input), expected);
    EXPECT_EQ(convert(Op::Normalize, input), [&] {
        Chars c(1000, 0x1E69);
        c.push_back('z');
        return c;
    }());
}

TEST(BufferLengthRule, LongUpperCaseExpansion) {
    // The leading 'a' puts every "SS" at an odd offset, so the pairs are not aligned with even
    // positions in a buffer.
    Chars input(500, 0xDF), expected(1000, 'S');
    input.insert(input.begin(), 'a');
    expected.insert(expected.begin(), 'A');
    EXPECT_EQ(convert(Op::Upper, input), expected);
}

// ---- UTF-8 ----

std::string encode(glui32 ch) {
    char *data = nullptr;
    size_t size = 0;
    // open_memstream sets data and size reliably only after a flush or close, so the stream is
    // closed before they are read. The memory then belongs to the caller and is freed once the
    // bytes are copied.
    FILE *fl = open_memstream(&data, &size);
    gli_putchar_utf8(ch, fl);
    fclose(fl);
    // The size is passed explicitly because character 0 is encoded as a null byte, which would
    // otherwise end the string.
    std::string bytes(data, size);
    free(data);
    return bytes;
}

TEST(Utf8, Encoder) {
    // The values sit on both sides of each change in length: 0x7F and 0x80, 0x7FF and 0x800,
    // 0xFFFF and 0x10000, and likewise around the surrogates and the upper limit.
    struct Case { glui32 ch; std::string bytes; } cases[] = {
        {0x41, "A"},
        {0x0, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        // What UTF-8 cannot carry goes out as "?", whatever its size.
        {0xD800, "?"},
        {0xDFFF, "?"},
        {0x110000, "?"},
        {0x1FFFFF, "?"},
        {0x200000, "?"},
        {0xFFFFFFFF, "?"},
    };
    for (const Case &c : cases) EXPECT_EQ(encode(c.ch), c.bytes) << std::hex << c.ch;
}

// The decoder's cases, each byte string with the characters it decodes to: every maximal
// ill-formed subsequence is one U+FFFD, and decoding goes on with the byte after it.
TEST(Utf8, Parser) {
    const glui32 bad = 0xFFFD;
    struct ParseCase {
        std::string bytes;
        glui32 outlen;
        Chars expected;
    };
    // Some strings are split because a hex escape takes in every hex digit that follows: "\xA9A"
    // would be one escape, not 0xA9 and 'A'. Compare E2 82 at the end, a valid beginning and so
    // one U+FFFD, with ED A0 80, where A0 cannot follow ED and all three bytes are bad on their
    // own.
    const ParseCase cases[] = {
        {"\xC3\xA9" "A", 10, {0xE9, 'A'}},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", 10, {0x20AC, 0x1F600}},
        {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80", 10,
         {0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000}},
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 10, {0x10000, 0x10FFFF}},
        {"A\x80Z", 10, {'A', bad, 'Z'}}, // a stray continuation byte
        {"\xBF\x80" "A", 10, {bad, bad, 'A'}},
        {"\xE2\x82", 10, {bad}}, // cut short by the end
        {"A\xC3", 10, {'A', bad}},
        {"\xC3" "AB", 10, {bad, 'A', 'B'}}, // the byte that breaks a sequence is kept
        {"\xE2" "A\x82" "B", 10, {bad, 'A', bad, 'B'}},
        {"\xE2\x82" "A", 10, {bad, 'A'}},
        {"\xF0\x9F\x98" "A", 10, {bad, 'A'}},
        {"\xE2\x82\xE2\x82\xAC", 10, {bad, 0x20AC}},
        // Overlong forms, surrogates and values above U+10FFFF: their first byte cannot
        // begin them, or the second is out of the lead's range.
        {"\xC0\xAF\xC1\xBF", 10, {bad, bad, bad, bad}},
        {"\xE0\x80\xAF", 10, {bad, bad, bad}},
        {"\xF0\x80\x80\xAF", 10, {bad, bad, bad, bad}},
        {"\xED\xA0\x80\xED\xBF\xBF", 10, {bad, bad, bad, bad, bad, bad}},
        {"\xF4\x90\x80\x80", 10, {bad, bad, bad, bad}},
        {"\xF5\x80", 10, {bad, bad}},
        {"\xF8\x88\x80\x80\x80", 10, {bad, bad, bad, bad, bad}},
        {"B\xF8" "A\xFF", 10, {'B', bad, 'A', bad}},
        {"abc", 2, {'a', 'b'}},
        {"a\xE2", 1, {'a'}}, // stops at outlen before the cut-off tail
        {"a\xE2", 2, {'a', bad}},
        {"", 10, {}},
    };
    for (const ParseCase &c : cases) {
        // Two slots more than the decoder is told about; the first of them is checked below for a
        // write past outlen.
        Chars out(c.outlen + 2, 0xDEADBEEF);
        // The decoder must report bad input through U+FFFD alone and print nothing.
        testing::internal::CaptureStdout();
        glui32 n = gli_parse_utf8(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                  glui32(c.bytes.size()), out.data(), c.outlen);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << testing::PrintToString(c.bytes);
        // Fatal, because a larger n could make the range built on the next line run past out.
        ASSERT_LE(n, c.outlen);
        EXPECT_EQ(Chars(out.begin(), out.begin() + n), c.expected) << testing::PrintToString(c.bytes);
        EXPECT_EQ(out[c.outlen], 0xDEADBEEFu);
    }
}

// Every value up to U+110000 encoded one after another decodes back to itself when UTF-8
// can carry it, and to "?" when it cannot.
TEST(Utf8, EveryScalarValueRoundTrips) {
    char *data = nullptr;
    size_t size = 0;
    FILE *fl = open_memstream(&data, &size);
    Chars expected;
    // The end is included: 0x110000 is the first value above the range and must go out as "?".
    for (glui32 ch = 0; ch <= 0x110000; ch++) {
        ASSERT_EQ(gli_putchar_utf8(ch, fl), 0);
        expected.push_back(gli_utf8_encodable(ch) ? ch : '?');
    }
    fclose(fl);
    // One slot more than expected, so that a surplus character lengthens the result and is noticed
    // instead of being cut off by outlen.
    Chars out(expected.size() + 1, 0);
    const glui32 n = gli_parse_utf8(reinterpret_cast<const unsigned char *>(data), glui32(size),
                                    out.data(), glui32(out.size()));
    free(data);
    out.resize(n);
    EXPECT_TRUE(out == expected);
    // Checks gli_utf8_encodable itself, since expected was built with it: one '?' for the
    // character proper, 0x800 for the surrogates 0xD800 to 0xDFFF and one for 0x110000, 2050 in
    // all.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), glui32('?')), 1 + 0x800 + 1);
}

} // namespace
