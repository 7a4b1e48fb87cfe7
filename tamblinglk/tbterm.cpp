// tbterm.cpp: the terminal front end: the story (the one text-buffer window) goes through the
// console's word wrap into a scrolling region of the screen, the text grids (status lines)
// stay drawn above or below it, styles show as terminfo's attributes; lines are edited with
// libedit, char input takes single keys in raw mode, timers fire, a resize lays the windows
// out again, and every end of the run leaves the terminal as it was found.

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <editline/readline.h>

#include <string>
#include <vector>

#include "tbfront.h"
#include "tbstate.h"
#include "tbterm.h"

// terminfo, as X/Open curses declares it; term.h itself would define a macro for every
// capability name (lines, columns, ...).
extern "C" {
int setupterm(const char *term, int fildes, int *errret);
char *tigetstr(const char *capname);
char *tiparm(const char *str, ...);
}

// The screen's control sequences that this front end uses, from terminfo (empty when the
// terminal lacks one; cup and csr it cannot do without).
struct TermCaps {
    std::string cup, csr, el, sgr0, bold, smul, sitm, rev, sc, rc, smkx, rmkx, cnorm;
};

// A key that terminfo (or a common terminal) sends as a sequence, and its Glk key code.
struct KeySequence {
    std::string bytes;
    glui32 key;
};

static TermCaps sCaps;                     // the sequences of this terminal
static std::vector<KeySequence> sKeys;     // the sequences of the special keys
static bool sInput = false;                // standard input is the terminal too
static const gli_terminal_request_t *sRequest = nullptr; // what the command line fixed
static struct termios sCooked;             // the terminal's modes as they were found
static struct termios sBetween;            // the modes while no input is being read
static int sRows = 24, sCols = 80;         // the terminal's size
static int sTop = -1, sBottom = -1;        // the story's rows (the scrolling region), -1: none
static double sShownTop = -1, sShownHeight = -1; // the story window's place they were set for
static bool sGridsStale = true;            // every grid line is to be drawn again
static std::u32string sHistory;            // the story's recent text, style controls included
static glui32 sStyleShown = style_Normal;  // the style the story text is shown in
static int sWinchPipe[2] = {-1, -1};       // a resize signal writes a byte into [1]
static volatile sig_atomic_t sResized = 0; // the terminal changed size since it was last read
static volatile sig_atomic_t sContinued = 0; // the run went on after a stop (Ctrl-Z)
static char sRestore[256];                 // the sequence that leaves the screen as found
static size_t sRestoreLength = 0;          // its bytes (a signal handler writes it as it is)
static bool sExiting = false;              // the run is ending: output is no longer checked
static struct termios sStoppedModes;       // the modes in force when the run was stopped
static std::string sPending;               // bytes of keys read ahead
static long long sTimerDue = 0;            // when the timer fires next (ms), 0: not running
static glui32 sTimerRequests = 0;          // gli_timer.requests when sTimerDue was set
static bool sResumed = false;              // the game resumed: the story is to be drawn again

// Line editing: libedit edits the line of one request at a time, made at sEditGeneration.
static window_t *sEditWindow = nullptr;    // the window whose line is being edited, or null
static glui32 sEditGeneration = 0;         // the request's inputgen
static bool sLineDone = false;             // libedit has handed over a line (or the end)
static char *sLine = nullptr;              // that line (malloc'd by libedit), null at the end

static constexpr const char *kTerminalName = "terminal";

// The story keeps this much recent text for drawing it again; it drops the older half beyond.
static constexpr size_t kHistoryKept = 65536;
// After an escape byte, the rest of a key's sequence arrives within this many milliseconds.
static constexpr int kEscapeWait = 50;

// ---------------------------------------------------------------------------------------
// Output

static void out(const std::string &bytes) {
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() &&
        !sExiting)
        gli_stdout_failed();
}

static std::string capability(const char *name) {
    const char *value = tigetstr(name);
    return value && value != (char *)-1 ? value : "";
}

static std::string moveTo(int row, int col) { return tiparm(sCaps.cup.c_str(), row, col); }

// Writes a character of window text in the output encoding.
static void putShown(glui32 ch) {
    const int result = gli_utf8output ? gli_putchar_utf8(ch, stdout)
                                      : putc(ch > 255 ? '?' : int(ch), stdout);
    if (result == EOF && !sExiting) gli_stdout_failed();
}

