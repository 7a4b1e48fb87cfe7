// tbwindow.cpp: the console's one window, a text-buffer window that is also the root: its
// creation and deletion, every window call with its reports, the keyboard requests that
// glk_select serves, the word wrap of its text on standard output, and the stubs for
// graphics, hyperlinks and line-input extras.

#include <stdio.h>
#include <stdlib.h>

#include <new>

#include "tamblinglk.h"

static window_t *mainwin = nullptr; // the one window, or null when none is open

// The word wrap. Window text goes out a word at a time: the characters since the last space
// wait in sWord until a space or a line end shows that the word is complete, or until the
// line is full. Invariant while a word waits: sColumn + sSpaces + sWordLength <= the width.
static glui32 *sWord = nullptr;   // the word not yet put out
static size_t sWordLength = 0;    // its characters
static size_t sWordRoom = 0;      // the characters sWord has room for
static size_t sSpaces = 0;        // spaces printed after the last word put out, not yet put out
static size_t sColumn = 0;        // characters put out on the current line of standard output
static bool sExiting = false;     // the run is ending: what is still held goes out unchecked

// A window argument is valid only when it is the open window.
static bool isValid(window_t *win) { return win && win == mainwin; }

static const char *lineTypecode(const window_t *win) {
    return win->line_request_uni ? "&+#!Iu" : "&+#!Cn";
}

window_t *gli_new_window(glui32 rock) {
    window_t *win = new (std::nothrow) window_t{};
    if (!win) return nullptr;
    win->magicnum = MAGIC_WINDOW_NUM;
    win->rock = rock;
    win->str = gli_new_stream(strtype_Window, 0, 1, 0);
    if (!win->str) {
        delete win;
        return nullptr;
    }
    win->str->win = win;
    win->echostr = nullptr;
    win->line_request = win->line_request_uni = 0;
    win->char_request = win->char_request_uni = 0;
    win->linebuf = nullptr;
    win->linebuflen = 0;
    win->inarrayrock.ptr = nullptr;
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
    delete win;
}

window_t *gli_window_get(void) { return mainwin; }

// ---- The word wrap ----
// Lines hold at most gli_screenwidth characters (code points: UTF-8 output is counted in
// characters, not bytes). A line is broken at the spaces before the first word that does not
// fit, and those spaces are dropped; a word longer than a whole line is broken where the line
// is full. A tab stands for the spaces to the next multiple of 8 columns, as a terminal shows
// it. Spaces before a line end, a wait for input or text of the library's own go out as far
// as they fit on the line.

static constexpr size_t kTabStop = 8;

static void emit(glui32 ch) {
    const int result = gli_utf8output ? gli_putchar_utf8(ch, stdout)
                                      : putc(ch > 255 ? '?' : int(ch), stdout);
    if (result == EOF && !sExiting) gli_stdout_failed();
}

static void emitSpaces(size_t count) {
    for (size_t ix = 0; ix < count; ix++) emit(' ');
}

static void breakLine() {
    emit('\n');
    sColumn = 0;
}

// Puts out the spaces and the word that wait, which fit the line.
static void putWord() {
    emitSpaces(sSpaces);
    for (size_t ix = 0; ix < sWordLength; ix++) emit(sWord[ix]);
    sColumn += sSpaces + sWordLength;
    sSpaces = sWordLength = 0;
}

// Puts out as many of the waiting spaces as fit the line, and forgets the rest.
static void putFittingSpaces() {
    const size_t width = size_t(gli_screenwidth);
    const size_t room = sColumn < width ? width - sColumn : 0;
    const size_t count = sSpaces < room ? sSpaces : room;
    emitSpaces(count);
    sColumn += count;
    sSpaces = 0;
}

void gli_wrap_at_exit(void) {
    sExiting = true;
    gli_wrap_release();
}

