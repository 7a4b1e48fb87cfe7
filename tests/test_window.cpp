// test_window.cpp: the console's one window: which windows open, its calls and their
// reports, keyboard requests and cancels with their array hooks, the window stream's output
// in Latin-1 and UTF-8, the refusal during line input, the echo stream, and the word wrap.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "glktest.h"
#include "tamblinglk.h"

namespace {

// Tests compare against this text exactly, including the newline. The messages are not uniform:
// some end in "invalid id." and others in "invalid id" without the full stop.
std::string report(const std::string &msg) { return "Glk library error: " + msg + "\n"; }

class WindowTest : public ::testing::Test {
protected:
    // The library's state is global. Tests leave windows open and change settings such as
    // gli_screenwidth and gli_utf8output, while others count on no window and a size of 80 by 24,
    // so the reset runs on both sides of each test.
    void SetUp() override { resetGlkLibrary(); }
    void TearDown() override { resetGlkLibrary(); }
    // Gives null when a window is already open, since the library allows one at a time.
    winid_t open(glui32 rock = 0) {
        return glk_window_open(nullptr, 0, 0, wintype_TextBuffer, rock);
    }
};

TEST_F(WindowTest, OnlyOneTextBufferWindowOpensQuietly) {
    EXPECT_EQ(glk_window_get_root(), nullptr);
    winid_t win = nullptr;
    std::string out = captureStdout([&] {
        for (glui32 type : {wintype_TextGrid, wintype_Graphics, wintype_Pair, wintype_Blank})
            EXPECT_EQ(glk_window_open(nullptr, 0, 0, type, 0), nullptr) << type;
        win = open(5);
        // Inside a lambda ASSERT_NE leaves only the lambda, so the checks after the capture still
        // run with win as it was set.
        ASSERT_NE(win, nullptr);
        // Splitting the open window and asking for a second root are both refused with null, and
        // neither prints a report.
        EXPECT_EQ(glk_window_open(win, winmethod_Above, 0, wintype_TextBuffer, 0), nullptr);
        EXPECT_EQ(open(), nullptr);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(glk_window_get_root(), win);
    EXPECT_EQ(glk_window_get_rock(win), 5u);
    EXPECT_EQ(glk_window_get_type(win), glui32(wintype_TextBuffer));
    EXPECT_EQ(glk_window_get_parent(win), nullptr);
    EXPECT_EQ(glk_window_get_sibling(win), nullptr);
    strid_t str = glk_window_get_stream(win);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(str->type, strtype_Window);
    EXPECT_EQ(str->win, win);
    EXPECT_EQ(str->readable, 0);
    EXPECT_EQ(str->writable, 1);
    // The rock 5 belongs to the window alone; the stream made along with it has rock 0.
    EXPECT_EQ(glk_stream_get_rock(str), 0u);
    EXPECT_EQ(glk_get_char_stream(str), -1);
    EXPECT_EQ(glk_stream_get_position(str), 0u);
}

TEST_F(WindowTest, CloseReportsCountsAndAllowsANewWindow) {
    winid_t win = open();
    glk_set_window(win);
    EXPECT_EQ(captureStdout([] { glk_put_string("hi"); }), "hi");
    // Starting at 9 shows that the call really stores both counts, including the zero for reading.
    stream_result_t result = {9, 9};
    glk_window_close(win, &result);
    EXPECT_EQ(result.readcount, 0u);
    EXPECT_EQ(result.writecount, 2u);
    EXPECT_EQ(glk_window_get_root(), nullptr);
    // Closing the window also takes its stream away: it stops being the current stream and no
    // longer turns up in the iteration. Otherwise later output would go to a stream that is gone.
    EXPECT_EQ(glk_stream_get_current(), nullptr);
    EXPECT_EQ(glk_stream_iterate(nullptr, nullptr), nullptr);

    winid_t again = open();
    ASSERT_NE(again, nullptr);
    glk_window_close(again, &result);
    // The new window starts its count at 0 and does not carry over the two characters printed in
    // the first one.
    EXPECT_EQ(result.writecount, 0u);
}

TEST_F(WindowTest, WindowStreamCannotBeClosed) {
    winid_t win = open();
    strid_t str = glk_window_get_stream(win);
    // A window's stream lives exactly as long as its window. The refused close has to leave it in
    // the list and still able to print.
    EXPECT_EQ(captureStdout([&] { glk_stream_close(str, nullptr); }),
              report("stream_close: cannot close window stream"));
    EXPECT_EQ(glk_stream_iterate(nullptr, nullptr), str);
    EXPECT_EQ(captureStdout([&] { glk_put_string_stream(str, "ok"); }), "ok");
}

TEST_F(WindowTest, Iterate) {
    // The 77 shows when the rock is written. Reaching the end of the iteration sets it to 0, while
    // an invalid window leaves it alone.
    glui32 rock = 77;
    EXPECT_EQ(glk_window_iterate(nullptr, &rock), nullptr);
    EXPECT_EQ(rock, 0u);
    winid_t win = open(8);
    EXPECT_EQ(glk_window_iterate(nullptr, &rock), win);
    EXPECT_EQ(rock, 8u);
    EXPECT_EQ(glk_window_iterate(win, &rock), nullptr);
    EXPECT_EQ(rock, 0u);
    // A zeroed struct on the stack is a non-null pointer that the library did not create, so it
    // stands for an invalid window in this and later tests.
    window_t stranger = {};
    rock = 77;
    EXPECT_EQ(captureStdout([&] { EXPECT_EQ(glk_window_iterate(&stranger, &rock), nullptr); }),
              report("window_iterate: invalid id."));
    EXPECT_EQ(rock, 77u);
}

TEST_F(WindowTest, InvalidWindowReports) {
    // A real window is open throughout, so the calls fail because of the handle they are given,
    // and the checks at the end can tell whether they touched the real one.
    open();
    window_t stranger = {};
    glui32 w = 5, h = 6;
    char buf[4];
    glui32 ubuf[4];
    event_t ev;
    // Every call is paired with its full message. The two char requests share one message, as do
    // the two line requests, so a report does not tell the Latin-1 form from the Unicode form.
    struct Case {
        const char *message;
        std::function<void(winid_t)> call;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"window_close: invalid id.", [](winid_t win) { glk_window_close(win, nullptr); }},
        {"window_get_rock: invalid id.", [](winid_t win) { EXPECT_EQ(glk_window_get_rock(win), 0u); }},
        {"window_get_type: invalid id.", [](winid_t win) { EXPECT_EQ(glk_window_get_type(win), 0u); }},
        {"window_get_parent: invalid id.", [](winid_t win) { glk_window_get_parent(win); }},
        {"window_get_sibling: invalid id.", [](winid_t win) { glk_window_get_sibling(win); }},
        {"window_get_stream: invalid id.", [](winid_t win) { EXPECT_EQ(glk_window_get_stream(win), nullptr); }},
        {"window_set_echo_stream: invalid window id.", [](winid_t win) { glk_window_set_echo_stream(win, nullptr); }},
        {"window_get_echo_stream: invalid id.", [](winid_t win) { glk_window_get_echo_stream(win); }},
        {"request_char_event: invalid id", [](winid_t win) { glk_request_char_event(win); }},
        {"request_char_event: invalid id", [](winid_t win) { glk_request_char_event_uni(win); }},
        {"request_line_event: invalid id", [&](winid_t win) { glk_request_line_event(win, buf, 4, 0); }},
        {"request_line_event: invalid id", [&](winid_t win) { glk_request_line_event_uni(win, ubuf, 4, 0); }},
        {"request_mouse_event: invalid id", [](winid_t win) { glk_request_mouse_event(win); }},
        {"cancel_char_event: invalid id", [](winid_t win) { glk_cancel_char_event(win); }},
        {"cancel_line_event: invalid id", [&](winid_t win) { glk_cancel_line_event(win, &ev); EXPECT_EQ(ev.type, 0u); }},
        {"cancel_mouse_event: invalid id", [](winid_t win) { glk_cancel_mouse_event(win); }},
        {"window_clear: invalid id.", [](winid_t win) { glk_window_clear(win); }},
        {"window_get_size: invalid id.", [&](winid_t win) { glk_window_get_size(win, &w, &h); }},
        {"window_get_arrangement: invalid id.", [](winid_t win) { glk_window_get_arrangement(win, nullptr, nullptr, nullptr); }},
        {"window_set_arrangement: invalid id.", [](winid_t win) { glk_window_set_arrangement(win, 0, 0, nullptr); }},
    };
    // clang-format on
    for (winid_t bad : {static_cast<winid_t>(nullptr), &stranger}) {
        for (const Case &c : cases) {
            // Reset before every call because the cancel_line_event case expects type 0 even for
            // an invalid window. With the 0 left from the first round, the second round would
            // prove nothing.
            ev.type = 99;
            EXPECT_EQ(captureStdout([&] { c.call(bad); }), report(c.message)) << c.message;
        }
    }
    // The size call must not write through its pointers when the window is invalid.
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 6u);
    ASSERT_NE(glk_window_get_root(), nullptr); // the real window survived all of it
    EXPECT_EQ(glk_window_get_root()->char_request, 0);
    EXPECT_EQ(glk_window_get_root()->line_request, 0);
}

TEST_F(WindowTest, SetWindow) {
    winid_t win = open();
    window_t stranger = {};
    glk_set_window(win);
    EXPECT_EQ(glk_stream_get_current(), glk_window_get_stream(win));
    EXPECT_EQ(captureStdout([&] { glk_set_window(&stranger); }), report("set_window: invalid id."));
    // A stranger is reported and the current stream stays as it was, unlike a null window, which
    // is a valid way to clear it.
    EXPECT_EQ(glk_stream_get_current(), glk_window_get_stream(win));
    // A null window stops all output to the current stream, without a report.
    EXPECT_EQ(captureStdout([] {
                  glk_set_window(nullptr);
                  glk_put_string("gone");
              }),
              "");
    EXPECT_EQ(glk_stream_get_current(), nullptr);
}

TEST_F(WindowTest, SizeComesFromTheScreenSwitches) {
    winid_t win = open();
    glui32 w = 0, h = 0;
    glk_window_get_size(win, &w, &h);
    EXPECT_EQ(w, 80u);
    EXPECT_EQ(h, 24u);
    // The size is looked up on each call and not stored when the window opens, so a change shows
    // at once on the window that already exists.
    gli_screenwidth = 100;
    gli_screenheight = 40;
    // Either pointer may be null when the caller wants only the other value.
    glk_window_get_size(win, &w, nullptr);
    glk_window_get_size(win, nullptr, &h);
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 40u);
}

