// tbwindow.cpp: the window model: the Glk window tree with its pair windows, the layout from
// the front end's metrics, the windows' contents (a text buffer's paragraphs of styled runs, a
// text grid's cells and cursor, a graphics window's drawing operations) and every window call
// with its checks and reports, whichever front end shows the windows (tbfront.h).

#include <math.h>
#include <stddef.h>

#include <algorithm>
#include <new>

#include "tbfront.h"

window_t *gli_windowlist = nullptr; // every open window, newest first
window_t *gli_rootwin = nullptr;    // the root of the tree, or null
glui32 gli_next_window_id = 1;      // ids start at 1 and are never handed out twice
gli_metrics_t gli_metrics = gli_metrics_of_size(80, 24); // for front ends told them from outside

// The paragraphs of a text buffer's text kept for showing the whole window again: the newest
// this many that the front end has taken since the window was last cleared.
static constexpr size_t kShownParagraphs = 200;
// The drawing operations a graphics window keeps; beyond them the oldest taken ones go.
static constexpr size_t kMaxDrawOps = 4096;
// A text grid has at most this many columns and lines, whatever the metrics say, so that
// metrics from outside cannot make it take memory without bound.
static constexpr glui32 kMaxGridSide = 1000;
// The default fill colour of a new graphics window.
static constexpr glui32 kWhite = 0xFFFFFF;

// ---------------------------------------------------------------------------------------
// Window objects

int gli_window_valid(window_t *win) {
    if (!win) return 0;
    for (window_t *w = gli_windowlist; w; w = w->next)
        if (w == win) return 1;
    return 0;
}

static const char *lineTypecode(const window_t *win) {
    return win->line_request_uni ? "&+#!Iu" : "&+#!Cn";
}

window_t *gli_new_window(glui32 wintype, glui32 rock) {
    window_t *win = new (std::nothrow) window_t{};
    if (!win) return nullptr;
    win->magicnum = MAGIC_WINDOW_NUM;
    win->rock = rock;
    win->type = wintype;
    win->str = gli_new_stream(strtype_Window, 0, 1, 0);
    if (!win->str) {
        delete win;
        return nullptr;
    }
    win->str->win = win;
    win->id = gli_next_window_id++;
    win->echo_line_input = 1;
    win->style = style_Normal;
    win->graphics.background = kWhite;
    win->next = gli_windowlist;
    if (gli_windowlist) gli_windowlist->prev = win;
    gli_windowlist = win;
    if (gli_register_obj) win->disprock = gli_register_obj(win, gidisp_Class_Window);
    else win->disprock.ptr = nullptr;
    return win;
}

void gli_delete_window(window_t *win) {
    if (win->linebuf) {
        if (gli_unregister_arr)
            gli_unregister_arr(win->linebuf, win->linebuflen, lineTypecode(win),
                               win->inarrayrock);
        win->linebuf = nullptr;
    }
    if (gli_unregister_obj) {
        gli_unregister_obj(win, gidisp_Class_Window, win->disprock);
        win->disprock.ptr = nullptr;
    }
    win->magicnum = 0;
    gli_delete_stream(win->str);
    win->str = nullptr;
    win->echostr = nullptr;
    if (win->prev) win->prev->next = win->next;
    else gli_windowlist = win->next;
    if (win->next) win->next->prev = win->prev;
    delete win;
}

void gli_windows_stream_closed(stream_t *str) {
    for (window_t *win = gli_windowlist; win; win = win->next)
        if (win->echostr == str) win->echostr = nullptr;
}

// ---------------------------------------------------------------------------------------
// The layout
//
// The root takes the whole area within the outer spacing. A pair window divides its rectangle
// in two along the direction of its split, leaving the inner spacing between them when it has
// a border: child1 gets its share on the side the direction names (a fixed number of the key
// window's rows or columns with their margins, or a percentage of the room), child2 the rest.
// A fixed share without a key window, or with a blank or pair one, is nothing.