static void appendToWord(glui32 ch) {
    if (sWordLength == sWordRoom) {
        if (!sWord) gli_install_exit_hook(); // for gli_wrap_at_exit
        const size_t room = sWordRoom ? sWordRoom * 2 : 64;
        glui32 *grown = static_cast<glui32 *>(realloc(sWord, room * sizeof(glui32)));
        if (!grown) { // no memory for a longer word: it is broken here instead
            putWord();
            emit(ch);
            sColumn++;
            return;
        }
        sWord = grown;
        sWordRoom = room;
    }
    sWord[sWordLength++] = ch;
}

void gli_wrap_put(glui32 ch) {
    const size_t width = size_t(gli_screenwidth);
    if (ch == '\n') {
        if (sWordLength) putWord();
        else putFittingSpaces();
        breakLine();
        return;
    }
    if (ch == ' ' || ch == '\t') {
        if (sWordLength) putWord();
        sSpaces += ch == ' ' ? 1 : kTabStop - (sColumn + sSpaces) % kTabStop;
        return;
    }
    while (sColumn + sSpaces + sWordLength + 1 > width) {
        if (sColumn + sSpaces > 0) {
            // The word moves to a line of its own; the spaces before it go. Spaces that start a
            // line and leave no room for the word go without a line break.
            if (sColumn > 0) breakLine();
            sSpaces = 0;
        } else {
            putWord(); // a word as long as the line fills it
            breakLine();
        }
    }
    appendToWord(ch);
}

void gli_wrap_release(void) {
    if (!gli_wrap) return;
    if (sWordLength) putWord();
    else putFittingSpaces();
}

void gli_wrap_shown(const char *text) {
    if (!gli_wrap) return;
    for (const char *cx = text; *cx; cx++) {
        if (*cx == '\n') sColumn = 0;
        else if (!gli_utf8output || ((unsigned char)*cx & 0xC0) != 0x80) sColumn++;
    }
}

winid_t glk_window_open(winid_t split, glui32 method, glui32 size, glui32 wintype, glui32 rock) {
    (void)method;
    (void)size;
    if (mainwin || split) return nullptr;
    if (wintype != wintype_TextBuffer) return nullptr;
    window_t *win = gli_new_window(rock);
    if (!win) {
        gli_strict_warning("window_open: unable to create window.");
        return nullptr;
    }
    mainwin = win;
    return win;
}

void glk_window_close(winid_t win, stream_result_t *result) {
    if (!isValid(win)) {
        gli_strict_warning("window_close: invalid id.");
        return;
    }
    gli_stream_fill_result(win->str, result);
    gli_delete_window(win);
    mainwin = nullptr;
}

winid_t glk_window_get_root(void) { return mainwin; }

winid_t glk_window_iterate(winid_t win, glui32 *rockptr) {
    winid_t next;
    if (!win) {
        next = mainwin;
    } else if (win == mainwin) {
        next = nullptr;
    } else {
        gli_strict_warning("window_iterate: invalid id.");
        return nullptr;
    }
    if (rockptr) *rockptr = next ? next->rock : 0;
    return next;
}

glui32 glk_window_get_rock(winid_t win) {
    if (!isValid(win)) {
        gli_strict_warning("window_get_rock: invalid id.");
        return 0;
    }
    return win->rock;
}

glui32 glk_window_get_type(winid_t win) {
    if (!isValid(win)) {
        gli_strict_warning("window_get_type: invalid id.");
        return 0;
    }
    return wintype_TextBuffer;
}

winid_t glk_window_get_parent(winid_t win) {
    if (!isValid(win)) gli_strict_warning("window_get_parent: invalid id.");
    return nullptr;
}

winid_t glk_window_get_sibling(winid_t win) {
    if (!isValid(win)) gli_strict_warning("window_get_sibling: invalid id.");
    return nullptr;
}

strid_t glk_window_get_stream(winid_t win) {
    if (!isValid(win)) {
        gli_strict_warning("window_get_stream: invalid id.");
        return nullptr;
    }
    return win->str;
}