TEST_F(WindowTest, ClearPrintsScreenHeightNewlines) {
    winid_t win = open();
    // Clearing is done by printing one newline for each line of the screen, 24 by default.
    EXPECT_EQ(captureStdout([&] { glk_window_clear(win); }), std::string(24, '\n'));
    gli_screenheight = 3;
    EXPECT_EQ(captureStdout([&] { glk_window_clear(win); }), "\n\n\n");
    char buf[8];
    // A pending line request makes clearing an error: the report is the whole output, with no
    // newlines before or after it.
    glk_request_line_event(win, buf, 8, 0);
    EXPECT_EQ(captureStdout([&] { glk_window_clear(win); }),
              report("window_clear: window has pending line request"));
}

TEST_F(WindowTest, CursorAndArrangementReports) {
    winid_t win = open();
    window_t stranger = {};
    EXPECT_EQ(captureStdout([&] { glk_window_move_cursor(win, 1, 2); }),
              report("window_move_cursor: cannot move cursor in a TextBuffer window."));
    EXPECT_EQ(captureStdout([&] {
                  // Unlike the calls in InvalidWindowReports, moving the cursor in a null or
                  // unknown window is ignored without a report.
                  glk_window_move_cursor(nullptr, 1, 2);
                  glk_window_move_cursor(&stranger, 1, 2);
              }),
              "");
    // The three outputs start with values that can be recognised, to show that a window which is
    // not a Pair leaves them untouched.
    glui32 method = 3, size = 4;
    winid_t key = win;
    EXPECT_EQ(captureStdout([&] { glk_window_get_arrangement(win, &method, &size, &key); }),
              report("window_get_arrangement: not a Pair window."));
    EXPECT_EQ(method, 3u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(key, win);
    EXPECT_EQ(captureStdout([&] { glk_window_set_arrangement(win, 0, 0, nullptr); }),
              report("window_set_arrangement: not a Pair window."));
}

TEST_F(WindowTest, UnsupportedFeaturesReportThemselves) {
    winid_t win = open();
    glui32 w = 7, h = 8;
    // The calls differ in return type, so each is wrapped to return glui32. Those that return
    // nothing give 0 themselves, which lets one loop check them all.
    struct Case {
        const char *message;
        std::function<glui32()> call;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"image_draw: graphics not supported.", [&] { return glk_image_draw(win, 1, 0, 0); }},
        {"image_draw_scaled: graphics not supported.", [&] { return glk_image_draw_scaled(win, 1, 0, 0, 5, 5); }},
        {"image_get_info: graphics not supported.", [&] { return glk_image_get_info(1, &w, &h); }},
        {"window_flow_break: graphics not supported.", [&] { glk_window_flow_break(win); return 0u; }},
        {"window_erase_rect: graphics not supported.", [&] { glk_window_erase_rect(win, 0, 0, 1, 1); return 0u; }},
        {"window_fill_rect: graphics not supported.", [&] { glk_window_fill_rect(win, 0, 0, 0, 1, 1); return 0u; }},
        {"window_set_background_color: graphics not supported.", [&] { glk_window_set_background_color(win, 0); return 0u; }},
        {"set_hyperlink: hyperlinks not supported.", [] { glk_set_hyperlink(1); return 0u; }},
        {"set_hyperlink_stream: hyperlinks not supported.", [] { glk_set_hyperlink_stream(nullptr, 1); return 0u; }},
        {"request_hyperlink_event: hyperlinks not supported.", [&] { glk_request_hyperlink_event(win); return 0u; }},
        {"cancel_hyperlink_event: hyperlinks not supported.", [] { glk_cancel_hyperlink_event(nullptr); return 0u; }},
        {"set_echo_line_event: not supported.", [&] { glk_set_echo_line_event(win, 0); return 0u; }},
        {"set_terminators_line_event: not supported.", [&] { glk_set_terminators_line_event(win, nullptr, 0); return 0u; }},
    };
    // clang-format on
    for (const Case &c : cases) {
        glui32 result = 99;
        EXPECT_EQ(captureStdout([&] { result = c.call(); }), report(c.message)) << c.message;
        EXPECT_EQ(result, 0u) << c.message;
    }
    // image_get_info reports and returns 0 without writing a size, so w and h still have their
    // starting values.
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(h, 8u);
    // Mouse requests on the valid window are accepted and do nothing.
    EXPECT_EQ(captureStdout([&] {
                  glk_request_mouse_event(win);
                  glk_cancel_mouse_event(win);
              }),
              "");
}

