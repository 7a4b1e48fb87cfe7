// tbconsole.cpp: the console front end, the one the library starts with: a single text-buffer
// window, the root, whose text goes to standard output as it is printed (Latin-1 or UTF-8, and
// through the word wrap with --wrap); its clear as a screenful of line ends; its size from -w
// and -h; its gestalt answers; and the file prompt on the console. Its reading of standard
// input, the select hook, is in tbmisc.cpp with the rest of the console's input and output.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tbfront.h"
#include "tbstate.h"

const gli_frontend_t *gli_frontend = &gli_console_frontend; // the console until replaced

// The word wrap. Window text goes out a word at a time: the characters since the last space
// wait in sWord until a space or a line end shows that the word is complete, or until the
// line is full. Invariant while a word waits: sColumn + sSpaces + sWordWidth <= the width.
static glui32 *sWord = nullptr;   // the word not yet put out
static size_t sWordLength = 0;    // its characters
static size_t sWordRoom = 0;      // the characters sWord has room for
static size_t sWordWidth = 0;     // the columns it takes
static size_t sSpaces = 0;        // spaces printed after the last word put out, not yet put out
static size_t sColumn = 0;        // columns put out on the current line of standard output
static std::u32string sLine;      // the characters put out on that line, as far as kLineKept
static bool sExiting = false;     // the run is ending: what is still held goes out unchecked
static std::u32string sStory;     // the resumable console's newest story text, lines typed too
void (*gli_wrap_control)(glui32 code) = nullptr; // puts out the wrap's control entries

// ---- The word wrap ----
// Lines hold at most gli_screenwidth columns. A character takes the columns a terminal gives
// it in UTF-8 output (gli_char_width: two for East Asian wide ones, none for combining marks,
// which stay with the character before them), one in Latin-1 output, where it is one byte. A
// line is broken at the spaces before the first word that does not fit, and those spaces are
// dropped; a word longer than a whole line is broken where the line is full. A tab stands for
// the spaces to the next multiple of 8 columns, as a terminal shows it. Spaces before a line
// end, a wait for input or text of the library's own go out as far as they fit on the line.
// Control entries (GLI_WRAP_CONTROL and above) take no column and go out in their place in
// the text, through gli_wrap_control.

static constexpr size_t kTabStop = 8;
// sLine keeps at most this many characters: enough for any line a terminal shows.
static constexpr size_t kLineKept = 4096;

static size_t shownWidth(glui32 ch) {
    if (ch >= GLI_WRAP_CONTROL) return 0;
    return gli_utf8output ? size_t(gli_char_width(ch)) : 1;
}

static void keepInLine(glui32 ch) {
    if (sLine.size() < kLineKept) sLine.push_back(char32_t(ch));
}

static void emit(glui32 ch) {
    if (ch >= GLI_WRAP_CONTROL) {
        if (gli_wrap_control) gli_wrap_control(ch);
        return;
    }
    keepInLine(ch);
    const int result = gli_utf8output ? gli_putchar_utf8(ch, stdout)
                                      : putc(ch > 255 ? '?' : int(ch), stdout);
    if (result == EOF && !sExiting) gli_stdout_failed();
}

static void emitSpaces(size_t count) {
    for (size_t ix = 0; ix < count; ix++) emit(' ');
}

static void breakLine() {
    if (putc('\n', stdout) == EOF && !sExiting) gli_stdout_failed();
    sColumn = 0;
    sLine.clear();
}