// The bytes of ch in the output encoding, for text handed to libedit.
static void appendEncoded(std::string &text, glui32 ch, bool utf8) {
    if (!utf8) {
        text.push_back(ch > 255 ? '?' : char(ch));
    } else if (ch < 0x80) {
        text.push_back(char(ch));
    } else if (ch < 0x800) {
        text.push_back(char(0xC0 | (ch >> 6)));
        text.push_back(char(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        text.push_back(char(0xE0 | (ch >> 12)));
        text.push_back(char(0x80 | ((ch >> 6) & 0x3F)));
        text.push_back(char(0x80 | (ch & 0x3F)));
    } else if (ch <= 0x10FFFF) {
        text.push_back(char(0xF0 | (ch >> 18)));
        text.push_back(char(0x80 | ((ch >> 12) & 0x3F)));
        text.push_back(char(0x80 | ((ch >> 6) & 0x3F)));
        text.push_back(char(0x80 | (ch & 0x3F)));
    } else {
        text.push_back('?');
    }
}

// The sequence that leaves the screen as found: plain attributes, the whole screen scrolling
// (the cursor stays after the story's text), the keypad as it was, the cursor shown.
static void makeRestore() {
    const std::string seq = sCaps.sgr0 + sCaps.sc + tiparm(sCaps.csr.c_str(), 0, sRows - 1) +
                            sCaps.rc + sCaps.rmkx + sCaps.cnorm;
    sRestoreLength = 0; // a signal meanwhile writes nothing
    if (seq.size() > sizeof sRestore) return;
    memcpy(sRestore, seq.data(), seq.size());
    sRestoreLength = seq.size();
}

// What the screen cannot show as a character (control characters, which would move the
// cursor or start a sequence, and what no encoding holds) shows as "?".
static glui32 showable(glui32 ch) {
    if (ch == '\n' || ch == '\t') return ch;
    if (ch < 32 || (ch >= 0x7F && ch < 0xA0) || ch > 0x1FFFFF) return '?';
    return ch;
}

static long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// ---------------------------------------------------------------------------------------
// Styles

enum : unsigned { kBold = 1, kUnderline = 2, kItalic = 4, kReverse = 8 };

// The attributes of style in a window of wintype: the game's hints where it set them, else
// bold for headers, alerts and input, italics (or underlining) for emphasis; a grid is shown
// in reverse video, as a status line is.
static unsigned attributesOf(glui32 wintype, glui32 style) {
    const int grid = wintype == wintype_TextGrid;
    unsigned attrs = grid ? unsigned(kReverse) : 0u;
    switch (style) {
    case style_Emphasized: attrs |= kItalic; break;
    case style_Header:
    case style_Subheader:
    case style_Alert:
    case style_Input: attrs |= kBold; break;
    default: break;
    }
    if (style >= style_NUMSTYLES) return attrs;
    const gli_stylehint_t *hints = gli_stylehints[grid][style];
    if (hints[stylehint_Weight].set)
        attrs = hints[stylehint_Weight].val > 0 ? attrs | kBold : attrs & ~kBold;
    if (hints[stylehint_Oblique].set)
        attrs = hints[stylehint_Oblique].val ? attrs | kItalic : attrs & ~kItalic;
    if (hints[stylehint_ReverseColor].set)
        attrs = hints[stylehint_ReverseColor].val ? attrs | kReverse : attrs & ~kReverse;
    return attrs;
}

static std::string attributeSequence(unsigned attrs) {
    std::string seq = sCaps.sgr0;
    if (attrs & kBold) seq += sCaps.bold;
    if (attrs & kUnderline) seq += sCaps.smul;
    if (attrs & kItalic) seq += sCaps.sitm.empty() ? sCaps.smul : sCaps.sitm;
    if (attrs & kReverse) seq += sCaps.rev;
    return seq;
}

// The word wrap hands the story's style changes back here where they stand in the text.
static void showStyle(glui32 code) {
    out(attributeSequence(attributesOf(wintype_TextBuffer, code - GLI_WRAP_CONTROL)));
}

// ---------------------------------------------------------------------------------------
// The screen: the story's region and the grids

static window_t *storyWindow() {
    for (window_t *win = gli_windowlist; win; win = win->next)
        if (win->type == wintype_TextBuffer) return win;
    return nullptr;
}

// The story's text goes on from where the wrap stands; the wrap starts a line.
static void startStoryLine() {
    gli_wrap_shown("\n");
}

// Draws the story region again from the text kept: the newest text that can fill it, from a
// line end on, in the style that was in force there.
static void replayStory() {
    out(sCaps.sgr0);
    for (int row = sTop; row <= sBottom; row++) out(moveTo(row, 0) + sCaps.el);
    out(moveTo(sTop, 0));
    startStoryLine();
    const size_t room = size_t(sBottom - sTop + 1) * size_t(sCols);
    size_t start = sHistory.size() > room ? sHistory.size() - room : 0;
    if (start > 0) {
        const size_t lineEnd = sHistory.find(U'\n', start);
        start = lineEnd == std::u32string::npos ? start : lineEnd + 1;
    }
    glui32 style = style_Normal;
    for (size_t ix = 0; ix < start; ix++)
        if (sHistory[ix] >= GLI_WRAP_CONTROL) style = sHistory[ix] - GLI_WRAP_CONTROL;
    showStyle(GLI_WRAP_CONTROL + style);
    for (size_t ix = start; ix < sHistory.size(); ix++) gli_wrap_put(sHistory[ix]);
    gli_wrap_release();
}

// Sets the scrolling region to the story window's rows as the layout has them. The first
// region keeps what the screen shows; a changed one is drawn again.
static void placeStory(bool redraw) {
    window_t *story = storyWindow();
    if (!story) return;
    if (!redraw && story->bbox.top == sShownTop && story->bbox.height == sShownHeight) return;
    sShownTop = story->bbox.top;
    sShownHeight = story->bbox.height;
    int top = int(story->bbox.top);
    int bottom = top + int(story->bbox.height) - 1;
    if (top > sRows - 1) top = sRows - 1;
    if (bottom > sRows - 1) bottom = sRows - 1;
    if (bottom < top) bottom = top;
    sGridsStale = true;
    if (!redraw && top == sTop && bottom == sBottom) return;
    const bool first = sTop < 0;
    gli_wrap_release();
    sTop = top;
    sBottom = bottom;
    // Setting the region moves the cursor home. The first region keeps it where the text
    // stands (after the welcome line) when it starts at the top, else the story starts at its
    // top; a later one is drawn again.
    if (first && !redraw) {
        if (sTop == 0) {
            out(sCaps.sc + tiparm(sCaps.csr.c_str(), sTop, sBottom) + sCaps.rc);
        } else {
            out(tiparm(sCaps.csr.c_str(), sTop, sBottom) + moveTo(sTop, 0));
            startStoryLine();
        }
        return;
    }
    out(tiparm(sCaps.csr.c_str(), sTop, sBottom));
    replayStory();
}

// Draws one line of a grid, at most as far as the screen is wide.
static void drawGridLine(window_t *win, glui32 y) {
    const gli_textgrid_t &grid = win->grid;
    const int row = int(win->bbox.top) + int(y);
    const int left = int(win->bbox.left);
    if (row >= sRows || left >= sCols) return;
    out(moveTo(row, left));
    unsigned shown = ~0u;
    int col = left;
    for (glui32 x = 0; x < grid.width && col < sCols; x++) {
        const gli_gridcell_t &cell = grid.cells[size_t(y) * grid.width + x];
        const unsigned attrs = attributesOf(wintype_TextGrid, cell.style);
        if (attrs != shown) out(attributeSequence(shown = attrs));
        glui32 ch = showable(cell.ch);
        if (ch == '\t') ch = ' ';
        const int width = gli_utf8output ? gli_char_width(ch) : 1;
        // A wide character takes its cell and the next; one without a column shows as a space.
        if (width == 0 || (width == 2 && (x + 1 >= grid.width || col + 1 >= sCols))) ch = ' ';
        putShown(ch);
        col += width == 2 && ch != ' ' ? 2 : 1;
        if (width == 2 && ch != ' ') x++;
    }
    out(sCaps.sgr0);
}

// Draws the grid lines that changed (all of them after a change of the layout), keeping the
// cursor where the story (or the line being edited) has it.
static void drawGrids() {
    bool any = false;
    for (window_t *win = gli_windowlist; win; win = win->next) {
        if (win->type != wintype_TextGrid) continue;
        for (glui32 y = 0; y < win->grid.height; y++) {
            if (!sGridsStale && !win->grid.dirty[y]) continue;
            if (!any) out(sCaps.sc);
            any = true;
            drawGridLine(win, y);
        }
        gli_window_taken(win);
    }
    sGridsStale = false;
    if (any) out(sCaps.rc + attributeSequence(attributesOf(wintype_TextBuffer, sStyleShown)));
}

// Brings the screen up to date before a wait: the region, the wrap's last word, the grids.
static void showAll() {
    placeStory(sResumed);
    sResumed = false;
    gli_wrap_release();
    drawGrids();
    gli_console_flush();
}

// ---------------------------------------------------------------------------------------
// The story's text

static void keep(glui32 ch) {
    if (sHistory.size() >= kHistoryKept) sHistory.erase(0, kHistoryKept / 2);
    sHistory.push_back(char32_t(ch));
}

// Text of the library's own (plain ASCII), as it stands in the story.
static void keepText(const char *text) {
    for (const char *cx = text; *cx; cx++) keep((unsigned char)*cx);
}

static std::vector<glui32> decodeTyped(const char *text);

// A line the player typed, as it stands in the story, with its line end.
static void keepTyped(const char *text) {
    for (glui32 ch : decodeTyped(text)) keep(showable(ch));
    keep('\n');
}

static void endEditing(bool keepLine);

static void putStory(window_t *win, glui32 ch) {
    // Nothing is printed into a window while its line is edited: a line edited still is one
    // the game has cancelled, and it stays on the screen as typed.
    if (sEditWindow) endEditing(true);
    placeStory(false);
    if (win->style != sStyleShown) {
        sStyleShown = win->style;
        keep(GLI_WRAP_CONTROL + sStyleShown);
        gli_wrap_put(GLI_WRAP_CONTROL + sStyleShown);
    }
    ch = showable(ch);
    keep(ch);
    gli_wrap_put(ch);
}

static void putStoryBytes(window_t *win, const unsigned char *buf, glui32 len) {
    for (glui32 ix = 0; ix < len; ix++) putStory(win, buf[ix]);
}

// A clear empties the story's rows and starts its text again at the top.
static void storyCleared(window_t *win) {
    if (win->type != wintype_TextBuffer) return;
    placeStory(false);
    gli_wrap_release();
    sHistory.clear();
    if (sStyleShown != style_Normal) keep(GLI_WRAP_CONTROL + sStyleShown);
    if (sTop < 0) return;
    out(sCaps.sgr0);
    for (int row = sTop; row <= sBottom; row++) out(moveTo(row, 0) + sCaps.el);
    out(moveTo(sTop, 0));
    showStyle(GLI_WRAP_CONTROL + sStyleShown);
    startStoryLine();
}

static void terminalReport(const char *msg) {
    gli_console_report(msg);
    keepText("Glk library error: ");
    keepText(msg);
    keep('\n');
}

// ---------------------------------------------------------------------------------------
// Signals and the end of the run

static void onResize(int sig) {
    (void)sig;
    const int saved = errno;
    sResized = 1;
    if (sWinchPipe[1] >= 0) (void)!write(sWinchPipe[1], "w", 1);
    errno = saved;
}

static void writeRestore() {
    (void)!write(STDOUT_FILENO, sRestore, sRestoreLength);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &sCooked);
}

// Between inputs the terminal's end-of-file character is off, so that a Ctrl-D typed while the
// game works is kept as the character it is. As an end of file it would arrive as a NUL byte
// once libedit or a key request turns canonical mode off, and the end of the input would be
// lost. libedit takes the terminal's characters from the modes it starts from: those are the
// modes as found.
static void betweenInputs() { tcsetattr(STDIN_FILENO, TCSADRAIN, &sBetween); }

// A signal that ends the run: the terminal is restored, then the signal does what it would
// have done (only async-signal-safe calls here).
static void onFatalSignal(int sig) {
    writeRestore();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Ctrl-Z: the terminal is restored while the run is stopped, and taken again after.
static void onStop(int sig) {
    (void)sig;
    const int saved = errno;
    tcgetattr(STDIN_FILENO, &sStoppedModes);
    writeRestore();
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr); // so that the run stops here
    raise(SIGTSTP);
    struct sigaction again = {};
    sigemptyset(&again.sa_mask);
    again.sa_handler = onStop;
    again.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &again, nullptr);
    errno = saved;
}