// ---------------------------------------------------------------------------------------
// Keyboard requests

TEST_F(WindowTest, OneKeyboardRequestAtATime) {
    winid_t win = open();
    char buf[8];
    glui32 ubuf[8];
    glk_request_char_event(win);
    EXPECT_EQ(captureStdout([&] {
                  // Both refusals come from the single char request. The Unicode call reports
                  // under the name request_char_event, the same as the Latin-1 one.
                  glk_request_char_event_uni(win);
                  glk_request_line_event(win, buf, 8, 0);
              }),
              report("request_char_event: window already has keyboard request") +
                  report("request_line_event: window already has keyboard request"));
    // A refused request must leave no trace. If the Unicode flag or the line buffer were set here,
    // the window would hold two requests at once.
    EXPECT_EQ(win->char_request_uni, 0);
    EXPECT_EQ(win->linebuf, nullptr);
    glk_cancel_char_event(win);
    EXPECT_EQ(win->char_request, 0);
    // The rule holds the other way round too: a line request, here in its Unicode form, blocks a
    // char request.
    glk_request_line_event_uni(win, ubuf, 8, 3);
    EXPECT_EQ(captureStdout([&] { glk_request_char_event(win); }),
              report("request_char_event: window already has keyboard request"));
    EXPECT_EQ(win->char_request, 0);
}

