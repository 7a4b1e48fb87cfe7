// tamblinglk.h: the library's own objects and internals, shared by its sources: the window
// model's structures, the stream and file-reference structures, the library switches, the
// registry hooks, the error report and the gli_ operations of each area.

#ifndef TAMBLINGLK_H
#define TAMBLINGLK_H

#include <stdio.h>

#include <string>
#include <vector>

#include "gi_dispa.h"
#include "glk.h"

#define TAMBLIN_LIBRARY_NAME "Tamblin Glk"
#define TAMBLIN_LIBRARY_VERSION "1.0.4"

#define MAGIC_WINDOW_NUM (9876)
#define MAGIC_STREAM_NUM (8769)
#define MAGIC_FILEREF_NUM (7698)

#define strtype_File (1)
#define strtype_Window (2)
#define strtype_Memory (3)
#define strtype_Resource (4)

// ---- The window model ----
// The Glk window tree and every window's contents and input requests, as state that knows
// nothing about how it is shown: a front end (tbfront.h) shows it and feeds it events. All of
// it is plain data reachable from gli_windowlist and the globals below, so that it can be
// written out and read back.

// A rectangle of the layout, in the units of the front end's metrics (pixels for a graphical
// display, character cells for a console).
struct gli_rect_t {
    double left, top, width, height;
};

// A run of a text-buffer window: characters printed in one style under one link, or an image
// drawn inline (isimage), which has no text.
struct gli_run_t {
    glui32 style;        // style_
    glui32 hyperlink;    // the link value, 0 for none
    std::u32string text; // the characters
    int isimage;
    glui32 image;         // the Blorb picture number
    glui32 alignment;     // imagealign_
    glui32 width, height; // as drawn, in pixels
};

// A paragraph of a text-buffer window: the text from one line end to the next.
struct gli_para_t {
    int append;    // continues the last paragraph the front end has already taken
    int flowbreak; // starts below the images in the margins
    std::vector<gli_run_t> runs;
};

// The text of a text-buffer window, for a front end that reads it (a console shows the text
// as it is printed and leaves both lists empty). Invariant: pending is empty or its last
// paragraph is the one that text is being added to.
struct gli_textbuffer_t {
    int clear;                       // cleared since the front end last took the changes
    std::vector<gli_para_t> pending; // printed since then; a line end starts a paragraph
    // What the front end has taken since the last clear, the newest kShownParagraphs of it
    // (tbwindow.cpp), so that the whole window can be shown again.
    std::vector<gli_para_t> shown;
};

// One character cell of a text-grid window.
struct gli_gridcell_t {
    glui32 ch, style, hyperlink;
};

// The cells of a text-grid window, sized by the layout; the cursor may stand past the end of
// a line or below the last one (output there goes to the start of the next line, or nowhere).
struct gli_textgrid_t {
    glui32 width, height;              // in characters
    std::vector<gli_gridcell_t> cells; // width * height, line after line
    std::vector<unsigned char> dirty;  // per line: changed since the front end last took it
    glui32 curx, cury;                 // the cursor
};

// A drawing operation of a graphics window.
#define gli_draw_SetColor (1) // color becomes the default fill colour (the background)
#define gli_draw_Fill (2)     // a rectangle (or the whole window, whole) in color or the default
#define gli_draw_Image (3)    // picture image drawn at x, y scaled to width by height
struct gli_drawop_t {
    glui32 op;       // gli_draw_
    int hascolor;    // Fill: in color rather than the default fill colour
    glui32 color;    // 0xRRGGBB
    int whole;       // Fill: the whole window rather than the rectangle
    glsi32 x, y;     // pixels
    glui32 width, height;
    glui32 image;
};

// A graphics window's picture, as the operations drawn since it was last cleared or resized.
struct gli_graphics_t {
    glui32 width, height;           // in pixels, from the layout
    glui32 background;              // the default fill colour, 0xRRGGBB (white at first)
    std::vector<gli_drawop_t> ops;  // since the window was last cleared or resized
    size_t taken;                   // how many of ops the front end has taken
};