gli_metrics_t gli_metrics_of_size(double width, double height) {
    gli_metrics_t m = {};
    m.width = width;
    m.height = height;
    m.gridcharwidth = m.gridcharheight = 1;
    m.buffercharwidth = m.buffercharheight = 1;
    return m;
}

void gli_metrics_stored(gli_metrics_t *out) { *out = gli_metrics; }

// The whole units in extent; an extent that is not positive (or not a number) holds none.
static glui32 pixelsIn(double extent) {
    if (!(extent > 0)) return 0;
    return extent < 4294967295.0 ? glui32(floor(extent)) : 0xFFFFFFFF;
}

// How many characters of charsize fit into extent; a character size that is not positive
// counts as 1.
static glui32 cellsIn(double extent, double charsize) {
    return pixelsIn(extent / (charsize > 0 ? charsize : 1));
}

// The extent of size rows (or, across a vertical split, columns) of key, margins included.
static double fixedExtent(const window_t *key, bool vertical, glui32 size,
                          const gli_metrics_t &m) {
    if (!key) return 0;
    switch (key->type) {
    case wintype_TextBuffer:
        return vertical ? size * m.buffercharwidth + m.buffermarginx
                        : size * m.buffercharheight + m.buffermarginy;
    case wintype_TextGrid:
        return vertical ? size * m.gridcharwidth + m.gridmarginx
                        : size * m.gridcharheight + m.gridmarginy;
    case wintype_Graphics:
        return size + (vertical ? m.graphicsmarginx : m.graphicsmarginy);
    default:
        return 0;
    }
}

static const gli_gridcell_t kBlankCell = {' ', style_Normal, 0};

// A grid keeps the characters that still fit; every line is to be shown again.
static void resizeGrid(window_t *win, glui32 width, glui32 height) {
    gli_textgrid_t &grid = win->grid;
    width = std::min(width, kMaxGridSide);
    height = std::min(height, kMaxGridSide);
    if (width == grid.width && height == grid.height) return;
    std::vector<gli_gridcell_t> cells(size_t(width) * height, kBlankCell);
    for (glui32 y = 0; y < std::min(height, grid.height); y++)
        for (glui32 x = 0; x < std::min(width, grid.width); x++)
            cells[size_t(y) * width + x] = grid.cells[size_t(y) * grid.width + x];
    grid.cells.swap(cells);
    grid.width = width;
    grid.height = height;
    grid.dirty.assign(height, 1);
}

void gli_graphics_restart(window_t *win) {
    gli_graphics_t &gfx = win->graphics;
    gfx.ops.clear();
    gfx.taken = 0;
    if (gfx.background != kWhite) {
        gli_drawop_t op = {};
        op.op = gli_draw_SetColor;
        op.color = gfx.background;
        gfx.ops.push_back(op);
    }
}

static void layoutWindow(window_t *win, const gli_rect_t &box, const gli_metrics_t &m) {
    win->bbox = box;
    switch (win->type) {
    case wintype_Pair: {
        const bool vertical = win->dir == winmethod_Left || win->dir == winmethod_Right;
        const double total = std::max(0.0, vertical ? box.width : box.height);
        const double gap =
            win->border ? std::min(total, std::max(0.0, vertical ? m.inspacingx : m.inspacingy))
                        : 0;
        const double room = total - gap;
        double first = win->division == winmethod_Fixed
                           ? fixedExtent(win->key, vertical, win->size, m)
                           : floor(room * win->size / 100);
        if (!(first > 0)) first = 0;
        if (first > room) first = room;
        const double second = room - first;
        gli_rect_t box1 = box, box2 = box;
        const bool firstComesFirst = win->dir == winmethod_Left || win->dir == winmethod_Above;
        const double start = vertical ? box.left : box.top;
        const double pos1 = firstComesFirst ? start : start + second + gap;
        const double pos2 = firstComesFirst ? start + first + gap : start;
        if (vertical) {
            box1.left = pos1, box1.width = first;
            box2.left = pos2, box2.width = second;
        } else {
            box1.top = pos1, box1.height = first;
            box2.top = pos2, box2.height = second;
        }
        layoutWindow(win->child1, box1, m);
        layoutWindow(win->child2, box2, m);
        break;
    }
    case wintype_TextGrid:
        resizeGrid(win, cellsIn(box.width - m.gridmarginx, m.gridcharwidth),
                   cellsIn(box.height - m.gridmarginy, m.gridcharheight));
        break;
    case wintype_Graphics: {
        const glui32 width = pixelsIn(box.width - m.graphicsmarginx);
        const glui32 height = pixelsIn(box.height - m.graphicsmarginy);
        if (width != win->graphics.width || height != win->graphics.height) {
            win->graphics.width = width;
            win->graphics.height = height;
            gli_graphics_restart(win);
        }
        break;
    }
    default:
        break;
    }
}