TEST_F(WindowTest, SecondLineRequestLeavesTheFirstUntouched) {
    winid_t win = open();
    installRecordingHooks();
    // Cleared after installing, so that index 0 below is the line buffer's own call, whatever was
    // recorded before it.
    hookCalls().clear();
    char first[8], second[4];
    glk_request_line_event(win, first, 8, 0);
    ASSERT_EQ(hookCalls().size(), 1u);
    EXPECT_EQ(hookCalls()[0].hook, "reg_arr");
    EXPECT_EQ(hookCalls()[0].ptr, first);
    EXPECT_EQ(hookCalls()[0].num, 8u);
    // This code names an array of Latin-1 characters. The Unicode request registers its array as
    // "&+#!Iu" instead, as the cancel test shows.
    EXPECT_EQ(hookCalls()[0].typecode, "&+#!Cn");
    EXPECT_EQ(captureStdout([&] { glk_request_line_event(win, second, 4, 0); }),
              report("request_line_event: window already has keyboard request"));
    // The refused buffer must not reach the hook. It would stay registered without a matching
    // release, since the window still refers to the first one.
    EXPECT_EQ(hookCalls().size(), 1u);
    EXPECT_EQ(win->linebuf, first);
    EXPECT_EQ(win->linebuflen, 8u);
    // The value returned by the register hook is kept in the window, because it has to be handed
    // back when the array is released.
    EXPECT_EQ(win->inarrayrock.num, hookCalls()[0].rock);
}