struct glk_window_struct {
    glui32 magicnum;
    glui32 rock;
    gidispatch_rock_t disprock;
    strid_t str;     // the window stream, owned by the window
    strid_t echostr; // or null
    int line_request;
    int line_request_uni;
    int char_request;
    int char_request_uni;
    void *linebuf; // the caller's buffer while a line request is pending, else null
    glui32 linebuflen;
    gidispatch_rock_t inarrayrock;

    glui32 type;   // wintype_
    glui32 id;     // positive and never used again in this run (gli_next_window_id)
    window_t *parent; // the pair window above it, null for the root
    gli_rect_t bbox;  // where the layout put it

    // The pending keyboard request, beyond the fields above.
    glui32 initlen;                   // line: characters of linebuf typed in advance
    glui32 inputgen;                  // gli_generation when the char or line request was made
    int line_echo;                    // line: the finished line goes into the window
    std::vector<glui32> line_terminators; // line: the keys that end it besides Return
    // Line: what the player has typed so far, as the front end last said (delivered by a
    // cancel).
    std::vector<glui32> partial;
    int mouse_request;
    int hyperlink_request;
    // The settings that the next line request takes.
    int echo_line_input;              // glk_set_echo_line_event; 1 at first
    std::vector<glui32> terminators;  // glk_set_terminators_line_event

    glui32 style;     // of the text printed next
    glui32 hyperlink; // the link of the text printed next, 0 for none

    // Pair windows: child1 is the window the split made, on the side dir names; child2 is
    // the window that was split. size is child1's share: rows or columns of key (Fixed), or a
    // percentage (Proportional).
    window_t *child1, *child2;
    window_t *key; // null when the key window has been closed
    glui32 dir;      // winmethod_Left, _Right, _Above or _Below
    glui32 division; // winmethod_Fixed or _Proportional
    int border;      // winmethod_Border rather than _NoBorder
    glui32 size;

    gli_textbuffer_t text;    // text-buffer windows
    gli_textgrid_t grid;      // text-grid windows
    gli_graphics_t graphics;  // graphics windows

    window_t *next, *prev; // gli_windowlist
};

struct glk_stream_struct {
    glui32 magicnum;
    glui32 rock;
    int type; // strtype_
    int unicode;
    glui32 readcount, writecount;
    int readable, writable;
    window_t *win; // window streams only
    FILE *file;    // file streams only
    glui32 lastop; // 0, filemode_Write or filemode_Read
    // Resource and file streams: 1 when the data is binary. A unicode stream on text data
    // holds UTF-8; on binary data, 4 bytes per character, most significant first.
    int isbinary;
    // A file opened for writing that replaces an older one: the new file beside it, which
    // takes the place of targetpath (the file the name leads to through symbolic links) at
    // the commit, once every byte is written (both owned, else null); copyover when it is
    // copied over the old file instead of renamed (the old one has other links or another
    // owner); syncfailed records a failed sync of it to the disk.
    char *partialpath;
    char *targetpath;
    int copyover;
    int syncfailed;
    int savedgame; // the file is a saved game (fileusage_SavedGame)
    // A transcript or command record: its file's name (owned), for the report of the first
    // write that fails (reported is then set); null for every other stream.
    char *reportname;
    int reported;
    // For an autosave, which opens the stream again in a later run: a file stream's name
    // (owned) and filemode_, a resource stream's resource number.
    char *path;
    glui32 fmode;
    glui32 resnum;
    int startup; // opened before the game started (the game file), which a later run opens too
    unsigned char *buf, *bufptr, *bufend, *bufeof;
    glui32 *ubuf, *ubufptr, *ubufend, *ubufeof;
    glui32 buflen;
    gidispatch_rock_t arrayrock;
    gidispatch_rock_t disprock;
    stream_t *next, *prev;
};

struct glk_fileref_struct {
    glui32 magicnum;
    glui32 rock;
    char *filename; // owned
    int filetype;
    int textmode;
    int istemp; // the file was made by glk_fileref_create_temp and goes with the last
                // reference to it, or with the end of the run
    gidispatch_rock_t disprock;
    fileref_t *next, *prev;
};

