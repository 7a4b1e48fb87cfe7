// tbevent.cpp: input in the window model: the keyboard, mouse and hyperlink requests of each
// window with their checks and reports, line echo and terminators, the timer, glk_select and
// glk_select_poll (which hand the wait to the front end), and the completion of each kind of
// event, which the front end calls when the player has done something.

#include <string.h>

#include <algorithm>

#include "tbfront.h"

glui32 gli_generation = 0;          // the front end's generation number
gli_timer_t gli_timer = {0, 0};     // glk_request_timer_events

// The lowest of the special key codes (keycode_Func12); every code from here up is a key.
static constexpr glui32 kLowestKeycode = 0xFFFFFFFF - (keycode_MAXVAL - 1);

static const char *lineTypecode(const window_t *win) {
    return win->line_request_uni ? "&+#!Iu" : "&+#!Cn";
}

static bool takesKeyboard(const window_t *win) {
    return win->type == wintype_TextBuffer || win->type == wintype_TextGrid;
}

// ---------------------------------------------------------------------------------------
// Requests

static void requestChar(winid_t win, int uni) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("request_char_event: invalid id");
        return;
    }
    if (win->char_request || win->line_request) {
        gli_strict_warning("request_char_event: window already has keyboard request");
        return;
    }
    if (!takesKeyboard(win)) {
        gli_strict_warning("request_char_event: window cannot accept keyboard input");
        return;
    }
    win->char_request = 1;
    win->char_request_uni = uni;
    win->inputgen = gli_generation;
}

void glk_request_char_event(winid_t win) { requestChar(win, 0); }

void glk_request_char_event_uni(winid_t win) { requestChar(win, 1); }

// The buffer stays the caller's; it is only borrowed until the request completes or ends. Its
// first initlen characters are the text typed in advance, for a front end that can show it.
// The request takes the window's echo and terminator settings as they stand now.
static void requestLine(winid_t win, void *buf, glui32 maxlen, glui32 initlen, int uni) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("request_line_event: invalid id");
        return;
    }
    if (win->char_request || win->line_request) {
        gli_strict_warning("request_line_event: window already has keyboard request");
        return;
    }
    if (!takesKeyboard(win)) {
        gli_strict_warning("request_line_event: window cannot accept keyboard input");
        return;
    }
    win->line_request = 1;
    win->line_request_uni = uni;
    win->linebuf = buf;
    win->linebuflen = maxlen;
    win->initlen = std::min(initlen, maxlen);
    win->inputgen = gli_generation;
    win->line_echo = win->echo_line_input;
    win->line_terminators = win->terminators;
    win->partial.clear();
    if (gli_register_arr) win->inarrayrock = gli_register_arr(buf, maxlen, lineTypecode(win));
}

void glk_request_line_event(winid_t win, char *buf, glui32 maxlen, glui32 initlen) {
    requestLine(win, buf, maxlen, initlen, 0);
}

void glk_request_line_event_uni(winid_t win, glui32 *buf, glui32 maxlen, glui32 initlen) {
    requestLine(win, buf, maxlen, initlen, 1);
}

void glk_cancel_char_event(winid_t win) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("cancel_char_event: invalid id");
        return;
    }
    win->char_request = 0;
}

void glk_request_mouse_event(winid_t win) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("request_mouse_event: invalid id");
        return;
    }
    if (gli_frontend_can(gestalt_MouseInput, win->type)) win->mouse_request = 1;
}

void glk_cancel_mouse_event(winid_t win) {
    if (!gli_window_valid(win)) {
        gli_strict_warning("cancel_mouse_event: invalid id");
        return;
    }
    win->mouse_request = 0;
}

void glk_set_echo_line_event(winid_t win, glui32 val) {
    if (!gli_frontend_can(gestalt_LineInputEcho, 0)) {
        gli_strict_warning("set_echo_line_event: not supported.");
        return;
    }
    if (!gli_window_valid(win)) {
        gli_strict_warning("set_echo_line_event: invalid id");
        return;
    }
    win->echo_line_input = val != 0;
}

// The keys that the front end cannot offer as terminators are left out.
void glk_set_terminators_line_event(winid_t win, glui32 *keycodes, glui32 count) {
    if (!gli_frontend_can(gestalt_LineTerminators, 0)) {
        gli_strict_warning("set_terminators_line_event: not supported.");
        return;
    }
    if (!gli_window_valid(win)) {
        gli_strict_warning("set_terminators_line_event: invalid id");
        return;
    }
    win->terminators.clear();
    for (glui32 ix = 0; keycodes && ix < count; ix++) {
        const glui32 key = keycodes[ix];
        if (gli_frontend_can(gestalt_LineTerminatorKey, key) &&
            std::find(win->terminators.begin(), win->terminators.end(), key) ==
                win->terminators.end())
            win->terminators.push_back(key);
    }
}

void gli_window_set_partial(window_t *win, const glui32 *chars, glui32 count) {
    win->partial.assign(chars, chars + count);
}

void glk_request_timer_events(glui32 millisecs) {
    if (!gli_frontend_can(gestalt_Timer, 0)) return;
    gli_timer.interval = millisecs;
    gli_timer.requests++;
}

// ---------------------------------------------------------------------------------------
// The end of a line request

// The echo target of win's line input; a window's own stream never echoes into itself.
static stream_t *echoTarget(window_t *win) {
    return win->echostr != win->str ? win->echostr : nullptr;
}