TEST_F(WindowTest, CancelLineEvent) {
    winid_t win = open();
    installRecordingHooks();
    hookCalls().clear();
    // Cancelling with nothing pending is allowed, also with a null event. It prints nothing and
    // calls no hook.
    EXPECT_EQ(captureStdout([&] { glk_cancel_line_event(win, nullptr); }), "");
    EXPECT_TRUE(hookCalls().empty());
    // Filled with 99 so that the checks show the event being overwritten even when there was
    // nothing to cancel.
    event_t ev = {99, nullptr, 99, 99};
    glk_cancel_line_event(win, &ev);
    EXPECT_EQ(ev.type, glui32(evtype_None));
    EXPECT_EQ(ev.val1, 0u);

    glui32 ubuf[6];
    glk_request_line_event_uni(win, ubuf, 6, 0);
    ev = {99, nullptr, 99, 99};
    glk_cancel_line_event(win, &ev);
    // A cancelled request is delivered as a line input event with length 0 in val1, so the caller
    // learns which window it belonged to.
    EXPECT_EQ(ev.type, glui32(evtype_LineInput));
    EXPECT_EQ(ev.win, win);
    EXPECT_EQ(ev.val1, 0u);
    EXPECT_EQ(ev.val2, 0u);
    ASSERT_EQ(hookCalls().size(), 2u);
    EXPECT_EQ(hookCalls()[1].hook, "unreg_arr");
    EXPECT_EQ(hookCalls()[1].ptr, ubuf);
    EXPECT_EQ(hookCalls()[1].num, 6u);
    EXPECT_EQ(hookCalls()[1].typecode, "&+#!Iu");
    // The release gets the same pointer, length, type code and rock as the registration did; this
    // match is what lets the host find its own record of the array again.
    EXPECT_EQ(hookCalls()[1].rock, hookCalls()[0].rock);
    EXPECT_EQ(win->line_request, 0);
    EXPECT_EQ(win->linebuf, nullptr);
    // With the request gone, output and new requests are accepted again.
    EXPECT_EQ(captureStdout([&] { glk_put_string_stream(glk_window_get_stream(win), "x"); }), "x");
    char buf[4];
    glk_request_line_event(win, buf, 4, 0);
    EXPECT_EQ(win->linebuf, buf);
    glk_cancel_line_event(win, nullptr);
    // Two requests make two pairs of register and release. The second pair shows that a null event
    // does not skip the release.
    EXPECT_EQ(hookCalls().size(), 4u);
}