// Library switches, set from the command line before gli_initialize_misc.
extern int gli_screenwidth, gli_screenheight;
extern int gli_utf8output, gli_utf8input;
extern int gli_echo; // --echo: every line read from standard input is shown on standard output
extern int gli_wrap; // --wrap: window text is wrapped at word boundaries to gli_screenwidth
extern const char *gli_program_name; // names the program in reports on standard error

// The command line of both entry points (tbargs.cpp). A bad argument is reported by one line,
// "PROGRAM: " and what is wrong with which argument, on standard error; the entry point then
// shows its usage listing there and returns 1.
__attribute__((format(printf, 1, 2))) void gli_bad_argument(const char *format, ...);
// Reads a decimal number from min to max, with nothing before or after its digits.
bool gli_parse_decimal(const char *s, unsigned long long min, unsigned long long max,
                       unsigned long long *out);
// One line of a usage listing: the option, the name of its value (or null) and its help.
void gli_print_option_line(FILE *out, const char *name, const char *value, const char *help);

// Registry hooks, null until the dispatch layer's user installs them.
extern gidispatch_rock_t (*gli_register_obj)(void *obj, glui32 objclass);
extern void (*gli_unregister_obj)(void *obj, glui32 objclass, gidispatch_rock_t objrock);
extern gidispatch_rock_t (*gli_register_arr)(void *array, glui32 len, const char *typecode);
extern void (*gli_unregister_arr)(void *array, glui32 len, const char *typecode,
                                  gidispatch_rock_t objrock);

// The autorestore registry's hooks (gidispatch_set_autorestore_registry), null until the
// dispatch layer's user installs them: the key of a caller-owned array the library holds, and
// the array made again from a key in a later run, for an autosave (tbstate.h).
extern long (*gli_locate_arr)(void *array, glui32 len, char *typecode, gidispatch_rock_t objrock,
                              int *elemsizeref);
extern gidispatch_rock_t (*gli_restore_arr)(long bufkey, glui32 len, char *typecode,
                                            void **arrayref);

// The program's autosave (the interpreter installs the hooks when it keeps one; all null
// otherwise): write stores the whole state as the game waits now, and returns null, or the
// report of why it could not ("PROGRAM: cannot write the autosave FILE: REASON"); ended
// removes it when the game has ended the run itself. Once an autosave exists (written or
// read), a later run may take the state up again, so the run's end keeps the temporary files
// it names (resumable).
struct gli_autosave_t {
    const char *(*write)(void);
    void (*ended)(void);
    int resumable;
};
extern gli_autosave_t gli_autosave;
// Writes the autosave, when the program keeps one, as the game waits now: a front end calls it
// at each wait, once the player has been shown what waits and before it reads the answer. The
// first failure is reported on standard error; the game goes on, the old autosave in place.
void gli_autosave_at_wait(void);

// Latin-1 case tables, built by gli_initialize_misc.
extern unsigned char char_tolower_table[256];
extern unsigned char char_toupper_table[256];

// The library's error report for a call, shown by the front end's report hook (the console
// prints "Glk library error: MSG\n" on standard output); the caller then returns its empty
// result.
void gli_strict_warning(const char *msg);

// tbmisc
void gli_initialize_misc(void);
// The game that runs, as the interpreter names it once the image is loaded: its first bytes
// (at most 64) in upper-case hexadecimal, which a front end gives its clients to tell which
// game a saved file belongs to. Empty until then.
extern std::string gli_game_id;
void gli_set_game_id(const unsigned char *bytes, glui32 length);
// Ends the run (status 0) as a run whose input is over, after the front end's ending (the
// console prints the end-of-input text): new files still being written to replace older ones
// are dropped.
[[noreturn]] void gli_end_of_input(void);
// Shows the report of an error that ends the run with status 1 through the front end's fatal
// hook (or on standard error without one); the caller then ends the run.
void gli_report_fatal(const char *report);
// Makes sure that the library's work at the end of the run is done however the run ends:
// glk_exit, the end of input, or any other exit such as the interpreter's fatal errors.
// Called before the first object that needs it exists; calls after the first do nothing.
void gli_install_exit_hook(void);

