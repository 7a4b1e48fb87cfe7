// tbmisc.cpp: the library core: the switches set by the command line, the registry hooks of
// the dispatch layer, the error report, the Latin-1 case tables, exit and the calls that do
// nothing, the console's reading of standard input with its echo and the check of standard
// output, and the console's wait for the player (its front end's select hook).

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "glkstart.h"
#include "tbfront.h"


int gli_screenwidth = 80;  // window width answered by glk_window_get_size
int gli_screenheight = 24; // window height, and the newlines printed by glk_window_clear
int gli_utf8output = 0;    // window output is encoded as UTF-8 rather than Latin-1 bytes
int gli_utf8input = 0;     // keyboard input is decoded as UTF-8 rather than Latin-1 bytes
int gli_echo = 0;          // each line read from standard input is shown on standard output
int gli_wrap = 0;          // window text is wrapped at word boundaries (tbwindow)
const char *gli_program_name = "zorv"; // argv[0] once main has seen it
glkunix_settings_t glkunix_settings; // the long options' requests to the interpreter
std::string gli_game_id;             // the game's first bytes in hexadecimal, once loaded

// Object and array hooks of the dispatch layer's user; null until it installs them.
gidispatch_rock_t (*gli_register_obj)(void *obj, glui32 objclass) = nullptr;
void (*gli_unregister_obj)(void *obj, glui32 objclass, gidispatch_rock_t objrock) = nullptr;
gidispatch_rock_t (*gli_register_arr)(void *array, glui32 len, const char *typecode) = nullptr;
void (*gli_unregister_arr)(void *array, glui32 len, const char *typecode,
                           gidispatch_rock_t objrock) = nullptr;

long (*gli_locate_arr)(void *array, glui32 len, char *typecode, gidispatch_rock_t objrock,
                       int *elemsizeref) = nullptr;
gidispatch_rock_t (*gli_restore_arr)(long bufkey, glui32 len, char *typecode,
                                     void **arrayref) = nullptr;
gli_autosave_t gli_autosave = {nullptr, nullptr, 0}; // the program's autosave, when it keeps one
void (*gli_input_line_read)(const char *, const glui32 *, glui32) = nullptr; // lines read

unsigned char char_tolower_table[256]; // Latin-1 lower case of each code
unsigned char char_toupper_table[256]; // Latin-1 upper case of each code

static bool sExitHookInstalled = false; // atExit is registered with atexit
static bool sGameEnded = false;         // the game ended the run itself, through glk_exit

void gli_stdout_failed(void) {
    // errno is the failed write's, seen at once; EIO stands for a failure of which only the
    // stream's error flag is left.
    const int err = errno ? errno : EIO;
    fprintf(stderr, "%s: cannot write to standard output: %s\n", gli_program_name,
            strerror(err));
    exit(1);
}

void gli_console_flush(void) {
    gli_wrap_release();
    if (fflush(stdout) != 0 || ferror(stdout)) gli_stdout_failed();
}

// Puts out the window text that waits, in the word wrap and in stdio's buffer, for a run that
// ends with a fatal error, whose report is to follow it on standard error. A failure to write
// is not reported (nor does it end the run): the fatal error is the report.
static void flushQuietly() {
    gli_wrap_at_exit();
    fflush(stdout);
}

void gli_console_text(const char *text) {
    gli_wrap_release();
    if (fputs(text, stdout) == EOF) gli_stdout_failed();
    gli_wrap_shown(text);
}

void gli_strict_warning(const char *msg) { gli_frontend->report(msg); }

void gli_console_report(const char *msg) {
    gli_wrap_release();
    if (printf("Glk library error: %s\n", msg) < 0) gli_stdout_failed();
    gli_wrap_shown("\n");
}

void gli_set_game_id(const unsigned char *bytes, glui32 length) {
    static const char kDigits[] = "0123456789ABCDEF";
    gli_game_id.clear();
    for (glui32 ix = 0; ix < length && ix < 64; ix++) {
        gli_game_id += kDigits[bytes[ix] >> 4];
        gli_game_id += kDigits[bytes[ix] & 15];
    }
}

