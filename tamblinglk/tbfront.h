// tbfront.h: the front-end interface of Tamblin Glk. A front end shows the window model
// (tamblinglk.h) and feeds it events: the table of hooks it provides, the metrics the layout is
// computed from, and the model's calls a front end makes to read what changed and to deliver
// what the player did. The console (tbconsole.cpp) is the front end the library starts with.

#ifndef TAMBLIN_TBFRONT_H
#define TAMBLIN_TBFRONT_H

#include "tamblinglk.h"

// The measurements windows are laid out from, in one unit (pixels for a graphical display,
// character cells for a console), as the GlkOte metrics give them: the whole area; the space
// around the windows and between two windows that a border divides; each kind of window's
// character cell and the room it takes besides its characters.
struct gli_metrics_t {
    double width, height;
    double outspacingx, outspacingy;
    double inspacingx, inspacingy;
    double gridcharwidth, gridcharheight, gridmarginx, gridmarginy;
    double buffercharwidth, buffercharheight, buffermarginx, buffermarginy;
    double graphicsmarginx, graphicsmarginy;
};

// An area of width by height with characters of one unit and no margins or spacing: the
// metrics of a character screen, and those a display gives when it gives only its size.
gli_metrics_t gli_metrics_of_size(double width, double height);

// The metrics of a front end that learns them from outside (the GlkOte protocol's init and
// arrange events) and keeps them here, with gli_metrics_stored as its metrics hook, so that
// they are part of the library's state. 80 by 24 characters at first.
extern gli_metrics_t gli_metrics;
void gli_metrics_stored(gli_metrics_t *out);

// What a front end provides. Every hook but those marked optional must be set. The hooks that
// wait (select, prompt) may end the run instead of returning, as the console does at the end
// of its input.
struct gli_frontend_t {
    const char *name;
    // Whether the game may open a window of wintype by splitting split (null: the root) with
    // method; a refusal is quiet (glk_window_open returns null and reports nothing). Called
    // before any check of the arguments.
    int (*accept_window)(window_t *split, glui32 method, glui32 wintype);
    // The current metrics. The model lays the windows out again whenever it needs their sizes,
    // so a front end whose metrics change calls gli_windows_layout (through gli_event_arrange)
    // to make the change take effect at once.
    void (*metrics)(gli_metrics_t *out);
    // The answers to the gestalt selectors that depend on the display and its input:
    // CharInput, LineInput, CharOutput, MouseInput, Timer, Graphics, DrawImage,
    // GraphicsTransparency, Hyperlinks, HyperlinkInput, LineInputEcho, LineTerminators and
    // LineTerminatorKey. The library offers a feature exactly when these say yes (a feature
    // refused this way draws its "not supported" report, see tbwindow.cpp).
    glui32 (*gestalt)(glui32 sel, glui32 val, glui32 *arr, glui32 arrlen);
    // Text printed into a text-buffer window, in win->style under win->hyperlink. A front end
    // that shows it at once writes it out here; one that reads the window's text later gives
    // gli_buffer_store_char and gli_buffer_store_bytes, which keep it in win->text.
    void (*buffer_char)(window_t *win, glui32 ch);
    void (*buffer_bytes)(window_t *win, const unsigned char *buf, glui32 len);
    // Optional: called after glk_window_clear has cleared win in the model.
    void (*cleared)(window_t *win);
    // glk_select: waits for the next event and delivers it with one of the gli_event_ calls
    // below, which fill *event (already cleared to evtype_None). It returns only with an event.
    void (*select)(event_t *event);
    // Optional: glk_select_poll: delivers an event that is due without waiting, or nothing.
    void (*poll)(event_t *event);
    // glk_fileref_create_by_prompt (the request is in gli_prompt while this runs): asks for a
    // file and waits for the answer; writes the file's path (at most size bytes with the
    // terminator, gli_fileref_reply_path makes it from a reply) and returns 1, or returns 0
    // when the player cancelled.
    int (*prompt)(glui32 usage, glui32 fmode, char *path, size_t size);
    // Shows the library's error report for a call (gli_strict_warning), msg without the
    // "Glk library error: " before it.
    void (*report)(const char *msg);
    // Optional: glk_style_distinguish and glk_style_measure; without them both answer 0 and
    // store nothing.
    glui32 (*style_distinguish)(window_t *win, glui32 styl1, glui32 styl2);
    glui32 (*style_measure)(window_t *win, glui32 styl, glui32 hint, glui32 *result);
    // 1 when the front end shows the line the player types as it is typed (a console, a
    // terminal); 0 when the model puts each finished line into its window (in style_Input,
    // followed by a line end) as the request's line_echo asks.
    int shows_typed_line;
    // Optional: the run ends with status 0, game_ended when the game ended it (glk_exit), 0
    // when the input ended (gli_end_of_input). The front end shows what it still holds; the
    // console flushes standard output, after "\n<end of input>\n" at the end of input.
    void (*ending)(int game_ended);
    // Optional: the run is about to end with status 1 on an error that the interpreter
    // reports (a fatal error of the game, a game file that cannot be opened); report is its
    // line, without the line end. The front end shows what it still holds, then the report;
    // without this hook the report goes to standard error (gli_report_fatal).
    void (*fatal)(const char *report);
    // Optional: the game is about to start, resumed when the run goes on from an autosave
    // (whose state the library and the front end hold now), else afresh.
    void (*starting)(int resumed);
    // Optional, for an autosave (tbstate.h): the front end's own state beside the model's,
    // written at the end of the library's, and read back in a later run with the name of the
    // front end that wrote it. load_state returns 0 when it cannot go on from that state (a
    // front end of another kind, damaged bytes). Without them a front end has no state of its
    // own, and goes on only from its own kind's.
    void (*save_state)(struct gli_state_writer *out);
    int (*load_state)(struct gli_state_reader *in, const char *saved_by);
};