// The console (tbmisc). A failed write or flush of standard output (a full disk, a closed
// descriptor, a pipe whose reader has gone) ends the run: nobody can see the game any more.
// gli_stdout_failed reports it on standard error with errno's text and exits with status 1.
[[noreturn]] void gli_stdout_failed(void);
// Puts out the window text that the word wrap holds back and flushes standard output, ending
// the run if that fails; called wherever the player is about to read it: before each read of
// standard input, and at exit.
void gli_console_flush(void);
// Writes text of the library's own (error reports, prompts, the end-of-input line): after the
// window text that the wrap still holds, and never wrapped itself.
void gli_console_text(const char *text);
// Waits for the player: flushes the game's writable files (gli_streams_flush), then standard
// output (gli_console_flush), and reads the next line of standard input whole, however long:
// it ends at a newline, which is dropped with a carriage return before it, or at the end of
// input. With --echo the line is shown on standard output as it was typed, without its end,
// and a newline. Of its characters at most max are stored, into cbuf (a value above 255 as
// "?") or else ubuf, and the rest of the line is dropped. The characters are the bytes, or
// with GLI_INPUT_DECODE under gli_utf8input their UTF-8 decoding (an ill-formed sequence is
// U+FFFD); with GLI_INPUT_TO_ZERO a zero byte ends what is stored. Returns the count stored.
// Ends the run at the end of input.
#define GLI_INPUT_DECODE (1)
#define GLI_INPUT_TO_ZERO (2)
glui32 gli_read_input_line(char *cbuf, glui32 *ubuf, glui32 max, int how);
// Optional (null otherwise): shown every line gli_read_input_line has stored, for a console
// that keeps the story's text.
extern void (*gli_input_line_read)(const char *cbuf, const glui32 *ubuf, glui32 count);

// The word wrap (tbconsole). Called only with --wrap: one character of window text, which may
// be held back until its word ends. The two after it do nothing without --wrap.
void gli_wrap_put(glui32 ch);
// Puts out what is held back: the word, and of the spaces before it those that fit the line.
void gli_wrap_release(void);
// Text went to standard output past the wrap (the library's own, a typed line): the column
// moves on with it.
void gli_wrap_shown(const char *text);
// Puts out what is held, however the run ends (from the exit hook); a failure to write is no
// longer reported then.
void gli_wrap_at_exit(void);
// Entries of gli_wrap_put from here up are no characters but a front end's controls (a change
// of style), which take no column and which the wrap hands to gli_wrap_control where they
// stand in the text. Window text beyond 0x1FFFFF is shown as "?" and never reaches them.
#define GLI_WRAP_CONTROL (0xFFFF0000u)
extern void (*gli_wrap_control)(glui32 code);
// The characters put out on the current line since the last line end (as many as a terminal
// line can show), the library's own text and typed lines included.
const std::u32string &gli_wrap_current_line(void);

// tbwindow: the window model (tbfront.h has what front ends use of it).
extern window_t *gli_windowlist; // every window, pair windows too, newest first
extern window_t *gli_rootwin;    // the root of the tree, or null when no window is open
extern glui32 gli_next_window_id; // the id the next window gets
// Creates a window of wintype with its window stream (registering the stream, then the
// window); null when memory runs out. It is in gli_windowlist but not yet in the tree.
window_t *gli_new_window(glui32 wintype, glui32 rock);
// Destroys one window: releases its line buffer, unregisters it, deletes its stream.
void gli_delete_window(window_t *win);
// Whether win is a window that is open (null and closed windows are not).
int gli_window_valid(window_t *win);
// A stream is going away: no window echoes into it any more.
void gli_windows_stream_closed(stream_t *str);
// Text printed into a window that is not a text buffer: a text grid's goes into its cells at
// the cursor, other windows drop it (gli_window_put_char in tbfront.h serves every window).
void gli_window_put_other(window_t *win, glui32 ch);
// A graphics window's picture starts again from nothing but its default fill colour: after a
// clear, a resize or a redraw, where the display has filled the window with that colour.
void gli_graphics_restart(window_t *win);
// The style and link of what window stream str prints next; other streams take neither.
void gli_stream_set_style(stream_t *str, glui32 styl);
void gli_stream_set_hyperlink(stream_t *str, glui32 linkval);