// Puts the count characters of the line into the window itself, in style_Input, and ends the
// line there.
static void echoIntoWindow(window_t *win, glui32 count) {
    const glui32 style = win->style, hyperlink = win->hyperlink;
    win->style = style_Input;
    win->hyperlink = 0;
    for (glui32 ix = 0; ix < count; ix++) {
        const glui32 ch = win->line_request_uni ? ((const glui32 *)win->linebuf)[ix]
                                                : ((const unsigned char *)win->linebuf)[ix];
        gli_window_put_char(win, ch);
    }
    gli_window_put_char(win, '\n');
    win->style = style;
    win->hyperlink = hyperlink;
}

// Stores the characters into the request's buffer, count already cut to its room.
static void storeLine(window_t *win, const glui32 *chars, glui32 count) {
    if (win->line_request_uni) {
        if (count) memcpy(win->linebuf, chars, count * sizeof(glui32));
    } else {
        unsigned char *out = (unsigned char *)win->linebuf;
        for (glui32 ix = 0; ix < count; ix++)
            out[ix] = chars[ix] > 255 ? '?' : (unsigned char)chars[ix];
    }
}

// Shows the count characters stored in the buffer where they are to be shown: on the echo
// stream, and in the window itself when the request asks for it and the front end has not
// shown them as they were typed.
static void echoLine(window_t *win, glui32 count) {
    if (stream_t *echo = echoTarget(win)) {
        if (win->line_request_uni)
            gli_stream_echo_line_uni(echo, (const glui32 *)win->linebuf, count);
        else
            gli_stream_echo_line(echo, (const char *)win->linebuf, count);
    }
    if (win->line_echo && !gli_frontend->shows_typed_line) echoIntoWindow(win, count);
}

static void releaseLineBuffer(window_t *win) {
    if (gli_unregister_arr)
        gli_unregister_arr(win->linebuf, win->linebuflen, lineTypecode(win), win->inarrayrock);
}

void glk_cancel_line_event(winid_t win, event_t *event) {
    event_t dummy;
    if (!event) event = &dummy;
    *event = event_t{};
    if (!gli_window_valid(win)) {
        gli_strict_warning("cancel_line_event: invalid id");
        return;
    }
    if (!win->line_request) return;
    // What the front end last said the player had typed is delivered; a console never knows
    // of any, so there nothing is delivered or echoed.
    const glui32 count = std::min(glui32(win->partial.size()), win->linebuflen);
    storeLine(win, win->partial.data(), count);
    if (count) echoLine(win, count);
    // After the echo: the hook may copy the buffer back to its owner and release it.
    releaseLineBuffer(win);
    win->line_request = 0;
    win->linebuf = nullptr;
    win->linebuflen = 0;
    win->partial.clear();
    event->type = evtype_LineInput;
    event->win = win;
    event->val1 = count;
    event->val2 = 0;
}

// ---------------------------------------------------------------------------------------
// Completing events

static void setEvent(event_t *event, glui32 type, window_t *win, glui32 val1, glui32 val2) {
    event->type = type;
    event->win = win;
    event->val1 = val1;
    event->val2 = val2;
}

// A Latin-1 request cannot receive a character beyond 255: it gets "?" (a key stays a key).
int gli_event_char(window_t *win, glui32 key, event_t *event) {
    if (!gli_window_valid(win) || !win->char_request) return 0;
    if (!win->char_request_uni && key > 255 && key < kLowestKeycode) key = '?';
    win->char_request = 0;
    setEvent(event, evtype_CharInput, win, key, 0);
    return 1;
}

int gli_event_line(window_t *win, const glui32 *chars, glui32 count, glui32 terminator,
                   event_t *event) {
    if (!gli_window_valid(win) || !win->line_request) return 0;
    if (terminator &&
        std::find(win->line_terminators.begin(), win->line_terminators.end(), terminator) ==
            win->line_terminators.end())
        return 0;
    count = std::min(count, win->linebuflen);
    storeLine(win, chars, count);
    echoLine(win, count);
    // After the echo: the hook may copy the buffer back to its owner and release it.
    releaseLineBuffer(win);
    win->line_request = 0;
    win->line_request_uni = 0;
    win->linebuf = nullptr;
    win->partial.clear();
    setEvent(event, evtype_LineInput, win, count, terminator);
    return 1;
}

int gli_event_hyperlink(window_t *win, glui32 linkval, event_t *event) {
    if (!gli_window_valid(win) || !win->hyperlink_request) return 0;
    win->hyperlink_request = 0;
    setEvent(event, evtype_Hyperlink, win, linkval, 0);
    return 1;
}

int gli_event_mouse(window_t *win, glui32 x, glui32 y, event_t *event) {
    if (!gli_window_valid(win) || !win->mouse_request) return 0;
    win->mouse_request = 0;
    setEvent(event, evtype_MouseInput, win, x, y);
    return 1;
}

int gli_event_timer(event_t *event) {
    if (!gli_timer.interval) return 0;
    setEvent(event, evtype_Timer, nullptr, 0, 0);
    return 1;
}

void gli_event_arrange(event_t *event) {
    gli_windows_layout();
    setEvent(event, evtype_Arrange, nullptr, 0, 0);
}

void gli_event_redraw(window_t *win, event_t *event) {
    if (win && !gli_window_valid(win)) win = nullptr;
    for (window_t *w = gli_windowlist; w; w = w->next) {
        if (w->type == wintype_Graphics && (!win || w == win)) gli_graphics_restart(w);
    }
    setEvent(event, evtype_Redraw, win, 0, 0);
}

// ---------------------------------------------------------------------------------------
// Waiting

void glk_select(event_t *event) {
    event_t dummy;
    if (!event) event = &dummy;
    *event = event_t{};
    gli_frontend->select(event);
}

void glk_select_poll(event_t *event) {
    if (!event) return;
    *event = event_t{};
    if (gli_frontend->poll) gli_frontend->poll(event);
}
