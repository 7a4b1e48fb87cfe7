// test_winmodel.cpp: the window model through the Glk calls, shown by the test front end
// (glktest.h): splits and sizes from the metrics, closing, arrangements, text grids, text
// buffers' paragraphs, input requests and their events, timers, graphics and images, the file
// prompt, and the checks and reports of each.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gi_blorb.h"
#include "glktest.h"
#include "iff.h"
#include "tbfront.h"

namespace {

// The metrics RegTest sends: 800 by 480 pixels, characters of 10 by 12, no margins or spacing.
gli_metrics_t regtestMetrics() {
    gli_metrics_t m = gli_metrics_of_size(800, 480);
    m.gridcharwidth = m.buffercharwidth = 10;
    m.gridcharheight = m.buffercharheight = 12;
    return m;
}

// Metrics with spacing and margins of every kind.
gli_metrics_t spacedMetrics() {
    gli_metrics_t m = gli_metrics_of_size(800, 480);
    m.outspacingx = m.outspacingy = 10;
    m.inspacingx = m.inspacingy = 4;
    m.gridcharwidth = 10, m.gridcharheight = 12, m.gridmarginx = 4, m.gridmarginy = 2;
    m.buffercharwidth = 8, m.buffercharheight = 16, m.buffermarginx = 6, m.buffermarginy = 6;
    m.graphicsmarginx = m.graphicsmarginy = 2;
    return m;
}

std::string rect(winid_t win) {
    char text[80];
    snprintf(text, sizeof text, "%g,%g %gx%g", win->bbox.left, win->bbox.top, win->bbox.width,
             win->bbox.height);
    return text;
}

std::string size(winid_t win) {
    glui32 width = 99, height = 99;
    glk_window_get_size(win, &width, &height);
    return std::to_string(width) + "x" + std::to_string(height);
}

// A paragraph as text: "+" when it continues the last one taken, "~" for a flow break, then its
// runs joined by "|", each as STYLE[#LINK]:TEXT, or imgN@ALIGN WxH.
std::string para(const gli_para_t &p) {
    std::string out = std::string(p.append ? "+" : "") + (p.flowbreak ? "~" : "");
    for (size_t ix = 0; ix < p.runs.size(); ix++) {
        const gli_run_t &run = p.runs[ix];
        if (ix) out += "|";
        if (run.isimage) {
            out += "img" + std::to_string(run.image) + "@" + std::to_string(run.alignment) +
                   " " + std::to_string(run.width) + "x" + std::to_string(run.height);
            continue;
        }
        out += std::to_string(run.style);
        if (run.hyperlink) out += "#" + std::to_string(run.hyperlink);
        out += ":";
        for (char32_t ch : run.text) out += ch < 128 ? char(ch) : '*';
    }
    return out;
}

std::vector<std::string> paras(const std::vector<gli_para_t> &list) {
    std::vector<std::string> out;
    for (const gli_para_t &p : list) out.push_back(para(p));
    return out;
}

std::string gridLine(winid_t win, glui32 y) {
    std::string out;
    for (glui32 x = 0; x < win->grid.width; x++)
        out += char(win->grid.cells[size_t(y) * win->grid.width + x].ch);
    return out;
}

std::vector<glui32> chars(const std::string &text) {
    return std::vector<glui32>(text.begin(), text.end());
}

class WinModelTest : public ::testing::Test {
protected:
    TestFrontEnd *fe = nullptr;
    void SetUp() override {
        fe = &installTestFrontEnd();
        gli_metrics = regtestMetrics();
    }
    void TearDown() override { resetGlkLibrary(); }
    winid_t root(glui32 type = wintype_TextBuffer) {
        return glk_window_open(nullptr, 0, 0, type, 1);
    }
    // The reports since the last call.
    std::vector<std::string> reports() {
        std::vector<std::string> out;
        out.swap(fe->reports);
        return out;
    }
    // Changes the metrics as a display does, and lets the model know.
    void arrange(const gli_metrics_t &m) {
        gli_metrics = m;
        event_t event;
        gli_event_arrange(&event);
        EXPECT_EQ(event.type, glui32(evtype_Arrange));
    }
};

using Reports = std::vector<std::string>;

// ---------------------------------------------------------------------------------------
// The tree

TEST_F(WinModelTest, SplitsShareTheirRectangleAsTheMetricsSay) {
    struct Case {
        gli_metrics_t metrics;
        glui32 method, size, wintype;
        const char *newRect, *newSize, *oldRect, *oldSize;
    };
    const gli_metrics_t regtest = regtestMetrics(), spaced = spacedMetrics();
    const glui32 fixed = winmethod_Fixed, prop = winmethod_Proportional;
    // clang-format off
    const std::vector<Case> cases = {
        // The status line RegTest expects: 80 columns, 12 pixels.
        {regtest, winmethod_Above | fixed, 1, wintype_TextGrid, "0,0 800x12", "80x1", "0,12 800x468", "80x39"},
        // Outer spacing around the root (10,10 780x460), inner spacing where a border divides.
        {spaced, winmethod_Above | fixed, 2, wintype_TextGrid, "10,10 780x26", "77x2", "10,40 780x430", "96x26"},
        {spaced, winmethod_Above | fixed | winmethod_NoBorder, 2, wintype_TextGrid, "10,10 780x26", "77x2", "10,36 780x434", "96x26"},
        {spaced, winmethod_Below | fixed, 1, wintype_TextGrid, "10,456 780x14", "77x1", "10,10 780x442", "96x27"},
        {spaced, winmethod_Left | prop, 30, wintype_Graphics, "10,10 232x460", "230x458", "246,10 544x460", "67x28"},
        {spaced, winmethod_Right | fixed, 20, wintype_TextBuffer, "624,10 166x460", "20x28", "10,10 610x460", "75x28"},
        // More than there is room for: the new window takes it all.
        {spaced, winmethod_Below | fixed, 100, wintype_TextGrid, "10,14 780x456", "77x37", "10,10 780x0", "96x0"},
        {spaced, winmethod_Right | prop, 150, wintype_TextGrid, "14,10 776x460", "77x38", "10,10 0x460", "0x28"},
        // A blank window has no size of its own.
        {spaced, winmethod_Above | fixed, 3, wintype_Blank, "10,10 780x0", "0x0", "10,14 780x456", "96x28"},
    };
    // clang-format on
    for (size_t ix = 0; ix < cases.size(); ix++) {
        const Case &c = cases[ix];
        fe = &installTestFrontEnd();
        gli_metrics = c.metrics;
        winid_t old = root();
        winid_t win = glk_window_open(old, c.method, c.size, c.wintype, 2);
        ASSERT_NE(win, nullptr) << ix;
        EXPECT_EQ(rect(win), c.newRect) << ix;
        EXPECT_EQ(size(win), c.newSize) << ix;
        EXPECT_EQ(rect(old), c.oldRect) << ix;
        EXPECT_EQ(size(old), c.oldSize) << ix;
        winid_t pair = glk_window_get_root();
        EXPECT_EQ(glk_window_get_type(pair), glui32(wintype_Pair)) << ix;
        EXPECT_EQ(size(pair), "0x0") << ix;
        EXPECT_EQ(reports(), Reports{}) << ix;
    }
}

TEST_F(WinModelTest, ClosingAWindowGivesItsPlaceToItsSibling) {
    installRecordingHooks();
    winid_t a = root();
    winid_t b = glk_window_open(a, winmethod_Above | winmethod_Fixed, 1, wintype_TextGrid, 2);
    winid_t c = glk_window_open(a, winmethod_Left | winmethod_Proportional, 50,
                                wintype_TextBuffer, 3);
    winid_t p1 = glk_window_get_root(), p2 = glk_window_get_parent(c);
    // Each window, pairs too, is registered with its stream, and has an id of its own.
    EXPECT_EQ(hookCalls().size(), 10u);
    const glui32 first = a->id;
    EXPECT_GT(first, 0u);
    EXPECT_EQ(b->id, first + 1);
    EXPECT_EQ(p1->id, first + 2);
    EXPECT_EQ(c->id, first + 3);
    EXPECT_EQ(p2->id, first + 4);
    EXPECT_EQ(glk_window_get_parent(b), p1);
    EXPECT_EQ(glk_window_get_parent(p2), p1);
    EXPECT_EQ(glk_window_get_parent(a), p2);
    EXPECT_EQ(glk_window_get_sibling(b), p2);
    EXPECT_EQ(glk_window_get_sibling(c), a);
    EXPECT_EQ(glk_window_get_sibling(a), c);
    EXPECT_EQ(glk_window_get_sibling(p1), nullptr);
    EXPECT_EQ(rect(b), "0,0 800x12");
    EXPECT_EQ(rect(c), "0,12 400x468");
    EXPECT_EQ(rect(a), "400,12 400x468");

    glk_put_string_stream(glk_window_get_stream(c), "abc");
    stream_result_t result = {};
    glk_window_close(c, &result);
    EXPECT_EQ(result.writecount, 3u);
    EXPECT_EQ(glk_window_get_parent(a), p1);
    EXPECT_EQ(glk_window_get_sibling(a), b);
    EXPECT_EQ(rect(a), "0,12 800x468");
    EXPECT_EQ(glk_window_get_rock(p2), 0u); // gone with c
    EXPECT_EQ(reports(), Reports{"window_get_rock: invalid id."});

    glk_window_close(b, nullptr);
    EXPECT_EQ(glk_window_get_root(), a);
    EXPECT_EQ(glk_window_get_parent(a), nullptr);
    EXPECT_EQ(rect(a), "0,0 800x480");
    EXPECT_EQ(glk_window_iterate(nullptr, nullptr), a);
    EXPECT_EQ(glk_window_iterate(a, nullptr), nullptr);

    // Closing a pair window closes everything under it; ids are not used again.
    winid_t d = glk_window_open(a, winmethod_Below | winmethod_Fixed, 2, wintype_TextGrid, 4);
    winid_t e = glk_window_open(d, winmethod_Right | winmethod_Fixed, 5, wintype_TextGrid, 5);
    EXPECT_EQ(d->id, first + 5);
    EXPECT_EQ(e->id, first + 7);
    glk_window_close(glk_window_get_parent(e), nullptr);
    EXPECT_EQ(glk_window_get_root(), a);
    EXPECT_EQ(glk_window_iterate(a, nullptr), nullptr);
    glk_window_close(a, nullptr);
    EXPECT_EQ(glk_window_get_root(), nullptr);
    EXPECT_EQ(glk_window_iterate(nullptr, nullptr), nullptr);
    size_t registered = 0, unregistered = 0;
    for (const HookCall &call : hookCalls()) {
        registered += call.hook == "reg_obj";
        unregistered += call.hook == "unreg_obj";
    }
    EXPECT_EQ(registered, 18u);
    EXPECT_EQ(unregistered, 18u);
    EXPECT_EQ(reports(), Reports{});
}

TEST_F(WinModelTest, ArrangementsAreReadAndChanged) {
    winid_t a = root();
    winid_t b = glk_window_open(a, winmethod_Above | winmethod_Fixed, 3, wintype_TextGrid, 2);
    winid_t c = glk_window_open(a, winmethod_Left | winmethod_Proportional, 50,
                                wintype_TextBuffer, 3);
    winid_t p1 = glk_window_get_root(), p2 = glk_window_get_parent(c);
    glui32 method = 0, size = 0;
    winid_t key = nullptr;
    glk_window_get_arrangement(p1, &method, &size, &key);
    EXPECT_EQ(method, glui32(winmethod_Above | winmethod_Fixed | winmethod_Border));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(key, b);
    EXPECT_EQ(rect(b), "0,0 800x36");

    // A null key keeps the key; the direction moves the new window to the other side.
    glk_window_set_arrangement(p1, winmethod_Below | winmethod_Proportional | winmethod_NoBorder,
                               25, nullptr);
    glk_window_get_arrangement(p1, &method, &size, &key);
    EXPECT_EQ(method, 0x123u);
    EXPECT_EQ(size, 25u);
    EXPECT_EQ(key, b);
    EXPECT_EQ(rect(b), "0,360 800x120");
    EXPECT_EQ(rect(a), "400,0 400x360");

    // The key may be any window under the pair: a fixed share is counted in its units.
    glk_window_set_arrangement(p1, winmethod_Above | winmethod_Fixed, 2, c);
    EXPECT_EQ(rect(b), "0,0 800x24");
    // The key closed, the share is nothing.
    glk_window_close(c, nullptr);
    glk_window_get_arrangement(p1, nullptr, nullptr, &key);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(rect(b), "0,0 800x0");
    c = glk_window_open(a, winmethod_Left | winmethod_Proportional, 50, wintype_TextBuffer, 3);
    p2 = glk_window_get_parent(c);
    EXPECT_EQ(reports(), Reports{});

    window_t stranger = {};
    glk_window_get_arrangement(p1, &method, &size, &key);
    glk_window_get_arrangement(a, &method, &size, &key);
    glk_window_get_arrangement(&stranger, &method, &size, &key);
    glk_window_set_arrangement(a, winmethod_Above | winmethod_Fixed, 1, nullptr);
    glk_window_set_arrangement(&stranger, winmethod_Above | winmethod_Fixed, 1, nullptr);
    glk_window_set_arrangement(p1, winmethod_Above | winmethod_Fixed, 1, &stranger);
    glk_window_set_arrangement(p1, winmethod_Above | winmethod_Fixed, 1, p2);
    glk_window_set_arrangement(p2, winmethod_Above | winmethod_Fixed, 1, b);
    glk_window_set_arrangement(p1, 5 | winmethod_Fixed, 1, nullptr);
    glk_window_set_arrangement(p1, winmethod_Above | 0x30, 1, nullptr);
    EXPECT_EQ(reports(), (Reports{
                             "window_get_arrangement: not a Pair window.",
                             "window_get_arrangement: invalid id.",
                             "window_set_arrangement: not a Pair window.",
                             "window_set_arrangement: invalid id.",
                             "window_set_arrangement: invalid key id.",
                             "window_set_arrangement: keywin cannot be a Pair window.",
                             "window_set_arrangement: keywin must be a descendant.",
                             "window_set_arrangement: invalid method.",
                             "window_set_arrangement: invalid method.",
                         }));
    glui32 after = 0;
    glk_window_get_arrangement(p1, &after, nullptr, nullptr);
    EXPECT_EQ(after, glui32(winmethod_Above | winmethod_Fixed | winmethod_Border));
}

TEST_F(WinModelTest, OpenChecksItsArguments) {
    winid_t a = root();
    window_t stranger = {};
    struct Case {
        winid_t split;
        glui32 method, wintype;
        const char *report;
    };
    const glui32 above = winmethod_Above | winmethod_Fixed;
    const std::vector<Case> cases = {
        {nullptr, 0, wintype_TextBuffer, "window_open: there is already a root window."},
        {&stranger, above, wintype_TextBuffer, "window_open: invalid split id."},
        {a, above, wintype_Pair, "window_open: unknown window type."},
        {a, above, 9, "window_open: unknown window type."},
        {a, 4 | winmethod_Fixed, wintype_TextGrid, "window_open: invalid method."},
        {a, winmethod_Above | 0x30, wintype_TextGrid, "window_open: invalid method."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(glk_window_open(c.split, c.method, 1, c.wintype, 0), nullptr) << c.report;
        EXPECT_EQ(reports(), Reports{c.report});
    }
    EXPECT_EQ(glk_window_iterate(a, nullptr), nullptr);
}

// ---------------------------------------------------------------------------------------
// Contents

TEST_F(WinModelTest, GridsWriteAtTheCursorAndWrapToTheNextLine) {
    gli_metrics = gli_metrics_of_size(10, 3);
    winid_t grid = root(wintype_TextGrid);
    EXPECT_EQ(size(grid), "10x3");
    EXPECT_EQ(gridLine(grid, 0), "          ");
    glk_set_window(grid);
    glk_put_string("Hello");
    EXPECT_EQ(grid->grid.dirty, (std::vector<unsigned char>{1, 1, 1}));
    gli_window_taken(grid);
    EXPECT_EQ(grid->grid.dirty, (std::vector<unsigned char>{0, 0, 0}));

    glk_window_move_cursor(grid, 8, 0);
    glk_put_string("abc");
    EXPECT_EQ(gridLine(grid, 0), "Hello   ab");
    EXPECT_EQ(gridLine(grid, 1), "c         ");
    EXPECT_EQ(grid->grid.dirty, (std::vector<unsigned char>{1, 1, 0}));
    glk_put_string("\n0123456789XY\nZ");
    EXPECT_EQ(gridLine(grid, 2), "0123456789"); // past the last line, nothing is kept
    glk_window_move_cursor(grid, 20, 1);
    glk_put_char_uni('Q');
    EXPECT_EQ(gridLine(grid, 2), "Q123456789"); // past a line's end: the next line's start

    // Each cell keeps its style and link.
    glk_window_move_cursor(grid, 0, 0);
    glk_set_style(style_Alert);
    glk_set_hyperlink(7);
    glk_put_char('J');
    const gli_gridcell_t cell = grid->grid.cells[0];
    EXPECT_EQ(cell.ch, glui32('J'));
    EXPECT_EQ(cell.style, glui32(style_Alert));
    EXPECT_EQ(cell.hyperlink, 7u);
    EXPECT_EQ(grid->grid.cells[1].style, glui32(style_Normal));

    // A new size keeps what fits.
    arrange(gli_metrics_of_size(12, 2));
    EXPECT_EQ(size(grid), "12x2");
    EXPECT_EQ(gridLine(grid, 0), "Jello   ab  ");
    EXPECT_EQ(gridLine(grid, 1), "c           ");
    EXPECT_EQ(grid->grid.dirty, (std::vector<unsigned char>{1, 1}));

    gli_window_taken(grid);
    glk_window_clear(grid);
    EXPECT_EQ(gridLine(grid, 0), "            ");
    EXPECT_EQ(grid->grid.curx, 0u);
    EXPECT_EQ(grid->grid.cury, 0u);
    EXPECT_EQ(grid->grid.dirty, (std::vector<unsigned char>{1, 1}));

    winid_t gfx = glk_window_open(grid, winmethod_Below | winmethod_Fixed, 1, wintype_Graphics, 0);
    glk_window_move_cursor(gfx, 1, 1);
    EXPECT_EQ(reports(), Reports{"window_move_cursor: not a TextGrid window."});
}

TEST_F(WinModelTest, BufferTextIsKeptAsParagraphsOfStyledRuns) {
    winid_t win = root();
    glk_set_window(win);
    glk_put_string("Hello ");
    glk_set_style(style_Emphasized);
    glk_put_string("world\n");
    glk_set_hyperlink(5);
    glk_put_string("link");
    glk_set_hyperlink(0);
    glk_put_char('.');
    const std::vector<std::string> printed = {"0:Hello |1:world", "1#5:link|1:."};
    EXPECT_EQ(paras(win->text.pending), printed);

    gli_window_taken(win);
    EXPECT_TRUE(win->text.pending.empty());
    EXPECT_EQ(paras(win->text.shown), printed);
    // New text continues the last paragraph taken (and its last run, in the same style).
    const glui32 uni[] = {'!', 0x152, 0};
    glk_put_string_uni(uni);
    glk_set_style(99); // no such style: normal
    glk_put_string("\n\n>");
    EXPECT_EQ(paras(win->text.pending), (std::vector<std::string>{"+1:!*", "", "0:>"}));
    EXPECT_EQ(win->text.pending[0].runs[0].text, std::u32string(U"!\u0152"));
    gli_window_taken(win);
    EXPECT_EQ(paras(win->text.shown),
              (std::vector<std::string>{"0:Hello |1:world", "1#5:link|1:.!*", "", "0:>"}));

    // A flow break starts a paragraph below the margin images.
    glk_window_flow_break(win);
    glk_put_string("a");
    glk_window_flow_break(win);
    glk_put_string("b");
    EXPECT_EQ(paras(win->text.pending), (std::vector<std::string>{"+", "~0:a", "~0:b"}));

    // A clear forgets everything; the next text starts afresh.
    glk_window_clear(win);
    EXPECT_EQ(win->text.clear, 1);
    EXPECT_TRUE(win->text.shown.empty());
    glk_put_string("x");
    EXPECT_EQ(paras(win->text.pending), (std::vector<std::string>{"0:x"}));
    gli_window_taken(win);
    EXPECT_EQ(win->text.clear, 0);

    // Styles and links belong to windows; other streams take neither.
    char buf[4];
    strid_t mem = glk_stream_open_memory(buf, 4, filemode_Write, 0);
    glk_set_style_stream(mem, style_Header);
    glk_set_hyperlink_stream(mem, 3);
    glk_set_style_stream(glk_window_get_stream(win), style_Header);
    glk_put_string("y");
    glk_stream_close(mem, nullptr);
    EXPECT_EQ(paras(win->text.pending), (std::vector<std::string>{"+3:y"}));
    EXPECT_EQ(reports(), Reports{});
}

// One window echoes into another, and that one back: each character reaches each window once.
TEST_F(WinModelTest, WindowsThatEchoIntoEachOtherPrintOnce) {
    winid_t a = root();
    winid_t b = glk_window_open(a, winmethod_Below | winmethod_Fixed, 5, wintype_TextBuffer, 0);
    glk_window_set_echo_stream(a, glk_window_get_stream(b));
    glk_window_set_echo_stream(b, glk_window_get_stream(a));
    glk_put_char_stream(glk_window_get_stream(a), 'x');
    glk_put_string_stream(glk_window_get_stream(b), "yz");
    EXPECT_EQ(paras(a->text.pending), (std::vector<std::string>{"0:xyz"}));
    EXPECT_EQ(paras(b->text.pending), (std::vector<std::string>{"0:xyz"}));
}

TEST_F(WinModelTest, StyleHintsAreKeptByWindowType) {
    glk_stylehint_set(wintype_AllTypes, style_Header, stylehint_Size, 2);
    glk_stylehint_set(wintype_TextGrid, style_Alert, stylehint_Weight, -1);
    glk_stylehint_set(wintype_TextBuffer, style_NUMSTYLES, stylehint_Size, 5); // ignored
    glk_stylehint_set(wintype_Graphics, style_Alert, stylehint_Size, 5);       // ignored
    EXPECT_EQ(gli_stylehints[0][style_Header][stylehint_Size].set, 1);
    EXPECT_EQ(gli_stylehints[1][style_Header][stylehint_Size].val, 2);
    EXPECT_EQ(gli_stylehints[1][style_Alert][stylehint_Weight].val, -1);
    EXPECT_EQ(gli_stylehints[0][style_Alert][stylehint_Weight].set, 0);
    EXPECT_EQ(gli_stylehints[0][style_Alert][stylehint_Size].set, 0);
    glk_stylehint_clear(wintype_TextBuffer, style_Header, stylehint_Size);
    EXPECT_EQ(gli_stylehints[0][style_Header][stylehint_Size].set, 0);
    EXPECT_EQ(gli_stylehints[1][style_Header][stylehint_Size].set, 1);
}

// ---------------------------------------------------------------------------------------
// Input

TEST_F(WinModelTest, RequestsRecordWhatAFrontEndShows) {
    // Of the terminators only the keys the front end offers are kept.
    fe->gestalt = [](glui32 sel, glui32 val) {
        return glui32(sel != gestalt_LineTerminatorKey || val == keycode_Escape ||
                      val == keycode_Func1);
    };
    winid_t win = root();
    winid_t grid = glk_window_open(win, winmethod_Above | winmethod_Fixed, 1, wintype_TextGrid, 0);
    glui32 keys[] = {'a', keycode_Escape, keycode_Left, keycode_Func1, keycode_Escape};
    glk_set_terminators_line_event(win, keys, 5);
    EXPECT_EQ(win->terminators, (std::vector<glui32>{keycode_Escape, keycode_Func1}));
    glk_set_echo_line_event(win, 0);
    gli_generation = 4;
    char buf[16] = "look";
    glk_request_line_event(win, buf, sizeof buf, 4);
    EXPECT_EQ(win->initlen, 4u);
    EXPECT_EQ(win->inputgen, 4u);
    EXPECT_EQ(win->line_echo, 0);
    EXPECT_EQ(win->line_terminators, win->terminators);
    // Later settings are for the next request.
    glk_set_terminators_line_event(win, nullptr, 0);
    glk_set_echo_line_event(win, 1);
    EXPECT_EQ(win->line_terminators.size(), 2u);
    EXPECT_EQ(win->line_echo, 0);

    gli_generation = 6;
    glk_request_char_event_uni(grid);
    EXPECT_EQ(grid->inputgen, 6u);
    glk_cancel_char_event(grid);
    glui32 ubuf[3];
    glk_request_line_event_uni(grid, ubuf, 3, 10); // more typed in advance than room
    EXPECT_EQ(grid->initlen, 3u);

    winid_t gfx = glk_window_open(grid, winmethod_Left | winmethod_Fixed, 1, wintype_Graphics, 0);
    winid_t blank = glk_window_open(grid, winmethod_Left | winmethod_Fixed, 1, wintype_Blank, 0);
    glk_request_char_event(gfx);
    glk_request_line_event(blank, buf, sizeof buf, 0);
    glk_request_char_event(glk_window_get_root());
    window_t stranger = {};
    glk_set_echo_line_event(&stranger, 1);
    glk_set_terminators_line_event(&stranger, keys, 1);
    EXPECT_EQ(reports(), (Reports{
                             "request_char_event: window cannot accept keyboard input",
                             "request_line_event: window cannot accept keyboard input",
                             "request_char_event: window cannot accept keyboard input",
                             "set_echo_line_event: invalid id",
                             "set_terminators_line_event: invalid id",
                         }));
}

TEST_F(WinModelTest, FinishedLinesAreStoredEchoedAndReleased) {
    installRecordingHooks();
    winid_t win = root();
    glk_set_window(win);
    glui32 echoed[16] = {};
    strid_t echo = glk_stream_open_memory_uni(echoed, 16, filemode_Write, 0);
    glk_window_set_echo_stream(win, echo);
    glk_put_string(">");
    char buf[6] = {};
    glk_request_line_event(win, buf, sizeof buf, 0);
    event_t event;
    EXPECT_EQ(gli_event_char(win, 'x', &event), 0); // not waiting for a key
    const std::vector<glui32> line = {'g', 'o', ' ', 0x152, 'n', 'o', 'r', 't', 'h'};
    fe->steps.push_back([&](event_t *ev) {
        EXPECT_EQ(gli_event_line(win, line.data(), glui32(line.size()), 0, ev), 1);
    });
    glk_select(&event);
    EXPECT_EQ(event.type, glui32(evtype_LineInput));
    EXPECT_EQ(event.win, win);
    EXPECT_EQ(event.val1, 6u); // the buffer's room
    EXPECT_EQ(event.val2, 0u);
    EXPECT_EQ(std::string(buf, 6), "go ?no");
    EXPECT_EQ(win->line_request, 0);
    EXPECT_EQ(win->linebuf, nullptr);
    ASSERT_GE(hookCalls().size(), 2u);
    EXPECT_EQ(hookCalls().back().hook, "unreg_arr");
    EXPECT_EQ(hookCalls().back().ptr, buf);
    // The stored characters and a line end go into the window, in style_Input after the
    // prompt, and onto the echo stream.
    EXPECT_EQ(paras(win->text.pending), (std::vector<std::string>{"0:>|8:go ?no", ""}));
    EXPECT_EQ(echoed[0], glui32('>'));
    EXPECT_EQ(echoed[4], glui32('?'));
    EXPECT_EQ(echoed[7], glui32('\n'));
    EXPECT_EQ(gli_event_line(win, line.data(), 1, 0, &event), 0); // no request any more

    // Without line echo the window shows nothing; a key that is not a terminator is refused.
    glk_set_echo_line_event(win, 0);
    glui32 escape = keycode_Escape;
    glk_set_terminators_line_event(win, &escape, 1);
    glk_request_line_event(win, buf, sizeof buf, 0);
    gli_window_taken(win);
    EXPECT_EQ(gli_event_line(win, line.data(), 2, keycode_Func2, &event), 0);
    EXPECT_EQ(win->line_request, 1);
    EXPECT_EQ(gli_event_line(win, line.data(), 2, keycode_Escape, &event), 1);
    EXPECT_EQ(event.val1, 2u);
    EXPECT_EQ(event.val2, keycode_Escape);
    EXPECT_TRUE(win->text.pending.empty());
    EXPECT_EQ(reports(), Reports{});
}

TEST_F(WinModelTest, ACancelDeliversWhatWasTyped) {
    winid_t win = root();
    glui32 buf[8] = {};
    glk_request_line_event_uni(win, buf, 8, 0);
    event_t event;
    glk_cancel_line_event(win, &event); // nothing typed: nothing delivered, nothing shown
    EXPECT_EQ(event.type, glui32(evtype_LineInput));
    EXPECT_EQ(event.val1, 0u);
    EXPECT_TRUE(win->text.pending.empty());

    glk_request_line_event_uni(win, buf, 8, 0);
    const std::vector<glui32> typed = chars("hel");
    gli_window_set_partial(win, typed.data(), glui32(typed.size()));
    glk_cancel_line_event(win, &event);
    EXPECT_EQ(event.val1, 3u);
    EXPECT_EQ(buf[2], glui32('l'));
    EXPECT_EQ(paras(win->text.pending), (std::vector<std::string>{"8:hel", ""}));
    EXPECT_TRUE(win->partial.empty());
}

TEST_F(WinModelTest, KeysMouseClicksAndLinksArriveOnceEach) {
    winid_t win = root();
    winid_t grid = glk_window_open(win, winmethod_Above | winmethod_Fixed, 2, wintype_TextGrid, 0);
    event_t event;
    struct Case {
        int uni;
        glui32 key, delivered;
    };
    const std::vector<Case> keys = {
        {0, 'a', 'a'},       {0, 0x152, '?'},   {1, 0x152, 0x152},
        {0, keycode_Left, keycode_Left},         {0, keycode_Func12, keycode_Func12},
    };
    for (const Case &c : keys) {
        if (c.uni) glk_request_char_event_uni(win);
        else glk_request_char_event(win);
        EXPECT_EQ(gli_event_char(win, c.key, &event), 1);
        EXPECT_EQ(event.type, glui32(evtype_CharInput));
        EXPECT_EQ(event.val1, c.delivered) << c.key;
        EXPECT_EQ(gli_event_char(win, c.key, &event), 0);
    }

    // Mouse input only where the front end offers it.
    fe->gestalt = [](glui32 sel, glui32 val) {
        return glui32(sel != gestalt_MouseInput || val == wintype_TextGrid);
    };
    glk_request_mouse_event(win);
    glk_request_mouse_event(grid);
    EXPECT_EQ(win->mouse_request, 0);
    EXPECT_EQ(gli_event_mouse(win, 1, 1, &event), 0);
    EXPECT_EQ(gli_event_mouse(grid, 3, 1, &event), 1);
    EXPECT_EQ(event.type, glui32(evtype_MouseInput));
    EXPECT_EQ(event.win, grid);
    EXPECT_EQ(event.val1, 3u);
    EXPECT_EQ(event.val2, 1u);
    EXPECT_EQ(gli_event_mouse(grid, 3, 1, &event), 0);
    glk_request_mouse_event(grid);
    glk_cancel_mouse_event(grid);
    EXPECT_EQ(gli_event_mouse(grid, 3, 1, &event), 0);

    glk_request_hyperlink_event(win);
    EXPECT_EQ(gli_event_hyperlink(win, 42, &event), 1);
    EXPECT_EQ(event.type, glui32(evtype_Hyperlink));
    EXPECT_EQ(event.val1, 42u);
    EXPECT_EQ(gli_event_hyperlink(win, 42, &event), 0);
    glk_request_hyperlink_event(win);
    glk_cancel_hyperlink_event(win);
    EXPECT_EQ(gli_event_hyperlink(win, 42, &event), 0);
    EXPECT_EQ(reports(), Reports{});
}

TEST_F(WinModelTest, TimersFollowTheFrontEnd) {
    event_t event;
    EXPECT_EQ(gli_event_timer(&event), 0);
    glk_request_timer_events(250);
    glk_request_timer_events(250);
    EXPECT_EQ(gli_timer.interval, 250u);
    EXPECT_EQ(gli_timer.requests, 2u); // the second starts the timer again
    fe->steps.push_back([](event_t *ev) { EXPECT_EQ(gli_event_timer(ev), 1); });
    glk_select(&event);
    EXPECT_EQ(event.type, glui32(evtype_Timer));
    EXPECT_EQ(event.win, nullptr);
    glk_select_poll(&event);
    EXPECT_EQ(event.type, glui32(evtype_None));
    fe->poll = [](event_t *ev) { gli_event_timer(ev); };
    glk_select_poll(&event);
    EXPECT_EQ(event.type, glui32(evtype_Timer));
    glk_request_timer_events(0);
    EXPECT_EQ(gli_event_timer(&event), 0);

    // The console has no timers: a request changes nothing.
    resetGlkLibrary();
    glk_request_timer_events(100);
    EXPECT_EQ(gli_timer.interval, 0u);
    EXPECT_EQ(gli_timer.requests, 0u);
}

// ---------------------------------------------------------------------------------------
// Graphics and images

// A Blorb with a PNG picture 3 (20 by 10), a JPEG picture 5 (9 by 7, after an APP0 segment),
// a placeholder picture 8 (4 by 6) and picture 9 of a kind whose size cannot be read.
std::string pictureBlorb() {
    BlorbBuilder b;
    b.addResource("Pict", 3, "PNG ", pngPicture(20, 10));
    b.addResource("Pict", 5, "JPEG", jpegPicture(9, 7));
    b.addResource("Pict", 8, "Rect", word(4) + word(6));
    b.addResource("Pict", 9, "GIF ", "GIF89a");
    return b.build();
}

std::string ops(winid_t win) {
    std::string out;
    for (const gli_drawop_t &op : win->graphics.ops) {
        char text[96];
        if (op.op == gli_draw_SetColor) snprintf(text, sizeof text, "color %06X", op.color);
        else if (op.op == gli_draw_Fill && op.whole) snprintf(text, sizeof text, "fill");
        else if (op.op == gli_draw_Fill)
            snprintf(text, sizeof text, "fill %s%d,%d %ux%u",
                     op.hascolor ? (std::to_string(op.color) + " ").c_str() : "", op.x, op.y,
                     op.width, op.height);
        else
            snprintf(text, sizeof text, "image %u %d,%d %ux%u", op.image, op.x, op.y, op.width,
                     op.height);
        out += std::string(out.empty() ? "" : "; ") + text;
    }
    return out;
}

TEST_F(WinModelTest, GraphicsWindowsRecordTheirDrawing) {
    std::string blorb = pictureBlorb();
    strid_t file = glk_stream_open_memory(blorb.data(), glui32(blorb.size()), filemode_Read, 0);
    ASSERT_EQ(giblorb_set_resource_map(file), giblorb_err_None);

    winid_t buffer = root();
    winid_t gfx = glk_window_open(buffer, winmethod_Left | winmethod_Fixed, 100,
                                  wintype_Graphics, 0);
    winid_t grid = glk_window_open(buffer, winmethod_Above | winmethod_Fixed, 1,
                                   wintype_TextGrid, 0);
    EXPECT_EQ(size(gfx), "100x480");
    EXPECT_EQ(gfx->graphics.background, 0xFFFFFFu);
    glk_window_fill_rect(gfx, 0x1FF0000, 1, 2, 3, 4);
    glk_window_erase_rect(gfx, -5, 6, 7, 8);
    glk_window_set_background_color(gfx, 0x123456);
    EXPECT_EQ(ops(gfx), "fill 16711680 1,2 3x4; fill -5,6 7x8; color 123456");
    gli_window_taken(gfx);
    EXPECT_EQ(gfx->graphics.taken, 3u);

    glui32 width = 0, height = 0;
    struct Picture {
        glui32 image, found, width, height;
    };
    for (const Picture &p : std::vector<Picture>{
             {3, 1, 20, 10}, {5, 1, 9, 7}, {8, 1, 4, 6}, {9, 0, 0, 0}, {77, 0, 0, 0}}) {
        width = height = 0;
        EXPECT_EQ(glk_image_get_info(p.image, &width, &height), p.found) << p.image;
        EXPECT_EQ(width, p.width) << p.image;
        EXPECT_EQ(height, p.height) << p.image;
    }
    EXPECT_EQ(glk_image_draw(gfx, 3, 5, 6), 1u);
    EXPECT_EQ(glk_image_draw_scaled(gfx, 5, 0, -1, 30, 40), 1u);
    EXPECT_EQ(glk_image_draw(gfx, 77, 0, 0), 0u);
    EXPECT_EQ(ops(gfx), "fill 16711680 1,2 3x4; fill -5,6 7x8; color 123456; "
                        "image 3 5,6 20x10; image 5 0,-1 30x40");

    // A clear, or a new size, starts the picture again in the background colour.
    glk_window_clear(gfx);
    EXPECT_EQ(ops(gfx), "color 123456; fill");
    EXPECT_EQ(gfx->graphics.taken, 0u);
    gli_metrics_t lower = regtestMetrics();
    lower.height = 400;
    arrange(lower);
    EXPECT_EQ(size(gfx), "100x400");
    EXPECT_EQ(ops(gfx), "color 123456");
    event_t event;
    glk_window_fill_rect(gfx, 0, 0, 0, 1, 1);
    gli_event_redraw(nullptr, &event);
    EXPECT_EQ(event.type, glui32(evtype_Redraw));
    EXPECT_EQ(ops(gfx), "color 123456");

    // Images in a text buffer are runs of their own; a grid takes none.
    glk_set_window(buffer);
    glk_set_hyperlink(9);
    EXPECT_EQ(glk_image_draw(buffer, 3, imagealign_MarginLeft, 0), 1u);
    EXPECT_EQ(glk_image_draw_scaled(buffer, 8, 99, 0, 2, 3), 1u);
    EXPECT_EQ(glk_image_draw(grid, 3, 0, 0), 0u);
    EXPECT_EQ(paras(buffer->text.pending), (std::vector<std::string>{"img3@4 20x10|img8@1 2x3"}));
    EXPECT_EQ(buffer->text.pending[0].runs[0].hyperlink, 9u);

    glk_window_fill_rect(buffer, 0, 0, 0, 1, 1);
    glk_window_set_background_color(grid, 0);
    window_t stranger = {};
    glk_window_erase_rect(&stranger, 0, 0, 1, 1);
    glk_image_draw(&stranger, 3, 0, 0);
    EXPECT_EQ(reports(), (Reports{
                             "window_fill_rect: not a graphics window.",
                             "window_set_background_color: not a graphics window.",
                             "window_erase_rect: invalid id.",
                             "image_draw: invalid id.",
                         }));
    // Without the front end's image support in text buffers, nothing is drawn there.
    fe->gestalt = [](glui32 sel, glui32 val) {
        return glui32(sel != gestalt_DrawImage || val != wintype_TextBuffer);
    };
    EXPECT_EQ(glk_image_draw(buffer, 3, imagealign_InlineUp, 0), 0u);
    glk_stream_close(file, nullptr);
}

// ---------------------------------------------------------------------------------------
// File prompts

TEST_F(WinModelTest, FilePromptsWaitForTheFrontEndsAnswer) {
    fe->replies = {"mysave", "", "/tmp/x.sav"};
    frefid_t fref = glk_fileref_create_by_prompt(fileusage_SavedGame, filemode_Write, 7);
    ASSERT_NE(fref, nullptr);
    EXPECT_STREQ(fref->filename, "./mysave.glksave");
    EXPECT_EQ(glk_fileref_get_rock(fref), 7u);
    EXPECT_EQ(glk_fileref_create_by_prompt(fileusage_Data, filemode_Read, 0), nullptr);
    frefid_t other = glk_fileref_create_by_prompt(fileusage_Transcript, filemode_ReadWrite, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_STREQ(other->filename, "/tmp/x.sav");
    ASSERT_EQ(fe->promptsSeen.size(), 3u);
    EXPECT_EQ(fe->promptsSeen[0].active, 1);
    EXPECT_EQ(fe->promptsSeen[0].usage, glui32(fileusage_SavedGame));
    EXPECT_EQ(fe->promptsSeen[0].fmode, glui32(filemode_Write));
    EXPECT_EQ(fe->promptsSeen[1].fmode, glui32(filemode_Read));
    EXPECT_EQ(gli_prompt.active, 0);
    glk_fileref_destroy(fref);
    glk_fileref_destroy(other);
}

} // namespace