static void onContinue(int sig) {
    (void)sig;
    const int saved = errno;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &sStoppedModes);
    sContinued = 1;
    onResize(SIGWINCH); // the screen is drawn again, whatever its size
    errno = saved;
}

static void installSignals() {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = onFatalSignal;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old;
        // A signal ignored when the run began (nohup) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
    action.sa_handler = onStop;
    sigaction(SIGTSTP, &action, nullptr);
    action.sa_handler = onContinue;
    sigaction(SIGCONT, &action, nullptr);
    action.sa_handler = onResize;
    sigaction(SIGWINCH, &action, nullptr);
}

// The end of every run, from the library's exit hook: what waits is shown, then the terminal
// is left as it was found, with the cursor after the story's last text.
static void atExit() {
    sExiting = true;
    if (sEditWindow) {
        rl_callback_handler_remove();
        sEditWindow = nullptr;
    }
    gli_wrap_at_exit();
    drawGrids();
    fflush(stdout);
    writeRestore();
}

// ---------------------------------------------------------------------------------------
// The terminal's size

static void readSize() {
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        sRows = size.ws_row;
        sCols = size.ws_col;
    }
    // The game is told a size that the options accept.
    if (!sRequest->width_given) gli_screenwidth = sCols > 7 ? sCols : 8;
    if (!sRequest->height_given) gli_screenheight = sRows > 1 ? sRows : 2;
}