// tbstream
extern stream_t *gli_streamlist;
extern stream_t *gli_currentstr;
stream_t *gli_new_stream(int type, int readable, int writable, glui32 rock);
void gli_delete_stream(stream_t *str);
void gli_stream_fill_result(stream_t *str, stream_result_t *result);
extern int gli_inittime; // the start-up hook is running: glkunix_ path openers work
strid_t gli_stream_open_pathname(char *pathname, int writemode, int textmode, glui32 rock);
void gli_stream_set_current(stream_t *str);
void gli_stream_ensure_op(stream_t *str, glui32 op);
// Nonzero when a write to file stream str has failed since it was opened (a full disk, a
// vanished file); pending output is flushed first, so buffered bytes are counted, and a new
// file that is to replace an older one is synced to the disk, so 0 means that its bytes are
// there. Always 0 for the other kinds of stream.
int gli_stream_write_failed(stream_t *str);
// The number of positions stream str holds from its start, counted as its positions are, into
// *size, when it has a fixed length: a file that is an ordinary file, a memory or resource
// stream (its valid data). Returns 0, leaving *size alone, for a file that cannot
// seek (a pipe, a FIFO, a terminal) and for a window stream.
int gli_stream_get_size(stream_t *str, unsigned long long *size);
// Hands the pending output of every writable file stream to the system, so that what was
// written survives the process being killed; called wherever the library waits for input.
void gli_streams_flush(void);
// Puts what file stream str holds in place under its name, as its close would, and flushes
// it: a new file written beside an older one takes the older one's place now, and the stream
// goes on writing the file in place. Returns 1 when a write, the flush, the sync or the move
// failed (the old file then stays), else 0; 0 for the other kinds of stream. The save opcode
// commits the file it wrote, so that its result tells whether the save took its name.
int gli_stream_commit(stream_t *str);
// A write, flush or close of file stream str failed, with errno set by it: a transcript or
// command record reports the first such failure on standard error, "PROGRAM: cannot write to
// FILE: REASON", and the game goes on; the other streams keep the failure for their commit.
void gli_stream_note_failure(stream_t *str);
// The streams that exist now were opened before the game started (the game file's, and one
// the interpreter opens over a game it holds in memory): a later run that goes on from an
// autosave opens them itself, as this one did.
void gli_streams_mark_startup(void);
// Before an autosave: gli_stream_commit on every file stream open for writing, so that the
// files hold what the autosave says of them. Returns 1 when a commit failed.
int gli_streams_commit(void);
// The end of the run: every new file written beside an older one whose writes all succeeded
// takes its place, as at its close, and one whose write failed is removed; only a saved game
// waits for gameEnded (the game ended the run itself), since one still being written when the
// run is cut short holds no whole save. Then every file stream is flushed.
void gli_streams_at_exit(int gameEnded);
glsi32 gli_get_char(stream_t *str, int want_unicode);
glui32 gli_get_buffer(stream_t *str, char *cbuf, glui32 *ubuf, glui32 len);
glui32 gli_get_line(stream_t *str, char *cbuf, glui32 *ubuf, glui32 len);
void gli_put_char(stream_t *str, unsigned char ch);
void gli_put_char_uni(stream_t *str, glui32 ch);
void gli_put_buffer(stream_t *str, const unsigned char *buf, glui32 len);
void gli_stream_echo_line(stream_t *str, const char *buf, glui32 len);
void gli_stream_echo_line_uni(stream_t *str, const glui32 *buf, glui32 len);

// tbblorb: called as a stream is deleted, so that the registered map stops reading it, and
// as a map is destroyed, so that a destroyed map is no longer the registered one.
void gli_blorb_stream_closed(stream_t *str);
void gli_blorb_map_destroyed(struct giblorb_map_struct *map);
// The size in pixels of picture image of the registered resource map (a PNG or JPEG image, or
// a placeholder rectangle); 0 when there is no such picture or its size cannot be read.
int gli_image_info(glui32 image, glui32 *width, glui32 *height);

