// test_streams.cpp: memory, file and resource streams: opening and closing with their
// reports, reading and writing with their counts, positions, UTF-8 text files, files written
// beside the ones they replace, the stream list, the current stream and the array hooks.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gi_blorb.h"
#include "glkstart.h"
#include "glktest.h"
#include "tamblinglk.h"

namespace {

// Builds the exact text that a library warning leaves on standard output, so report("x") is "Glk
// library error: x" plus a newline. The tests compare it with the whole captured output, so a
// second warning or any stray text fails them too.
std::string report(const std::string &msg) { return "Glk library error: " + msg + "\n"; }

class StreamTest : public ::testing::Test {
  protected:
    // The library keeps its streams and its current stream for the whole process, so it is reset
    // on both sides of a test. Tests that expect glk_stream_iterate(nullptr, nullptr) to find
    // nothing depend on this clean start.
    void SetUp() override { resetGlkLibrary(); }
    void TearDown() override { resetGlkLibrary(); }
};

// For a child process: writes past `bytes` in any file fail (EFBIG) rather than end it, as on
// a full disk.
void limitFileSize(rlim_t bytes) {
    // The default action of SIGXFSZ ends the process at the first write past the limit. With the
    // signal ignored, write() fails with EFBIG instead and the library gets to see the error.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit changes; the hard limit goes back as getrlimit read it, which needs no
    // privilege. The limit and the ignored signal belong to the whole process, so calling this
    // outside a child would cut short the files of later tests.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

// Closes the stream and hands back its counts. The 0xDEAD fill makes a close that leaves the
// structure untouched show up as 57005 in either count, where a zero fill would pass for a real
// count of nothing.
stream_result_t closeStream(strid_t str) {
    stream_result_t result = {0xDEAD, 0xDEAD};
    glk_stream_close(str, &result);
    return result;
}

// ---------------------------------------------------------------------------------------
// Memory streams

TEST_F(StreamTest, MemoryReadStopsAtEndOfCapacityWithoutCounting) {
    // Where char is signed, '\xE9' holds -23. The third read must still give 0xE9 (233), or a high
    // character could be mistaken for the -1 that means end of data.
    char data[3] = {'a', 'b', '\xE9'};
    strid_t str = glk_stream_open_memory(data, 3, filemode_Read, 7);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(glk_stream_get_rock(str), 7u);
    EXPECT_EQ(glk_get_char_stream(str), 'a');
    EXPECT_EQ(glk_get_char_stream(str), 'b');
    EXPECT_EQ(glk_get_char_stream(str), 0xE9); // unsigned, never sign-extended
    // Both reads past the end give -1 and add nothing to the count, which is why the close reports
    // 3 reads and not 5.
    EXPECT_EQ(glk_get_char_stream(str), -1);
    EXPECT_EQ(glk_get_char_stream_uni(str), -1);
    // A read-only stream drops writes without counting them.
    glk_put_string_stream(str, "xy");
    stream_result_t result = closeStream(str);
    EXPECT_EQ(result.readcount, 3u);
    EXPECT_EQ(result.writecount, 0u);
    EXPECT_EQ(std::string(data, 3), "ab\xE9");
}

// Output beyond the capacity is dropped, yet it is counted: the write count says how much was
// sent, not how much was stored. A caller can compare it with the buffer size to learn that the
// text was cut.
TEST_F(StreamTest, MemoryWriteKeepsWhatFitsAndCountsEverything) {
    char buf[4] = {};
    strid_t str = glk_stream_open_memory(buf, 4, filemode_Write, 0);
    glk_stream_set_current(str);
    glk_put_string("abcdef");
    // Six characters went to a four-byte buffer, so the position stops at the capacity. The three
    // calls that follow find no room and leave both the position and the buffer as they are.
    EXPECT_EQ(glk_stream_get_position(str), 4u);
    glk_put_char('x');
    glk_put_char_uni('y');
    glk_put_buffer("zz", 2);
    EXPECT_EQ(glk_get_char_stream(str), -1); // a write stream cannot be read
    stream_result_t result = closeStream(str);
    // 6 from "abcdef", 1 for 'x', 1 for 'y' and 2 for "zz" make 10, although four bytes were
    // stored.
    EXPECT_EQ(result.writecount, 10u);
    EXPECT_EQ(result.readcount, 0u);
    EXPECT_EQ(std::string(buf, 4), "abcd");
}

// In write mode the valid data starts out empty and its end moves with the furthest write. The
// buffer is filled with dots first, so the final comparison also shows that the bytes past that
// end were left alone.
TEST_F(StreamTest, WriteModeValidDataGrowsWithWriting) {
    char buf[8];
    memset(buf, '.', sizeof buf);
    strid_t str = glk_stream_open_memory(buf, 8, filemode_Write, 0);
    glk_put_string_stream(str, "abc");
    // Positions clamp to the end of valid data, not of capacity.
    glk_stream_set_position(str, 10, seekmode_Start);
    EXPECT_EQ(glk_stream_get_position(str), 3u);
    // One back from 3 is 2, so 'Z' replaces the 'c'. That overwrite ends at 3 again and does not
    // extend the valid data, which the seek to the end confirms.
    glk_stream_set_position(str, -1, seekmode_Current);
    glk_put_char_stream(str, 'Z');
    glk_stream_set_position(str, 0, seekmode_End);
    EXPECT_EQ(glk_stream_get_position(str), 3u);
    // This write starts at the end of the valid data, so it does extend it, from 3 to 4. The
    // buffer then reads "abZd" and four untouched dots.
    glk_put_char_stream(str, 'd');
    glk_stream_set_position(str, 0, seekmode_End);
    EXPECT_EQ(glk_stream_get_position(str), 4u);
    glk_stream_close(str, nullptr);
    EXPECT_EQ(std::string(buf, 8), "abZd....");
}

// Each case seeks to `from`, then by `pos` in `mode`, and expects the sum held within 0 and the
// end of valid data. From 4, a move of -10 gives 0 and a move of 9 gives 10, not 13.
TEST_F(StreamTest, MemoryPositionsClampToValidData) {
    struct Case {
        glsi32 from, pos;
        glui32 mode, expected;
    };
    const Case cases[] = {
        {0, 4, seekmode_Start, 4},
        {0, 20, seekmode_Start, 10},
        {5, -5, seekmode_Start, 0},
        {4, 3, seekmode_Current, 7},
        {4, -10, seekmode_Current, 0},
        {4, 9, seekmode_Current, 10},
        {0, -2, seekmode_End, 8},
        {0, 5, seekmode_End, 10},
        {9, 2, 7, 2}, // an unknown seek mode counts from the start
    };
    // Nine digits and the string's terminator fill all ten bytes. Both streams here are opened in
    // modes that take the whole buffer as valid data from the start, so the end is at 10 without a
    // single write.
    char data[10] = "012345678";
    glui32 udata[10] = {};
    strid_t bytes = glk_stream_open_memory(data, 10, filemode_Read, 0);
    strid_t uni = glk_stream_open_memory_uni(udata, 10, filemode_ReadWrite, 0);
    // The same table serves both streams because positions in a unicode memory stream count
    // characters. If they counted bytes, its end would lie at 40 and the clamped cases would fail.
    for (strid_t str : {bytes, uni}) {
        for (const Case &c : cases) {
            glk_stream_set_position(str, c.from, seekmode_Start);
            glk_stream_set_position(str, c.pos, c.mode);
            EXPECT_EQ(glk_stream_get_position(str), c.expected)
                << "from " << c.from << " pos " << c.pos << " mode " << c.mode;
        }
    }
    // The table looks at the reported position alone; this read shows that the seek also moves the
    // place where the next character comes from.
    glk_stream_set_position(bytes, 3, seekmode_Start);
    EXPECT_EQ(glk_get_char_stream(bytes), '3');
}

TEST_F(StreamTest, UnicodeMemoryStreamStoresAndNarrowsCharacters) {
    glui32 ubuf[3] = {};
    strid_t str = glk_stream_open_memory_uni(ubuf, 3, filemode_Write, 0);
    // Three elements receive four characters. 0x152 is stored whole, 0xE9 is widened from a byte
    // without a sign, 'b' takes the last element, and 'c' is dropped but still counted.
    glk_put_char_stream_uni(str, 0x152);
    glk_put_char_stream(str, 0xE9);
    glk_put_buffer_stream(str, "bc", 2);
    EXPECT_EQ(glk_stream_get_position(str), 3u);
    EXPECT_EQ(closeStream(str).writecount, 4u);
    EXPECT_EQ(ubuf[0], 0x152u);
    EXPECT_EQ(ubuf[1], 0xE9u);
    EXPECT_EQ(ubuf[2], glui32('b'));

    glui32 data[5] = {0x41, 0x152, 0x1F600, '\n', 'z'};
    str = glk_stream_open_memory_uni(data, 5, filemode_Read, 0);
    EXPECT_EQ(glk_get_char_stream(str), 0x41);
    // A byte read of a character above 0xFF gives '?', and the character is used up all the same:
    // the next read returns 0x1F600, not 0x152 again.
    EXPECT_EQ(glk_get_char_stream(str), '?');
    EXPECT_EQ(glk_get_char_stream_uni(str), 0x1F600);
    glk_stream_set_position(str, 0, seekmode_Start);
    char cbuf[6] = {};
    // A buffer read does not stop at a newline, unlike a line read. All five characters come back,
    // and the two that do not fit a byte are narrowed to '?'.
    EXPECT_EQ(glk_get_buffer_stream(str, cbuf, 6), 5u);
    EXPECT_EQ(std::string(cbuf, 5), "A??\nz");
    glk_stream_set_position(str, 0, seekmode_Start);
    glui32 line[10];
    // The line ends after its newline, which is kept and counted: three characters and the newline
    // make 4. The terminator goes to line[4] and is not part of the count.
    EXPECT_EQ(glk_get_line_stream_uni(str, line, 10), 4u);
    EXPECT_EQ(line[2], 0x1F600u);
    EXPECT_EQ(line[3], glui32('\n'));
    EXPECT_EQ(line[4], 0u);
    EXPECT_EQ(glk_get_line_stream(str, cbuf, 6), 1u);
    EXPECT_STREQ(cbuf, "z");
    // Seeking back does not take anything off the count, so characters read twice count twice: 3
    // single reads, 5 in the buffer, 4 in the first line and 1 in the second make 13.
    EXPECT_EQ(closeStream(str).readcount, 3u + 5u + 4u + 1u);
}

TEST_F(StreamTest, ByteMemoryStreamStoresQuestionMarkForWideCharacters) {
    char buf[3] = {};
    strid_t str = glk_stream_open_memory(buf, 3, filemode_Write, 0);
    // In a byte stream 0x152 becomes '?' and 0xE9 fits as it is. Of the two in the wide buffer,
    // 0x41 takes the last byte; 0x100 finds no room but still brings the write count to 4.
    glk_put_char_stream_uni(str, 0x152);
    glk_put_char_stream_uni(str, 0xE9);
    const glui32 wide[2] = {0x41, 0x100};
    glk_put_buffer_stream_uni(str, wide, 2);
    EXPECT_EQ(closeStream(str).writecount, 4u);
    // The literal is split because a hex escape takes every hex digit after it: "\xE9A" in one
    // piece would be a single escape too large for a char, not 0xE9 and then 'A'.
    EXPECT_EQ(std::string(buf, 3), "?\xE9"
                                   "A");
}

// A null buffer with a length of 10 and a real buffer with a length of 0 must behave alike: the
// stream opens, reads meet the end at once, and writes are counted but stored nowhere.
TEST_F(StreamTest, StreamWithoutBufferHoldsNothing) {
    installRecordingHooks();
    char buf[4] = {};
    for (auto [ptr, len] : {std::pair<char *, glui32>{nullptr, 10}, {buf, 0}}) {
        // The calls recorded in the previous round are dropped, so the indices 0 to 2 below refer
        // to this stream alone.
        hookCalls().clear();
        strid_t str = glk_stream_open_memory(ptr, len, filemode_ReadWrite, 0);
        ASSERT_NE(str, nullptr);
        EXPECT_EQ(glk_get_char_stream(str), -1);
        glk_put_string_stream(str, "abc");
        EXPECT_EQ(glk_stream_get_position(str), 0u);
        // The buffer starts as "xx" so that the empty string found afterwards proves the
        // terminator was written, even though no character was read.
        char line[4] = "xx";
        EXPECT_EQ(glk_get_line_stream(str, line, 4), 0u);
        EXPECT_STREQ(line, "");
        EXPECT_EQ(closeStream(str).writecount, 3u);
        // Registered as an object only; closing still hands back an empty array.
        ASSERT_EQ(hookCalls().size(), 3u);
        EXPECT_EQ(hookCalls()[0].hook, "reg_obj");
        EXPECT_EQ(hookCalls()[1].hook, "unreg_arr");
        EXPECT_EQ(hookCalls()[1].ptr, nullptr);
        EXPECT_EQ(hookCalls()[1].num, 0u);
        EXPECT_EQ(hookCalls()[1].typecode, "&+#!Cn");
        EXPECT_EQ(hookCalls()[2].hook, "unreg_obj");
    }
}

// Covers the lengths at which a line read has little or no room, then the three ways a read ends:
// at a newline, at a full buffer and at the end of the data.
TEST_F(StreamTest, GetLineEdges) {
    char data[] = "ab\ncdef";
    // The length of 7 leaves out the terminator that the compiler adds to the literal, so a zero
    // byte is not among the characters read.
    strid_t str = glk_stream_open_memory(data, 7, filemode_Read, 0);
    char buf[8];
    // The 'X' fill lets the first check tell "nothing stored" from "terminator stored", which a
    // zeroed buffer could not.
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(glk_get_line_stream(str, buf, 0), 0u);
    EXPECT_EQ(buf[0], 'X'); // length 0 stores nothing
    EXPECT_EQ(glk_get_line_stream(str, buf, 1), 0u);
    EXPECT_EQ(buf[0], '\0'); // length 1 stores only the terminator
    EXPECT_EQ(glk_stream_get_position(str), 0u);
    EXPECT_EQ(glk_get_line_stream(str, buf, 8), 3u);
    EXPECT_STREQ(buf, "ab\n");
    // A length of 3 is room for two characters and the terminator. The line is cut after "cd", and
    // the next call goes on with "ef" instead of skipping the rest of the line.
    EXPECT_EQ(glk_get_line_stream(str, buf, 3), 2u);
    EXPECT_STREQ(buf, "cd");
    EXPECT_EQ(glk_get_line_stream(str, buf, 8), 2u);
    EXPECT_STREQ(buf, "ef");
    EXPECT_EQ(glk_get_line_stream(str, buf, 8), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(closeStream(str).readcount, 7u);
}

TEST_F(StreamTest, GetBufferCountsAndZeroExtends) {
    char data[5] = {'h', 'e', '\xE9', 'l', 'o'};
    strid_t str = glk_stream_open_memory(data, 5, filemode_Read, 0);
    char buf[8] = {};
    EXPECT_EQ(glk_get_buffer_stream(str, buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "he");
    glui32 ubuf[8] = {};
    // Eight characters are asked for and three are left, so the short count is the sign that the
    // data ended. The byte 0xE9 must widen to 0xE9 and not to 0xFFFFFFE9.
    EXPECT_EQ(glk_get_buffer_stream_uni(str, ubuf, 8), 3u);
    EXPECT_EQ(ubuf[0], 0xE9u);
    EXPECT_EQ(ubuf[2], glui32('o'));
    EXPECT_EQ(glk_get_buffer_stream(str, buf, 8), 0u);
    EXPECT_EQ(closeStream(str).readcount, 5u);
}

TEST_F(StreamTest, IllegalMemoryModesAreRefused) {
    char buf[4];
    glui32 ubuf[4];
    // Appending has no meaning for a memory buffer, so filemode_WriteAppend is refused here
    // although file streams take it. The values 0 and 4 are no modes at all.
    for (glui32 mode : {glui32(0), glui32(filemode_WriteAppend), glui32(4)}) {
        // A pointer that is not null goes in first, so the null found afterwards must have come
        // from the call. The value is only compared, and no stream function gets it.
        strid_t str = reinterpret_cast<strid_t>(1);
        EXPECT_EQ(captureStdout([&] { str = glk_stream_open_memory(buf, 4, mode, 0); }),
                  report("stream_open_memory: illegal filemode"));
        EXPECT_EQ(str, nullptr);
        EXPECT_EQ(captureStdout([&] { str = glk_stream_open_memory_uni(ubuf, 4, mode, 0); }),
                  report("stream_open_memory_uni: illegal filemode"));
        EXPECT_EQ(str, nullptr);
    }
    // A refused open must leave nothing behind in the stream list.
    EXPECT_EQ(glk_stream_iterate(nullptr, nullptr), nullptr);
}

// Each call that takes a stream or a file reference must report a null one and return a harmless
// value. The messages are compared letter by letter: some end in a full stop and some do not, and
// the buffer and unicode writers report under the names put_string_stream and put_char_stream.
TEST_F(StreamTest, NullStreamReports) {
    constexpr glui32 kNoResult = 0x12345; // left in place by the calls without a result
    glui32 got = kNoResult;
    char buf[4];
    glui32 ubuf[4];
    const glui32 ustr[] = {'a', 0};
    struct Case {
        const char *message;
        std::function<void()> call; // stores its result, if any, in got
        // The value `got` must hold after the call. A -1 from a read shows as 0xFFFFFFFF because
        // `got` is unsigned, and the two file openers store 0 for a null stream.
        glui32 result;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"stream_close: invalid ref.", [&] { glk_stream_close(nullptr, nullptr); }, kNoResult},
        {"stream_get_rock: invalid ref.", [&] { got = glk_stream_get_rock(nullptr); }, 0},
        {"stream_set_position: invalid ref", [&] { glk_stream_set_position(nullptr, 0, 0); }, kNoResult},
        {"stream_get_position: invalid ref", [&] { got = glk_stream_get_position(nullptr); }, 0},
        {"get_char_stream: invalid ref", [&] { got = glk_get_char_stream(nullptr); }, 0xFFFFFFFF},
        {"get_char_stream_uni: invalid ref", [&] { got = glk_get_char_stream_uni(nullptr); }, 0xFFFFFFFF},
        {"get_buffer_stream: invalid ref", [&] { got = glk_get_buffer_stream(nullptr, buf, 4); }, 0xFFFFFFFF},
        {"get_buffer_stream_uni: invalid ref", [&] { got = glk_get_buffer_stream_uni(nullptr, ubuf, 4); }, 0xFFFFFFFF},
        {"get_line_stream: invalid ref", [&] { got = glk_get_line_stream(nullptr, buf, 4); }, 0xFFFFFFFF},
        {"get_line_stream_uni: invalid ref", [&] { got = glk_get_line_stream_uni(nullptr, ubuf, 4); }, 0xFFFFFFFF},
        {"put_char_stream: invalid ref", [&] { glk_put_char_stream(nullptr, 'a'); }, kNoResult},
        {"put_char_stream: invalid ref", [&] { glk_put_char_stream_uni(nullptr, 'a'); }, kNoResult},
        {"put_string_stream: invalid ref", [&] { glk_put_string_stream(nullptr, "a"); }, kNoResult},
        {"put_string_stream: invalid ref", [&] { glk_put_buffer_stream(nullptr, "a", 1); }, kNoResult},
        {"put_string_stream: invalid ref", [&] { glk_put_string_stream_uni(nullptr, ustr); }, kNoResult},
        {"put_string_stream: invalid ref", [&] { glk_put_buffer_stream_uni(nullptr, ustr, 1); }, kNoResult},
        {"set_style_stream: invalid ref", [&] { glk_set_style_stream(nullptr, 1); }, kNoResult},
        {"stream_open_file: invalid fileref id.", [&] { got = glk_stream_open_file(nullptr, 2, 0) != nullptr; }, 0},
        {"stream_open_file: invalid fileref id.", [&] { got = glk_stream_open_file_uni(nullptr, 2, 0) != nullptr; }, 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Without this, a call that stores nothing could pass on the result left by the case
        // before it.
        got = kNoResult;
        EXPECT_EQ(captureStdout(c.call), report(c.message)) << c.message;
        EXPECT_EQ(got, c.result) << c.message;
    }
}

// With no current stream, output is discarded without a warning. This differs from the calls that
// are handed a null stream, which do report it.
TEST_F(StreamTest, CallsOnNoCurrentStreamAreSilent) {
    const glui32 s[] = {'a', 0};
    EXPECT_EQ(captureStdout([&] {
                  glk_put_char('a');
                  glk_put_string("abc");
                  glk_put_buffer("abc", 3);
                  glk_put_char_uni('a');
                  glk_put_string_uni(s);
                  glk_put_buffer_uni(s, 1);
                  glk_set_style(1);
              }),
              "");
    EXPECT_EQ(glk_stream_get_current(), nullptr);
}

// ---------------------------------------------------------------------------------------
// The stream list, the current stream and the hooks

TEST_F(StreamTest, IterateGoesNewestFirstWithRocks) {
    char a[1], b[1], c[1];
    strid_t s1 = glk_stream_open_memory(a, 1, filemode_Read, 11);
    strid_t s2 = glk_stream_open_memory(b, 1, filemode_Read, 22);
    strid_t s3 = glk_stream_open_memory(c, 1, filemode_Read, 33);
    glui32 rock = 99;
    EXPECT_EQ(glk_stream_iterate(nullptr, &rock), s3);
    EXPECT_EQ(rock, 33u);
    EXPECT_EQ(glk_stream_iterate(s3, &rock), s2);
    EXPECT_EQ(rock, 22u);
    EXPECT_EQ(glk_stream_iterate(s2, &rock), s1);
    EXPECT_EQ(rock, 11u);
    EXPECT_EQ(glk_stream_iterate(s1, &rock), nullptr);
    // At the end of the list the rock is set to 0, so the 11 of the last stream does not linger in
    // the caller's variable.
    EXPECT_EQ(rock, 0u);
    // The streams are closed from the middle, then the front, then the last one left, so each way
    // of taking an entry off the list is walked over afterwards.
    glk_stream_close(s2, nullptr);
    EXPECT_EQ(glk_stream_iterate(s3, nullptr), s1);
    glk_stream_close(s3, nullptr);
    EXPECT_EQ(glk_stream_iterate(nullptr, nullptr), s1);
    glk_stream_close(s1, nullptr);
    EXPECT_EQ(glk_stream_iterate(nullptr, &rock), nullptr);
}

// Closing the current stream leaves no stream current; output does not fall back to the window,
// even with one open. "lost" therefore appears nowhere, and "shown" appears once glk_set_window
// has made the window's stream current.
TEST_F(StreamTest, ClosingTheCurrentStreamLeavesNone) {
    winid_t win = glk_window_open(nullptr, 0, 0, wintype_TextBuffer, 0);
    char buf[4];
    strid_t str = glk_stream_open_memory(buf, 4, filemode_Write, 0);
    glk_stream_set_current(str);
    EXPECT_EQ(glk_stream_get_current(), str);
    glk_stream_close(str, nullptr);
    EXPECT_EQ(glk_stream_get_current(), nullptr);
    EXPECT_EQ(captureStdout([] { glk_put_string("lost"); }), "");
    glk_set_window(win);
    EXPECT_EQ(captureStdout([] { glk_put_string("shown"); }), "shown");
}

TEST_F(StreamTest, MemoryStreamsRegisterTheirArrays) {
    // The hooks have to be in place before the streams open, or the registering calls would not be
    // recorded.
    installRecordingHooks();
    char buf[4];
    glui32 ubuf[6];
    strid_t bytes = glk_stream_open_memory(buf, 4, filemode_Read, 0);
    strid_t uni = glk_stream_open_memory_uni(ubuf, 6, filemode_Write, 0);
    glk_stream_close(bytes, nullptr);
    glk_stream_close(uni, nullptr);
    const auto &calls = hookCalls();
    ASSERT_EQ(calls.size(), 8u);
    struct Expect {
        const char *hook;
        void *ptr;
        glui32 num;
        const char *typecode;
        glui32 rock;
    };
    // A stream registers itself and then its array; the close gives them back in the opposite
    // order. Rocks rise by one with each registration from 1000, and an unregistering call must
    // carry the rock of its own registration: 1001 for the byte array and 1003 for the wide one.
    // The counts are in elements, so the wide array of 24 bytes has 6.
    const Expect expected[] = {
        {"reg_obj", bytes, 1, "", 1000},        {"reg_arr", buf, 4, "&+#!Cn", 1001},
        {"reg_obj", uni, 1, "", 1002},          {"reg_arr", ubuf, 6, "&+#!Iu", 1003},
        {"unreg_arr", buf, 4, "&+#!Cn", 1001},  {"unreg_obj", bytes, 1, "", 1000},
        {"unreg_arr", ubuf, 6, "&+#!Iu", 1003}, {"unreg_obj", uni, 1, "", 1002},
    };
    for (size_t ix = 0; ix < 8; ix++) {
        EXPECT_EQ(calls[ix].hook, expected[ix].hook) << ix;
        EXPECT_EQ(calls[ix].ptr, expected[ix].ptr) << ix;
        EXPECT_EQ(calls[ix].num, expected[ix].num) << ix;
        EXPECT_EQ(calls[ix].typecode, expected[ix].typecode) << ix;
        EXPECT_EQ(calls[ix].rock, expected[ix].rock) << ix;
    }
}

// ---------------------------------------------------------------------------------------
// File streams

class FileStreamTest : public StreamTest {
  protected:
    TempDir dir;
    std::vector<std::string> names; // storage for the references' file names
    // The references themselves. Tests hold pointers into this vector, so its elements must not
    // move during a test.
    std::vector<glk_fileref_struct> refs;

    void SetUp() override {
        StreamTest::SetUp();
        // Room is set aside because fref hands out pointers into both vectors. Growing past 16
        // would move the elements and leave earlier references, and the file names they point to,
        // dangling. A test that calls fref more than 16 times needs a larger number here.
        names.reserve(16);
        refs.reserve(16);
    }
    std::string path(const std::string &name) { return dir.file(name); }
    // A file reference made by hand, as the file-reference calls would make it.
    frefid_t fref(const std::string &name, int textmode = 0, int filetype = fileusage_Data) {
        // The name is stored before the reference is filled in, because ref.filename points at the
        // stored string and not at the argument, which may be a temporary.
        names.push_back(path(name));
        // The fields not set below are zero, so a reference from here is not marked as temporary
        // unless the test sets istemp itself.
        glk_fileref_struct ref = {};
        ref.magicnum = MAGIC_FILEREF_NUM;
        ref.filename = names.back().data();
        ref.filetype = filetype;
        ref.textmode = textmode;
        refs.push_back(ref);
        return &refs.back();
    }
    // The names in the directory, sorted.
    std::vector<std::string> entries() {
        // Directory iteration comes in no fixed order and leaves out "." and "..". Sorting makes
        // the result comparable with a written list and puts a file before a longer name that
        // begins with its own.
        std::vector<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

// Writes through a byte stream and checks the file itself, then reads it back with a mix of calls
// to show that they share one position.
TEST_F(FileStreamTest, ByteFileWriteThenRead) {
    frefid_t ref = fref("bytes");
    strid_t str = glk_stream_open_file(ref, filemode_Write, 5);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(glk_stream_get_rock(str), 5u);
    EXPECT_EQ(glk_get_char_stream(str), -1); // write mode is not readable
    glk_put_string_stream(str, "hello\nworld");
    glk_put_char_stream_uni(str, 0x152);
    glk_put_char_stream(str, 0xE9);
    // Eleven characters from the string and one byte each for the other two. 0x152 went into the
    // file as '?', so the position and the write count agree at 13.
    EXPECT_EQ(glk_stream_get_position(str), 13u);
    EXPECT_EQ(closeStream(str).writecount, 13u);
    EXPECT_EQ(readFile(path("bytes")), "hello\nworld?\xE9");

    str = glk_stream_open_file(ref, filemode_Read, 0);
    ASSERT_NE(str, nullptr);
    char buf[16];
    EXPECT_EQ(glk_get_line_stream(str, buf, 16), 6u);
    EXPECT_STREQ(buf, "hello\n");
    EXPECT_EQ(glk_get_buffer_stream(str, buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "wor");
    EXPECT_EQ(glk_get_char_stream(str), 'l');
    glui32 ubuf[8];
    // The earlier reads took 6, 3 and 1 of the 13 bytes, which leaves 'd', '?' and 0xE9 for this
    // one.
    EXPECT_EQ(glk_get_buffer_stream_uni(str, ubuf, 8), 3u);
    EXPECT_EQ(ubuf[0], glui32('d'));
    EXPECT_EQ(ubuf[2], 0xE9u);
    EXPECT_EQ(glk_get_char_stream(str), -1);
    EXPECT_EQ(glk_get_line_stream(str, buf, 16), 0u);
    // A read-only file stream drops writes without counting them, and the read count stays at 13
    // because the two reads at the end returned nothing.
    glk_put_string_stream(str, "no");
    stream_result_t result = closeStream(str);
    EXPECT_EQ(result.readcount, 13u);
    EXPECT_EQ(result.writecount, 0u);
}

// The two path openers refuse with a null stream unless gli_inittime is set. The test sets the
// flag by hand, as it would stand while the start-up hook runs.
TEST_F(FileStreamTest, PathOpenersWorkOnlyWhileTheStartUpHookRuns) {
    writeFile(path("game"), "abc");
    std::string name = path("game");
    EXPECT_EQ(glkunix_stream_open_pathname(name.data(), 0, 0), nullptr);
    EXPECT_EQ(glkunix_stream_open_pathname_gen(name.data(), 1, 0, 0), nullptr);
    gli_inittime = 1;
    strid_t str = glkunix_stream_open_pathname(name.data(), 0, 7);
    // Cleared before the ASSERT, which would leave the test at once on failure and take the flag
    // into the tests after it. The stream opened meanwhile goes on working without it.
    gli_inittime = 0;
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(glk_stream_get_rock(str), 7u);
    EXPECT_EQ(glk_get_char_stream(str), 'a');
    glk_stream_close(str, nullptr);
    EXPECT_EQ(readFile(path("game")), "abc");
}

TEST_F(FileStreamTest, WriteModeTruncates) {
    writeFile(path("old"), "previous contents");
    strid_t str = glk_stream_open_file(fref("old"), filemode_Write, 0);
    glk_put_string_stream(str, "new");
    glk_stream_close(str, nullptr);
    // The new text is shorter than the old, so any of the old contents left behind would show as a
    // tail.
    EXPECT_EQ(readFile(path("old")), "new");
}

TEST_F(FileStreamTest, WriteAppendStartsAtTheEndAndRefusesReads) {
    writeFile(path("log"), "abc");
    strid_t str = glk_stream_open_file(fref("log"), filemode_WriteAppend, 0);
    ASSERT_NE(str, nullptr);
    // The position starts at the length of the file, not at 0, although nothing has been written
    // through this stream yet.
    EXPECT_EQ(glk_stream_get_position(str), 3u);
    EXPECT_EQ(glk_get_char_stream(str), -1);
    glk_put_string_stream(str, "de");
    glk_stream_close(str, nullptr);
    EXPECT_EQ(readFile(path("log")), "abcde");

    // Appending to a name that does not exist creates the file instead of failing.
    str = glk_stream_open_file(fref("fresh"), filemode_WriteAppend, 0);
    ASSERT_NE(str, nullptr);
    glk_put_string_stream(str, "x");
    glk_stream_close(str, nullptr);
    EXPECT_EQ(readFile(path("fresh")), "x");
}

TEST_F(FileStreamTest, ReadWriteCreatesAMissingFileEmpty) {
    strid_t str = glk_stream_open_file(fref("made"), filemode_ReadWrite, 0);
    ASSERT_NE(str, nullptr);
    struct stat st;
    // The file is looked up while the stream is still open: this mode creates it at the open,
    // where write mode on an ordinary data file lets the name appear at the close.
    ASSERT_EQ(stat(path("made").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(glk_get_char_stream(str), -1);
    glk_stream_close(str, nullptr);
}

// Reads and writes alternate here with no seek between them. C stdio wants a repositioning call at
// each change of direction, so the library has to see to that itself and keep one position for
// both.
TEST_F(FileStreamTest, ReadWriteSwitchesDirection) {
    writeFile(path("rw"), "abcdef");
    strid_t str = glk_stream_open_file(fref("rw"), filemode_ReadWrite, 0);
    char buf[8] = {};
    EXPECT_EQ(glk_get_buffer_stream(str, buf, 3), 3u);
    // After three bytes read, "XY" goes over "de" at 3 and 4, and the next read gives the 'f' at
    // 5. The 'g' then lands at 6 and makes the file one byte longer.
    glk_put_string_stream(str, "XY");
    EXPECT_EQ(glk_get_char_stream(str), 'f');
    glk_put_char_stream(str, 'g');
    glk_stream_set_position(str, 0, seekmode_Start);
    EXPECT_EQ(glk_get_buffer_stream(str, buf, 8), 7u);
    EXPECT_EQ(std::string(buf, 7), "abcXYfg");
    // Two before the end of "abcXYfg" is 5, the 'f'. Reading it moves on to 6, so two back from
    // there is 4, the 'Y'.
    glk_stream_set_position(str, -2, seekmode_End);
    EXPECT_EQ(glk_get_char_stream(str), 'f');
    glk_stream_set_position(str, -2, seekmode_Current);
    EXPECT_EQ(glk_get_char_stream(str), 'Y');
    glk_stream_close(str, nullptr);
}

TEST_F(FileStreamTest, OpenFailuresAndIllegalModes) {
    strid_t str = reinterpret_cast<strid_t>(1);
    EXPECT_EQ(captureStdout([&] { str = glk_stream_open_file(fref("missing"), filemode_Read, 0); }),
              report("stream_open_file: unable to open file."));
    EXPECT_EQ(str, nullptr);
    // These modes can create a file, but the directories in the path do not exist, so the open
    // still has to fail with the report and a null stream.
    for (glui32 mode :
         {glui32(filemode_ReadWrite), glui32(filemode_WriteAppend), glui32(filemode_Write)}) {
        str = reinterpret_cast<strid_t>(1);
        EXPECT_EQ(captureStdout([&] { str = glk_stream_open_file(fref("no/such/dir"), mode, 0); }),
                  report("stream_open_file: unable to open file."));
        EXPECT_EQ(str, nullptr);
    }
    // The value 0x102 has filemode_Read in its low byte, so a check that looked at that byte alone
    // would let it through.
    for (glui32 mode : {0u, 4u, 6u, 0x102u}) {
        str = reinterpret_cast<strid_t>(1);
        EXPECT_EQ(captureStdout([&] { str = glk_stream_open_file_uni(fref("m"), mode, 0); }),
                  report("stream_open_file: illegal filemode"));
        EXPECT_EQ(str, nullptr);
    }
    struct stat st;
    EXPECT_NE(stat(path("m").c_str(), &st), 0); // a refused mode creates nothing
    EXPECT_EQ(glk_stream_iterate(nullptr, nullptr), nullptr);
}

// Without text mode, a unicode file holds each character as four bytes, the highest first, and
// positions and counts are in characters.
TEST_F(FileStreamTest, UnicodeFileHoldsFourBytesPerCharacter) {
    frefid_t ref = fref("uni");
    strid_t str = glk_stream_open_file_uni(ref, filemode_Write, 0);
    ASSERT_NE(str, nullptr);
    glk_put_char_stream(str, 'A');
    EXPECT_EQ(glk_stream_get_position(str), 1u);
    glk_put_char_stream_uni(str, 0x1F600);
    glk_put_buffer_stream(str, "b\xE9", 2);
    const glui32 s[] = {'\n', 'z', 0};
    glk_put_string_stream_uni(str, s);
    EXPECT_EQ(closeStream(str).writecount, 6u);
    // The length of 24 is given because the literal is full of zero bytes and would otherwise end
    // at the first one. It is 6 characters of 4 bytes; 0x1F600 appears as 00 01 F6 00.
    EXPECT_EQ(readFile(path("uni")),
              std::string("\0\0\0A\0\x01\xF6\0\0\0\0b\0\0\0\xE9\0\0\0\n\0\0\0z", 24));

    str = glk_stream_open_file_uni(ref, filemode_Read, 0);
    EXPECT_EQ(glk_get_char_stream(str), 65);
    EXPECT_EQ(glk_get_char_stream(str), '?');
    // Position 1 is the second character, which begins at byte 4 of the file.
    glk_stream_set_position(str, 1, seekmode_Start);
    EXPECT_EQ(glk_get_char_stream_uni(str), 0x1F600);
    EXPECT_EQ(glk_stream_get_position(str), 2u);
    char buf[8] = {};
    EXPECT_EQ(glk_get_line_stream(str, buf, 8), 3u);
    EXPECT_STREQ(buf, "b\xE9\n");
    glk_stream_set_position(str, -1, seekmode_End);
    glui32 ubuf[4];
    EXPECT_EQ(glk_get_buffer_stream_uni(str, ubuf, 4), 1u);
    EXPECT_EQ(ubuf[0], glui32('z'));
    glk_stream_set_position(str, 0, seekmode_Start);
    EXPECT_EQ(glk_get_buffer_stream(str, buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "A?");
    // Each term is one call in the order made, counted in characters: 9 in all, though the file
    // holds 24 bytes.
    EXPECT_EQ(closeStream(str).readcount, 1u + 1u + 1u + 3u + 1u + 2u);
}

TEST_F(FileStreamTest, UnicodeFileAppendAndReadWrite) {
    // The lengths are needed because both strings begin with zero bytes.
    const std::string a("\0\0\0a", 4), b("\0\0\0b", 4);
    writeFile(path("log"), a);
    strid_t str = glk_stream_open_file_uni(fref("log"), filemode_WriteAppend, 0);
    ASSERT_NE(str, nullptr);
    // The file is 4 bytes long and the stream begins at 1, so the append position has been
    // converted to characters.
    EXPECT_EQ(glk_stream_get_position(str), 1u);
    EXPECT_EQ(glk_get_char_stream_uni(str), -1);
    glk_put_char_stream_uni(str, 0x152);
    glk_stream_close(str, nullptr);
    EXPECT_EQ(readFile(path("log")), a + std::string("\0\0\x01\x52", 4));

    writeFile(path("rw"), a + b);
    str = glk_stream_open_file_uni(fref("rw"), filemode_ReadWrite, 0);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(glk_get_char_stream_uni(str), 'a');
    // After one character read, the write goes to character 1, over the 'b'. The file still holds
    // two characters afterwards.
    glk_put_char_stream_uni(str, 'c');
    glk_stream_set_position(str, 0, seekmode_Start);
    glui32 ubuf[4];
    EXPECT_EQ(glk_get_buffer_stream_uni(str, ubuf, 4), 2u);
    EXPECT_EQ(ubuf[1], glui32('c'));
    glk_stream_close(str, nullptr);

    str = glk_stream_open_file_uni(fref("new"), filemode_ReadWrite, 0);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(glk_get_char_stream_uni(str), -1);
    glk_stream_close(str, nullptr);
    EXPECT_EQ(readFile(path("new")), "");
}

TEST_F(FileStreamTest, UnicodeFileEndingInsideACharacter) {
    // One whole character and half of another. The two bytes left over cannot make a character, so
    // the read gives -1 and counts nothing, and the read after it gives -1 as well.
    writeFile(path("short"), std::string("\0\0\0A\0\0", 6));
    strid_t str = glk_stream_open_file_uni(fref("short"), filemode_Read, 0);
    EXPECT_EQ(glk_get_char_stream_uni(str), 65);
    EXPECT_EQ(glk_get_char_stream_uni(str), -1);
    EXPECT_EQ(glk_get_char_stream_uni(str), -1);
    EXPECT_EQ(closeStream(str).readcount, 1u);
}

// A unicode file of text holds UTF-8 both ways, and its positions count bytes.
TEST_F(FileStreamTest, UnicodeTextFileHoldsUtf8) {
    frefid_t ref = fref("text", 1);
    strid_t str = glk_stream_open_file_uni(ref, filemode_Write, 0);
    ASSERT_NE(str, nullptr);
    // Characters of one to four bytes, each with the byte position after it.
    glk_put_char_stream(str, 'A');
    EXPECT_EQ(glk_stream_get_position(str), 1u);
    glk_put_char_stream(str, 0xE9);
    EXPECT_EQ(glk_stream_get_position(str), 3u);
    glk_put_char_stream_uni(str, 0x20AC);
    // The euro sign takes three bytes, so the position goes from 3 to 6, and the four-byte
    // character that follows takes it to 10.
    EXPECT_EQ(glk_stream_get_position(str), 6u);
    glk_put_char_stream_uni(str, 0x1F600);
    EXPECT_EQ(glk_stream_get_position(str), 10u);
    glk_put_buffer_stream(str, "b\xE9\n", 3);
    const glui32 s[] = {0x152, 0x200000, 0}; // the second has no encoding
    glk_put_string_stream_uni(str, s);
    // The buffer adds 1 + 2 + 1 bytes, 0x152 adds 2, and the character without an encoding is
    // stored as a one-byte '?': 10 + 4 + 3 = 17. The write count below is in characters, 4 + 3 + 2
    // = 9.
    EXPECT_EQ(glk_stream_get_position(str), 17u);
    EXPECT_EQ(closeStream(str).writecount, 9u);
    // The literal is split before the 'b', which is a hex digit and would otherwise become part of
    // the escape \x80.
    EXPECT_EQ(readFile(path("text")),
              "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
              "b\xC3\xA9\n\xC5\x92?");

    str = glk_stream_open_file_uni(ref, filemode_Read, 0);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(glk_get_char_stream_uni(str), 'A');
    EXPECT_EQ(glk_get_char_stream(str), 0xE9);
    EXPECT_EQ(glk_get_char_stream(str), '?'); // U+20AC narrowed
    EXPECT_EQ(glk_stream_get_position(str), 6u);
    glui32 ubuf[8];
    EXPECT_EQ(glk_get_buffer_stream_uni(str, ubuf, 1), 1u);
    EXPECT_EQ(ubuf[0], 0x1F600u);
    EXPECT_EQ(glk_get_line_stream_uni(str, ubuf, 8), 3u);
    EXPECT_EQ(std::vector<glui32>(ubuf, ubuf + 4), (std::vector<glui32>{'b', 0xE9, '\n', 0}));
    char buf[8];
    // Two characters are left: 0x152, narrowed to '?' by this read, and the '?' that was written
    // for the character without an encoding.
    EXPECT_EQ(glk_get_buffer_stream(str, buf, 8), 2u);
    EXPECT_EQ(std::string(buf, 2), "??");
    EXPECT_EQ(glk_get_char_stream_uni(str), -1);
    // Three bytes before the end of 17 is 14, where the two bytes of 0x152 begin; the last byte is
    // the '?'.
    glk_stream_set_position(str, -3, seekmode_End);
    EXPECT_EQ(glk_get_char_stream_uni(str), 0x152);
    glk_stream_set_position(str, 0, seekmode_Start);
    EXPECT_EQ(glk_get_line_stream(str, buf, 4), 3u);
    EXPECT_STREQ(buf, "A\xE9?");
    // A position inside a character reads as an ill-formed sequence, and the next
    // character follows it.
    glk_stream_set_position(str, 2, seekmode_Start);
    EXPECT_EQ(glk_get_char_stream_uni(str), 0xFFFD);
    EXPECT_EQ(glk_get_char_stream_uni(str), 0x20AC);
    // In characters, by stage: 3 single reads, 1 in the buffer, a line of 3, a buffer of 2, 1
    // after the seek to the end, a line of 3 and the 2 after the seek into a character.
    EXPECT_EQ(closeStream(str).readcount, 3u + 1u + 3u + 2u + 1u + 3u + 2u);

    // A byte file keeps its bytes in text mode too.
    str = glk_stream_open_file(fref("bytes", 1), filemode_Write, 0);
    glk_put_char_stream(str, 0xE9);
    glk_put_char_stream_uni(str, 0x20AC);
    glk_stream_close(str, nullptr);
    EXPECT_EQ(readFile(path("bytes")), "\xE9?");
}

// A file made by hand: each ill-formed sequence reads as one U+FFFD, as in a text resource,
// and the bytes after it as what they are: nothing is lost.
TEST_F(FileStreamTest, UnicodeTextFileReadsBadUtf8AsReplacementCharacters) {
    const glsi32 bad = 0xFFFD;
    struct Case {
        std::string bytes;
        std::vector<glsi32> reads; // what glk_get_char_stream_uni returns, call by call
    };
    // How many U+FFFD come out depends on where the sequence goes wrong. E2 82 is a good beginning
    // cut short, so it gives one. C0 can start no sequence and ED cannot be followed by A0, so
    // each of those five bytes stands as its own error and gives five.
    const std::vector<Case> cases = {
        {"A\x80Z", {'A', bad, 'Z', -1}},             // a stray continuation byte
        {"a\xC3(b", {'a', bad, '(', 'b', -1}},       // a lead whose continuation is missing
        {"\x80\x80\x80z", {bad, bad, bad, 'z', -1}},
        {"\xC3\xA9\xE2\x82", {0xE9, bad, -1}},       // the file ends inside a sequence
        {"\xF0\x9F\x98\x80z", {0x1F600, 'z', -1}},  // four bytes
        {"\xC0\xAF\xED\xA0\x80", {bad, bad, bad, bad, bad, -1}}, // overlong, surrogate
    };
    for (size_t ix = 0; ix < cases.size(); ix++) {
        const std::string name = "in" + std::to_string(ix);
        writeFile(path(name), cases[ix].bytes);
        strid_t str = glk_stream_open_file_uni(fref(name, 1), filemode_Read, 0);
        ASSERT_NE(str, nullptr);
        std::vector<glsi32> got;
        // Reads as many times as the case lists, its final -1 included, so an extra character
        // shows up as a mismatch in place of that -1.
        for (size_t n = 0; n < cases[ix].reads.size(); n++)
            got.push_back(glk_get_char_stream_uni(str));
        EXPECT_EQ(got, cases[ix].reads) << ix;
        glk_stream_close(str, nullptr);
    }

    // Lines and buffers read through a bad sequence; positions count bytes.
    writeFile(path("lines"), "ab\xC3(cd\nef");
    strid_t str = glk_stream_open_file_uni(fref("lines", 1), filemode_Read, 0);
    glui32 ubuf[16];
    // 'a', 'b', U+FFFD for the lone C3, '(', 'c', 'd' and the newline are 7 characters. The bad
    // byte counts as one character, so the byte position is 7 as well.
    EXPECT_EQ(glk_get_line_stream_uni(str, ubuf, 16), 7u);
    EXPECT_EQ(ubuf[2], glui32(bad));
    EXPECT_EQ(ubuf[3], glui32('('));
    EXPECT_EQ(glk_stream_get_position(str), 7u);
    EXPECT_EQ(glk_get_buffer_stream_uni(str, ubuf, 16), 2u);
    EXPECT_EQ(closeStream(str).readcount, 9u);
}

TEST_F(FileStreamTest, UnicodeTextFileAppendAndReadWriteCountBytes) {
    writeFile(path("log"), "\xC3\xA9");
    strid_t str = glk_stream_open_file_uni(fref("log", 1), filemode_WriteAppend, 0);
    ASSERT_NE(str, nullptr);
    // One character is in the file, but it is two bytes long and the position of a text file is in
    // bytes.
    EXPECT_EQ(glk_stream_get_position(str), 2u);
    glk_put_char_stream_uni(str, 0x20AC);
    EXPECT_EQ(glk_stream_get_position(str), 5u);
    glk_stream_close(str, nullptr);
    EXPECT_EQ(readFile(path("log")), "\xC3\xA9\xE2\x82\xAC");

    str = glk_stream_open_file_uni(fref("log", 1), filemode_ReadWrite, 0);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(glk_get_char_stream_uni(str), 0xE9);
    EXPECT_EQ(glk_stream_get_position(str), 2u);
    glk_put_char_stream_uni(str, 0x152); // over the first two bytes of the euro sign
    glk_stream_set_position(str, 0, seekmode_Start);
    glui32 ubuf[4];
    // The file now holds C3 A9, C5 92 and the AC left from the euro sign: two whole characters and
    // one stray byte make three. The write replaced two bytes and did not shift what follows.
    EXPECT_EQ(glk_get_buffer_stream_uni(str, ubuf, 4), 3u); // the stray last byte is U+FFFD
    EXPECT_EQ(ubuf[1], 0x152u);
    EXPECT_EQ(ubuf[2], 0xFFFDu);
    glk_stream_close(str, nullptr);
    EXPECT_EQ(readFile(path("log")), "\xC3\xA9\xC5\x92\xAC");
}

// ---------------------------------------------------------------------------------------
// Files written beside the ones they replace

constexpr const char *kPartialMark = ".zorv-partial-";

// True when the entry is the given name, the mark and six further characters. For "save" that is
// "save.zorv-partial-" and a suffix whose characters are not checked.
bool isPartialOf(const std::string &entry, const std::string &name) {
    const std::string prefix = name + kPartialMark;
    return entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0;
}

// While a file is being written, its name shows the file that was there before (or none):
// to a reader, to glk_fileref_does_file_exist and to a second writer, whose close replaces
// the file first. Each close puts a whole file in place.
TEST_F(FileStreamTest, WriteModeWritesBesideTheOldFileUntilTheClose) {
    writeFile(path("save"), "previous");
    frefid_t ref = fref("save");
    strid_t str = glk_stream_open_file(ref, filemode_Write, 0);
    ASSERT_NE(str, nullptr);
    glk_put_string_stream(str, "new contents");
    // Pushes out what is still buffered, so that the partial file can be read from outside while
    // its stream is open.
    gli_streams_flush();
    const std::vector<std::string> found = entries();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], "save");
    EXPECT_TRUE(isPartialOf(found[1], "save")) << found[1];
    EXPECT_EQ(readFile(path(found[1])), "new contents");
    EXPECT_EQ(readFile(path("save")), "previous");
    EXPECT_EQ(glk_fileref_does_file_exist(ref), 1u);

    // A reader that opens the name now gets the old file and not the text being written.
    strid_t reader = glk_stream_open_file(ref, filemode_Read, 0);
    ASSERT_NE(reader, nullptr);
    char buf[16];
    EXPECT_EQ(glk_get_buffer_stream(reader, buf, 16), 8u);
    EXPECT_EQ(std::string(buf, 8), "previous");
    // The second writer has a partial file of its own, so the two do not mix, and its close puts
    // "second" under the name while the first writer is still at work.
    strid_t second = glk_stream_open_file(ref, filemode_Write, 0);
    ASSERT_NE(second, nullptr);
    glk_put_string_stream(second, "second");
    glk_stream_close(second, nullptr);
    EXPECT_EQ(readFile(path("save")), "second");
    glk_stream_close(reader, nullptr);
    // "save" and the first writer's partial file; the second one went when its stream closed.
    EXPECT_EQ(entries().size(), 2u);
    // The replacement under the name has not disturbed this stream: it still has its 12
    // characters, and its close, being the last, decides what the file holds.
    EXPECT_EQ(glk_stream_get_position(str), 12u);
    EXPECT_EQ(closeStream(str).writecount, 12u);
    EXPECT_EQ(readFile(path("save")), "new contents");
    EXPECT_EQ(entries(), std::vector<std::string>{"save"});

    // A new file appears at the close.
    frefid_t fresh = fref("fresh");
    str = glk_stream_open_file(fresh, filemode_Write, 0);
    ASSERT_NE(str, nullptr);
    // Until the close a new file has no entry under its own name, so the existence check says no
    // and the attempt to read it fails with the usual report.
    EXPECT_EQ(glk_fileref_does_file_exist(fresh), 0u);
    EXPECT_EQ(captureStdout([&] { reader = glk_stream_open_file(fresh, filemode_Read, 0); }),
              report("stream_open_file: unable to open file."));
    glk_put_string_stream(str, "x");
    glk_stream_close(str, nullptr);
    EXPECT_EQ(glk_fileref_does_file_exist(fresh), 1u);
    EXPECT_EQ(readFile(path("fresh")), "x");
}

// The new file gets the permissions that writing in place would have left: the old file's,
// or a fresh file's under the umask.
TEST_F(FileStreamTest, AReplacedFileKeepsItsPermissions) {
    writeFile(path("kept"), "x");
    chmod(path("kept").c_str(), 0640);
    // With this umask a fresh file would come out as 0600. The 0640 found at the end therefore
    // shows that the mode was taken from the old file and not from the umask.
    const mode_t saved = umask(0077);
    strid_t str = glk_stream_open_file(fref("kept"), filemode_Write, 0);
    glk_put_string_stream(str, "y");
    glk_stream_close(str, nullptr);
    // 0666 under a umask of 022 is 0644, and under 027 it is 0640. Two masks are tried so that a
    // fixed mode could not pass for both.
    for (mode_t mask : {mode_t(022), mode_t(027)}) {
        umask(mask);
        const std::string name = "fresh" + std::to_string(mask);
        str = glk_stream_open_file(fref(name), filemode_Write, 0);
        glk_stream_close(str, nullptr);
        struct stat st;
        ASSERT_EQ(stat(path(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << name;
    }
    // The umask belongs to the process, so the value from before the test is put back.
    umask(saved);
    struct stat st;
    ASSERT_EQ(stat(path("kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(path("kept")), "y");
}

// Transcripts and command records are read while they grow, temporary files are scratch,
// and a file that is not a plain file (here a FIFO) cannot be replaced: all of them are
// written in place, from the open on, as before.
TEST_F(FileStreamTest, SomeFilesAreStillWrittenInPlace) {
    struct Case {
        std::string name;
        int filetype;
    };
    for (const Case &c : {Case{"transcript", fileusage_Transcript},
                          Case{"record", fileusage_InputRecord}}) {
        writeFile(path(c.name), "old");
        strid_t str = glk_stream_open_file(fref(c.name, 1, c.filetype), filemode_Write, 0);
        ASSERT_NE(str, nullptr);
        // The old text is gone as soon as the stream opens, which shows that the file itself was
        // emptied and no copy is being written beside it.
        EXPECT_EQ(readFile(path(c.name)), "") << c.name;
        glk_put_string_stream(str, "new");
        glk_stream_close(str, nullptr);
        EXPECT_EQ(readFile(path(c.name)), "new") << c.name;
    }

    // A FIFO with a reader at its other end gets the bytes themselves.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // The reading end has to be open first, since opening a FIFO for writing alone waits for a
    // reader. O_NONBLOCK lets this open return although no writer is there yet.
    const int reader = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    strid_t str = glk_stream_open_file(fref("fifo"), filemode_Write, 0);
    ASSERT_NE(str, nullptr);
    glk_put_string_stream(str, "piped");
    glk_stream_close(str, nullptr);
    char got[8] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 5);
    EXPECT_STREQ(got, "piped");
    close(reader);

    // A copy of the reference, so that istemp can be set without changing the one kept by the
    // fixture. The copy still points at the same stored name.
    fileref_t temp = *fref("temporary");
    temp.istemp = 1;
    str = glk_stream_open_file(&temp, filemode_Write, 0);
    EXPECT_EQ(entries().size(), 4u); // the temporary file itself, and nothing beside it
    glk_stream_close(str, nullptr);
}

// A name that is a symbolic link stands for the file it leads to: that file is replaced by
// a rename (a new inode) and the link stays a link. A file with other hard links keeps its
// inode, which all the names share: the new contents are copied over it once whole. Until
// the close the old contents are there under every name, and a write that fails (here at a
// file-size limit) leaves them so.
TEST_F(FileStreamTest, LinksAreReplacedThroughWithoutLosingTheOldContents) {
    ASSERT_EQ(mkdir(path("far").c_str(), 0755), 0);
    const std::string old(3000, 'o'); // larger than the limit: only the new file is limited
    struct Case {
        const char *name;   // the name the game writes
        const char *target; // the file it stands for
        bool newInode;
    };
    // The names marked true are symbolic links and "hardlink" is the one that shares an inode, so
    // newInode also tells below whether the name must still be a link afterwards.
    const Case cases[] = {
        {"relative", "target", true},
        {"absolute", "far/target", true},
        {"chain", "far/target", true},
        {"hardlink", "target", false},
    };
    for (const Case &c : cases) {
        // Both files are made anew for each case, since the previous round replaced the contents
        // of one of them. Removing them first also breaks any hard link, so writing the old text
        // does not go through to another name.
        for (const std::string &name : {std::string("target"), std::string("far/target")}) {
            removeTree(path(name));
            writeFile(path(name), old);
        }
        removeTree(path(c.name));
        if (std::string(c.name) == "relative") {
            ASSERT_EQ(symlink("target", path(c.name).c_str()), 0);
        } else if (std::string(c.name) == "absolute") {
            ASSERT_EQ(symlink(path("far/target").c_str(), path(c.name).c_str()), 0);
        } else if (std::string(c.name) == "chain") {
            // The chain goes from "chain" to "far/link" to "target". A relative link is resolved
            // from the directory it lies in, so this ends at far/target. A file named target
            // exists in the outer directory too, so resolving it from the wrong place would write
            // the wrong file without an error.
            removeTree(path("far/link"));
            ASSERT_EQ(symlink("target", path("far/link").c_str()), 0);
            ASSERT_EQ(symlink("far/link", path(c.name).c_str()), 0);
        } else {
            ASSERT_EQ(link(path(c.target).c_str(), path(c.name).c_str()), 0);
        }
        struct stat before;
        // Taken before any writing, so that the inode can be compared once the file has been
        // replaced.
        ASSERT_EQ(stat(path(c.target).c_str(), &before), 0);

        // A write that fails: everything stays as it was.
        frefid_t ref = fref(c.name);
        // Runs in a child because the file-size limit would hold for the rest of the process. The
        // 5000 bytes run past 2048, and gli_stream_commit gives 1 for a failure, which the child
        // prints for the parent to check.
        RunResult r = runInChild(
            [&] {
                limitFileSize(2048);
                strid_t str = glk_stream_open_file(ref, filemode_Write, 0);
                const std::string bytes(5000, 'n');
                glk_put_buffer_stream(str, bytes.data(), glui32(bytes.size()));
                printf("%d", gli_stream_commit(str));
                glk_stream_close(str, nullptr);
            },
            "");
        EXPECT_EQ(r.out, "1") << c.name;
        EXPECT_EQ(readFile(path(c.name)), old) << c.name;
        EXPECT_EQ(readFile(path(c.target)), old) << c.name;

        strid_t str = glk_stream_open_file(ref, filemode_Write, 0);
        ASSERT_NE(str, nullptr);
        glk_put_string_stream(str, "new");
        gli_streams_flush();
        // The new text has left the buffers by now, yet the old contents still stand under the
        // target's name, for a hard link as well as for a symbolic one.
        EXPECT_EQ(readFile(path(c.target)), old) << c.name;
        glk_stream_close(str, nullptr);
        EXPECT_EQ(readFile(path(c.name)), "new") << c.name;
        EXPECT_EQ(readFile(path(c.target)), "new") << c.name;
        struct stat after, named;
        ASSERT_EQ(stat(path(c.target).c_str(), &after), 0);
        // A rename brings in the new file's inode, while a copy over the old file keeps the one
        // that its other names share. The old file is still there while the new one is written, so
        // the two cannot happen to have the same number.
        EXPECT_EQ(after.st_ino != before.st_ino, c.newInode) << c.name;
        // lstat looks at the name itself, where stat would follow it and could not tell a link
        // from its target.
        ASSERT_EQ(lstat(path(c.name).c_str(), &named), 0);
        EXPECT_EQ(S_ISLNK(named.st_mode), c.newInode) << c.name;
        // Both directories are searched, because the partial file could have been made beside the
        // link or beside the file it leads to. Neither the failed write nor the good one may leave
        // one behind.
        for (const std::string &where : {dir.path, path("far")})
            for (const auto &entry : std::filesystem::directory_iterator(where))
                EXPECT_EQ(entry.path().string().find(".zorv-partial-"), std::string::npos)
                    << c.name << ": " << entry.path();
    }
}

// When the copy over a file with other links cannot be made (here the file became read-only
// for the user writing it), the commit, and so the save, says so; the old contents stay and
// the new file goes. The superuser, whom permissions do not bind, plays another user.
TEST_F(FileStreamTest, AFailedCopyOverALinkedFileFailsTheCommit) {
    constexpr uid_t kOther = 65534;
    const bool super = geteuid() == 0;
    // The other user has to be able to pass through the temporary directory to reach the files in
    // it.
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("shared").c_str(), 0777), 0);
    ASSERT_EQ(chmod(path("shared").c_str(), 0777), 0); // whatever the umask
    writeFile(path("shared/save"), "old");
    // The second name is what makes the library copy over the file instead of renaming onto it.
    ASSERT_EQ(link(path("shared/save").c_str(), path("shared/other").c_str()), 0);
    if (super) {
        // The file must belong to the user who writes it, both to be opened for writing and for
        // the chmod in the child to be allowed.
        ASSERT_EQ(chown(path("shared/save").c_str(), kOther, kOther), 0);
    }
    frefid_t ref = fref("shared/save");
    const std::string target = path("shared/save");
    RunResult r = runInChild(
        [&] {
            // The group goes first: once setuid has given up the superuser's rights, setgid to
            // another group would be refused. If either fails the child prints nothing, and the
            // comparison with "1" below fails.
            if (super && (setgid(kOther) != 0 || setuid(kOther) != 0)) return;
            strid_t str = glk_stream_open_file(ref, filemode_Write, 0);
            if (!str) return;
            glk_put_string_stream(str, "new");
            // Done after the open, which still found a writable file. The new text is whole in the
            // partial file by then, and it is the copy at the commit that meets the read-only
            // file.
            chmod(target.c_str(), 0444);
            printf("%d", gli_stream_commit(str));
            glk_stream_close(str, nullptr);
        },
        "");
    EXPECT_EQ(r.out, "1");
    EXPECT_EQ(readFile(path("shared/save")), "old");
    EXPECT_EQ(readFile(path("shared/other")), "old");
    // Listed by hand because entries() looks at the top directory and the files are one level
    // down. The two names of the old file must be all that is left.
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(path("shared")))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"other", "save"}));
}

// A file in a directory that takes no new file is written in place as before; another
// user's file, which a rename would give this user, keeps its owner (the new contents are
// copied over it). The superuser, whom permissions do not bind, plays another user in a child.
TEST_F(FileStreamTest, FilesThatCannotBeReplacedKeepWhatTheyAre) {
    constexpr uid_t kOther = 65534;
    const bool super = geteuid() == 0;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("locked").c_str(), 0755), 0);
    writeFile(path("locked/file"), "old");
    if (super) {
        ASSERT_EQ(chown(path("locked/file").c_str(), kOther, kOther), 0);
    }
    // Without write permission on the directory no file can be made beside the old one, while the
    // file itself can still be written by its owner. It is closed off last, after the file has
    // been put in it.
    ASSERT_EQ(chmod(path("locked").c_str(), 0555), 0);
    frefid_t locked = fref("locked/file");
    RunResult r = runInChild(
        [&] {
            if (super && (setgid(kOther) != 0 || setuid(kOther) != 0)) return;
            strid_t str = glk_stream_open_file(locked, filemode_Write, 0);
            if (!str) return;
            glk_put_string_stream(str, "new");
            glk_stream_close(str, nullptr);
            // Printed only when the user change and the open both worked, so an early return
            // cannot pass for success.
            printf("written");
        },
        "");
    // Write permission comes back so that the directory can be emptied when the test cleans up.
    chmod(path("locked").c_str(), 0755);
    EXPECT_EQ(r.out, "written");
    EXPECT_EQ(readFile(path("locked/file")), "new");

    if (!super) return; // another user's file needs the superuser to make
    writeFile(path("theirs"), "old");
    ASSERT_EQ(chown(path("theirs").c_str(), kOther, kOther), 0);
    // This part runs in the parent as the superuser, who may replace the file in either way. A
    // rename would leave it owned by uid 0, so the owner checked below shows that the contents
    // were copied.
    strid_t str = glk_stream_open_file(fref("theirs"), filemode_Write, 0);
    ASSERT_NE(str, nullptr);
    glk_put_string_stream(str, "new");
    glk_stream_close(str, nullptr);
    EXPECT_EQ(readFile(path("theirs")), "new");
    struct stat st;
    ASSERT_EQ(stat(path("theirs").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
}

// A write that fails (here at a file-size limit) leaves the old file byte for byte and
// removes the new one, whether the save's check or only the close finds the failure; a
// write within the limit replaces the file.
TEST_F(FileStreamTest, AFailedWriteLeavesTheOldFileWhole) {
    const std::string old(3000, 'o'); // larger than the limit: only the new file is limited
    struct Case {
        size_t length;
        bool checked; // the writer asks gli_stream_write_failed before closing
        std::string out;
    };
    // The limit in the child is 2048 bytes, so 5000 fails and 1000 fits. The second case does not
    // ask before closing and prints nothing, which leaves the close alone to find the failure.
    for (const Case &c : {Case{5000, true, "1"}, Case{5000, false, ""}, Case{1000, true, "0"}}) {
        writeFile(path("save"), old);
        frefid_t ref = fref("save");
        RunResult r = runInChild(
            [&] {
                limitFileSize(2048);
                strid_t str = glk_stream_open_file(ref, filemode_Write, 0);
                const std::string bytes(c.length, 'n');
                glk_put_buffer_stream(str, bytes.data(), glui32(bytes.size()));
                if (c.checked) printf("%d", gli_stream_write_failed(str));
                glk_stream_close(str, nullptr);
            },
            "");
        // A status of 0 shows that the child ran to its end: the write past the limit came back as
        // an error and did not kill it.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        // The printed "0" marks the case without a failure, the one in which the new bytes are
        // expected. In the other two the old 3000 must be there in full.
        EXPECT_EQ(readFile(path("save")), c.out == "0" ? std::string(c.length, 'n') : old)
            << c.length;
        EXPECT_EQ(entries(), std::vector<std::string>{"save"});
    }
}

// However the run ends, a data file still being written takes its name when its writes all
// succeeded, and goes when one failed; a saved game, which the save opcode puts in place,
// does so only when the game ended the run itself.
TEST_F(FileStreamTest, TheEndOfTheRunPutsAFileStillBeingWrittenInPlace) {
    struct Case {
        const char *what;
        std::function<void()> end;
        int status;
        std::string out;
    };
    // Each function ends the process with the stream still open. In the two middle cases the
    // library finds no input left, prints "<end of input>" and exits with status 0.
    const std::vector<Case> cases = {
        {"glk_exit", [] { glk_exit(); }, 0, ""},
        {"end of input at an event", [] { glk_select(nullptr); }, 0, "\n<end of input>\n"},
        {"end of input at a prompt",
         [] { glk_fileref_create_by_prompt(fileusage_Data, filemode_Write, 0); }, 0,
         "Enter data file to store: \n<end of input>\n"},
        {"exit(1)", [] { exit(1); }, 1, ""},
    };
    // Four endings, two file types and two outcomes make 16 rounds, each with one call of fref.
    // That is exactly the room the fixture reserves, so a fifth ending needs a larger reserve
    // there.
    for (const Case &c : cases) {
        for (int filetype : {fileusage_Data, fileusage_SavedGame}) {
            for (bool failed : {false, true}) {
                writeFile(path("data"), "old");
                frefid_t ref = fref("data", 0, filetype);
                RunResult r = runInChild(
                    [&] {
                        if (failed) { // a file-size limit that the writes run into
                            limitFileSize(2048);
                        }
                        strid_t str = glk_stream_open_file(ref, filemode_Write, 0);
                        glk_put_string_stream(str, "new");
                        if (failed) {
                            const std::string more(5000, 'n');
                            glk_put_buffer_stream(str, more.data(), glui32(more.size()));
                        }
                        // No close comes before this: what becomes of the partial file is left to
                        // the way the run ends.
                        c.end();
                    },
                    "");
                // A failed write keeps the old file in every case. Otherwise a data file is
                // replaced by any of the four endings, and a saved game by glk_exit alone.
                const bool replaced = !failed && (filetype == fileusage_Data ||
                                                  std::string(c.what) == "glk_exit");
                SCOPED_TRACE(std::string(c.what) + (filetype == fileusage_Data ? " data" : " save") +
                             (failed ? " failed" : ""));
                EXPECT_EQ(r.status, c.status);
                EXPECT_EQ(r.out, c.out);
                EXPECT_EQ(readFile(path("data")), replaced ? "new" : "old");
                // The partial file is gone whichever way it went: renamed into place or removed.
                EXPECT_EQ(entries(), std::vector<std::string>{"data"});
            }
        }
    }
}

// This opener works without gli_inittime being set, unlike the glkunix ones, and gives a null
// stream for a missing file without printing a report. Its second argument chooses between reading
// (0) and writing (1).
TEST_F(FileStreamTest, OpenByPathnameIsSilent) {
    writeFile(path("game"), "GLUL");
    std::string name = path("game");
    strid_t str = gli_stream_open_pathname(name.data(), 0, 0, 3);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(str->type, strtype_File);
    EXPECT_EQ(str->readable, 1);
    EXPECT_EQ(str->writable, 0);
    char buf[4];
    EXPECT_EQ(glk_get_buffer_stream(str, buf, 4), 4u);
    glk_stream_close(str, nullptr);

    std::string missing = path("none");
    EXPECT_EQ(captureStdout([&] { str = gli_stream_open_pathname(missing.data(), 0, 1, 0); }), "");
    EXPECT_EQ(str, nullptr);
    std::string out = path("out");
    str = gli_stream_open_pathname(out.data(), 1, 0, 0);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(str->readable, 0);
    glk_put_string_stream(str, "w");
    glk_stream_close(str, nullptr);
    EXPECT_EQ(readFile(out), "w");
}

// ---------------------------------------------------------------------------------------
// Resource streams

std::string be32(glui32 v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

struct ResourceChunk {
    glui32 resnum; // its number as a 'Data' resource
    // The type has to be four characters long, because makeBlorb writes it as it stands for the
    // chunk's identifier and a chunk header is taken to be 8 bytes.
    std::string type, data;
};

// A Blorb container holding the chunks in order, each indexed as a 'Data' resource. A FORM
// chunk's data is written as it stands: it carries its own header.
std::string makeBlorb(const std::vector<ResourceChunk> &chunks) {
    // The index holds a count of 4 bytes and 12 bytes for each chunk: usage, number and position.
    // Four chunks give 52.
    const glui32 indexLen = 4 + 12 * glui32(chunks.size());
    std::string body, index = be32(glui32(chunks.size()));
    // The first chunk comes after the 12 bytes of "FORM", length and "IFRS", the 8-byte header of
    // the index, and the index itself. With four chunks that is 12 + 8 + 52 = 72.
    glui32 pos = 12 + 8 + indexLen;
    for (const ResourceChunk &c : chunks) {
        std::string chunk =
            c.type == "FORM" ? c.data : c.type + be32(glui32(c.data.size())) + c.data;
        // Chunks begin at even positions. The pad byte is not in the chunk's own length, but it
        // does count towards the next position: 5 bytes of data take 8 + 5 + 1 = 14.
        if (chunk.size() & 1) chunk += '\0';
        // The position is that of the chunk's header, counted from the start of the container, so
        // it has to be noted before pos moves past this chunk.
        index += be32(giblorb_ID_Data) + be32(c.resnum) + be32(pos);
        pos += glui32(chunk.size());
        body += chunk;
    }
    std::string form = "IFRS" + ("RIdx" + be32(indexLen) + index) + body;
    // The length leaves out the 8 bytes of "FORM" and the length field, but includes "IFRS".
    return "FORM" + be32(glui32(form.size())) + form;
}

// The length of 4 covers "TEST", so the whole chunk is 12 bytes with its header.
const std::string kNestedForm = "FORM" + be32(4) + "TEST";

class ResourceStreamTest : public StreamTest {
  protected:
    // The container's bytes. The stream in `file` is opened on this string's own memory, so the
    // string must not change or move while that stream is open.
    std::string blorb;
    strid_t file = nullptr;

    void SetUp() override {
        StreamTest::SetUp();
        // The text holds characters of one, two and three bytes and ends in a C3 with nothing
        // after it. Number 3 brings its own header, and number 4 is of a type that cannot be
        // opened as a stream.
        useBlorb({{1, "TEXT", "h\xC3\xA9\n\xE2\x82\xAC\xC3"},
                  {2, "BINA", std::string("\0\0\x01\x52\x41", 5)},
                  {3, "FORM", kNestedForm},
                  {4, "JPEG", "xx"}});
    }
    // Registers a new map over a Blorb of these chunks; the old one is destroyed.
    void useBlorb(const std::vector<ResourceChunk> &chunks) {
        // The order matters: the map reads through the stream, and the stream reads the string. So
        // the map goes first, then the stream, and only then is the string replaced.
        if (giblorb_map_t *old = giblorb_get_resource_map()) giblorb_destroy_map(old);
        if (file) glk_stream_close(file, nullptr);
        blorb = makeBlorb(chunks);
        file = glk_stream_open_memory(blorb.data(), glui32(blorb.size()), filemode_Read, 0);
        ASSERT_EQ(giblorb_set_resource_map(file), giblorb_err_None);
    }
    void TearDown() override {
        // The map is dropped before the base class resets the library, so that it is not left
        // referring to a stream that is gone.
        if (giblorb_map_t *old = giblorb_get_resource_map()) giblorb_destroy_map(old);
        char junk[4] = {'j', 'u', 'n', 'k'};
        strid_t bad = glk_stream_open_memory(junk, 4, filemode_Read, 0);
        giblorb_set_resource_map(bad); // fails, and so leaves no map registered
        StreamTest::TearDown();
    }
};

TEST_F(ResourceStreamTest, TextResourceAsBytes) {
    strid_t str = glk_stream_open_resource(1, 9);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(str->isbinary, 0);
    EXPECT_EQ(glk_stream_get_rock(str), 9u);
    EXPECT_EQ(glk_get_char_stream(str), 'h');
    // The byte opener does not decode, so the two bytes of the accented letter come out one at a
    // time: C3 here, and A9 at the start of the line read next.
    EXPECT_EQ(glk_get_char_stream(str), 0xC3);
    char buf[8];
    EXPECT_EQ(glk_get_line_stream(str, buf, 8), 2u);
    EXPECT_STREQ(buf, "\xA9\n");
    glk_stream_set_position(str, 0, seekmode_End);
    EXPECT_EQ(glk_stream_get_position(str), 8u);
    glk_put_char_stream(str, 'x'); // resource streams are never writable
    stream_result_t result = closeStream(str);
    // Two single bytes and the two of the line. The seek to the end and the refused write add
    // nothing.
    EXPECT_EQ(result.readcount, 4u);
    EXPECT_EQ(result.writecount, 0u);
}

TEST_F(ResourceStreamTest, TextResourceDecodesUtf8) {
    strid_t str = glk_stream_open_resource_uni(1, 0);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(glk_get_char_stream_uni(str), 'h');
    EXPECT_EQ(glk_get_char_stream_uni(str), 0xE9);
    EXPECT_EQ(glk_get_char_stream_uni(str), '\n');
    EXPECT_EQ(glk_get_char_stream(str), '?');        // U+20AC narrowed
    EXPECT_EQ(glk_get_char_stream_uni(str), 0xFFFD); // the data ends inside a sequence
    EXPECT_EQ(glk_get_char_stream_uni(str), -1);
    glk_stream_set_position(str, 0, seekmode_Start);
    glui32 line[8];
    // Starting again at 0, the line is 'h', 0xE9 and the newline: 3 characters out of 4 bytes,
    // with the terminator at line[3].
    EXPECT_EQ(glk_get_line_stream_uni(str, line, 8), 3u);
    EXPECT_EQ(line[1], 0xE9u);
    EXPECT_EQ(line[3], 0u);
    char cline[8];
    // What remains is the euro sign and the unfinished sequence. Neither fits a byte, so both are
    // narrowed to '?'.
    EXPECT_EQ(glk_get_line_stream(str, cline, 8), 2u);
    EXPECT_STREQ(cline, "??");
    glk_stream_set_position(str, 0, seekmode_Start); // positions count bytes
    glui32 ubuf[8];
    EXPECT_EQ(glk_get_buffer_stream_uni(str, ubuf, 8), 5u);
    EXPECT_EQ(ubuf[3], 0x20ACu);
    EXPECT_EQ(ubuf[4], 0xFFFDu);
    // Five single reads that returned a character, then 3, 2 and 5. The -1 at the end of the data
    // is not counted.
    EXPECT_EQ(closeStream(str).readcount, 5u + 3u + 2u + 5u);
}

TEST_F(ResourceStreamTest, BadUtf8ReadsAsReplacementCharacters) {
    const glui32 bad = 0xFFFD;
    struct Case {
        std::string bytes;
        std::vector<glui32> chars;
    };
    // Each list holds the characters expected before the end of the data. In the last case F4
    // cannot be followed by 90, so no part of the sequence holds together and its four bytes give
    // four U+FFFD.
    const std::vector<Case> cases = {
        {"a\xC3(b", {'a', bad, '(', 'b'}},     // a lead without its continuation
        {"\xF0\x9F\x98\x80z", {0x1F600, 'z'}}, // a four-byte sequence
        {"\x80\x80\x80z", {bad, bad, bad, 'z'}}, // stray continuation bytes
        {"\xE2\x82", {bad}},                    // the data ends inside a sequence
        {"\xF4\x90\x80\x80!", {bad, bad, bad, bad, '!'}}, // beyond U+10FFFF
    };
    std::vector<ResourceChunk> chunks;
    // A case's index serves as its resource number, which is how the second loop finds it again.
    for (size_t ix = 0; ix < cases.size(); ix++)
        chunks.push_back({glui32(ix), "TEXT", cases[ix].bytes});
    useBlorb(chunks);
    for (size_t ix = 0; ix < cases.size(); ix++) {
        strid_t str = glk_stream_open_resource_uni(glui32(ix), 0);
        ASSERT_NE(str, nullptr);
        std::vector<glui32> got;
        // The result is kept signed for the comparison with -1. U+FFFD is an ordinary positive
        // value here, so a bad sequence does not end the loop.
        for (glsi32 ch; (ch = glk_get_char_stream_uni(str)) != -1;) got.push_back(glui32(ch));
        EXPECT_EQ(got, cases[ix].chars) << ix;
        glk_stream_close(str, nullptr);
    }
}

TEST_F(ResourceStreamTest, BinaryAndFormResources) {
    strid_t str = glk_stream_open_resource_uni(2, 0);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(str->isbinary, 1);
    // A binary resource opened as unicode gives four bytes to a character, the highest first: 00
    // 00 01 52 is 0x152. The fifth byte cannot make a character and reads as the end.
    EXPECT_EQ(glk_get_char_stream_uni(str), 0x152);
    EXPECT_EQ(glk_get_char_stream_uni(str), -1); // one byte left
    glk_stream_close(str, nullptr);

    str = glk_stream_open_resource(2, 0);
    char buf[8];
    EXPECT_EQ(glk_get_buffer_stream(str, buf, 8), 5u);
    EXPECT_EQ(std::string(buf, 5), std::string("\0\0\x01\x52\x41", 5));
    glk_stream_close(str, nullptr);

    // A nested FORM comes with its own header.
    str = glk_stream_open_resource(3, 0);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(str->isbinary, 1);
    char form[16];
    // Twelve bytes are the header of 8 and the data of 4. For the other types the stream begins at
    // the data, after the chunk header.
    EXPECT_EQ(glk_get_buffer_stream(str, form, 16), 12u);
    EXPECT_EQ(std::string(form, 12), kNestedForm);
    glk_stream_close(str, nullptr);
}

TEST_F(ResourceStreamTest, SilentRefusals) {
    installRecordingHooks();
    hookCalls().clear(); // the container's own stream registered on installation
    strid_t str = reinterpret_cast<strid_t>(1);
    EXPECT_EQ(captureStdout([&] {
                  EXPECT_EQ(glk_stream_open_resource(4, 0), nullptr); // a JPEG chunk
                  EXPECT_EQ(glk_stream_open_resource_uni(4, 0), nullptr);
                  EXPECT_EQ(glk_stream_open_resource(9, 0), nullptr); // no such resource
                  str = glk_stream_open_resource(1, 0);
                  glk_stream_close(str, nullptr);
              }),
              "");
    // No array is registered for a resource stream's bytes.
    for (const HookCall &call : hookCalls()) EXPECT_EQ(call.hook.find("arr"), std::string::npos);
    // One reg_obj and one unreg_obj from the single open that worked. The three refused opens must
    // not have registered anything.
    EXPECT_EQ(hookCalls().size(), 2u);

    // Destroying the map and then failing to set one from four bytes that are no Blorb leaves the
    // library without a map. Opening a resource must then be refused as quietly as one with an
    // unknown number.
    giblorb_destroy_map(giblorb_get_resource_map());
    char junk[4] = {'j', 'u', 'n', 'k'};
    giblorb_set_resource_map(glk_stream_open_memory(junk, 4, filemode_Read, 0));
    ASSERT_EQ(giblorb_get_resource_map(), nullptr);
    EXPECT_EQ(captureStdout([&] { str = glk_stream_open_resource(1, 0); }), "");
    EXPECT_EQ(str, nullptr);
}

} // namespace