void gli_windows_layout(void) {
    if (!gli_rootwin) return;
    gli_metrics_t m;
    gli_frontend->metrics(&m);
    gli_rect_t box;
    box.left = m.outspacingx;
    box.top = m.outspacingy;
    box.width = std::max(0.0, m.width - 2 * m.outspacingx);
    box.height = std::max(0.0, m.height - 2 * m.outspacingy);
    layoutWindow(gli_rootwin, box, m);
}

// ---------------------------------------------------------------------------------------
// Contents

// The paragraph that text goes into, started when there is none: it continues what the front
// end has taken unless the window was cleared since, or nothing was ever taken.
static gli_para_t &currentParagraph(gli_textbuffer_t &text) {
    if (text.pending.empty()) {
        text.pending.emplace_back();
        text.pending.back().append = !text.clear && !text.shown.empty();
    }
    return text.pending.back();
}

void gli_buffer_store_char(window_t *win, glui32 ch) {
    gli_textbuffer_t &text = win->text;
    gli_para_t &para = currentParagraph(text);
    if (ch == '\n') {
        text.pending.emplace_back();
        return;
    }
    if (para.runs.empty() || para.runs.back().isimage || para.runs.back().style != win->style ||
        para.runs.back().hyperlink != win->hyperlink) {
        para.runs.emplace_back();
        para.runs.back().style = win->style;
        para.runs.back().hyperlink = win->hyperlink;
    }
    para.runs.back().text.push_back(char32_t(ch));
}

void gli_buffer_store_bytes(window_t *win, const unsigned char *buf, glui32 len) {
    for (glui32 ix = 0; ix < len; ix++) gli_buffer_store_char(win, buf[ix]);
}

// Appends the runs of from to the paragraph to, joining two runs that meet with the same style
// and link.
static void joinRuns(gli_para_t &to, gli_para_t &from) {
    for (gli_run_t &run : from.runs) {
        gli_run_t *last = to.runs.empty() ? nullptr : &to.runs.back();
        if (last && !last->isimage && !run.isimage && last->style == run.style &&
            last->hyperlink == run.hyperlink)
            last->text += run.text;
        else
            to.runs.push_back(std::move(run));
    }
}

static void takeBuffer(gli_textbuffer_t &text) {
    for (size_t ix = 0; ix < text.pending.size(); ix++) {
        gli_para_t &para = text.pending[ix];
        if (ix == 0 && para.append && !text.shown.empty()) {
            joinRuns(text.shown.back(), para);
        } else {
            para.append = 0;
            text.shown.push_back(std::move(para));
        }
    }
    text.pending.clear();
    text.clear = 0;
    if (text.shown.size() > kShownParagraphs)
        text.shown.erase(text.shown.begin(),
                         text.shown.begin() + ptrdiff_t(text.shown.size() - kShownParagraphs));
}