static void restartEditing();

// A new size: everything is drawn again, the layout follows, and the game is told.
static void resized(event_t *event) {
    char drain[64];
    while (read(sWinchPipe[0], drain, sizeof drain) > 0) {
    }
    sResized = 0;
    readSize();
    makeRestore();
    if (sContinued) {
        sContinued = 0;
        out(sCaps.smkx);
    }
    gli_wrap_release();
    gli_event_arrange(event);
    placeStory(true);
    sGridsStale = true;
    drawGrids();
    if (sEditWindow) restartEditing();
    gli_console_flush();
}

// ---------------------------------------------------------------------------------------
// Line input through libedit

static void onLine(char *line) {
    sLine = line;
    sLineDone = true;
}

// The typed text as characters, in the input encoding.
static std::vector<glui32> decodeTyped(const char *text) {
    const size_t len = strlen(text);
    std::vector<glui32> chars(len);
    glui32 count;
    if (gli_utf8input) {
        count = gli_parse_utf8((const unsigned char *)text, glui32(len), chars.data(),
                               glui32(chars.size()));
    } else {
        for (size_t ix = 0; ix < len; ix++) chars[ix] = (unsigned char)text[ix];
        count = glui32(len);
    }
    chars.resize(count);
    return chars;
}

// The prompt libedit shows is the text of the story's current line, which it draws again
// itself: the line is cleared first.
static std::string currentLinePrompt() {
    std::string prompt;
    for (char32_t ch : gli_wrap_current_line()) appendEncoded(prompt, glui32(ch), gli_utf8output);
    return prompt;
}