// tbfref
extern fileref_t *gli_filereflist;
extern char workingdir[256];
fileref_t *gli_new_fileref(const char *filename, glui32 usage, glui32 rock);
void gli_delete_fileref(fileref_t *fref);
const char *gli_suffix_for_usage(glui32 usage);
// The path of the file that a reply to a file prompt names (size bytes with the terminator):
// an absolute path as it is, anything else under the base directory; the usage suffix is
// added unless the last component already has a dot.
void gli_fileref_reply_path(const char *reply, glui32 usage, char *path, size_t size);
// The end of the run: removes the files of the temporary references still alive, unless an
// autosave names them (gli_autosave.resumable).
void gli_filerefs_at_exit(void);

// tbunicod
// Whether UTF-8 can carry val: a Unicode scalar value (up to U+10FFFF, no surrogate).
int gli_utf8_encodable(glui32 val);
// Writes the UTF-8 encoding of val, or "?" for a value that UTF-8 cannot carry; returns EOF
// when a write failed.
int gli_putchar_utf8(glui32 val, FILE *fl);
// The one UTF-8 decoder, fed one byte at a time by every reader of UTF-8 (keyboard input,
// text files, text resources), which keeps a state per sequence, zeroed to begin. Each
// maximal ill-formed subsequence (Unicode's recommended practice: an overlong form, a
// surrogate, a value above U+10FFFF, a stray or missing continuation byte) becomes one
// U+FFFD, and the bytes after it are decoded as usual; nothing is reported.
typedef struct {
    glui32 value;            // the bits of the sequence so far
    glui32 needed;           // its continuation bytes still to come; 0 between sequences
    unsigned char low, high; // the range that the next continuation byte must lie in
} gli_utf8_state_t;
#define GLI_UTF8_MORE (0xFFFFFFFF)     // gli_utf8_feed's answer while a sequence goes on
#define GLI_UTF8_REPLACEMENT (0xFFFD) // what an ill-formed sequence decodes to
// Feeds one byte: returns the character it completes (U+FFFD for an ill-formed sequence), or
// GLI_UTF8_MORE. *again is set when byte is not part of the U+FFFD returned but may begin the
// next sequence: the caller feeds it once more.
glui32 gli_utf8_feed(gli_utf8_state_t *st, unsigned char byte, int *again);
// The end of the bytes: U+FFFD when a sequence was cut short, else GLI_UTF8_MORE; the state
// is ready for new bytes.
glui32 gli_utf8_end(gli_utf8_state_t *st);
// Decodes buf[0..buflen) into at most outlen characters; returns how many were stored.
glui32 gli_parse_utf8(const unsigned char *buf, glui32 buflen, glui32 *out, glui32 outlen);
// The columns ch takes on a terminal: 2 for East Asian wide and fullwidth characters, 0 for
// combining marks and format characters, 1 for every other code point (beyond Unicode too).
int gli_char_width(glui32 ch);

// The generated tables' records (tbunigen.h): a case block entry holds the simple mappings,
// 0xFFFFFFFF in both halves for a special case; a special case holds three indices into
// unigen_special_array, each at a count followed by that many characters; a decomposition
// entry holds a count (0 for none) and a position in unigen_decomp_data.
typedef struct { glui32 upper, lower; } gli_case_block_t;
typedef struct { glui32 upper, lower, title; } gli_case_special_t;
typedef struct { glui32 count, pos; } gli_decomp_block_t;

// Targets of gli_buffer_change_case, and which characters get the target.
#define CASE_UPPER (0)
#define CASE_LOWER (1)
#define CASE_TITLE (2)
#define CASE_IDENT (3)
#define COND_ALL (0)
#define COND_LINESTART (1)

// Converts the first numchars characters of buf in place, storing at most len of the result;
// returns the full length of the result, or 0 when working memory ran out. With COND_LINESTART
// only the first character gets destcase, the rest lower case when changerest is non-zero.
glui32 gli_buffer_change_case(glui32 *buf, glui32 len, glui32 numchars, int destcase, int cond,
                              int changerest);
// A new malloc'd array with the canonical decomposition of buf[0..*numcharsref) in canonical
// order, its length stored through numcharsref; null when memory ran out.
glui32 *gli_buffer_canon_decompose_uni(glui32 *buf, glui32 *numcharsref);
// Composes buf[0..len) in place; returns the new length.
glui32 gli_buffer_canon_compose_uni(glui32 *buf, glui32 len);

#endif