void gli_window_taken(window_t *win) {
    switch (win->type) {
    case wintype_TextBuffer:
        takeBuffer(win->text);
        break;
    case wintype_TextGrid:
        std::fill(win->grid.dirty.begin(), win->grid.dirty.end(), 0);
        break;
    case wintype_Graphics:
        win->graphics.taken = win->graphics.ops.size();
        break;
    default:
        break;
    }
}

// A line end moves the cursor to the start of the next line; a character stands at the cursor,
// and past the end of a line it goes to the start of the next; below the last line it is
// dropped.
void gli_window_put_other(window_t *win, glui32 ch) {
    if (win->type != wintype_TextGrid) return;
    gli_textgrid_t &grid = win->grid;
    if (ch == '\n') {
        grid.curx = 0;
        if (grid.cury < grid.height) grid.cury++;
        return;
    }
    if (grid.curx >= grid.width) {
        grid.curx = 0;
        if (grid.cury < grid.height) grid.cury++;
    }
    if (grid.cury >= grid.height) return;
    gli_gridcell_t &cell = grid.cells[size_t(grid.cury) * grid.width + grid.curx];
    cell.ch = ch;
    cell.style = win->style;
    cell.hyperlink = win->hyperlink;
    grid.dirty[grid.cury] = 1;
    grid.curx++;
}

// Adds a drawing operation; one that fills the whole window makes every earlier one pointless.
static void addDrawOp(window_t *win, const gli_drawop_t &op) {
    gli_graphics_t &gfx = win->graphics;
    if (op.op == gli_draw_Fill && op.whole) gli_graphics_restart(win);
    if (gfx.ops.size() >= kMaxDrawOps && gfx.taken > 0) {
        // The oldest taken half goes, but the fill colour it had set stays in force.
        const size_t drop = std::min(gfx.taken, gfx.ops.size() / 2);
        glui32 color = kWhite;
        bool colorSet = false;
        for (size_t ix = 0; ix < drop; ix++) {
            if (gfx.ops[ix].op == gli_draw_SetColor) {
                color = gfx.ops[ix].color;
                colorSet = true;
            }
        }
        gfx.ops.erase(gfx.ops.begin(), gfx.ops.begin() + ptrdiff_t(drop));
        gfx.taken -= drop;
        if (colorSet) {
            gli_drawop_t set = {};
            set.op = gli_draw_SetColor;
            set.color = color;
            gfx.ops.insert(gfx.ops.begin(), set);
            gfx.taken++;
        }
    }
    gfx.ops.push_back(op);
}

// ---------------------------------------------------------------------------------------
// Opening and closing

static bool isLeafType(glui32 wintype) {
    return wintype == wintype_Blank || wintype == wintype_TextBuffer ||
           wintype == wintype_TextGrid || wintype == wintype_Graphics;
}

static bool isValidMethod(glui32 method) {
    const glui32 division = method & winmethod_DivisionMask;
    return (method & winmethod_DirMask) <= winmethod_Below &&
           (division == winmethod_Fixed || division == winmethod_Proportional);
}

// Whether win lies in the tree under ancestor (or is it).
static bool isWithin(const window_t *win, const window_t *ancestor) {
    for (; win; win = win->parent)
        if (win == ancestor) return true;
    return false;
}