static void beginEditing(const std::string &prompt, const char *typed) {
    fflush(stdout);
    out("\r" + sCaps.el);
    fflush(stdout);
    sLineDone = false;
    sLine = nullptr;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &sCooked);
    rl_callback_handler_install(prompt.c_str(), onLine);
    if (typed && *typed) {
        rl_insert_text(typed);
        rl_redisplay();
    }
    fflush(stdout);
}

// The line being edited is drawn again after the screen was (a resize).
static void restartEditing() {
    rl_resize_terminal();
    out("\r" + sCaps.el);
    fflush(stdout);
    rl_set_prompt(currentLinePrompt().c_str());
    rl_forced_update_display();
}

// Stops editing; the line typed so far stays on the screen, followed by a line end, when
// keepLine says so (a line the game cancelled).
static void endEditing(bool keepLine) {
    const std::string typed = rl_line_buffer ? rl_line_buffer : "";
    rl_callback_handler_remove();
    betweenInputs();
    sEditWindow = nullptr;
    if (keepLine) {
        keepTyped(typed.c_str());
        out("\n");
        startStoryLine();
    }
}

// The request's text typed in advance, in the input encoding, for libedit.
static std::string typedInAdvance(window_t *win) {
    std::string typed;
    for (glui32 ix = 0; ix < win->initlen; ix++) {
        const glui32 ch = win->line_request_uni ? ((const glui32 *)win->linebuf)[ix]
                                                : ((const unsigned char *)win->linebuf)[ix];
        appendEncoded(typed, ch, gli_utf8input);
    }
    return typed;
}

// A line finished: it is delivered, kept in the history and in the story's text.
static void lineFinished(window_t *win, event_t *event) {
    rl_callback_handler_remove();
    betweenInputs();
    sEditWindow = nullptr;
    if (!sLine) gli_end_of_input(); // Ctrl-D on an empty line: the end of the input
    if (*sLine) add_history(sLine);
    const std::vector<glui32> chars = decodeTyped(sLine);
    for (glui32 ch : chars) keep(showable(ch));
    keep('\n');
    startStoryLine();
    free(sLine);
    sLine = nullptr;
    gli_event_line(win, chars.data(), glui32(chars.size()), 0, event);
}

// ---------------------------------------------------------------------------------------
// Single keys

// Puts the terminal into raw mode for one key (signals still work), or back.
static void rawMode(bool raw) {
    struct termios modes = sBetween;
    if (raw) {
        modes.c_lflag &= tcflag_t(~(ICANON | ECHO));
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
    }
    tcsetattr(STDIN_FILENO, TCSADRAIN, &modes);
}

// Reads what has arrived into sPending, waiting up to waitMs for the first byte; 0 at the end
// of the input.
static int readMore(int waitMs) {
    struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, waitMs) <= 0) return -1;
    char buf[64];
    const ssize_t count = read(STDIN_FILENO, buf, sizeof buf);
    if (count <= 0) return count < 0 && errno == EINTR ? -1 : 0;
    sPending.append(buf, size_t(count));
    return 1;
}

// Takes one key from sPending (more bytes are read for a sequence that has begun); 0 when the
// bytes are no key (an unknown sequence, which is dropped).
static glui32 takeKey() {
    const unsigned char first = (unsigned char)sPending[0];
    if (first == 0x1B) {
        if (sPending.size() == 1) readMore(kEscapeWait);
        // The longest known sequence that the bytes begin with, waiting a little for the
        // rest of one that has only begun.
        for (int attempt = 0; attempt < 3; attempt++) {
            const KeySequence *best = nullptr;
            bool partial = false;
            for (const KeySequence &seq : sKeys) {
                if (sPending.compare(0, seq.bytes.size(), seq.bytes) == 0) {
                    if (!best || seq.bytes.size() > best->bytes.size()) best = &seq;
                } else if (seq.bytes.compare(0, sPending.size(), sPending) == 0) {
                    partial = true;
                }
            }
            if (best && !partial) {
                sPending.erase(0, best->bytes.size());
                return best->key;
            }
            if (!partial || readMore(kEscapeWait) <= 0) {
                if (best) {
                    sPending.erase(0, best->bytes.size());
                    return best->key;
                }
                break;
            }
        }
        if (sPending.size() == 1) {
            sPending.clear();
            return keycode_Escape;
        }
        // An unknown sequence: the escape and what follows up to its final character go.
        size_t end = 1;
        if (end < sPending.size() && (sPending[end] == '[' || sPending[end] == 'O')) end++;
        while (end < sPending.size() && (unsigned char)sPending[end] < 0x40) end++;
        sPending.erase(0, end < sPending.size() ? end + 1 : end);
        return 0;
    }
    if (gli_utf8input && first >= 0xC0) {
        const size_t need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
        while (sPending.size() < need && readMore(kEscapeWait) > 0) {
        }
        glui32 ch;
        const size_t have = sPending.size() < need ? sPending.size() : need;
        const glui32 count = gli_parse_utf8((const unsigned char *)sPending.data(), glui32(have),
                                            &ch, 1);
        sPending.erase(0, have);
        return count == 1 ? ch : 0;
    }
    sPending.erase(0, 1);
    switch (first) {
    case '\r':
    case '\n': return keycode_Return;
    case '\t': return keycode_Tab;
    case 0x7F:
    case 0x08: return keycode_Delete;
    default: return first;
    }
}