TEST_F(WindowTest, CreationAndClosingCallTheHooksInOrder) {
    // The hooks are installed before the window opens, so the creation of the window and its
    // stream is recorded too.
    installRecordingHooks();
    winid_t win = open();
    strid_t str = glk_window_get_stream(win);
    glui32 ubuf[5];
    glk_request_line_event_uni(win, ubuf, 5, 0);
    glk_window_close(win, nullptr);
    const auto &calls = hookCalls();
    struct Expect {
        const char *hook;
        void *ptr;
        glui32 num;
        const char *typecode;
        // The recording hooks number their rocks upwards from 1000 in the order of registration.
        // Each release must carry the number its own registration was given.
        glui32 rock;
    };
    // The order is strict: stream, window and array are registered in that sequence and released
    // in the reverse one. For objects num holds the class, 0 for a window and 1 for a stream, and
    // for arrays the length. The line request is still pending at the close, so closing has to
    // release its array first.
    const Expect expected[] = {
        {"reg_obj", str, 1, "", 1000},         {"reg_obj", win, 0, "", 1001},
        {"reg_arr", ubuf, 5, "&+#!Iu", 1002},  {"unreg_arr", ubuf, 5, "&+#!Iu", 1002},
        {"unreg_obj", win, 0, "", 1001},       {"unreg_obj", str, 1, "", 1000},
    };
    // The loop below indexes expected by the number of recorded calls, so a difference in length
    // has to end the test here.
    ASSERT_EQ(calls.size(), std::size(expected));
    for (size_t ix = 0; ix < calls.size(); ix++) {
        EXPECT_EQ(calls[ix].hook, expected[ix].hook) << ix;
        EXPECT_EQ(calls[ix].ptr, expected[ix].ptr) << ix;
        EXPECT_EQ(calls[ix].num, expected[ix].num) << ix;
        EXPECT_EQ(calls[ix].typecode, expected[ix].typecode) << ix;
        EXPECT_EQ(calls[ix].rock, expected[ix].rock) << ix;
    }
}

// ---------------------------------------------------------------------------------------
// Window output

TEST_F(WindowTest, OutputInLatin1AndUtf8) {
    winid_t win = open();
    glk_set_window(win);
    struct Case {
        int utf8;
        std::function<void()> put;
        std::string out;
    };
    const glui32 ustr[] = {0xE9, 0x152, 'a', 0};
    // clang-format off
    const std::vector<Case> cases = {
        {0, [] { glk_put_char_uni(0xE9); }, "\xE9"},
        {0, [] { glk_put_char_uni(0x152); }, "?"},
        {1, [] { glk_put_char_uni(0xE9); }, "\xC3\xA9"},
        {1, [] { glk_put_char_uni(0x152); }, "\xC5\x92"},
        {1, [] { glk_put_char_uni(0x1F600); }, "\xF0\x9F\x98\x80"},
        // Every value that UTF-8 cannot carry goes out as "?", whatever its size.
        {1, [] { glk_put_char_uni(0xD800); glk_put_char_uni(0x110000); }, "??"},
        {1, [] { glk_put_char_uni(0xFFFFFFFF); }, "?"},
        {0, [] { glk_put_char(0xE9); }, "\xE9"},
        {1, [] { glk_put_char(0xE9); }, "\xC3\xA9"},
        {0, [] { glk_put_string("a\xE9"); }, "a\xE9"},
        {1, [] { glk_put_buffer("a\xE9", 2); }, "a\xC3\xA9"},
        {0, [&] { glk_put_string_uni(ustr); }, "\xE9?a"},
        {1, [&] { glk_put_buffer_uni(ustr, 3); }, "\xC3\xA9\xC5\x92" "a"},
    };
    // clang-format on
    for (size_t ix = 0; ix < cases.size(); ix++) {
        gli_utf8output = cases[ix].utf8;
        EXPECT_EQ(captureStdout(cases[ix].put), cases[ix].out) << ix;
    }
}

TEST_F(WindowTest, PendingLineRequestRefusesOutputButCountsIt) {
    winid_t win = open();
    glk_set_window(win);
    char buf[8];
    glk_request_line_event(win, buf, 8, 0);
    EXPECT_EQ(captureStdout([] {
                  // Each refused call makes one report, however long its text, and the string call
                  // reports as put_buffer.
                  glk_put_string("abc");
                  glk_put_char('d');
                  glk_put_char_uni(0x152);
              }),
              report("put_buffer: window has pending line request") +
                  report("put_char: window has pending line request") +
                  report("put_char_uni: window has pending line request"));
    glk_cancel_line_event(win, nullptr);
    stream_result_t result;
    glk_window_close(win, &result);
    // Refused text still counts as written: three characters from the string, one from
    // glk_put_char and one from glk_put_char_uni make 5.
    EXPECT_EQ(result.writecount, 5u);
}