winid_t glk_window_open(winid_t split, glui32 method, glui32 size, glui32 wintype, glui32 rock) {
    if (!gli_frontend->accept_window(split, method, wintype)) return nullptr;
    if (!split && gli_rootwin) {
        gli_strict_warning("window_open: there is already a root window.");
        return nullptr;
    }
    if (split && !gli_window_valid(split)) {
        gli_strict_warning("window_open: invalid split id.");
        return nullptr;
    }
    if (!isLeafType(wintype)) {
        gli_strict_warning("window_open: unknown window type.");
        return nullptr;
    }
    if (split && !isValidMethod(method)) {
        gli_strict_warning("window_open: invalid method.");
        return nullptr;
    }
    window_t *win = gli_new_window(wintype, rock);
    if (!win) {
        gli_strict_warning("window_open: unable to create window.");
        return nullptr;
    }
    if (split) {
        window_t *pair = gli_new_window(wintype_Pair, 0);
        if (!pair) {
            gli_delete_window(win);
            gli_strict_warning("window_open: unable to create window.");
            return nullptr;
        }
        pair->dir = method & winmethod_DirMask;
        pair->division = method & winmethod_DivisionMask;
        pair->border = (method & winmethod_BorderMask) == winmethod_Border;
        pair->size = size;
        pair->key = win;
        pair->child1 = win;
        pair->child2 = split;
        pair->parent = split->parent;
        if (!pair->parent) gli_rootwin = pair;
        else if (pair->parent->child1 == split) pair->parent->child1 = pair;
        else pair->parent->child2 = pair;
        split->parent = pair;
        win->parent = pair;
    } else {
        gli_rootwin = win;
    }
    gli_windows_layout();
    return win;
}

// Deletes win and every window under it, children first; no pair keeps one as its key.
static void deleteTree(window_t *win) {
    if (win->type == wintype_Pair) {
        if (win->child1) deleteTree(win->child1);
        if (win->child2) deleteTree(win->child2);
    }
    for (window_t *w = gli_windowlist; w; w = w->next)
        if (w->key == win) w->key = nullptr;
    gli_delete_window(win);
}

// The window's sibling takes the place of their pair window, which goes with it.
void glk_window_close(winid_t win, stream_result_t *result) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("window_close: invalid id.");
        return;
    }
    gli_stream_fill_result(win->str, result);
    window_t *pair = win->parent;
    if (!pair) {
        gli_rootwin = nullptr;
    } else {
        window_t *sibling = pair->child1 == win ? pair->child2 : pair->child1;
        window_t *above = pair->parent;
        sibling->parent = above;
        if (!above) gli_rootwin = sibling;
        else if (above->child1 == pair) above->child1 = sibling;
        else above->child2 = sibling;
        pair->child1 = pair->child2 = nullptr;
    }
    deleteTree(win);
    if (pair) deleteTree(pair);
    gli_windows_layout();
}

// ---------------------------------------------------------------------------------------
// The tree and the windows' attributes

winid_t glk_window_get_root(void) { return gli_rootwin; }

winid_t glk_window_iterate(winid_t win, glui32 *rockptr) {
    winid_t next;
    if (!win) {
        next = gli_windowlist;
    } else if (gli_window_valid(win)) {
        next = win->next;
    } else {
        gli_strict_warning("window_iterate: invalid id.");
        return nullptr;
    }
    if (rockptr) *rockptr = next ? next->rock : 0;
    return next;
}

glui32 glk_window_get_rock(winid_t win) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("window_get_rock: invalid id.");
        return 0;
    }
    return win->rock;
}

glui32 glk_window_get_type(winid_t win) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("window_get_type: invalid id.");
        return 0;
    }
    return win->type;
}

winid_t glk_window_get_parent(winid_t win) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("window_get_parent: invalid id.");
        return nullptr;
    }
    return win->parent;
}

winid_t glk_window_get_sibling(winid_t win) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("window_get_sibling: invalid id.");
        return nullptr;
    }
    if (!win->parent) return nullptr;
    return win->parent->child1 == win ? win->parent->child2 : win->parent->child1;
}

strid_t glk_window_get_stream(winid_t win) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("window_get_stream: invalid id.");
        return nullptr;
    }
    return win->str;
}

void glk_window_set_echo_stream(winid_t win, strid_t str) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("window_set_echo_stream: invalid window id.");
        return;
    }
    win->echostr = str;
}

strid_t glk_window_get_echo_stream(winid_t win) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("window_get_echo_stream: invalid id.");
        return nullptr;
    }
    return win->echostr;
}

void glk_set_window(winid_t win) {
    if (!win) {
        gli_stream_set_current(nullptr);
        return;
    }
    if (!gli_window_valid(win)) {
        gli_strict_warning("set_window: invalid id.");
        return;
    }
    gli_stream_set_current(win->str);
}