// ---------------------------------------------------------------------------------------
// Waiting

// The window whose keyboard request the player answers: the first one found.
static window_t *requestingWindow() {
    for (window_t *win = gli_windowlist; win; win = win->next)
        if (win->char_request || win->line_request) return win;
    return nullptr;
}

// The milliseconds until the timer fires (-1: it does not run); a new request starts it again.
static int timerWait() {
    if (gli_timer.requests != sTimerRequests) {
        sTimerRequests = gli_timer.requests;
        sTimerDue = gli_timer.interval ? nowMs() + gli_timer.interval : 0;
    }
    if (!gli_timer.interval) return -1;
    const long long left = sTimerDue - nowMs();
    return left <= 0 ? 0 : left > 1000000 ? 1000000 : int(left);
}

static bool timerFired(event_t *event) {
    if (timerWait() != 0) return false;
    sTimerDue = nowMs() + gli_timer.interval;
    return gli_event_timer(event) != 0;
}

// What the player has typed into the edited line is the request's partial input.
static void notePartial() {
    if (!sEditWindow || !rl_line_buffer) return;
    const std::vector<glui32> chars = decodeTyped(rl_line_buffer);
    gli_window_set_partial(sEditWindow, chars.data(), glui32(chars.size()));
}

static void terminalSelect(event_t *event) {
    showAll();
    if (!sInput) {
        // Lines read as the console reads them; a resize is served between them.
        if (sResized) resized(event);
        else gli_console_serve(requestingWindow(), event);
        gli_generation++;
        return;
    }
    if (!sResized) gli_autosave_at_wait();
    for (;;) {
        window_t *win = requestingWindow();
        // A line still edited whose request has gone (cancelled, perhaps made anew) ends.
        if (sEditWindow && (sEditWindow != win || !win->line_request ||
                            win->inputgen != sEditGeneration))
            endEditing(true);
        if (sResized) {
            notePartial();
            resized(event);
            gli_generation++;
            return;
        }
        if (win && win->line_request && !sEditWindow) {
            sEditWindow = win;
            sEditGeneration = win->inputgen;
            beginEditing(currentLinePrompt(), typedInAdvance(win).c_str());
        }
        if (timerFired(event)) {
            notePartial();
            gli_generation++;
            return;
        }
        const bool wantKey = win && win->char_request;
        // Keys are read in raw mode, which stays while a sequence is read to its end.
        if (wantKey) rawMode(true);
        glui32 key = 0;
        bool ended = false;
        if (wantKey && !sPending.empty()) {
            key = takeKey();
        } else {
            struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sWinchPipe[0], POLLIN, 0}};
            const int ready = poll(fds, 2, timerWait());
            if (ready > 0 && !(fds[1].revents & POLLIN) &&
                (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                if (!(fds[0].revents & POLLIN)) {
                    ended = true; // the terminal has gone
                } else if (sEditWindow) {
                    rl_callback_read_char();
                    fflush(stdout);
                } else {
                    // A key, or input that nothing asked for, which is dropped.
                    char buf[64];
                    const ssize_t count = read(STDIN_FILENO, buf, sizeof buf);
                    ended = count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN);
                    if (count > 0 && wantKey) {
                        sPending.append(buf, size_t(count));
                        key = takeKey();
                    }
                }
            }
        }
        if (wantKey) rawMode(false);
        if (ended || key == 4) gli_end_of_input(); // Ctrl-D ends the input, as at a line
        if (key && gli_event_char(win, key, event)) {
            gli_generation++;
            return;
        }
        if (sEditWindow && sLineDone) {
            lineFinished(sEditWindow, event);
            gli_generation++;
            return;
        }
    }
}

static void terminalPoll(event_t *event) {
    if (sResized) resized(event);
    else if (!sInput || !timerFired(event)) return;
    notePartial();
    gli_generation++;
}