// The front end in use; the console (gli_console_frontend) until a program installs another
// before the game starts.
extern const gli_frontend_t *gli_frontend;
extern const gli_frontend_t gli_console_frontend;
// The console of a run whose game may go on in a later run (an autosave): the same, but it
// keeps the story's newest text, lines typed included, in its autosave state, and a run that
// goes on from it shows that text's last screenful (gli_screenheight lines) before the game
// waits again.
extern const gli_frontend_t gli_console_resumable_frontend;

// Asks the front end's gestalt hook, without an array.
glui32 gli_frontend_can(glui32 sel, glui32 val);

// ---- The model's state beyond the windows ----

// The generation number that a front end keeps (the GlkOte protocol counts its updates with
// it); each keyboard request records it (inputgen) when it is made. Only front ends change
// it: one that keeps here the number of its next update has each request record the update
// that first shows it.
extern glui32 gli_generation;

// The timer of glk_request_timer_events: the interval (0 when off), and a count of the
// requests, which a front end compares with the count it last saw to learn of a new request
// with the same interval (which starts the timer again).
struct gli_timer_t {
    glui32 interval;
    glui32 requests;
};
extern gli_timer_t gli_timer;

// The file prompt that glk_fileref_create_by_prompt is waiting for, while it waits.
struct gli_prompt_t {
    int active;
    glui32 usage, fmode;
};
extern gli_prompt_t gli_prompt;

// The style hints of glk_stylehint_set, for windows of type [0] text buffer and [1] text grid.
struct gli_stylehint_t {
    int set;
    glsi32 val;
};
extern gli_stylehint_t gli_stylehints[2][style_NUMSTYLES][stylehint_NUMHINTS];

// ---- Reading the model ----
// The windows: gli_rootwin and the pair windows' child1 and child2 make the tree, whose
// rectangles gli_windows_layout brings up to date; gli_windowlist holds them all.