void gli_stream_set_style(stream_t *str, glui32 styl) {
    if (str && str->type == strtype_Window)
        str->win->style = styl < style_NUMSTYLES ? styl : glui32(style_Normal);
}

void gli_stream_set_hyperlink(stream_t *str, glui32 linkval) {
    if (str && str->type == strtype_Window) str->win->hyperlink = linkval;
}

void glk_window_get_arrangement(winid_t win, glui32 *methodptr, glui32 *sizeptr,
                                winid_t *keywinptr) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("window_get_arrangement: invalid id.");
        return;
    }
    if (win->type != wintype_Pair) {
        gli_strict_warning("window_get_arrangement: not a Pair window.");
        return;
    }
    if (methodptr)
        *methodptr =
            win->dir | win->division | (win->border ? winmethod_Border : winmethod_NoBorder);
    if (sizeptr) *sizeptr = win->size;
    if (keywinptr) *keywinptr = win->key;
}

// A null keywin keeps the key window the pair has.
void glk_window_set_arrangement(winid_t win, glui32 method, glui32 size, winid_t keywin) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("window_set_arrangement: invalid id.");
        return;
    }
    if (win->type != wintype_Pair) {
        gli_strict_warning("window_set_arrangement: not a Pair window.");
        return;
    }
    if (keywin) {
        if (!gli_window_valid(keywin)) {
            gli_strict_warning("window_set_arrangement: invalid key id.");
            return;
        }
        if (keywin->type == wintype_Pair) {
            gli_strict_warning("window_set_arrangement: keywin cannot be a Pair window.");
            return;
        }
        if (!isWithin(keywin, win)) {
            gli_strict_warning("window_set_arrangement: keywin must be a descendant.");
            return;
        }
    }
    if (!isValidMethod(method)) {
        gli_strict_warning("window_set_arrangement: invalid method.");
        return;
    }
    win->dir = method & winmethod_DirMask;
    win->division = method & winmethod_DivisionMask;
    win->border = (method & winmethod_BorderMask) == winmethod_Border;
    win->size = size;
    if (keywin) win->key = keywin;
    gli_windows_layout();
}

// A text buffer's size is in its characters, a grid's in its cells, a graphics window's in
// pixels; a blank or pair window has none.
void glk_window_get_size(winid_t win, glui32 *widthptr, glui32 *heightptr) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("window_get_size: invalid id.");
        return;
    }
    gli_windows_layout();
    glui32 width = 0, height = 0;
    switch (win->type) {
    case wintype_TextBuffer: {
        gli_metrics_t m;
        gli_frontend->metrics(&m);
        width = cellsIn(win->bbox.width - m.buffermarginx, m.buffercharwidth);
        height = cellsIn(win->bbox.height - m.buffermarginy, m.buffercharheight);
        break;
    }
    case wintype_TextGrid:
        width = win->grid.width;
        height = win->grid.height;
        break;
    case wintype_Graphics:
        width = win->graphics.width;
        height = win->graphics.height;
        break;
    default:
        break;
    }
    if (widthptr) *widthptr = width;
    if (heightptr) *heightptr = height;
}

// ---------------------------------------------------------------------------------------
// Clearing and the cursor

void glk_window_clear(winid_t win) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("window_clear: invalid id.");
        return;
    }
    if (win->line_request) {
        gli_strict_warning("window_clear: window has pending line request");
        return;
    }
    switch (win->type) {
    case wintype_TextBuffer:
        win->text.clear = 1;
        win->text.pending.clear();
        win->text.shown.clear();
        break;
    case wintype_TextGrid:
        std::fill(win->grid.cells.begin(), win->grid.cells.end(), kBlankCell);
        std::fill(win->grid.dirty.begin(), win->grid.dirty.end(), 1);
        win->grid.curx = win->grid.cury = 0;
        break;
    case wintype_Graphics: {
        gli_drawop_t op = {};
        op.op = gli_draw_Fill;
        op.whole = 1;
        addDrawOp(win, op);
        break;
    }
    default:
        break;
    }
    if (gli_frontend->cleared) gli_frontend->cleared(win);
}

