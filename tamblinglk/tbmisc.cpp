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

unsigned char char_tolower_table[256]; // Latin-1 lower case of each code
unsigned char char_toupper_table[256]; // Latin-1 upper case of each code

static bool sExitHookInstalled = false; // atExit is registered with atexit
static bool sGameEnded = false;         // the game ended the run itself, through glk_exit

// The stdio line reader is given this many bytes, so a line delivers at most 254 characters
// (the newline included) and a longer line leaves its tail for the next read.
static constexpr int kInputLineLimit = GLI_INPUT_BUFFER_SIZE - 1;

// With --echo a line longer than one read is read on to its end, so that it is shown whole
// when its first part is read, as a terminal shows what is typed; later reads take the rest
// from here. At most this many bytes are read ahead: a whole number of reads, so that the
// parts delivered are those that reading standard input directly gives.
static constexpr size_t kEchoAhead = size_t(kInputLineLimit - 1) * 256;
static char sAhead[kEchoAhead]; // the rest of the line last shown, not yet delivered
static size_t sAheadLength = 0; // bytes in sAhead
static size_t sAheadTaken = 0;  // bytes of sAhead delivered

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

// Runs inside exit, before the stdio files are closed, whatever ended the run. Only a game
// that ended by itself keeps the new files it was still writing to replace older ones: an
// end of input or a fatal error cut their writing short.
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
    exit(0);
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

static void writeStdout(const char *bytes, size_t count) {
    if (count && fwrite(bytes, 1, count, stdout) != count) gli_stdout_failed();
}

// Reads standard input into buf, byte by byte so that zero bytes are counted too: at most
// limit bytes, through the first newline. Returns the count (0 at end of input).
static size_t readThroughNewline(char *buf, size_t limit) {
    size_t count = 0;
    while (count < limit) {
        const int ch = getc(stdin);
        if (ch == EOF) break;
        buf[count++] = char(ch);
        if (ch == '\n') break;
    }
    return count;
}

// Writes the count bytes of a line read, without the newline that ends it.
static void writeLine(const char *bytes, size_t count) {
    writeStdout(bytes, count > 0 && bytes[count - 1] == '\n' ? count - 1 : count);
}

// Shows the line whose first read is buf[0..count): its bytes as they came, without the
// newline that ends it, then a newline. A line that goes on past the read is read ahead into
// sAhead and shown with it.
static void echoLine(const char *buf, size_t count) {
    writeLine(buf, count);
    if (count == size_t(kInputLineLimit - 1) && buf[count - 1] != '\n') {
        sAheadLength = readThroughNewline(sAhead, kEchoAhead);
        sAheadTaken = 0;
        writeLine(sAhead, sAheadLength);
    }
    if (putc('\n', stdout) == EOF) gli_stdout_failed();
}

size_t gli_read_input_line(char *buf) {
    // The game's files first: once the player sees what waits on the screen, they hold
    // everything so far.
    gli_streams_flush();
    gli_console_flush();
    if (!gli_echo) {
        if (!fgets(buf, kInputLineLimit, stdin)) gli_end_of_input();
    } else if (sAheadTaken < sAheadLength) {
        // The rest of a line already shown, delivered in the parts a direct read would give.
        size_t count = 0;
        while (count < size_t(kInputLineLimit - 1) && sAheadTaken < sAheadLength) {
            buf[count] = sAhead[sAheadTaken++];
            if (buf[count++] == '\n') break;
        }
        buf[count] = '\0';
    } else {
        const size_t count = readThroughNewline(buf, size_t(kInputLineLimit - 1));
        if (count == 0) gli_end_of_input();
        buf[count] = '\0';
        echoLine(buf, count);
    }
    gli_wrap_shown("\n"); // the typed line ends the line on the screen
    return strlen(buf);
}

static bool isLineEnd(char ch) { return ch == '\n' || ch == '\r'; }

static void selectCharInput(window_t *win, event_t *event) {
    char buf[GLI_INPUT_BUFFER_SIZE];
    size_t len = gli_read_input_line(buf);
    glui32 key;
    if (!gli_utf8input) {
        key = (unsigned char)buf[0];
    } else {
        if (len > 0 && isLineEnd(buf[len - 1])) len--;
        glui32 decoded;
        if (gli_parse_utf8((const unsigned char *)buf, glui32(len), &decoded, 1) == 1)
            key = decoded;
        else
            key = '\n';
    }
    if (key == '\n' || key == '\r') key = keycode_Return;
    gli_event_char(win, key, event);
}

static void selectLineInput(window_t *win, event_t *event) {
    char buf[GLI_INPUT_BUFFER_SIZE];
    size_t len = gli_read_input_line(buf);
    if (len > 0 && isLineEnd(buf[len - 1])) len--;

    // Without UTF-8 each byte is a Latin-1 character.
    glui32 decoded[GLI_INPUT_BUFFER_SIZE];
    glui32 count;
    if (!gli_utf8input) {
        count = glui32(len);
        for (glui32 ix = 0; ix < count; ix++) decoded[ix] = (unsigned char)buf[ix];
    } else {
        count = gli_parse_utf8((const unsigned char *)buf, glui32(len), decoded, 256);
    }
    gli_event_line(win, decoded, count, 0, event);
}

void gli_console_select(event_t *event) {
    window_t *win = gli_rootwin;
    if (!win || (!win->char_request && !win->line_request)) {
        // No request can ever be satisfied, so this wait never returns an event. The player's
        // lines are read and dropped; once input ends the run ends as at any other wait.
        char buf[GLI_INPUT_BUFFER_SIZE];
        for (;;) gli_read_input_line(buf);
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
    (void)locatearr;
    (void)restorearr;
}
