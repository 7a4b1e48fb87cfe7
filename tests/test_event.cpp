// test_event.cpp: the library core: glk_select serving character and line requests from
// standard input (Latin-1 and UTF-8, long lines, line ends, echo, the array hooks), the end of
// input, select_poll, exit, the Latin-1 case tables and the object registry.

#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "glktest.h"
#include "tamblinglk.h"

namespace {

const std::string kEndOfInput = "\n<end of input>\n";

// Most tests hand a body to runInChild and compare its whole printed output. The case table and
// registry tests call the library in the test's own process, so the library is reset both before
// and after each test.
class EventTest : public ::testing::Test {
protected:
    void SetUp() override { resetGlkLibrary(); }
    void TearDown() override { resetGlkLibrary(); }
};

// The first window splits nothing: the parent is null, and Glk then ignores the method and size,
// so both are 0.
winid_t openWindow() { return glk_window_open(nullptr, 0, 0, wintype_TextBuffer, 0); }

// Prints an event as "[type win val1 val2]", win being "win" for the open window.
void printEvent(const event_t &ev) {
    // Null has to be tested first. With no window open the root is null too, and an event without
    // a window would otherwise print as "win". Names stand in for pointers so that the output can
    // be compared as fixed text.
    const char *win = !ev.win ? "null" : ev.win == glk_window_get_root() ? "win" : "other";
    printf("[%u %s %u %u]", ev.type, win, ev.val1, ev.val2);
}

// In the child: one character request of the given kind, one wait, the key printed.
std::function<void()> charRequest(int utf8, int uni, int times = 1) {
    // The captures are copies, because the returned function runs after the parameters of this
    // call are gone.
    return [=] {
        gli_utf8input = utf8;
        winid_t win = openWindow();
        // The window is opened once, but each pass makes a new request, since one event completes
        // one request.
        for (int ix = 0; ix < times; ix++) {
            if (uni) glk_request_char_event_uni(win);
            else glk_request_char_event(win);
            event_t ev;
            glk_select(&ev);
            printEvent(ev);
        }
    };
}

TEST_F(EventTest, CharacterRequests) {
    // Special key codes lie at the top of the 32-bit range. Held as glui32, the value goes through
    // std::to_string unsigned, matching the %u in printEvent.
    const glui32 ret = keycode_Return;
    struct Case {
        int utf8, uni;
        std::string input;
        glui32 key;
    };
    // The bytes C5 81 carry the bits 00101 and 000001, which join to 0x141. A request for bytes
    // can't hold that value and gets '?'. The inputs "x" and the four-byte character have no line
    // end, yet are still delivered as keys before the end of input counts.
    const std::vector<Case> cases = {
        {0, 0, "abc\n", 'a'},
        {0, 0, "\n", ret},
        {1, 0, "\n", ret},
        {1, 1, "\n", ret},
        {0, 1, "\r\n", ret},
        {1, 1, "\r", ret},
        {0, 0, "\xE9\n", 233},
        {0, 1, "\xE9\n", 233},
        {1, 1, "\xC5\x81\n", 0x141},
        {1, 0, "\xC5\x81\n", '?'},
        {1, 1, "\xF0\x9F\x98\x80", 0x1F600},
        {0, 0, "x", 'x'},
    };
    for (const Case &c : cases) {
        RunResult r = runInChild(charRequest(c.utf8, c.uni), c.input);
        EXPECT_EQ(r.status, 0) << c.input;
        EXPECT_EQ(r.out, "[2 win " + std::to_string(c.key) + " 0]") << c.input;
    }
}

TEST_F(EventTest, CharacterRequestDiscardsTheRestOfTheLine) {
    // The keys are 97 for 'a' and 120 for 'x'. If the rest of the first line were kept, the second
    // key would be 98 for 'b'.
    RunResult r = runInChild(charRequest(0, 0, 2), "abc\nxyz\n");
    EXPECT_EQ(r.out, "[2 win 97 0][2 win 120 0]");
    EXPECT_EQ(r.status, 0);
}

// An ill-formed first sequence is the key U+FFFD, "?" for a request of bytes; nothing is
// reported.
TEST_F(EventTest, CharacterRequestWithMalformedUtf8) {
    // C3 announces a two-byte sequence, but '(' is no continuation byte. The key is 65533, which
    // is 0xFFFD.
    RunResult r = runInChild(charRequest(1, 1), "\xC3(\n");
    EXPECT_EQ(r.out, "[2 win 65533 0]");
    // C0 AF is an overlong spelling of '/', which UTF-8 forbids, so the key must be 63 for '?' and
    // not 47 for '/'.
    r = runInChild(charRequest(1, 0), "\xC0\xAF\n");
    EXPECT_EQ(r.out, "[2 win 63 0]");
}

// In the child: one line request into a buffer of cap elements (filled with a marker), one
// wait, then the event, the stored characters in hex, and whether the marker after them
// survived (no terminator is written).
std::function<void()> lineRequest(int utf8, int uni, glui32 cap, int times = 1) {
    return [=] {
        gli_utf8input = utf8;
        winid_t win = openWindow();
        for (int ix = 0; ix < times; ix++) {
            // The one element beyond cap is never offered to the library. It gives the marker
            // check something to read when the line fills the buffer: with cap 3 and "look", val1
            // is 3 and the marker is element 3.
            std::vector<unsigned char> cbuf(cap + 1, 0x55);
            std::vector<glui32> ubuf(cap + 1, 0x55);
            if (uni) glk_request_line_event_uni(win, ubuf.data(), cap, 0);
            else glk_request_line_event(win, (char *)cbuf.data(), cap, 0);
            event_t ev;
            glk_select(&ev);
            printEvent(ev);
            for (glui32 jx = 0; jx < ev.val1; jx++)
                printf(" %x", uni ? ubuf[jx] : glui32(cbuf[jx]));
            // The marker is looked up right after the stored text and not at cap, so a terminator
            // written after a short line would show as well as one after a full buffer.
            bool marked = uni ? ubuf[ev.val1] == 0x55 : cbuf[ev.val1] == 0x55;
            printf(marked ? " |" : " !");
            // The window's own fields are read to see that the request is over. None of the
            // expected outputs contains this text, so a request left open fails the comparison.
            if (win->line_request || win->linebuf) printf(" still pending");
        }
    };
}

TEST_F(EventTest, LineRequests) {
    struct Case {
        int utf8, uni;
        glui32 cap;
        std::string input, out;
    };
    // The three bytes E2 82 AC are the single character 20ac, or 3f when bytes were requested, and
    // they take one place in the buffer either way. ED A0 80 would encode a surrogate, which UTF-8
    // forbids, and each of its bytes becomes a replacement of its own.
    const std::vector<Case> cases = {
        {0, 0, 3, "look\n", "[3 win 3 0] 6c 6f 6f |"},
        {0, 0, 10, "ab\r\n", "[3 win 2 0] 61 62 |"}, // a line end from another system
        {0, 0, 10, "ab\r\r\n", "[3 win 3 0] 61 62 d |"}, // only one line end is dropped
        {0, 0, 10, "a\rb\n", "[3 win 3 0] 61 d 62 |"},
        {0, 0, 10, "ab\r", "[3 win 2 0] 61 62 |"},
        {0, 1, 10, "ab\0cd\n", "[3 win 2 0] 61 62 |"}, // a zero byte ends the line stored
        {0, 0, 10, "\n", "[3 win 0 0] |"},
        {0, 0, 10, "end", "[3 win 3 0] 65 6e 64 |"},
        {0, 0, 0, "abc\n", "[3 win 0 0] |"},
        {0, 1, 10, "\xE9t\n", "[3 win 2 0] e9 74 |"},
        {1, 1, 10, "h\xC3\xA9\xE2\x82\xAC\n", "[3 win 3 0] 68 e9 20ac |"},
        {1, 0, 10, "h\xC3\xA9\xE2\x82\xAC\n", "[3 win 3 0] 68 e9 3f |"},
        {1, 0, 2, "h\xC3\xA9\xE2\x82\xAC\n", "[3 win 2 0] 68 e9 |"},
        // Each ill-formed sequence is one U+FFFD, and the rest of the line follows it.
        {1, 1, 10, "\xC3(\n", "[3 win 2 0] fffd 28 |"},
        {1, 1, 10, "ab\xC3\n", "[3 win 3 0] 61 62 fffd |"},
        {1, 1, 10, "\xC0\xAF\n", "[3 win 2 0] fffd fffd |"},
        {1, 1, 12, "bad\xFF\xFEtail\r\n", "[3 win 9 0] 62 61 64 fffd fffd 74 61 69 6c |"},
        {1, 0, 12, "bad\xFF\xFEtail\n", "[3 win 9 0] 62 61 64 3f 3f 74 61 69 6c |"},
        {1, 1, 10, "\xED\xA0\x80!\n", "[3 win 4 0] fffd fffd fffd 21 |"},
    };
    for (const Case &c : cases) {
        RunResult r = runInChild(lineRequest(c.utf8, c.uni, c.cap), c.input);
        EXPECT_EQ(r.status, 0) << c.input;
        EXPECT_EQ(r.out, c.out) << c.input;
    }
}

// Writes bytes in the same " %x" form as lineRequest, so the result can be joined into an expected
// output. The loop variable is unsigned, because a negative char would print as ffffffe9 instead
// of e9.
std::string hexOf(const std::string &s) {
    std::string out;
    char num[8];
    for (unsigned char ch : s) {
        snprintf(num, sizeof num, " %x", ch);
        out += num;
    }
    return out;
}

// A line of any length is one command: it reaches the game cut to the buffer, the rest of
// it dropped, and the next line is the next command. Under -u the cut falls between
// characters, which are decoded before they are counted.
TEST_F(EventTest, ALongLineIsOneCommandCutToTheBuffer) {
    std::string line;
    // The alphabet repeats every 26 characters, so a piece lost or doubled inside the line would
    // normally show up as wrong letters and not only as a wrong length.
    for (int ix = 0; ix < 300; ix++) line += char('a' + ix % 26);
    RunResult r = runInChild(lineRequest(0, 0, 400, 2), line + "\nnext\n");
    EXPECT_EQ(r.out, "[3 win 300 0]" + hexOf(line) + " |" + "[3 win 4 0]" + hexOf("next") + " |");
    r = runInChild(lineRequest(0, 1, 100, 2), line + "\r\nnext\n");
    EXPECT_EQ(r.out, "[3 win 100 0]" + hexOf(line.substr(0, 100)) + " |" + "[3 win 4 0]" +
                         hexOf("next") + " |");

    // 100 three-byte characters, then one of four bytes, into buffers of 101 and 50.
    std::string wide, wideHex;
    // E4 B8 AD decodes to 4e2d. The input and its expected hex grow together in one loop, so they
    // can't differ in count.
    for (int ix = 0; ix < 100; ix++) wide += "\xE4\xB8\xAD", wideHex += " 4e2d";
    wide += "\xF0\x9F\x98\x80";
    // The line is 304 bytes but 101 characters, so it exactly fills the buffer. Counting bytes
    // against the capacity would cut it after about 33 characters.
    r = runInChild(lineRequest(1, 1, 101, 2), wide + "\nok\n");
    EXPECT_EQ(r.out, "[3 win 101 0]" + wideHex + " 1f600 |[3 win 2 0] 6f 6b |");
    r = runInChild(lineRequest(1, 1, 50, 2), wide + "\nok\n");
    // Each " 4e2d" is five characters of text, so 250 of them stand for the 50 characters that
    // fit.
    EXPECT_EQ(r.out, "[3 win 50 0]" + wideHex.substr(0, 250) + " |[3 win 2 0] 6f 6b |");

    // A line of 8 MiB without an end, read to the end of input.
    r = runInChild(lineRequest(0, 0, 4), std::string(8 << 20, 'x'));
    // There is just one request, served by the unfinished line, so no end-of-input message follows
    // it.
    EXPECT_EQ(r.out, "[3 win 4 0] 78 78 78 78 |");
}

// The echo stream and the line buffer as the array hook sees them when it is called.
strid_t sEcho = nullptr;
// The array is printed with a length because the library writes no terminator. The echo count is
// taken at the moment of the call, which is what reveals whether the echo came before the release.
// The stream is optional, hence the null check.
void printReleased(void *array, glui32 len, const char *typecode, gidispatch_rock_t rock) {
    stream_result_t counts = {0, 0};
    if (sEcho) gli_stream_fill_result(sEcho, &counts);
    printf("(released %.*s len %u %s rock %u echoed %u)", int(len), (const char *)array, len,
           typecode, rock.num, counts.writecount);
}
// The rock given out at registration must come back at release. A fixed 7 makes that visible in
// the printed line.
gidispatch_rock_t rockOf7(void *, glui32, const char *) {
    gidispatch_rock_t rock;
    rock.num = 7;
    return rock;
}

TEST_F(EventTest, LineInputIsEchoedThenReleased) {
    RunResult r = runInChild(
        [] {
            winid_t win = openWindow();
            glk_set_window(win);
            // Being static, the array starts as zeros, so "%s" finds a terminator after the seven
            // bytes written in all.
            static char echo[16];
            sEcho = glk_stream_open_memory(echo, 16, filemode_Write, 0);
            glk_window_set_echo_stream(win, sEcho);
            // The hooks go in after the echo stream is opened, so its array gets no rock from
            // rockOf7. That stream isn't closed in the body, and the one release printed is that
            // of the line buffer.
            gidispatch_set_retained_registry(rockOf7, printReleased);
            char buf[5] = {};
            glk_request_line_event(win, buf, 4, 0);
            event_t ev;
            glk_select(&ev);
            printEvent(ev);
            printf("{%s}", echo);
            glk_put_string("ok"); // the window accepts output again
            printf("{%s}", echo);
        },
        "look\n");
    // The order of the text is the order of the steps: the line and its newline are echoed (5
    // characters), the array is released, and then glk_select returns the event. The later "ok"
    // lands after the echoed newline.
    EXPECT_EQ(r.out, "(released look len 4 &+#!Cn rock 7 echoed 5)[3 win 4 0]{look\n}ok{look\nok}");
}

TEST_F(EventTest, UnicodeLineInputIsEchoedUnchanged) {
    RunResult r = runInChild(
        [] {
            gli_utf8input = 1;
            winid_t win = openWindow();
            // Eight zeroed places for two characters and a newline: the five zeros at the end of
            // the expected output show that nothing more was written.
            glui32 echo[8] = {};
            strid_t str = glk_stream_open_memory_uni(echo, 8, filemode_Write, 0);
            glk_window_set_echo_stream(win, str);
            glui32 buf[4];
            glk_request_line_event_uni(win, buf, 4, 0);
            event_t ev;
            glk_select(&ev);
            printEvent(ev);
            for (glui32 ch : echo) printf(" %x", ch);
        },
        "\xE2\x82\xAC!\n");
    EXPECT_EQ(r.out, "[3 win 2 0] 20ac 21 a 0 0 0 0 0");
}

TEST_F(EventTest, LineInputIsNotEchoedIntoTheWindowItself) {
    RunResult r = runInChild(
        [] {
            winid_t win = openWindow();
            // The window's own stream is named as its echo stream. An echoed "look" and its
            // newline would raise the write count to 5.
            glk_window_set_echo_stream(win, glk_window_get_stream(win));
            char buf[8];
            glk_request_line_event(win, buf, 8, 0);
            event_t ev;
            glk_select(&ev);
            printEvent(ev);
            stream_result_t counts;
            gli_stream_fill_result(glk_window_get_stream(win), &counts);
            printf(" written %u", counts.writecount);
        },
        "look\n");
    EXPECT_EQ(r.out, "[3 win 4 0] written 0");
}

TEST_F(EventTest, EndOfInputEndsTheRun) {
    struct Case {
        const char *name;
        std::function<void()> body;
        std::string input, out;
    };
    const std::vector<Case> cases = {
        {"line request", lineRequest(0, 0, 8), "", kEndOfInput},
        {"char request", charRequest(0, 0), "", kEndOfInput},
        {"utf-8 char request", charRequest(1, 1), "", kEndOfInput},
        {"second line request", lineRequest(0, 0, 8, 2), "one\n", "[3 win 3 0] 6f 6e 65 |" + kEndOfInput},
        {"line without its end", lineRequest(0, 0, 8, 2), "abc", "[3 win 3 0] 61 62 63 |" + kEndOfInput},
        {"pending output",
         [] {
             // The prompt must come out ahead of the end-of-input message. "returned" is missing
             // from the expected output because the process ends inside glk_select.
             glk_set_window(openWindow());
             glk_put_string("> ");
             glk_request_char_event(glk_window_get_root());
             glk_select(nullptr);
             printf("returned");
         },
         "", "> " + kEndOfInput},
    };
    for (const Case &c : cases) {
        RunResult r = runInChild(c.body, c.input);
        EXPECT_FALSE(r.timedOut) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
}

TEST_F(EventTest, WaitWithoutARequestDrainsInputThenEnds) {
    const std::vector<std::function<void()>> bodies = {
        [] {
            glk_select(nullptr);
            printf("returned");
        },
        [] {
            glk_set_window(openWindow());
            glk_put_string("no request");
            event_t ev;
            glk_select(&ev);
            printf("returned");
        },
    };
    for (const auto &body : bodies) {
        // Nothing here takes a line, so the wait must read past all of the input to reach its end.
        // The time limit turns a wait that hangs into a failure.
        RunResult r = runInChild(body, "look\n" + std::string(1000, 'x') + "\nlast", 10.0);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0);
        // Only the tail is compared, since the second body prints text of its own first.
        EXPECT_EQ(r.out.substr(r.out.size() - kEndOfInput.size()), kEndOfInput);
        EXPECT_EQ(r.out.find("returned"), std::string::npos);
    }
}

TEST_F(EventTest, SelectWithoutAnEventRecordStillServesTheRequest) {
    RunResult r = runInChild(
        [] {
            winid_t win = openWindow();
            char buf[8];
            glk_request_line_event(win, buf, 8, 0);
            glk_select(nullptr);
            // The precision of 2 is needed because buf holds no terminator after "hi".
            printf("%.2s %d", buf, win->line_request);
        },
        "hi\n");
    EXPECT_EQ(r.out, "hi 0");
}

TEST_F(EventTest, PollNeverReadsInput) {
    RunResult r = runInChild(
        [] {
            winid_t win = openWindow();
            glk_request_timer_events(10);
            glk_tick();
            glk_set_interrupt_handler(nullptr);
            glk_request_char_event(win);
            // The record is filled with values that no empty event has, so the expected zeros and
            // null prove that the poll overwrote every field.
            event_t ev = {9, win, 9, 9};
            glk_select_poll(&ev);
            printEvent(ev);
            glk_select_poll(nullptr);
            // The 'q' and the character request both have to outlast the two polls for this wait
            // to deliver key 113.
            glk_select(&ev);
            printEvent(ev);
        },
        "q\n");
    EXPECT_EQ(r.out, "[0 null 0 0][2 win 113 0]");
}

TEST_F(EventTest, ExitEndsWithStatusZeroAndFlushes) {
    RunResult r = runInChild(
        [] {
            // There is no newline, so the text may still sit in the stdio buffer when glk_exit is
            // called, and it appears only if the exit flushes it.
            printf("bye");
            glk_exit();
            printf("after");
        },
        "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "bye");
}

// ---------------------------------------------------------------------------------------
// The case tables

TEST_F(EventTest, Latin1CaseTables) {
    struct Case {
        unsigned char ch, lower, upper;
    };
    // D7 and F7 are the multiplication and division signs, which sit among the letters but have no
    // case. DF and FF are small letters whose capitals lie outside Latin-1, so they stay as they
    // are.
    const Case cases[] = {
        {'A', 'a', 'A'},    {'z', 'z', 'Z'},    {'@', '@', '@'},    {'[', '[', '['},
        {0xC0, 0xE0, 0xC0}, {0xDE, 0xFE, 0xDE}, {0xE9, 0xE9, 0xC9}, {0xD7, 0xD7, 0xD7},
        {0xF7, 0xF7, 0xF7}, {0xDF, 0xDF, 0xDF}, {0xFF, 0xFF, 0xFF}, {0xBF, 0xBF, 0xBF},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(glk_char_to_lower(c.ch), c.lower) << int(c.ch);
        EXPECT_EQ(glk_char_to_upper(c.ch), c.upper) << int(c.ch);
    }
    int changed = 0;
    for (int ch = 0; ch < 256; ch++) changed += glk_char_to_upper((unsigned char)ch) != ch;
    // The 26 are a to z. The 30 are E0 to FE, which is 31 codes, less the division sign F7.
    EXPECT_EQ(changed, 26 + 30);
}

// ---------------------------------------------------------------------------------------
// The object registry

TEST_F(EventTest, RegistryRegistersExistingObjectsWindowFirstThenStreamsNewestFirst) {
    winid_t win = openWindow();
    char a[1], b[1];
    strid_t older = glk_stream_open_memory(a, 1, filemode_Read, 0);
    strid_t newer = glk_stream_open_memory(b, 1, filemode_Read, 0);
    strid_t winstr = glk_window_get_stream(win);
    for (int round = 0; round < 2; round++) {
        // The second installation overwrites the rocks without releasing the old ones.
        installRecordingHooks();
        const auto &calls = hookCalls();
        ASSERT_EQ(calls.size(), 4u);
        // The window's own stream came into being with the window, before the two memory streams,
        // so it is last when streams are listed newest first.
        const void *order[] = {win, newer, older, winstr};
        const glui32 classes[] = {0, 1, 1, 1};
        for (size_t ix = 0; ix < 4; ix++) {
            EXPECT_EQ(calls[ix].hook, "reg_obj");
            EXPECT_EQ(calls[ix].ptr, order[ix]) << ix;
            EXPECT_EQ(calls[ix].num, classes[ix]) << ix;
            EXPECT_EQ(calls[ix].rock, 1000u + ix);
        }
    }
    // The rocks were numbered from 1000 in the order of the calls, so the window has 1000 and the
    // older stream, third in the list, has 1002.
    EXPECT_EQ(gidispatch_get_objrock(win, gidisp_Class_Window).num, 1000u);
    EXPECT_EQ(gidispatch_get_objrock(older, gidisp_Class_Stream).num, 1002u);
    EXPECT_EQ(gidispatch_get_objrock(win, gidisp_Class_Schannel).ptr, nullptr);
    // A structure built by hand is enough here, because the lookup takes the rock straight from
    // the object it is given.
    glk_fileref_struct fref = {};
    fref.disprock.num = 42;
    EXPECT_EQ(gidispatch_get_objrock(&fref, gidisp_Class_Fileref).num, 42u);

    // Removing the hooks stops every call.
    gidispatch_set_object_registry(nullptr, nullptr);
    // Both registries have to go: the older stream holds an array, and closing it would otherwise
    // still call the release hook.
    gidispatch_set_retained_registry(nullptr, nullptr);
    // Earlier calls are dropped, so the final check speaks only of the two closes below.
    hookCalls().clear();
    glk_stream_close(older, nullptr);
    glk_window_close(win, nullptr);
    EXPECT_TRUE(hookCalls().empty());
}

TEST_F(EventTest, RetainedRegistryOnlyStoresItsHooks) {
    char buf[4];
    strid_t str = glk_stream_open_memory(buf, 4, filemode_Read, 0);
    installRecordingHooks();
    ASSERT_EQ(hookCalls().size(), 1u); // the stream as an object; its array is not revisited
    EXPECT_EQ(hookCalls()[0].hook, "reg_obj");
    glk_stream_close(str, nullptr);
    // Closing the stream adds two calls, and the release of the array comes first. It is made even
    // though the array was never registered with these hooks.
    ASSERT_EQ(hookCalls().size(), 3u);
    EXPECT_EQ(hookCalls()[1].hook, "unreg_arr");
    EXPECT_EQ(hookCalls()[1].ptr, buf);
    EXPECT_EQ(hookCalls()[1].num, 4u);
}

} // namespace