TEST_F(WindowTest, EchoStreamReceivesWhatTheWindowPrints) {
    winid_t win = open();
    glk_set_window(win);
    // A wide buffer is used so that the echo can hold 0x152, which the window itself prints as
    // '?'.
    glui32 echo[8] = {};
    strid_t str = glk_stream_open_memory_uni(echo, 8, filemode_Write, 0);
    EXPECT_EQ(glk_window_get_echo_stream(win), nullptr);
    glk_window_set_echo_stream(win, str);
    EXPECT_EQ(glk_window_get_echo_stream(win), str);
    EXPECT_EQ(captureStdout([] {
                  glk_put_char('a');
                  glk_put_string("bc");
                  glk_put_char_uni(0x152);
              }),
              "abc?");
    EXPECT_EQ(echo[2], glui32('c'));
    EXPECT_EQ(echo[3], 0x152u); // the echo gets the character unchanged
    // Closing the echo stream clears the window's echo.
    stream_result_t result;
    glk_stream_close(str, &result);
    // Four characters reached the echo: 'a', 'b', 'c' and 0x152. They are counted as characters,
    // not as the bytes shown.
    EXPECT_EQ(result.writecount, 4u);
    // The window must forget the closed stream, otherwise the next print would write to a stream
    // that no longer exists.
    EXPECT_EQ(glk_window_get_echo_stream(win), nullptr);
    EXPECT_EQ(captureStdout([] { glk_put_string("d"); }), "d");
}

// Run in a child: an echo that went round without end would never return.
TEST_F(WindowTest, EchoIntoItsOwnStreamPrintsOnce) {
    RunResult r = runInChild(
        [] {
            winid_t win = glk_window_open(nullptr, 0, 0, wintype_TextBuffer, 0);
            glk_set_window(win);
            strid_t own = glk_window_get_stream(win);
            // The window's own stream becomes its echo, so an echo passed on without a check would
            // come back to the same window again and again.
            glk_window_set_echo_stream(win, own);
            // Prints only when something is wrong; the exact comparison of the output below then
            // fails and shows this text.
            if (glk_window_get_echo_stream(win) != own) printf("echo not kept ");
            glk_put_char('a');
            glk_put_string("bc");
            glk_put_char_uni('d');
            const glui32 s[] = {'e', 0};
            glk_put_string_uni(s);
            stream_result_t result;
            glk_window_close(win, &result);
            // Five characters were printed in four different ways, and the total of 5 shows that
            // the echo did not count them a second time.
            printf(" %u", result.writecount);
        },
        "", 10.0);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "abcde 5");
}


// ---------------------------------------------------------------------------------------
// The word wrap

// Prints with the word wrap on; what is held at the end goes out as at a wait for input,
// and the line then ends as a typed line would end it.
std::string wrapped(const std::function<void()> &put) {
    // The wrap is turned on for this call only. Text still held is released inside the capture,
    // otherwise the last word would be missing from the result.
    gli_wrap = 1;
    std::string out = captureStdout([&] {
        put();
        gli_wrap_release();
    });
    // Done after the capture, so it adds nothing to the result. It tells the wrap that the cursor
    // is back at the start of a line; without it the next case would start counting at the column
    // where this one ended.
    gli_wrap_shown("\n");
    gli_wrap = 0;
    return out;
}