// The file prompt: the question in the story, the reply edited as a command is.
static int terminalPrompt(glui32 usage, glui32 fmode, char *path, size_t size) {
    if (!sInput) return gli_console_frontend.prompt(usage, fmode, path, size);
    char question[64];
    gli_console_prompt_text(usage, fmode, question, sizeof question);
    placeStory(false);
    gli_console_text(question);
    keepText(question);
    showAll();
    gli_autosave_at_wait();
    beginEditing(currentLinePrompt(), nullptr);
    while (!sLineDone) {
        struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sWinchPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0) continue;
        if (fds[1].revents & POLLIN) {
            // The game hears of the new size at its next wait; the screen follows now.
            char drain[64];
            while (read(sWinchPipe[0], drain, sizeof drain) > 0) {
            }
            readSize();
            gli_windows_layout();
            placeStory(true);
            drawGrids();
            restartEditing();
            gli_console_flush();
            continue; // sResized stays set: the game is still to be told

        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            rl_callback_read_char();
            fflush(stdout);
        }
    }
    rl_callback_handler_remove();
    betweenInputs();
    if (!sLine) gli_end_of_input();
    keepTyped(sLine);
    startStoryLine();
    std::string reply = sLine;
    free(sLine);
    sLine = nullptr;
    return gli_console_prompt_reply(reply.data(), usage, path, size);
}

// ---------------------------------------------------------------------------------------
// The front end's table

// The story is the one text buffer; grids and blank windows may stand above or below it, or
// beside one another, but nothing beside the story, which takes whole lines of the screen.
static bool holdsStory(const window_t *win) {
    if (!win) return false;
    if (win->type == wintype_TextBuffer) return true;
    return win->type == wintype_Pair && (holdsStory(win->child1) || holdsStory(win->child2));
}

static int acceptWindow(window_t *split, glui32 method, glui32 wintype) {
    if (wintype != wintype_TextBuffer && wintype != wintype_TextGrid &&
        wintype != wintype_Blank)
        return 0;
    if (wintype == wintype_TextBuffer && storyWindow()) return 0;
    const glui32 dir = method & winmethod_DirMask;
    if (split && (dir == winmethod_Left || dir == winmethod_Right) &&
        (wintype == wintype_TextBuffer || holdsStory(split)))
        return 0;
    return 1;
}

static void terminalMetrics(gli_metrics_t *out) {
    *out = gli_metrics_of_size(gli_screenwidth, gli_screenheight);
}

// The keys that arrive as keys; text in the encodings of the terminal; timers when the
// terminal is the input.
static glui32 terminalGestalt(glui32 sel, glui32 val, glui32 *arr, glui32 arrlen) {
    switch (sel) {
    case gestalt_CharInput:
        if (!sInput) return gli_console_frontend.gestalt(sel, val, arr, arrlen);
        if (val >= 32 && val < 127) return 1;
        if (val >= 160 && val <= (gli_utf8input ? 0x10FFFF : 255)) return 1;
        switch (val) {
        case keycode_Left: case keycode_Right: case keycode_Up: case keycode_Down:
        case keycode_Return: case keycode_Delete: case keycode_Escape: case keycode_Tab:
        case keycode_PageUp: case keycode_PageDown: case keycode_Home: case keycode_End:
            return 1;
        default:
            return val >= keycode_Func12 && val <= keycode_Func1;
        }
    case gestalt_LineInput:
        if (val >= 32 && val < 127) return 1;
        return sInput && val >= 160 && val <= (gli_utf8input ? 0x10FFFF : 255);
    case gestalt_Timer: return sInput;
    default: return gli_console_frontend.gestalt(sel, val, arr, arrlen);
    }
}

// The state: the story's text (beginning as the console's does), the style it is shown in, and
// the terminal's size.
static void terminalSaveState(gli_state_writer *out) {
    out->chars(sHistory);
    out->u32(sStyleShown);
    out->u32(glui32(sRows));
    out->u32(glui32(sCols));
}

// A state of the console's (text without styles) or the terminal's. The story is drawn again
// at the first wait, after an arrange event when the layout was made for another size.
static int terminalLoadState(gli_state_reader *in, const char *saved_by) {
    std::u32string history = in->chars();
    glui32 style = style_Normal, rows = 0, cols = 0;
    if (strcmp(saved_by, kTerminalName) == 0) {
        style = in->u32();
        rows = in->u32();
        cols = in->u32();
    }
    if (!in->ok || style >= style_NUMSTYLES) return 0;
    sHistory = std::move(history);
    sStyleShown = style;
    if (int(rows) != sRows || int(cols) != sCols) sResized = 1;
    return 1;
}

static void terminalStarting(int resumed) { sResumed = resumed != 0 && !sResized; }

static const gli_frontend_t kTerminalFrontend = {
    kTerminalName,
    acceptWindow,
    terminalMetrics,
    terminalGestalt,
    putStory,
    putStoryBytes,
    storyCleared,
    terminalSelect,
    terminalPoll,
    terminalPrompt,
    terminalReport,
    nullptr, // style_distinguish
    nullptr, // style_measure
    1,       // the terminal shows what is typed
    gli_console_ending, // the story's last text and "<end of input>" as on the console
    gli_console_fatal,  // the fatal line after the story's text, then atExit restores
    terminalStarting,
    terminalSaveState,
    terminalLoadState,
};