// Puts out the spaces and the word that wait, which fit the line.
static void putWord() {
    emitSpaces(sSpaces);
    for (size_t ix = 0; ix < sWordLength; ix++) emit(sWord[ix]);
    sColumn += sSpaces + sWordWidth;
    sSpaces = sWordLength = sWordWidth = 0;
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

static void appendToWord(glui32 ch, size_t width) {
    if (sWordLength == sWordRoom) {
        if (!sWord) gli_install_exit_hook(); // for gli_wrap_at_exit
        const size_t room = sWordRoom ? sWordRoom * 2 : 64;
        glui32 *grown = static_cast<glui32 *>(realloc(sWord, room * sizeof(glui32)));
        if (!grown) { // no memory for a longer word: it is broken here instead
            putWord();
            emit(ch);
            sColumn += width;
            return;
        }
        sWord = grown;
        sWordRoom = room;
    }
    sWord[sWordLength++] = ch;
    sWordWidth += width;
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
    const size_t chWidth = shownWidth(ch);
    while (sColumn + sSpaces + sWordWidth + chWidth > width) {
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
    appendToWord(ch, chWidth);
}

void gli_wrap_release(void) {
    if (!gli_wrap) return;
    if (sWordLength) putWord();
    else putFittingSpaces();
}

// The text is decoded as it was written, UTF-8 or Latin-1, to count its columns.
void gli_wrap_shown(const char *text) {
    if (!gli_wrap) return;
    gli_utf8_state_t state = {};
    for (const unsigned char *cx = (const unsigned char *)text; *cx; cx++) {
        if (*cx == '\n') {
            sColumn = 0;
            sLine.clear();
            state = gli_utf8_state_t{};
            continue;
        }
        glui32 ch = *cx;
        if (gli_utf8output) {
            int again;
            ch = gli_utf8_feed(&state, *cx, &again);
            if (again) cx--; // the byte begins the next sequence
            if (ch == GLI_UTF8_MORE) continue;
        }
        sColumn += shownWidth(ch);
        keepInLine(ch);
    }
}

const std::u32string &gli_wrap_current_line(void) { return sLine; }

// ---- Window text on standard output ----

static unsigned char narrow(glui32 ch) { return ch > 255 ? '?' : (unsigned char)ch; }

// Window text through the word wrap or in UTF-8, apart from the path of plain Latin-1.
static void putWindowCharSlow(glui32 ch) {
    if (gli_wrap) gli_wrap_put(ch < GLI_WRAP_CONTROL ? ch : '?'); // the same "?" as unwrapped
    else if (gli_putchar_utf8(ch, stdout) == EOF) gli_stdout_failed();
}

// One character of window text onto standard output: through the word wrap when it is on,
// else at once, as UTF-8 or as a Latin-1 byte ("?" beyond 255). A failed write ends the run.
// Both switches are tested at once, so that plain output pays for one test; the byte goes
// into stdio's buffer without its lock, which the library's one thread does not need.
static void putWindowChar(window_t *win, glui32 ch) {
    (void)win;
    if (gli_utf8output | gli_wrap) {
        putWindowCharSlow(ch);
        return;
    }
    if (putc_unlocked(narrow(ch), stdout) == EOF) [[unlikely]] gli_stdout_failed();
}

// A Latin-1 buffer goes out with one write when neither switch is on.
static void putWindowBytes(window_t *win, const unsigned char *buf, glui32 len) {
    if (gli_utf8output || gli_wrap) {
        for (glui32 ix = 0; ix < len; ix++) putWindowChar(win, buf[ix]);
    } else if (len && fwrite(buf, 1, len, stdout) != len) {
        gli_stdout_failed();
    }
}

// ---- The console's hooks ----

// One window: a text buffer, the root. Anything else is refused quietly.
static int acceptWindow(window_t *split, glui32 method, glui32 wintype) {
    (void)method;
    return !split && !gli_rootwin && wintype == wintype_TextBuffer;
}

// A screen of -w by -h characters.
static void consoleMetrics(gli_metrics_t *out) {
    *out = gli_metrics_of_size(gli_screenwidth, gli_screenheight);
}

// Latin-1 or UTF-8 text, keys typed as lines; no timers, mouse, graphics or hyperlinks.
static glui32 consoleGestalt(glui32 sel, glui32 val, glui32 *arr, glui32 arrlen) {
    switch (sel) {
    case gestalt_CharInput:
        if (val >= 32 && val < 127) return 1;
        if (val == keycode_Return) return 1;
        if (gli_utf8input && val >= 160 && gli_utf8_encodable(val)) return 1;
        return 0;
    case gestalt_LineInput: return (val >= 32 && val < 127) ? 1 : 0;
    case gestalt_CharOutput:
        // Whatever the answer, a character is printed as one glyph.
        if (arr && arrlen > 0) arr[0] = 1;
        if (val >= 32 && val < 127) return gestalt_CharOutput_ExactPrint;
        if (gli_utf8output && val >= 160 && gli_utf8_encodable(val))
            return gestalt_CharOutput_ExactPrint;
        return gestalt_CharOutput_CannotPrint;
    default: return 0;
    }
}

// A clear scrolls the old text off a screen of gli_screenheight lines.
static void consoleCleared(window_t *win) {
    (void)win;
    for (int ix = 0; ix < gli_screenheight; ix++) gli_console_text("\n");
}

static const char *promptForUsage(glui32 usage) {
    switch (usage & fileusage_TypeMask) {
    case fileusage_SavedGame: return "Enter saved game";
    case fileusage_Transcript: return "Enter transcript file";
    case fileusage_InputRecord: return "Enter command record file";
    default: return "Enter data file";
    }
}

void gli_console_prompt_text(glui32 usage, glui32 fmode, char *text, size_t size) {
    snprintf(text, size, "%s %s: ", promptForUsage(usage),
             fmode == filemode_Read ? "to load" : "to store");
}

// The reply is taken as typed (only trimmed); an empty reply cancels without a message.
int gli_console_prompt_reply(char *reply, glui32 usage, char *path, size_t size) {
    size_t len = strlen(reply);
    while (len > 0 && (reply[len - 1] == '\n' || reply[len - 1] == '\r' || reply[len - 1] == ' '))
        reply[--len] = 0;
    while (*reply == ' ') reply++;
    if (*reply == 0) return 0;
    gli_fileref_reply_path(reply, usage, path, size);
    return 1;
}

// Asks on the console.
static int consolePrompt(glui32 usage, glui32 fmode, char *path, size_t size) {
    char prompt[64];
    gli_console_prompt_text(usage, fmode, prompt, sizeof prompt);
    gli_console_text(prompt);

    // Read as at every other console read, as bytes: a reply keeps at most 254 of them, and
    // the rest of a longer line is dropped; end of input ends the run.
    char buf[255];
    const size_t len = gli_read_input_line(buf, nullptr, sizeof buf - 1, GLI_INPUT_TO_ZERO);
    buf[len] = 0;
    return gli_console_prompt_reply(buf, usage, path, size);
}

const gli_frontend_t gli_console_frontend = {
    "console",
    acceptWindow,
    consoleMetrics,
    consoleGestalt,
    putWindowChar,
    putWindowBytes,
    consoleCleared,
    gli_console_select,
    nullptr, // poll: nothing is ever due
    consolePrompt,
    gli_console_report,
    nullptr, // style_distinguish: every style looks alike
    nullptr, // style_measure: nothing can be measured
    1,       // what the player types is on the screen already
    gli_console_ending,
    gli_console_fatal,
    nullptr, // starting
    nullptr, // save_state
    nullptr, // load_state
};

// ---- The console of a run that may go on later ----

// The story keeps this much text for showing it again; it drops the older half beyond.
static constexpr size_t kStoryKept = 65536;

static void keepStory(glui32 ch) {
    if (sStory.size() >= kStoryKept) sStory.erase(0, kStoryKept / 2);
    sStory.push_back(char32_t(ch));
}

static void putKeptChar(window_t *win, glui32 ch) {
    keepStory(ch);
    putWindowChar(win, ch);
}

static void putKeptBytes(window_t *win, const unsigned char *buf, glui32 len) {
    for (glui32 ix = 0; ix < len; ix++) keepStory(buf[ix]);
    putWindowBytes(win, buf, len);
}

static void keptCleared(window_t *win) {
    sStory.clear();
    consoleCleared(win);
}

// The line typed stands in the story after the prompt, as the player saw it.
static void keepTyped(const char *cbuf, const glui32 *ubuf, glui32 count) {
    for (glui32 ix = 0; ix < count; ix++)
        keepStory(cbuf ? (unsigned char)cbuf[ix] : ubuf[ix]);
    keepStory('\n');
}

static void keptSelect(event_t *event) {
    gli_input_line_read = keepTyped;
    gli_console_select(event);
    gli_input_line_read = nullptr;
}

// The state of both of zorv's front ends begins with the story's text (the terminal's holds
// its style changes too, entries from GLI_WRAP_CONTROL up).
static void keptSaveState(gli_state_writer *out) { out->chars(sStory); }

static int keptLoadState(gli_state_reader *in, const char *saved_by) {
    (void)saved_by; // the console's or the terminal's, which begins the same way
    std::u32string story = in->chars();
    if (!in->ok) return 0;
    sStory.clear();
    for (char32_t ch : story)
        if (ch < GLI_WRAP_CONTROL) sStory.push_back(ch);
    return 1;
}

// A run that goes on from an autosave shows the last screenful of the story, which ends
// where the game waits.
static void keptStarting(int resumed) {
    if (!resumed || !gli_rootwin) return;
    size_t start = sStory.size();
    for (int lines = 0; start > 0; start--)
        if (sStory[start - 1] == U'\n' && ++lines >= gli_screenheight) break;
    for (size_t ix = start; ix < sStory.size(); ix++) putWindowChar(gli_rootwin, sStory[ix]);
}

const gli_frontend_t gli_console_resumable_frontend = {
    "console",
    acceptWindow,
    consoleMetrics,
    consoleGestalt,
    putKeptChar,
    putKeptBytes,
    keptCleared,
    keptSelect,
    nullptr,
    consolePrompt,
    gli_console_report,
    nullptr,
    nullptr,
    1,
    gli_console_ending,
    gli_console_fatal,
    keptStarting,
    keptSaveState,
    keptLoadState,
};