void gli_initialize_misc(void) {
    for (int ix = 0; ix < 256; ix++) {
        char_tolower_table[ix] = (unsigned char)ix;
        char_toupper_table[ix] = (unsigned char)ix;
    }
    for (int ix = 0; ix < 256; ix++) {
        bool upper = (ix >= 'A' && ix <= 'Z') || (ix >= 192 && ix <= 222 && ix != 215);
        if (upper) {
            char_tolower_table[ix] = (unsigned char)(ix + 32);
            char_toupper_table[ix + 32] = (unsigned char)ix;
        }
    }
}

// Runs inside exit, before the stdio files are closed, whatever ended the run: the new files
// still being written to replace older ones take their places (saved games only when the game
// ended the run itself), and the rest of the library's work at the end is done.
static void atExit() {
    gli_wrap_at_exit();
    gli_streams_at_exit(sGameEnded);
    gli_filerefs_at_exit();
}

void gli_install_exit_hook(void) {
    if (sExitHookInstalled) return;
    sExitHookInstalled = atexit(atExit) == 0;
}

void glk_exit(void) {
    sGameEnded = true;
    if (gli_frontend->ending) gli_frontend->ending(1);
    // The game is over: nothing is left to go on from.
    if (gli_autosave.ended) gli_autosave.ended();
    exit(0);
}

void gli_autosave_at_wait(void) {
    static bool reported = false;
    if (!gli_autosave.write) return;
    const char *problem = gli_autosave.write();
    if (problem && !reported) {
        reported = true;
        fprintf(stderr, "%s\n", problem);
    }
}

void glk_set_interrupt_handler(void (*func)(void)) { (void)func; }

unsigned char glk_char_to_lower(unsigned char ch) { return char_tolower_table[ch]; }

unsigned char glk_char_to_upper(unsigned char ch) { return char_toupper_table[ch]; }

void glk_tick(void) {}

// The end of the input ends the run: nothing the game waits for can arrive any more.
void gli_end_of_input(void) {
    if (gli_frontend->ending) gli_frontend->ending(0);
    exit(0);
}

void gli_report_fatal(const char *report) {
    if (gli_frontend->fatal) gli_frontend->fatal(report);
    else fprintf(stderr, "%s\n", report);
}

void gli_console_ending(int game_ended) {
    if (!game_ended) gli_console_text("\n<end of input>\n");
    gli_console_flush();
}

void gli_console_fatal(const char *report) {
    // The game's text is put out first: standard error is not buffered, standard output is.
    flushQuietly();
    fprintf(stderr, "%s\n", report);
}

// Shows one byte of a typed line for --echo.
static void echoByte(int byte) {
    if (putc(byte, stdout) == EOF) gli_stdout_failed();
}

// Reads the next line of standard input to its end, however long, and hands each of its
// bytes to take, without the line end: a newline, a carriage return and newline (a file
// from an editor of another system), or the end of input, before which a carriage return
// is dropped too. With --echo every byte handed over is shown as it comes, then a newline.
// False, with nothing handed over, at the end of input.
template <typename Take> static bool readInputLine(Take take) {
    int ch = getc_unlocked(stdin);
    if (ch == EOF) return false;
    bool heldReturn = false; // a carriage return is held until the byte after it is known
    for (; ch != EOF && ch != '\n'; ch = getc_unlocked(stdin)) {
        if (heldReturn) {
            if (gli_echo) echoByte('\r');
            take((unsigned char)'\r');
        }
        heldReturn = ch == '\r';
        if (heldReturn) continue;
        if (gli_echo) echoByte(ch);
        take((unsigned char)ch);
    }
    if (gli_echo) echoByte('\n');
    return true;
}

glui32 gli_read_input_line(char *cbuf, glui32 *ubuf, glui32 max, int how) {
    // The game's files first: once the player sees what waits on the screen, they hold
    // everything so far.
    gli_streams_flush();
    gli_console_flush();
    gli_autosave_at_wait();
    glui32 count = 0;
    bool ended = false; // a zero byte, or the room, ended what is stored
    const bool toZero = how & GLI_INPUT_TO_ZERO;
    const auto store = [&](glui32 ch) {
        if (ended || (ch == 0 && toZero) || count == max) {
            ended = true;
            return;
        }
        if (cbuf) cbuf[count] = ch > 255 ? '?' : char(ch);
        else ubuf[count] = ch;
        count++;
    };
    const bool utf8 = (how & GLI_INPUT_DECODE) && gli_utf8input;
    gli_utf8_state_t state = {};
    const bool read = readInputLine([&](unsigned char byte) {
        if (!utf8) {
            store(byte);
            return;
        }
        int again = 1;
        while (again) {
            const glui32 ch = gli_utf8_feed(&state, byte, &again);
            if (ch != GLI_UTF8_MORE) store(ch);
        }
    });
    if (!read) gli_end_of_input();
    if (utf8) {
        const glui32 ch = gli_utf8_end(&state);
        if (ch != GLI_UTF8_MORE) store(ch);
    }
    gli_wrap_shown("\n"); // the typed line ends the line on the screen
    if (gli_input_line_read) gli_input_line_read(cbuf, ubuf, count);
    return count;
}