// ---------------------------------------------------------------------------------------
// Start-up

static void addKey(const char *capname, glui32 key) {
    const std::string bytes = capability(capname);
    if (bytes.size() > 1 && bytes[0] == 0x1B) sKeys.push_back({bytes, key});
}

// The special keys as terminfo gives them (in keypad mode, which smkx starts), and as common
// terminals send them outside it.
static void learnKeys() {
    addKey("kcuu1", keycode_Up);
    addKey("kcud1", keycode_Down);
    addKey("kcub1", keycode_Left);
    addKey("kcuf1", keycode_Right);
    addKey("khome", keycode_Home);
    addKey("kend", keycode_End);
    addKey("kpp", keycode_PageUp);
    addKey("knp", keycode_PageDown);
    addKey("kdch1", keycode_Delete);
    addKey("kent", keycode_Return);
    for (glui32 n = 1; n <= 12; n++) {
        char name[8];
        snprintf(name, sizeof name, "kf%u", n);
        addKey(name, keycode_Func1 - (n - 1));
    }
    static const KeySequence kCommon[] = {
        {"\033[A", keycode_Up},       {"\033[B", keycode_Down},     {"\033[C", keycode_Right},
        {"\033[D", keycode_Left},     {"\033OA", keycode_Up},       {"\033OB", keycode_Down},
        {"\033OC", keycode_Right},    {"\033OD", keycode_Left},     {"\033[H", keycode_Home},
        {"\033[F", keycode_End},      {"\033OH", keycode_Home},     {"\033OF", keycode_End},
        {"\033[1~", keycode_Home},    {"\033[4~", keycode_End},     {"\033[5~", keycode_PageUp},
        {"\033[6~", keycode_PageDown}, {"\033[3~", keycode_Delete}, {"\033OP", keycode_Func1},
        {"\033OQ", keycode_Func2},    {"\033OR", keycode_Func3},    {"\033OS", keycode_Func4},
    };
    for (const KeySequence &seq : kCommon) sKeys.push_back(seq);
}

static bool localeIsUtf8() {
    return setlocale(LC_CTYPE, "") && strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

void gli_terminal_start(const gli_terminal_request_t *request) {
    if (!isatty(STDOUT_FILENO)) return;
    sRequest = request;
    // The defaults that follow the terminal, whatever it can draw.
    const bool utf8 = localeIsUtf8();
    if (!request->encoding_given && utf8) gli_utf8input = gli_utf8output = 1;
    gli_wrap = 1;
    readSize();

    int err = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &err) != 0) return;
    sCaps.cup = capability("cup");
    sCaps.csr = capability("csr");
    if (sCaps.cup.empty() || sCaps.csr.empty()) return; // a terminal that cannot be addressed
    sCaps.el = capability("el");
    sCaps.sgr0 = capability("sgr0");
    sCaps.bold = capability("bold");
    sCaps.smul = capability("smul");
    sCaps.sitm = capability("sitm");
    sCaps.rev = capability("rev");
    sCaps.sc = capability("sc");
    sCaps.rc = capability("rc");
    sCaps.smkx = capability("smkx");
    sCaps.rmkx = capability("rmkx");
    sCaps.cnorm = capability("cnorm");
    if (sCaps.sc.empty() || sCaps.rc.empty()) return;
    sInput = isatty(STDIN_FILENO);
    if (tcgetattr(STDIN_FILENO, &sCooked) != 0) sInput = false;
    if (pipe(sWinchPipe) != 0) return;
    fcntl(sWinchPipe[0], F_SETFL, O_NONBLOCK);
    fcntl(sWinchPipe[1], F_SETFL, O_NONBLOCK);
    fcntl(sWinchPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(sWinchPipe[1], F_SETFD, FD_CLOEXEC);
    learnKeys();

    // Whole screens go out at once: standard output is flushed wherever the player waits.
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    makeRestore();
    gli_install_exit_hook(); // first, so that this front end's end comes before the library's
    atexit(atExit);
    installSignals();
    if (sInput) {
        sBetween = sCooked;
        sBetween.c_cc[VEOF] = _POSIX_VDISABLE;
        rl_catch_signals = 0;
        rl_catch_sigwinch = 0;
        rl_readline_name = "zorv";
        rl_instream = stdin;
        rl_outstream = stdout;
        rl_initialize();
        using_history();
        betweenInputs();
    }
    gli_wrap_control = showStyle;
    gli_frontend = &kTerminalFrontend;
    // The shell's lines scroll up out of the way; the game starts on a blank screen.
    out(moveTo(sRows - 1, 0) + std::string(size_t(sRows), '\n') + moveTo(0, 0) + sCaps.smkx);
}
