// tamblinglk.h: the console library's own objects and internals, shared by its sources:
// the window, stream and file-reference structures, the library switches, the registry
// hooks, the error report and the gli_ operations of each area.

#ifndef TAMBLINGLK_H
#define TAMBLINGLK_H

#include <stdio.h>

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

// Registry hooks, null until the dispatch layer's user installs them.
extern gidispatch_rock_t (*gli_register_obj)(void *obj, glui32 objclass);
extern void (*gli_unregister_obj)(void *obj, glui32 objclass, gidispatch_rock_t objrock);
extern gidispatch_rock_t (*gli_register_arr)(void *array, glui32 len, const char *typecode);
extern void (*gli_unregister_arr)(void *array, glui32 len, const char *typecode,
                                  gidispatch_rock_t objrock);

// Latin-1 case tables, built by gli_initialize_misc.
extern unsigned char char_tolower_table[256];
extern unsigned char char_toupper_table[256];

// Prints "Glk library error: MSG\n" on standard output; the caller then returns its empty
// result.
void gli_strict_warning(const char *msg);

// tbmisc
void gli_initialize_misc(void);
// Prints the end-of-input text and ends the run (status 0), as a run whose input is over:
// new files still being written to replace older ones are dropped.
[[noreturn]] void gli_end_of_input(void);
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
// Puts out the window text that waits, in the word wrap and in stdio's buffer, for a run that
// ends with a fatal error, whose report is to follow it on standard error. A failure to write
// is not reported (nor does it end the run): the fatal error is the report.
void gli_console_flush_quietly(void);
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

// The word wrap (tbwindow). Called only with --wrap: one character of window text, which may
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

// tbwindow
window_t *gli_new_window(glui32 rock);
void gli_delete_window(window_t *win);
window_t *gli_window_get(void);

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

// tbfref
extern fileref_t *gli_filereflist;
extern char workingdir[256];
fileref_t *gli_new_fileref(const char *filename, glui32 usage, glui32 rock);
void gli_delete_fileref(fileref_t *fref);
const char *gli_suffix_for_usage(glui32 usage);
// The end of the run: removes the files of the temporary references still alive.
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