void glk_window_set_echo_stream(winid_t win, strid_t str) {
    if (!isValid(win)) {
        gli_strict_warning("window_set_echo_stream: invalid window id.");
        return;
    }
    win->echostr = str;
}

strid_t glk_window_get_echo_stream(winid_t win) {
    if (!isValid(win)) {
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
    if (win != mainwin) {
        gli_strict_warning("set_window: invalid id.");
        return;
    }
    gli_stream_set_current(win->str);
}

static void requestChar(winid_t win, int uni) {
    if (!isValid(win)) {
        gli_strict_warning("request_char_event: invalid id");
        return;
    }
    if (win->char_request || win->line_request) {
        gli_strict_warning("request_char_event: window already has keyboard request");
        return;
    }
    win->char_request = 1;
    win->char_request_uni = uni;
}

void glk_request_char_event(winid_t win) { requestChar(win, 0); }

void glk_request_char_event_uni(winid_t win) { requestChar(win, 1); }

// The buffer stays the caller's; it is only borrowed until the request completes or ends.
static void requestLine(winid_t win, void *buf, glui32 maxlen, int uni) {
    if (!isValid(win)) {
        gli_strict_warning("request_line_event: invalid id");
        return;
    }
    if (win->char_request || win->line_request) {
        gli_strict_warning("request_line_event: window already has keyboard request");
        return;
    }
    win->line_request = 1;
    win->line_request_uni = uni;
    win->linebuf = buf;
    win->linebuflen = maxlen;
    if (gli_register_arr) win->inarrayrock = gli_register_arr(buf, maxlen, lineTypecode(win));
}

// initlen is ignored: the console cannot pre-type text, and the line read by glk_select
// replaces the buffer from its start.
void glk_request_line_event(winid_t win, char *buf, glui32 maxlen, glui32 initlen) {
    (void)initlen;
    requestLine(win, buf, maxlen, 0);
}

void glk_request_line_event_uni(winid_t win, glui32 *buf, glui32 maxlen, glui32 initlen) {
    (void)initlen;
    requestLine(win, buf, maxlen, 1);
}

void glk_cancel_char_event(winid_t win) {
    if (!isValid(win)) {
        gli_strict_warning("cancel_char_event: invalid id");
        return;
    }
    win->char_request = 0;
}

void glk_cancel_line_event(winid_t win, event_t *event) {
    event_t dummy;
    if (!event) event = &dummy;
    *event = event_t{};
    if (!isValid(win)) {
        gli_strict_warning("cancel_line_event: invalid id");
        return;
    }
    if (!win->line_request) return;
    if (gli_unregister_arr)
        gli_unregister_arr(win->linebuf, win->linebuflen, lineTypecode(win), win->inarrayrock);
    win->line_request = 0;
    win->linebuf = nullptr;
    win->linebuflen = 0;
    // Input is only ever read inside glk_select, so nothing typed is delivered here.
    event->type = evtype_LineInput;
    event->win = mainwin;
    event->val1 = 0;
    event->val2 = 0;
}

void glk_request_mouse_event(winid_t win) {
    if (!isValid(win)) gli_strict_warning("request_mouse_event: invalid id");
}

void glk_cancel_mouse_event(winid_t win) {
    if (!isValid(win)) gli_strict_warning("cancel_mouse_event: invalid id");
}

void glk_window_clear(winid_t win) {
    if (!isValid(win)) {
        gli_strict_warning("window_clear: invalid id.");
        return;
    }
    if (win->line_request) {
        gli_strict_warning("window_clear: window has pending line request");
        return;
    }
    for (int ix = 0; ix < gli_screenheight; ix++) gli_console_text("\n");
}

void glk_window_move_cursor(winid_t win, glui32 xpos, glui32 ypos) {
    (void)xpos;
    (void)ypos;
    if (isValid(win))
        gli_strict_warning("window_move_cursor: cannot move cursor in a TextBuffer window.");
}

void glk_window_get_size(winid_t win, glui32 *widthptr, glui32 *heightptr) {
    if (!isValid(win)) {
        gli_strict_warning("window_get_size: invalid id.");
        return;
    }
    if (widthptr) *widthptr = glui32(gli_screenwidth);
    if (heightptr) *heightptr = glui32(gli_screenheight);
}

void glk_window_get_arrangement(winid_t win, glui32 *methodptr, glui32 *sizeptr,
                                winid_t *keywinptr) {
    (void)methodptr;
    (void)sizeptr;
    (void)keywinptr;
    if (!isValid(win)) {
        gli_strict_warning("window_get_arrangement: invalid id.");
        return;
    }
    gli_strict_warning("window_get_arrangement: not a Pair window.");
}

void glk_window_set_arrangement(winid_t win, glui32 method, glui32 size, winid_t keywin) {
    (void)method;
    (void)size;
    (void)keywin;
    if (!isValid(win)) {
        gli_strict_warning("window_set_arrangement: invalid id.");
        return;
    }
    gli_strict_warning("window_set_arrangement: not a Pair window.");
}

// Features a plain console cannot offer: each call reports itself, whatever its arguments.

glui32 glk_image_draw(winid_t win, glui32 image, glsi32 val1, glsi32 val2) {
    (void)win, (void)image, (void)val1, (void)val2;
    gli_strict_warning("image_draw: graphics not supported.");
    return 0;
}

glui32 glk_image_draw_scaled(winid_t win, glui32 image, glsi32 val1, glsi32 val2, glui32 width,
                             glui32 height) {
    (void)win, (void)image, (void)val1, (void)val2, (void)width, (void)height;
    gli_strict_warning("image_draw_scaled: graphics not supported.");
    return 0;
}

glui32 glk_image_get_info(glui32 image, glui32 *width, glui32 *height) {
    (void)image, (void)width, (void)height;
    gli_strict_warning("image_get_info: graphics not supported.");
    return 0;
}

void glk_window_flow_break(winid_t win) {
    (void)win;
    gli_strict_warning("window_flow_break: graphics not supported.");
}

void glk_window_erase_rect(winid_t win, glsi32 left, glsi32 top, glui32 width, glui32 height) {
    (void)win, (void)left, (void)top, (void)width, (void)height;
    gli_strict_warning("window_erase_rect: graphics not supported.");
}

void glk_window_fill_rect(winid_t win, glui32 color, glsi32 left, glsi32 top, glui32 width,
                          glui32 height) {
    (void)win, (void)color, (void)left, (void)top, (void)width, (void)height;
    gli_strict_warning("window_fill_rect: graphics not supported.");
}

void glk_window_set_background_color(winid_t win, glui32 color) {
    (void)win, (void)color;
    gli_strict_warning("window_set_background_color: graphics not supported.");
}

void glk_set_hyperlink(glui32 linkval) {
    (void)linkval;
    gli_strict_warning("set_hyperlink: hyperlinks not supported.");
}

void glk_set_hyperlink_stream(strid_t str, glui32 linkval) {
    (void)str, (void)linkval;
    gli_strict_warning("set_hyperlink_stream: hyperlinks not supported.");
}

void glk_request_hyperlink_event(winid_t win) {
    (void)win;
    gli_strict_warning("request_hyperlink_event: hyperlinks not supported.");
}

void glk_cancel_hyperlink_event(winid_t win) {
    (void)win;
    gli_strict_warning("cancel_hyperlink_event: hyperlinks not supported.");
}

void glk_set_echo_line_event(winid_t win, glui32 val) {
    (void)win, (void)val;
    gli_strict_warning("set_echo_line_event: not supported.");
}

void glk_set_terminators_line_event(winid_t win, glui32 *keycodes, glui32 count) {
    (void)win, (void)keycodes, (void)count;
    gli_strict_warning("set_terminators_line_event: not supported.");
}