// A window that is not open draws no report here.
void glk_window_move_cursor(winid_t win, glui32 xpos, glui32 ypos) {
    if (!gli_window_valid(win)) return;
    if (win->type == wintype_TextBuffer) {
        gli_strict_warning("window_move_cursor: cannot move cursor in a TextBuffer window.");
        return;
    }
    if (win->type != wintype_TextGrid) {
        gli_strict_warning("window_move_cursor: not a TextGrid window.");
        return;
    }
    win->grid.curx = xpos;
    win->grid.cury = ypos;
}

// ---------------------------------------------------------------------------------------
// Images, graphics and hyperlinks
//
// Each call first asks the front end whether it offers the feature at all; one that does not
// draws the call's "not supported" report, whatever the arguments.

static bool offersGraphics(const char *notSupported) {
    if (gli_frontend_can(gestalt_Graphics, 0)) return true;
    gli_strict_warning(notSupported);
    return false;
}

static bool offersHyperlinks(const char *notSupported) {
    if (gli_frontend_can(gestalt_Hyperlinks, 0)) return true;
    gli_strict_warning(notSupported);
    return false;
}

static glui32 drawImage(window_t *win, glui32 image, glsi32 val1, glsi32 val2, bool scaled,
                        glui32 width, glui32 height) {
    if (!gli_frontend_can(gestalt_DrawImage, win->type)) return 0;
    glui32 natural_width, natural_height;
    if (!gli_image_info(image, &natural_width, &natural_height)) return 0;
    if (!scaled) {
        width = natural_width;
        height = natural_height;
    }
    if (win->type == wintype_TextBuffer) {
        gli_para_t &para = currentParagraph(win->text);
        gli_run_t run = {};
        run.isimage = 1;
        run.image = image;
        run.alignment = val1 >= imagealign_InlineUp && val1 <= imagealign_MarginRight
                            ? glui32(val1)
                            : glui32(imagealign_InlineUp);
        run.width = width;
        run.height = height;
        run.style = win->style;
        run.hyperlink = win->hyperlink;
        para.runs.push_back(std::move(run));
        return 1;
    }
    if (win->type == wintype_Graphics) {
        gli_drawop_t op = {};
        op.op = gli_draw_Image;
        op.image = image;
        op.x = val1;
        op.y = val2;
        op.width = width;
        op.height = height;
        addDrawOp(win, op);
        return 1;
    }
    return 0;
}

glui32 glk_image_draw(winid_t win, glui32 image, glsi32 val1, glsi32 val2) {
    if (!offersGraphics("image_draw: graphics not supported.")) return 0;
    if (!gli_window_valid(win)) {
        gli_strict_warning("image_draw: invalid id.");
        return 0;
    }
    return drawImage(win, image, val1, val2, false, 0, 0);
}

glui32 glk_image_draw_scaled(winid_t win, glui32 image, glsi32 val1, glsi32 val2, glui32 width,
                             glui32 height) {
    if (!offersGraphics("image_draw_scaled: graphics not supported.")) return 0;
    if (!gli_window_valid(win)) {
        gli_strict_warning("image_draw_scaled: invalid id.");
        return 0;
    }
    return drawImage(win, image, val1, val2, true, width, height);
}

glui32 glk_image_get_info(glui32 image, glui32 *width, glui32 *height) {
    if (!offersGraphics("image_get_info: graphics not supported.")) return 0;
    glui32 w, h;
    if (!gli_image_info(image, &w, &h)) return 0;
    if (width) *width = w;
    if (height) *height = h;
    return 1;
}