// Lays every window out again from the front end's metrics: the rectangles, the grids'
// sizes (a grid keeps the characters that still fit) and the graphics windows' sizes (one that
// changes size loses its picture).
void gli_windows_layout(void);

// The changes of a window since the front end last took them: a text buffer's
// text.clear and text.pending, a text grid's lines marked in grid.dirty, a graphics window's
// graphics.ops from graphics.taken on. gli_window_taken marks them taken: the buffer's pending
// paragraphs join text.shown, the grid's lines are clean, every operation is taken.
void gli_window_taken(window_t *win);

// Text kept in a text-buffer window's text.pending, for a front end that reads it later:
// the buffer_char and buffer_bytes hooks of such a front end.
void gli_buffer_store_char(window_t *win, glui32 ch);
void gli_buffer_store_bytes(window_t *win, const unsigned char *buf, glui32 len);

// What the player has typed so far into win's pending line request, as the front end last
// learned it; a cancel of the request delivers it.
void gli_window_set_partial(window_t *win, const glui32 *chars, glui32 count);

// ---- Delivering events (from the select hook) ----
// Each fills *event and returns 1, or returns 0 and changes nothing when the event does not
// fit what the game asked for (the window is not waiting for it, the key cannot end the
// line), so that the front end can say so and wait again.

// Char input: a character or a keycode_ key.
int gli_event_char(window_t *win, glui32 key, event_t *event);
// Line input: the characters of the line (at most the buffer's room is kept), ended by
// terminator (0 for Return, else one of the request's line_terminators).
int gli_event_line(window_t *win, const glui32 *chars, glui32 count, glui32 terminator,
                   event_t *event);
int gli_event_hyperlink(window_t *win, glui32 linkval, event_t *event);
// Mouse input: a character cell of a grid, a pixel of a graphics window.
int gli_event_mouse(window_t *win, glui32 x, glui32 y, event_t *event);
// The timer fired; 0 when it is not running.
int gli_event_timer(event_t *event);
// The metrics changed: the windows are laid out again and the game is told.
void gli_event_arrange(event_t *event);
// A graphics window (or, with null, every one) lost its picture and must be drawn again.
void gli_event_redraw(window_t *win, event_t *event);

// ---- The console front end's pieces (tbconsole.cpp, tbmisc.cpp) ----

// glk_select on the console: serves the root window's char or line request from standard
// input, and never returns when there is none.
void gli_console_select(event_t *event);
// The same for the request of win (null: none), as a terminal whose input is not a terminal
// serves it.
void gli_console_serve(window_t *win, event_t *event);
// The console's file prompt in two halves: the question it asks for the request (at most size
// bytes with the terminator), and the path that the reply typed to it names (the line as read,
// which is trimmed); 0 when the reply is empty, which cancels.
void gli_console_prompt_text(glui32 usage, glui32 fmode, char *text, size_t size);
int gli_console_prompt_reply(char *reply, glui32 usage, char *path, size_t size);
// The console's error report: "Glk library error: MSG" and a line end on standard output.
void gli_console_report(const char *msg);
// The console's ending and fatal report: the window text that waits goes to standard output,
// the report to standard error.
void gli_console_ending(int game_ended);
void gli_console_fatal(const char *report);

// ---- For the library's own sources ----

// Text printed into win, through its stream or as the echo of line input: a text buffer's goes
// to the front end's hooks, any other window's to gli_window_put_other. Inline: it is the path
// of every character the game prints.
inline void gli_window_put_char(window_t *win, glui32 ch) {
    if (win->type == wintype_TextBuffer) gli_frontend->buffer_char(win, ch);
    else gli_window_put_other(win, ch);
}

inline void gli_window_put_bytes(window_t *win, const unsigned char *buf, glui32 len) {
    if (win->type == wintype_TextBuffer) {
        gli_frontend->buffer_bytes(win, buf, len);
        return;
    }
    for (glui32 ix = 0; ix < len; ix++) gli_window_put_other(win, buf[ix]);
}

#endif