static void selectCharInput(window_t *win, event_t *event) {
    glui32 key;
    if (gli_read_input_line(nullptr, &key, 1, GLI_INPUT_DECODE) == 0) key = '\n';
    if (key == '\n' || key == '\r') key = keycode_Return;
    gli_event_char(win, key, event);
}

static void selectLineInput(window_t *win, event_t *event) {
    // The characters of the line, as many as the request takes: into a buffer of that size,
    // or, when none can be had, of the 256 characters a line once held at most.
    glui32 small[256];
    glui32 room = win->linebuflen;
    glui32 *chars = room <= 256 ? small : (glui32 *)malloc(size_t(room) * sizeof(glui32));
    if (!chars) {
        chars = small;
        room = 256;
    }
    const glui32 count =
        gli_read_input_line(nullptr, chars, room, GLI_INPUT_DECODE | GLI_INPUT_TO_ZERO);
    gli_event_line(win, chars, count, 0, event);
    if (chars != small) free(chars);
}

void gli_console_select(event_t *event) { gli_console_serve(gli_rootwin, event); }

void gli_console_serve(window_t *win, event_t *event) {
    if (!win || (!win->char_request && !win->line_request)) {
        // No request can ever be satisfied, so this wait never returns an event. The player's
        // lines are read and dropped; once input ends the run ends as at any other wait.
        for (;;) gli_read_input_line(nullptr, nullptr, 0, 0);
    }
    if (win->char_request) selectCharInput(win, event);
    else selectLineInput(win, event);
}

void gidispatch_set_object_registry(gidispatch_rock_t (*regi)(void *obj, glui32 objclass),
                                    void (*unregi)(void *obj, glui32 objclass,
                                                   gidispatch_rock_t objrock)) {
    gli_register_obj = regi;
    gli_unregister_obj = unregi;
    if (!regi) return;
    // Objects made before the hooks existed get their rocks now; old rocks are overwritten.
    for (winid_t win = glk_window_iterate(nullptr, nullptr); win;
         win = glk_window_iterate(win, nullptr))
        win->disprock = regi(win, gidisp_Class_Window);
    for (strid_t str = glk_stream_iterate(nullptr, nullptr); str;
         str = glk_stream_iterate(str, nullptr))
        str->disprock = regi(str, gidisp_Class_Stream);
    for (frefid_t fref = glk_fileref_iterate(nullptr, nullptr); fref;
         fref = glk_fileref_iterate(fref, nullptr))
        fref->disprock = regi(fref, gidisp_Class_Fileref);
}

void gidispatch_set_retained_registry(
    gidispatch_rock_t (*regi)(void *array, glui32 len, const char *typecode),
    void (*unregi)(void *array, glui32 len, const char *typecode, gidispatch_rock_t objrock)) {
    gli_register_arr = regi;
    gli_unregister_arr = unregi;
}

gidispatch_rock_t gidispatch_get_objrock(void *obj, glui32 objclass) {
    switch (objclass) {
    case gidisp_Class_Window:
        return ((window_t *)obj)->disprock;
    case gidisp_Class_Stream:
        return ((stream_t *)obj)->disprock;
    case gidisp_Class_Fileref:
        return ((fileref_t *)obj)->disprock;
    default: {
        gidispatch_rock_t empty;
        empty.ptr = nullptr;
        return empty;
    }
    }
}

void gidispatch_set_autorestore_registry(
    long (*locatearr)(void *array, glui32 len, char *typecode, gidispatch_rock_t objrock,
                      int *elemsizeref),
    gidispatch_rock_t (*restorearr)(long bufkey, glui32 len, char *typecode, void **arrayref)) {
    gli_locate_arr = locatearr;
    gli_restore_arr = restorearr;
}