// The text after the break goes below the images in the margins: the paragraph that starts
// next is marked, and a paragraph is started if text stands in the current one.
void glk_window_flow_break(winid_t win) {
    if (!offersGraphics("window_flow_break: graphics not supported.")) return;
    if (!gli_window_valid(win)) {
        gli_strict_warning("window_flow_break: invalid id.");
        return;
    }
    if (win->type != wintype_TextBuffer) return;
    gli_para_t *para = &currentParagraph(win->text);
    if (!para->runs.empty() || para->append) {
        win->text.pending.emplace_back();
        para = &win->text.pending.back();
    }
    para->flowbreak = 1;
}

// The checks of the graphics-window calls; true when win can be drawn in.
static bool isGraphicsWindow(window_t *win, const char *invalid, const char *notGraphics) {
    if (!gli_window_valid(win)) {
        gli_strict_warning(invalid);
        return false;
    }
    if (win->type != wintype_Graphics) {
        gli_strict_warning(notGraphics);
        return false;
    }
    return true;
}

static gli_drawop_t fillOp(glsi32 left, glsi32 top, glui32 width, glui32 height) {
    gli_drawop_t op = {};
    op.op = gli_draw_Fill;
    op.x = left;
    op.y = top;
    op.width = width;
    op.height = height;
    return op;
}

void glk_window_erase_rect(winid_t win, glsi32 left, glsi32 top, glui32 width, glui32 height) {
    if (!offersGraphics("window_erase_rect: graphics not supported.")) return;
    if (!isGraphicsWindow(win, "window_erase_rect: invalid id.",
                          "window_erase_rect: not a graphics window."))
        return;
    addDrawOp(win, fillOp(left, top, width, height));
}

void glk_window_fill_rect(winid_t win, glui32 color, glsi32 left, glsi32 top, glui32 width,
                          glui32 height) {
    if (!offersGraphics("window_fill_rect: graphics not supported.")) return;
    if (!isGraphicsWindow(win, "window_fill_rect: invalid id.",
                          "window_fill_rect: not a graphics window."))
        return;
    gli_drawop_t op = fillOp(left, top, width, height);
    op.hascolor = 1;
    op.color = color & 0xFFFFFF;
    addDrawOp(win, op);
}

// The colour fills what is cleared or erased from now on; what is drawn stays.
void glk_window_set_background_color(winid_t win, glui32 color) {
    if (!offersGraphics("window_set_background_color: graphics not supported.")) return;
    if (!isGraphicsWindow(win, "window_set_background_color: invalid id.",
                          "window_set_background_color: not a graphics window."))
        return;
    win->graphics.background = color & 0xFFFFFF;
    gli_drawop_t op = {};
    op.op = gli_draw_SetColor;
    op.color = win->graphics.background;
    addDrawOp(win, op);
}

void glk_set_hyperlink(glui32 linkval) {
    if (!offersHyperlinks("set_hyperlink: hyperlinks not supported.")) return;
    gli_stream_set_hyperlink(gli_currentstr, linkval);
}

void glk_set_hyperlink_stream(strid_t str, glui32 linkval) {
    if (!offersHyperlinks("set_hyperlink_stream: hyperlinks not supported.")) return;
    if (!str) {
        gli_strict_warning("set_hyperlink_stream: invalid ref");
        return;
    }
    gli_stream_set_hyperlink(str, linkval);
}

void glk_request_hyperlink_event(winid_t win) {
    if (!offersHyperlinks("request_hyperlink_event: hyperlinks not supported.")) return;
    if (!gli_window_valid(win)) {
        gli_strict_warning("request_hyperlink_event: invalid id");
        return;
    }
    if (gli_frontend_can(gestalt_HyperlinkInput, win->type)) win->hyperlink_request = 1;
}

void glk_cancel_hyperlink_event(winid_t win) {
    if (!offersHyperlinks("cancel_hyperlink_event: hyperlinks not supported.")) return;
    if (!gli_window_valid(win)) {
        gli_strict_warning("cancel_hyperlink_event: invalid id");
        return;
    }
    win->hyperlink_request = 0;
}