TEST_F(WindowTest, WrapBreaksAtSpacesAndCutsWordsLongerThanALine) {
    glk_set_window(open());
    // A narrow line keeps the cases short enough to count by eye; every break in the table follows
    // from these 10 columns.
    gli_screenwidth = 10;
    struct Case {
        const char *text, *out;
    };
    // In the first case "aaa bbb ccc" would take 11 columns, so the line ends after "aaa bbb" and
    // the space at the break is dropped. Eight letters with five spaces before a newline keep two
    // of the spaces, as only 10 columns fit. In "x \ty" the tab starts at column 2 and so becomes
    // six spaces, up to column 8.
    const std::vector<Case> cases = {
        {"aaa bbb ccc ddd", "aaa bbb\nccc ddd"},
        {"aaaaa bbbb", "aaaaa bbbb"},                    // exactly the width
        {"aaaaa bbbbb", "aaaaa\nbbbbb"},
        {"aaaaaaaaaa bbb", "aaaaaaaaaa\nbbb"},
        {"aaaaaaaaaa\nbbbbbbbbbb\n", "aaaaaaaaaa\nbbbbbbbbbb\n"}, // full lines, no blank ones
        {"a\n\nb", "a\n\nb"},
        // Spaces where a line is broken go, however many; those inside a line stay.
        {"aaaaaaa   bbb", "aaaaaaa\nbbb"},
        {"a  b   c", "a  b   c"},
        // Spaces before a line end, or where the text waits, go out as far as they fit.
        {"abc   \nx", "abc   \nx"},
        {"aaaaaaaa     \nx", "aaaaaaaa  \nx"},
        {"end   ", "end   "},
        {"0123456789   ", "0123456789"},
        // Spaces that start a line stay, unless they leave no room for the word.
        {"  abc", "  abc"},
        {"            abc", "abc"},
        // A word longer than a line fills lines; one that follows text starts a line first.
        {"abcdefghijklmnopqrstuvwxy", "abcdefghij\nklmnopqrst\nuvwxy"},
        {"ab abcdefghijklmnop", "ab\nabcdefghij\nklmnop"},
        {"aaaaaaaaaaa\n", "aaaaaaaaaa\na\n"},
        // A tab is the spaces to the next multiple of 8 columns.
        {"a\tb", "a       b"},
        {"x \ty", "x       y"},
        {"abcdefgh\tij", "abcdefgh\nij"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wrapped([&] { glk_put_string(c.text); }), c.out) << c.text;
    // Every way of printing goes through the wrap; a character beyond Latin-1 is one column.
    const glui32 uni[] = {'a', 'b', 0x152, ' ', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0};
    EXPECT_EQ(wrapped([&] {
                  // The text arrives in pieces from four different calls, and the wrap has to
                  // carry its column from one to the next. "x yy ab?" takes 8 columns, and a space
                  // with the seven letters of "cdefghi" would make 16, so that word moves to a new
                  // line.
                  glk_put_char('x');
                  glk_put_buffer(" yy", 3);
                  glk_put_char_uni(' ');
                  glk_put_string_uni(uni);
              }),
              "x yy ab?\ncdefghi");
}

// The library's own text is not wrapped, but it comes after the game's text that the wrap
// holds, and the game's next line starts where that text left the cursor.
TEST_F(WindowTest, WrapKeepsTheLibrarysOwnTextInOrder) {
    winid_t win = open();
    glk_set_window(win);
    gli_screenwidth = 10;
    // Two lines are enough for glk_window_clear to be recognised in the output as exactly two
    // newlines.
    gli_screenheight = 2;
    EXPECT_EQ(wrapped([&] {
                  // "You see a" takes 9 columns, so "lamp" moves to the next line and is still
                  // held when the report comes. It must be released first. The report ends with a
                  // newline, so the game's next text starts at column 0 and keeps its leading
                  // space.
                  glk_put_string("You see a lamp");
                  glk_window_move_cursor(win, 0, 0);
                  glk_put_string(" and more text here");
              }),
              "You see a\nlamp" +
                  report("window_move_cursor: cannot move cursor in a TextBuffer window.") +
                  " and more\ntext here");
    EXPECT_EQ(wrapped([&] {
                  // The held "two" goes out before the two newlines of the clear. After them the
                  // line is empty, so "three four" fits in exactly 10 columns.
                  glk_put_string("one two");
                  glk_window_clear(win);
                  glk_put_string("three four");
              }),
              "one two\n\nthree four");
    // Text of the library's that leaves the cursor inside a line: the next word that does
    // not fit starts a new line.
    EXPECT_EQ(wrapped([&] {
                  // "ab " and "prompt: " together take 11 columns, one more than the line has. The
                  // library's text is still left whole with its last space, and the break comes
                  // before "cd".
                  glk_put_string("ab ");
                  gli_console_text("prompt: ");
                  glk_put_string("cd");
              }),
              "ab prompt: \ncd");
}

} // namespace
