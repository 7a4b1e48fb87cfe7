// tbremote.cpp: the JSON front end: the GlkOte protocol on standard input and output. Every
// message of the protocol is built and parsed here, through the JSON library's types: the
// update stanzas (windows, content, input, timer, file prompts, the end), the error stanzas,
// and the client's events, each checked before it reaches the game.

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "gi_blorb.h"
#include "glkstart.h"
#include "tbremote.h"
#include "tbstate.h"

using json = nlohmann::json;          // events as parsed
using ojson = nlohmann::ordered_json; // stanzas, their fields in the order they are written

gli_remote_settings_t gli_remote_settings = {0, 0, 0, 0, {}, 0, 0, 0}; // from the command line
gli_remote_state_t gli_remote_state = {}; // what the client has been told

// An event longer than this is refused unread; no real event comes near it (a line of input
// is at most the game's buffer).
static constexpr size_t kMaxEventBytes = 1 << 20;
// An event nested deeper than this is refused: real ones nest three levels.
static constexpr int kMaxEventDepth = 64;

// Lines for the client's debug console, sent with the next update.
static std::vector<std::string> sDebugOutput;
// The run went on from an autosave without -autometrics: its first event must be init.
static bool sAwaitInit = false;
// The event of this turn was an arrange, which --autoskiparrange saves no autosave for.
static bool sSkipSave = false;

// ---------------------------------------------------------------------------------------
// Names of the protocol

static const char *const kStyleNames[style_NUMSTYLES] = {
    "normal", "emphasized", "preformatted", "header", "subheader", "alert",
    "note",   "blockquote", "input",        "user1",  "user2",
};

struct KeyName {
    const char *name;
    glui32 key;
};

// The special keys of char events; escape and func1 to func12 also end lines.
static const KeyName kKeyNames[] = {
    {"left", keycode_Left},       {"right", keycode_Right},       {"up", keycode_Up},
    {"down", keycode_Down},       {"return", keycode_Return},     {"delete", keycode_Delete},
    {"escape", keycode_Escape},   {"tab", keycode_Tab},           {"pageup", keycode_PageUp},
    {"pagedown", keycode_PageDown}, {"home", keycode_Home},       {"end", keycode_End},
    {"func1", keycode_Func1},     {"func2", keycode_Func2},       {"func3", keycode_Func3},
    {"func4", keycode_Func4},     {"func5", keycode_Func5},       {"func6", keycode_Func6},
    {"func7", keycode_Func7},     {"func8", keycode_Func8},       {"func9", keycode_Func9},
    {"func10", keycode_Func10},   {"func11", keycode_Func11},     {"func12", keycode_Func12},
};

static bool endsLines(glui32 key) {
    return key == keycode_Escape || (key >= keycode_Func12 && key <= keycode_Func1);
}

static glui32 keyNamed(const std::string &name) {
    for (const KeyName &k : kKeyNames)
        if (name == k.name) return k.key;
    return 0;
}

static const char *nameOfKey(glui32 key) {
    for (const KeyName &k : kKeyNames)
        if (key == k.key) return k.name;
    return nullptr;
}

glui32 gli_remote_feature(const char *name) {
    static const struct {
        const char *name;
        glui32 feature;
    } kFeatures[] = {
        {"timer", gli_remote_Timer},
        {"hyperlinks", gli_remote_Hyperlinks},
        {"graphics", gli_remote_Graphics},
        {"graphicswin", gli_remote_GraphicsWin},
        {"graphicsext", gli_remote_GraphicsExt},
    };
    for (const auto &f : kFeatures)
        if (strcmp(name, f.name) == 0) return f.feature;
    return 0;
}

static bool offers(glui32 feature) { return (gli_remote_state.support & feature) != 0; }

// ---------------------------------------------------------------------------------------
// Writing stanzas

static void appendUtf8(std::string &out, glui32 ch) {
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = 0xFFFD; // no such character
    if (ch < 0x80) {
        out += char(ch);
    } else if (ch < 0x800) {
        out += char(0xC0 | (ch >> 6));
        out += char(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += char(0xE0 | (ch >> 12));
        out += char(0x80 | ((ch >> 6) & 0x3F));
        out += char(0x80 | (ch & 0x3F));
    } else {
        out += char(0xF0 | (ch >> 18));
        out += char(0x80 | ((ch >> 12) & 0x3F));
        out += char(0x80 | ((ch >> 6) & 0x3F));
        out += char(0x80 | (ch & 0x3F));
    }
}

static std::string utf8Of(const std::u32string &text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t ch : text) appendUtf8(out, glui32(ch));
    return out;
}

// One stanza, on one line and followed by an empty line, as clients read them. A failed write
// to standard output ends the run; standard error is written as well as it can be.
static void writeStanza(const ojson &stanza, FILE *to) {
    std::string text = stanza.dump(-1, ' ', false, ojson::error_handler_t::replace);
    text += "\n\n";
    const bool written = fwrite(text.data(), 1, text.size(), to) == text.size();
    if ((!written || fflush(to) != 0) && to == stdout) gli_stdout_failed();
}

static void sendError(const std::string &message) {
    ojson stanza;
    stanza["type"] = "error";
    stanza["message"] = message;
    writeStanza(stanza, gli_remote_settings.use_stderr ? stderr : stdout);
}

// The client's event is refused: an error stanza, after which the game waits on, or a
// single-turn run ends with status 1 (its autosave untouched, so that the client can send the
// event again).
static void refuseEvent(const std::string &message) {
    sendError(message);
    if (gli_remote_settings.singleturn) exit(1);
}

// The answer to the client's event has gone out: the autosave takes the state as it waits now,
// and a single-turn run ends.
static void turnAnswered() {
    if (gli_autosave.write && !sSkipSave) {
        if (const char *problem = gli_autosave.write()) refuseEvent(problem);
    }
    sSkipSave = false;
    if (gli_remote_settings.singleturn) exit(0);
}

// ---------------------------------------------------------------------------------------
// What the client is shown

// The windows a client shows: text buffers, text grids and graphics windows, oldest first.
static std::vector<window_t *> shownWindows() {
    std::vector<window_t *> list;
    for (window_t *win = gli_windowlist; win; win = win->next) {
        if (win->type == wintype_TextBuffer || win->type == wintype_TextGrid ||
            win->type == wintype_Graphics)
            list.push_back(win);
    }
    std::sort(list.begin(), list.end(),
              [](const window_t *a, const window_t *b) { return a->id < b->id; });
    return list;
}

// Each edge is rounded on its own, so that windows that meet still meet in whole pixels.
static gli_remote_window_t windowEntry(const window_t *win) {
    gli_remote_window_t entry = {};
    entry.id = win->id;
    entry.type = win->type;
    entry.rock = win->rock;
    entry.left = lround(win->bbox.left);
    entry.top = lround(win->bbox.top);
    entry.width = lround(win->bbox.left + win->bbox.width) - entry.left;
    entry.height = lround(win->bbox.top + win->bbox.height) - entry.top;
    if (win->type == wintype_TextGrid) {
        entry.cols = win->grid.width;
        entry.rows = win->grid.height;
    } else if (win->type == wintype_Graphics) {
        entry.cols = win->graphics.width;
        entry.rows = win->graphics.height;
    }
    return entry;
}

static ojson windowJson(const gli_remote_window_t &entry) {
    ojson out;
    out["id"] = entry.id;
    if (entry.type == wintype_TextGrid) {
        out["type"] = "grid";
        out["rock"] = entry.rock;
        out["gridwidth"] = entry.cols;
        out["gridheight"] = entry.rows;
    } else if (entry.type == wintype_Graphics) {
        out["type"] = "graphics";
        out["rock"] = entry.rock;
        out["graphwidth"] = entry.cols;
        out["graphheight"] = entry.rows;
    } else {
        out["type"] = "buffer";
        out["rock"] = entry.rock;
    }
    out["left"] = entry.left;
    out["top"] = entry.top;
    out["width"] = entry.width;
    out["height"] = entry.height;
    return out;
}

// The URL of picture image under -resourceurl or -resourcedir: base, then pict-N.png or
// .jpeg after the kind of its data; empty without a base, or for a placeholder picture.
static std::string imageUrl(glui32 image) {
    if (gli_remote_settings.resourceurl.empty()) return "";
    giblorb_map_t *map = giblorb_get_resource_map();
    giblorb_result_t res;
    if (!map || giblorb_load_resource(map, giblorb_method_DontLoad, &res, giblorb_ID_Pict,
                                      image) != giblorb_err_None)
        return "";
    const char *suffix = res.chunktype == giblorb_make_id('P', 'N', 'G', ' ') ? "png"
                         : res.chunktype == giblorb_make_id('J', 'P', 'E', 'G') ? "jpeg"
                                                                                : nullptr;
    if (!suffix) return "";
    return gli_remote_settings.resourceurl + "pict-" + std::to_string(image) + "." + suffix;
}

static const char *alignmentName(glui32 alignment) {
    switch (alignment) {
    case imagealign_InlineDown: return "inlinedown";
    case imagealign_InlineCenter: return "inlinecenter";
    case imagealign_MarginLeft: return "marginleft";
    case imagealign_MarginRight: return "marginright";
    default: return "inlineup";
    }
}

static ojson runJson(const gli_run_t &run) {
    ojson out;
    if (run.isimage) {
        out["special"] = "image";
        out["image"] = run.image;
        out["alignment"] = alignmentName(run.alignment);
        out["width"] = run.width;
        out["height"] = run.height;
        const std::string url = imageUrl(run.image);
        if (!url.empty()) out["url"] = url;
    } else {
        out["style"] = kStyleNames[run.style < style_NUMSTYLES ? run.style : style_Normal];
        out["text"] = utf8Of(run.text);
    }
    if (run.hyperlink) out["hyperlink"] = run.hyperlink;
    return out;
}

// A paragraph of a text buffer; {} is an empty line.
static ojson paragraphJson(const gli_para_t &para, bool append) {
    ojson out = ojson::object();
    if (append) out["append"] = true;
    if (para.flowbreak) out["flowbreak"] = true;
    if (!para.runs.empty()) {
        ojson runs = ojson::array();
        for (const gli_run_t &run : para.runs) runs.push_back(runJson(run));
        out["content"] = std::move(runs);
    }
    return out;
}

// A grid line as runs of cells that share a style and a link.
static ojson gridLineJson(const gli_textgrid_t &grid, glui32 y) {
    ojson runs = ojson::array();
    const gli_gridcell_t *cells = &grid.cells[size_t(y) * grid.width];
    for (glui32 x = 0; x < grid.width;) {
        const glui32 style = cells[x].style, link = cells[x].hyperlink;
        std::string text;
        for (; x < grid.width && cells[x].style == style && cells[x].hyperlink == link; x++)
            appendUtf8(text, cells[x].ch);
        ojson run;
        run["style"] = kStyleNames[style < style_NUMSTYLES ? style : style_Normal];
        run["text"] = std::move(text);
        if (link) run["hyperlink"] = link;
        runs.push_back(std::move(run));
    }
    ojson out;
    out["line"] = y;
    out["content"] = std::move(runs);
    return out;
}

static std::string colorName(glui32 color) {
    char text[8];
    snprintf(text, sizeof text, "#%06X", color & 0xFFFFFF);
    return text;
}

static ojson drawJson(const gli_drawop_t &op) {
    ojson out;
    switch (op.op) {
    case gli_draw_SetColor:
        out["special"] = "setcolor";
        out["color"] = colorName(op.color);
        break;
    case gli_draw_Fill:
        out["special"] = "fill";
        if (op.hascolor) out["color"] = colorName(op.color);
        if (!op.whole) {
            out["x"] = op.x;
            out["y"] = op.y;
            out["width"] = op.width;
            out["height"] = op.height;
        }
        break;
    default: {
        out["special"] = "image";
        out["image"] = op.image;
        out["x"] = op.x;
        out["y"] = op.y;
        out["width"] = op.width;
        out["height"] = op.height;
        const std::string url = imageUrl(op.image);
        if (!url.empty()) out["url"] = url;
        break;
    }
    }
    return out;
}

// The content entry of win: what changed since the last update, or everything it shows (full),
// after which its changes are taken. Null when there is nothing to say.
static ojson contentJson(window_t *win, bool full) {
    ojson out;
    out["id"] = win->id;
    switch (win->type) {
    case wintype_TextBuffer: {
        gli_textbuffer_t &text = win->text;
        ojson paras = ojson::array();
        if (full) {
            gli_window_taken(win);
            out["clear"] = true;
            for (const gli_para_t &para : text.shown) paras.push_back(paragraphJson(para, false));
        } else {
            if (!text.clear && text.pending.empty()) return nullptr;
            if (text.clear) out["clear"] = true;
            for (const gli_para_t &para : text.pending)
                paras.push_back(paragraphJson(para, para.append != 0));
            gli_window_taken(win);
        }
        if (!paras.empty()) out["text"] = std::move(paras);
        return out;
    }
    case wintype_TextGrid: {
        ojson lines = ojson::array();
        for (glui32 y = 0; y < win->grid.height; y++)
            if (full || win->grid.dirty[y]) lines.push_back(gridLineJson(win->grid, y));
        gli_window_taken(win);
        if (lines.empty()) return nullptr;
        out["lines"] = std::move(lines);
        return out;
    }
    case wintype_Graphics: {
        const gli_graphics_t &gfx = win->graphics;
        ojson draw = ojson::array();
        for (size_t ix = full ? 0 : gfx.taken; ix < gfx.ops.size(); ix++)
            draw.push_back(drawJson(gfx.ops[ix]));
        gli_window_taken(win);
        if (draw.empty()) return nullptr;
        out["draw"] = std::move(draw);
        return out;
    }
    default:
        return nullptr;
    }
}

static gli_remote_input_t inputEntry(const window_t *win) {
    gli_remote_input_t entry = {};
    entry.id = win->id;
    if (win->char_request || win->line_request) {
        entry.gen = win->inputgen;
        entry.keys = win->line_request ? gli_remote_LineInput : gli_remote_CharInput;
        entry.maxlen = win->line_request ? win->linebuflen : 0;
        if (win->type == wintype_TextGrid) {
            // The field stands in the grid even when the cursor has gone past its end.
            const gli_textgrid_t &grid = win->grid;
            entry.xpos = std::min(grid.curx, grid.width);
            entry.ypos = grid.height ? std::min(grid.cury, grid.height - 1) : 0;
        }
    }
    entry.hyperlink = win->hyperlink_request;
    entry.mouse = win->mouse_request;
    return entry;
}

// The characters of a line request the client starts its field with: what the player had typed
// when the field has to be made again, else the text the game put in the buffer beforehand.
static std::string initialText(const window_t *win) {
    std::string out;
    if (!win->partial.empty()) {
        for (glui32 ch : win->partial) appendUtf8(out, ch);
        return out;
    }
    for (glui32 ix = 0; ix < win->initlen; ix++)
        appendUtf8(out, win->line_request_uni ? ((const glui32 *)win->linebuf)[ix]
                                              : ((const unsigned char *)win->linebuf)[ix]);
    return out;
}

static ojson inputJson(const window_t *win, const gli_remote_input_t &entry) {
    ojson out;
    out["id"] = entry.id;
    if (entry.keys != gli_remote_NoKeys) {
        out["gen"] = entry.gen;
        out["type"] = entry.keys == gli_remote_LineInput ? "line" : "char";
        if (entry.keys == gli_remote_LineInput) {
            out["maxlen"] = entry.maxlen;
            const std::string initial = initialText(win);
            if (!initial.empty()) out["initial"] = initial;
            if (!win->line_terminators.empty()) {
                ojson names = ojson::array();
                for (glui32 key : win->line_terminators)
                    if (const char *name = nameOfKey(key)) names.push_back(name);
                out["terminators"] = std::move(names);
            }
        }
        if (win->type == wintype_TextGrid) {
            out["xpos"] = entry.xpos;
            out["ypos"] = entry.ypos;
        }
    }
    if (entry.hyperlink) out["hyperlink"] = true;
    if (entry.mouse) out["mouse"] = true;
    return out;
}

static const char *fileModeName(glui32 fmode) {
    switch (fmode) {
    case filemode_Read: return "read";
    case filemode_ReadWrite: return "readwrite";
    case filemode_WriteAppend: return "writeappend";
    default: return "write";
    }
}

static const char *fileTypeName(glui32 usage) {
    switch (usage & fileusage_TypeMask) {
    case fileusage_SavedGame: return "save";
    case fileusage_Transcript: return "transcript";
    case fileusage_InputRecord: return "command";
    default: return "data";
    }
}

// What an update shows: the changes since the last one, the whole state again (for a client
// that starts again), or the changes and the end of the game.
enum class Update { Changes, Full, Exit };

static void sendUpdate(Update kind) {
    gli_remote_state_t &state = gli_remote_state;
    const bool full = kind == Update::Full || state.full_next;
    const glui32 gen = gli_generation;
    ojson stanza;
    stanza["type"] = "update";
    stanza["gen"] = gen;

    const std::vector<window_t *> windows = shownWindows();
    std::vector<gli_remote_window_t> entries;
    for (const window_t *win : windows) entries.push_back(windowEntry(win));
    if (full || entries != state.windows) {
        ojson list = ojson::array();
        for (const gli_remote_window_t &entry : entries) list.push_back(windowJson(entry));
        stanza["windows"] = std::move(list);
    }

    ojson content = ojson::array();
    for (window_t *win : windows) {
        ojson entry = contentJson(win, full);
        if (entry.is_null()) continue;
        content.push_back(std::move(entry));
        // A client takes no text into a window while its line field stands: the field is made
        // again, after the text, as a request of this update.
        if (win->line_request) win->inputgen = gen;
    }
    if (!content.empty()) stanza["content"] = std::move(content);

    std::vector<gli_remote_input_t> inputs;
    if (kind != Update::Exit && !gli_prompt.active) {
        for (const window_t *win : windows) {
            if (win->char_request || win->line_request || win->hyperlink_request ||
                win->mouse_request)
                inputs.push_back(inputEntry(win));
        }
    }
    if (full || kind == Update::Exit || inputs != state.inputs) {
        ojson list = ojson::array();
        for (const gli_remote_input_t &entry : inputs) {
            const window_t *win = *std::find_if(windows.begin(), windows.end(),
                                                [&](const window_t *w) { return w->id == entry.id; });
            list.push_back(inputJson(win, entry));
        }
        stanza["input"] = std::move(list);
    }

    // A positive interval starts the client's timer again from nothing; null stops it.
    const glui32 interval = kind == Update::Exit ? 0 : gli_timer.interval;
    if (kind == Update::Exit ? state.timer_interval != 0
                             : gli_timer.requests != state.timer_requests ||
                                   (full && interval != 0)) {
        if (interval) stanza["timer"] = interval;
        else stanza["timer"] = nullptr;
    }

    if (gli_prompt.active) {
        ojson prompt;
        prompt["type"] = "fileref_prompt";
        prompt["filemode"] = fileModeName(gli_prompt.fmode);
        prompt["filetype"] = fileTypeName(gli_prompt.usage);
        if ((gli_prompt.usage & fileusage_TypeMask) == fileusage_SavedGame && !gli_game_id.empty())
            prompt["gameid"] = gli_game_id;
        stanza["specialinput"] = std::move(prompt);
    }
    if (gli_prompt.active || kind == Update::Exit) stanza["disable"] = true;
    if (kind == Update::Exit) stanza["exit"] = true;
    if (!sDebugOutput.empty()) {
        stanza["debugoutput"] = sDebugOutput;
        sDebugOutput.clear();
    }

    writeStanza(stanza, stdout);
    state.windows = std::move(entries);
    state.inputs = std::move(inputs);
    state.timer_requests = gli_timer.requests;
    state.timer_interval = interval;
    state.answer_owed = 0;
    state.full_next = 0;
    gli_generation = gen + 1;
}

// ---------------------------------------------------------------------------------------
// Reading events

enum class Read { Event, Bad, End };

// Reads one JSON value from standard input into text: whitespace, then an object or array to
// the bracket that closes it (strings and escapes followed, nothing else parsed; that is the
// JSON library's). Values may share lines or span them. A value that does not start with a
// bracket is refused with the rest of its line; a value that is too long or too deep is read
// to its end but not kept.
static Read readValue(std::string &text, std::string &problem) {
    text.clear();
    int ch;
    do {
        ch = getc(stdin);
    } while (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r');
    if (ch == EOF) return Read::End;
    if (ch != '{' && ch != '[') {
        while (ch != '\n' && ch != EOF) ch = getc(stdin);
        problem = "an event must be a JSON object";
        return Read::Bad;
    }
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false, tooLong = false;
    for (;;) {
        if (text.size() < kMaxEventBytes) text += char(ch);
        else tooLong = true;
        if (inString) {
            if (escaped) escaped = false;
            else if (ch == '\\') escaped = true;
            else if (ch == '"') inString = false;
        } else if (ch == '"') {
            inString = true;
        } else if (ch == '{' || ch == '[') {
            deepest = std::max(deepest, ++depth);
        } else if ((ch == '}' || ch == ']') && --depth == 0) {
            break;
        }
        ch = getc(stdin);
        if (ch == EOF) {
            problem = "the input ended inside an event";
            return Read::Bad;
        }
    }
    if (tooLong) {
        problem = "an event longer than " + std::to_string(kMaxEventBytes) + " bytes";
        return Read::Bad;
    }
    if (deepest > kMaxEventDepth) {
        problem = "an event nested deeper than " + std::to_string(kMaxEventDepth) + " levels";
        return Read::Bad;
    }
    return Read::Event;
}

// The next event as parsed JSON; a value that is not JSON is answered with an error stanza and
// the next one read. Waits with the game's files flushed; ends the run at the end of the input.
static json readEvent() {
    gli_streams_flush();
    std::string text, problem;
    for (;;) {
        const Read got = readValue(text, problem);
        if (got == Read::End) gli_end_of_input();
        if (got == Read::Bad) {
            refuseEvent(problem);
            continue;
        }
        try {
            return json::parse(text);
        } catch (const json::parse_error &e) {
            // The library's text after its "[json.exception...] " tag.
            const char *what = e.what();
            const char *tagEnd = strstr(what, "] ");
            refuseEvent(std::string("malformed JSON: ") + (tagEnd ? tagEnd + 2 : what));
        }
    }
}

// A number field as a whole number from min to max, rounded.
static bool wholeNumber(const json &ev, const char *key, double min, double max, double *out) {
    auto it = ev.find(key);
    if (it == ev.end() || !it->is_number()) return false;
    const double value = nearbyint(it->get<double>());
    if (!(value >= min && value <= max)) return false;
    *out = value;
    return true;
}

// Reads the metrics object of an init or arrange event: width and height, and whichever of the
// others it gives (character sizes default to 1, margins and spacing to 0; a general field such
// as "spacing" or "charwidth" gives way to a particular one such as "inspacingx").
static bool parseMetrics(const json &ev, gli_metrics_t *out, std::string &problem) {
    auto it = ev.find("metrics");
    if (it == ev.end() || !it->is_object()) {
        problem = "the " + ev.value("type", std::string()) + " event needs a metrics object";
        return false;
    }
    const json &m = *it;
    if (!m.contains("width") || !m.contains("height")) {
        problem = "the metrics need a width and a height";
        return false;
    }
    // Each target takes the value of the most particular of the names given for it.
    gli_metrics_t r = gli_metrics_of_size(0, 0);
    struct Field {
        double *target;
        const char *names[4]; // most particular first
    };
    const Field fields[] = {
        {&r.gridcharwidth, {"gridcharwidth", "charwidth"}},
        {&r.gridcharheight, {"gridcharheight", "charheight"}},
        {&r.buffercharwidth, {"buffercharwidth", "charwidth"}},
        {&r.buffercharheight, {"buffercharheight", "charheight"}},
        {&r.gridmarginx, {"gridmarginx", "gridmargin", "marginx", "margin"}},
        {&r.gridmarginy, {"gridmarginy", "gridmargin", "marginy", "margin"}},
        {&r.buffermarginx, {"buffermarginx", "buffermargin", "marginx", "margin"}},
        {&r.buffermarginy, {"buffermarginy", "buffermargin", "marginy", "margin"}},
        {&r.graphicsmarginx, {"graphicsmarginx", "graphicsmargin", "marginx", "margin"}},
        {&r.graphicsmarginy, {"graphicsmarginy", "graphicsmargin", "marginy", "margin"}},
        {&r.outspacingx, {"outspacingx", "outspacing", "spacing"}},
        {&r.outspacingy, {"outspacingy", "outspacing", "spacing"}},
        {&r.inspacingx, {"inspacingx", "inspacing", "spacing"}},
        {&r.inspacingy, {"inspacingy", "inspacing", "spacing"}},
        {&r.width, {"width"}},
        {&r.height, {"height"}},
    };
    // Every value stays within what a display can be, so that the layout's pixels are
    // whole numbers that fit; fields of other names are not read.
    constexpr double kMostPixels = 1000000;
    for (const Field &f : fields) {
        for (const char *name : f.names) {
            if (!name || !m.contains(name)) continue;
            const json &value = m[name];
            if (!value.is_number() || !(value.get<double>() >= 0) ||
                value.get<double>() > kMostPixels) {
                problem = std::string("the metrics field ") + name +
                          " must be a number from 0 to 1000000";
                return false;
            }
            *f.target = value.get<double>();
            break;
        }
    }
    *out = r;
    return true;
}

static glui32 parseSupport(const json &list) {
    glui32 support = 0;
    for (const json &name : list)
        if (name.is_string()) support |= gli_remote_feature(name.get<std::string>().c_str());
    return support;
}

// The characters of a string of the event, which the JSON library has checked to be UTF-8.
static std::vector<glui32> charactersOf(const std::string &text) {
    std::vector<glui32> chars(text.size());
    chars.resize(gli_parse_utf8((const unsigned char *)text.data(), glui32(text.size()),
                                chars.data(), glui32(chars.size())));
    return chars;
}

static window_t *windowWithId(double id) {
    for (window_t *win = gli_windowlist; win; win = win->next)
        if (win->id == id && win->type != wintype_Pair) return win;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Answering events

// What the front end waits for when it reads an event.
enum class Waiting { Init, Event, Prompt };

// The outcome of an event: it reached the game (an event for glk_select, an answer for the file
// prompt), or it was answered here (an update or an error stanza) and the wait goes on.
struct Outcome {
    bool reached = false;
    bool cancelled = false; // the prompt's answer: cancelled, or
    std::string reply;      // the name the player gave
};

static Outcome answeredWith(Update kind) {
    sendUpdate(kind);
    turnAnswered();
    return {};
}

static Outcome refused(const std::string &message) {
    refuseEvent(message);
    return {};
}

// A client that starts again (an init after the first) is shown everything; new metrics also
// reach the game as an arrange event, after which the whole state follows.
static Outcome restart(const json &ev, Waiting waiting, event_t *event) {
    gli_metrics_t m;
    std::string problem;
    if (!parseMetrics(ev, &m, problem)) return refused(problem);
    if (ev.contains("support") && ev["support"].is_array())
        gli_remote_state.support = parseSupport(ev["support"]);
    if (memcmp(&m, &gli_metrics, sizeof m) == 0) return answeredWith(Update::Full);
    gli_metrics = m;
    if (waiting == Waiting::Prompt) {
        gli_windows_layout();
        gli_remote_state.arrange_owed = 1;
        return answeredWith(Update::Full);
    }
    gli_remote_state.full_next = 1;
    gli_event_arrange(event);
    Outcome outcome;
    outcome.reached = true;
    return outcome;
}

// Line, char, hyperlink and mouse events name the window they happened in.
static Outcome windowEvent(const std::string &type, const json &ev, event_t *event) {
    double id;
    if (!wholeNumber(ev, "window", 0, 4294967295.0, &id))
        return refused("a " + type + " event needs a window id");
    window_t *win = windowWithId(id);
    if (!win) return refused("there is no window " + std::to_string(glui32(id)));
    const std::string winName = "window " + std::to_string(win->id);
    Outcome reached;
    reached.reached = true;

    if (type == "line") {
        if (!win->line_request) return refused(winName + " is not waiting for line input");
        auto value = ev.find("value");
        if (value == ev.end() || !value->is_string())
            return refused("a line event needs a string value");
        glui32 terminator = 0;
        if (auto t = ev.find("terminator"); t != ev.end() && !t->is_null()) {
            terminator = t->is_string() ? keyNamed(t->get<std::string>()) : 0;
            if (!endsLines(terminator))
                return refused("a line's terminator must be escape or func1 to func12");
        }
        const std::vector<glui32> chars = charactersOf(value->get<std::string>());
        if (!gli_event_line(win, chars.data(), glui32(chars.size()), terminator, event))
            return refused(winName + " does not end lines with " +
                           ev["terminator"].get<std::string>());
        return reached;
    }
    if (type == "char") {
        if (!win->char_request) return refused(winName + " is not waiting for char input");
        auto value = ev.find("value");
        glui32 key = 0;
        if (value != ev.end() && value->is_string()) {
            const std::string text = value->get<std::string>();
            key = keyNamed(text);
            const std::vector<glui32> chars = charactersOf(text);
            if (!key && chars.size() == 1)
                key = chars[0] == '\n' || chars[0] == '\r' ? keycode_Return : chars[0];
        }
        if (!key) return refused("a char event needs one character or the name of a key");
        gli_event_char(win, key, event);
        return reached;
    }
    if (type == "hyperlink") {
        if (!win->hyperlink_request)
            return refused(winName + " is not waiting for hyperlink input");
        double link;
        if (!wholeNumber(ev, "value", 0, 4294967295.0, &link))
            return refused("a hyperlink event needs the link's number as its value");
        gli_event_hyperlink(win, glui32(link), event);
        return reached;
    }
    // mouse
    if (!win->mouse_request) return refused(winName + " is not waiting for mouse input");
    double x, y;
    if (!wholeNumber(ev, "x", 0, 4294967295.0, &x) || !wholeNumber(ev, "y", 0, 4294967295.0, &y))
        return refused("a mouse event needs x and y, at least 0");
    gli_event_mouse(win, glui32(x), glui32(y), event);
    return reached;
}

// The partial field: what the player has typed so far into the line fields of windows.
static bool takePartial(const json &ev, std::string &problem) {
    auto it = ev.find("partial");
    if (it == ev.end() || it->is_null()) return true;
    if (!it->is_object()) {
        problem = "partial must be an object of window ids and strings";
        return false;
    }
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
        if (!entry->is_string()) {
            problem = "partial must be an object of window ids and strings";
            return false;
        }
    }
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
        char *end;
        const unsigned long id = strtoul(entry.key().c_str(), &end, 10);
        window_t *win = *end == '\0' ? windowWithId(double(id)) : nullptr;
        if (!win || !win->line_request) continue; // a field that has gone since
        const std::vector<glui32> chars = charactersOf(entry->get<std::string>());
        gli_window_set_partial(win, chars.data(), glui32(chars.size()));
    }
    return true;
}

static Outcome answer(const json &ev, Waiting waiting, event_t *event) {
    if (!ev.is_object()) return refused("an event must be a JSON object");
    auto typeField = ev.find("type");
    if (typeField == ev.end() || !typeField->is_string()) return refused("an event needs a type");
    const std::string type = typeField->get<std::string>();

    if (waiting == Waiting::Init) {
        if (type != "init") return refused("the first event must be init, not " + type);
        gli_metrics_t m;
        std::string problem;
        if (!parseMetrics(ev, &m, problem)) return refused(problem);
        gli_metrics = m;
        if (ev.contains("support") && ev["support"].is_array())
            gli_remote_state.support = parseSupport(ev["support"]);
        Outcome outcome;
        outcome.reached = true;
        return outcome;
    }

    if (sAwaitInit && type != "init") return refused("the first event must be init, not " + type);
    sAwaitInit = false;
    // A refresh may carry any generation: the client has lost track of the display.
    if (type != "refresh" && type != "init") {
        double gen;
        if (!wholeNumber(ev, "gen", -1e18, 1e18, &gen) || gen != double(gli_generation - 1))
            return refused("Input generation number does not match.");
    }
    std::string problem;
    if (!takePartial(ev, problem)) return refused(problem);

    if (type == "refresh") return answeredWith(Update::Full);
    if (type == "init") return restart(ev, waiting, event);
    if (type == "arrange") {
        gli_metrics_t m;
        if (!parseMetrics(ev, &m, problem)) return refused(problem);
        gli_metrics = m;
        if (waiting == Waiting::Prompt) {
            // The game hears of it once it waits for events again.
            gli_windows_layout();
            gli_remote_state.arrange_owed = 1;
            return answeredWith(Update::Changes);
        }
        gli_event_arrange(event);
        sSkipSave = gli_remote_settings.autoskiparrange != 0;
        Outcome reached;
        reached.reached = true;
        return reached;
    }
    if (waiting == Waiting::Prompt) {
        if (type != "specialresponse")
            return refused("the game is waiting for the answer to a file prompt, not " + type);
        auto response = ev.find("response");
        if (response == ev.end() || *response != "fileref_prompt")
            return refused("a specialresponse event answers a fileref_prompt");
        Outcome outcome;
        outcome.reached = true;
        auto value = ev.find("value");
        if (value == ev.end() || value->is_null()) {
            outcome.cancelled = true;
            return outcome;
        }
        if (!value->is_string()) return refused("a file prompt's answer is a file name or null");
        outcome.reply = value->get<std::string>();
        outcome.cancelled = outcome.reply.empty();
        return outcome;
    }

    if (type == "line" || type == "char" || type == "hyperlink" || type == "mouse")
        return windowEvent(type, ev, event);
    Outcome reached;
    reached.reached = true;
    if (type == "timer") {
        if (!gli_event_timer(event)) return refused("no timer is running");
        return reached;
    }
    if (type == "redraw") {
        window_t *win = nullptr;
        double id;
        if (ev.contains("window") && !ev["window"].is_null()) {
            if (!wholeNumber(ev, "window", 0, 4294967295.0, &id) || !(win = windowWithId(id)) ||
                win->type != wintype_Graphics)
                return refused("a redraw event names a graphics window, or none");
        } else {
            bool any = false;
            for (window_t *w = gli_windowlist; w; w = w->next) any |= w->type == wintype_Graphics;
            if (!any) return refused("there is no graphics window to redraw");
        }
        gli_event_redraw(win, event);
        return reached;
    }
    if (type == "specialresponse") return refused("no file prompt is waiting for an answer");
    if (type == "debuginput") {
        // There is no debugger: the client's console is told so, the game goes on waiting.
        sDebugOutput.push_back("There is no debugger in this interpreter.");
        return answeredWith(Update::Changes);
    }
    if (type == "external" || type == "sound" || type == "volume")
        return answeredWith(Update::Changes); // nothing here makes or plays them
    return refused("unknown event type: " + type);
}

// ---------------------------------------------------------------------------------------
// The hooks

// Every kind of window, graphics windows only for a client that shows them.
static int remoteAccept(window_t *split, glui32 method, glui32 wintype) {
    (void)split;
    (void)method;
    return wintype != wintype_Graphics || offers(gli_remote_GraphicsWin);
}

static bool isPrintable(glui32 ch) {
    return ch >= 32 && !(ch >= 127 && ch < 160) && ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF);
}

static glui32 remoteGestalt(glui32 sel, glui32 val, glui32 *arr, glui32 arrlen) {
    switch (sel) {
    case gestalt_CharInput: return isPrintable(val) || nameOfKey(val) ? 1 : 0;
    case gestalt_LineInput: return isPrintable(val) ? 1 : 0;
    case gestalt_CharOutput:
        if (arr && arrlen > 0) arr[0] = 1;
        return isPrintable(val) ? gestalt_CharOutput_ExactPrint : gestalt_CharOutput_CannotPrint;
    case gestalt_MouseInput:
        return val == wintype_TextGrid || (val == wintype_Graphics && offers(gli_remote_GraphicsWin));
    case gestalt_Timer: return offers(gli_remote_Timer);
    case gestalt_Graphics:
    case gestalt_GraphicsTransparency:
        return offers(gli_remote_Graphics | gli_remote_GraphicsWin);
    case gestalt_DrawImage:
        return (val == wintype_TextBuffer && offers(gli_remote_Graphics)) ||
               (val == wintype_Graphics && offers(gli_remote_GraphicsWin));
    case gestalt_Hyperlinks: return offers(gli_remote_Hyperlinks);
    case gestalt_HyperlinkInput:
        return (val == wintype_TextBuffer || val == wintype_TextGrid) &&
               offers(gli_remote_Hyperlinks);
    case gestalt_LineInputEcho:
    case gestalt_LineTerminators: return 1;
    case gestalt_LineTerminatorKey: return endsLines(val);
    default: return 0;
    }
}

// The game waits: the answer to the last event goes out, then events are read until one
// reaches the game. An arrange that came during a file prompt is delivered first.
static void remoteSelect(event_t *event) {
    if (gli_remote_state.arrange_owed) {
        gli_remote_state.arrange_owed = 0;
        gli_event_arrange(event);
        return;
    }
    for (;;) {
        if (gli_remote_state.answer_owed) {
            sendUpdate(Update::Changes);
            turnAnswered();
        }
        const json ev = readEvent();
        if (answer(ev, Waiting::Event, event).reached) {
            gli_remote_state.answer_owed = 1;
            return;
        }
    }
}

// The update that shows the prompt (with no input fields) goes out, then events are read until
// the answer comes. With -onlyfiledir the answer is the name of a file in the base directory:
// what leads elsewhere is cut off, and a name left empty is refused.
static int remotePrompt(glui32 usage, glui32 fmode, char *path, size_t size) {
    (void)fmode;
    // The prompt is owed but once: a run that goes on from an autosave made while it waited
    // has shown it already.
    if (gli_remote_state.answer_owed) {
        sendUpdate(Update::Changes);
        turnAnswered();
    }
    for (;;) {
        Outcome outcome = answer(readEvent(), Waiting::Prompt, nullptr);
        if (!outcome.reached) continue;
        std::string name = outcome.reply;
        if (!outcome.cancelled && gli_remote_settings.onlyfiledir) {
            name = name.substr(name.find_last_of('/') + 1);
            if (name.empty() || name == "." || name == "..") {
                refuseEvent("a file name must name a file in the file directory");
                continue;
            }
        }
        gli_remote_state.answer_owed = 1;
        if (outcome.cancelled) return 0;
        gli_fileref_reply_path(name.c_str(), usage, path, size);
        return 1;
    }
}

// The library's reports are diagnostics, never part of the story.
static void remoteReport(const char *msg) { fprintf(stderr, "Glk library error: %s\n", msg); }

static void remoteEnding(int game_ended) {
    if (game_ended && gli_remote_state.started) sendUpdate(Update::Exit);
}

// What the game had shown before the error goes out with the end of the game, then the report.
static void remoteFatal(const char *report) {
    if (gli_remote_state.answer_owed && gli_rootwin) sendUpdate(Update::Exit);
    sendError(report);
}

// Waits for the client's init event, answering anything else with an error stanza.
static void awaitInit() {
    while (!answer(readEvent(), Waiting::Init, nullptr).reached) {}
}

static void remoteStarting(int resumed) {
    const gli_remote_settings_t &settings = gli_remote_settings;
    if (settings.fixmetrics || settings.autometrics) return;
    if (resumed) sAwaitInit = true;
    else if (glkunix_settings.autorestore) awaitInit();
}

static void remoteSaveState(gli_state_writer *out) {
    const gli_remote_state_t &state = gli_remote_state;
    for (int flag : {state.started, state.answer_owed, state.full_next, state.arrange_owed})
        out->u8(flag != 0);
    out->u32(state.support);
    out->u32(glui32(state.windows.size()));
    for (const gli_remote_window_t &w : state.windows) {
        for (glui32 v : {w.id, w.type, w.rock, w.cols, w.rows}) out->u32(v);
        for (long v : {w.left, w.top, w.width, w.height}) out->u64(uint64_t(v));
    }
    out->u32(glui32(state.inputs.size()));
    for (const gli_remote_input_t &i : state.inputs) {
        for (glui32 v : {i.id, i.gen, glui32(i.keys), i.maxlen, i.xpos, i.ypos}) out->u32(v);
        out->u8(i.hyperlink != 0);
        out->u8(i.mouse != 0);
    }
    out->u32(state.timer_requests);
    out->u32(state.timer_interval);
}

static int remoteLoadState(gli_state_reader *in, const char *saved_by) {
    if (strcmp(saved_by, gli_remote_frontend.name) != 0) return 0;
    gli_remote_state_t state;
    for (int *flag : {&state.started, &state.answer_owed, &state.full_next, &state.arrange_owed})
        *flag = in->flag();
    state.support = in->u32();
    state.windows.resize(in->count(52));
    for (gli_remote_window_t &w : state.windows) {
        for (glui32 *v : {&w.id, &w.type, &w.rock, &w.cols, &w.rows}) *v = in->u32();
        for (long *v : {&w.left, &w.top, &w.width, &w.height}) *v = long(in->u64());
    }
    state.inputs.resize(in->count(26));
    for (gli_remote_input_t &i : state.inputs) {
        i.id = in->u32();
        i.gen = in->u32();
        i.keys = int(in->u32());
        for (glui32 *v : {&i.maxlen, &i.xpos, &i.ypos}) *v = in->u32();
        in->check(i.keys >= gli_remote_NoKeys && i.keys <= gli_remote_LineInput);
        i.hyperlink = in->flag();
        i.mouse = in->flag();
    }
    state.timer_requests = in->u32();
    state.timer_interval = in->u32();
    if (!in->ok || in->left() != 0) return 0;
    gli_remote_state = std::move(state);
    return 1;
}

const gli_frontend_t gli_remote_frontend = {
    "remote",
    remoteAccept,
    gli_metrics_stored,
    remoteGestalt,
    gli_buffer_store_char,
    gli_buffer_store_bytes,
    nullptr, // cleared: the clear is part of the window's content
    remoteSelect,
    nullptr, // poll: events come only when the game waits for them
    remotePrompt,
    remoteReport,
    nullptr, // style_distinguish: the client's style sheet decides
    nullptr, // style_measure
    0,       // the typed line goes into the window, in the input style
    remoteEnding,
    remoteFatal,
    remoteStarting,
    remoteSaveState,
    remoteLoadState,
};

void gli_remote_start(void) {
    gli_frontend = &gli_remote_frontend;
    gli_generation = 1;
    gli_remote_state.support = gli_remote_settings.support;
    // With --autorestore the init waits until it is known whether the game goes on from an
    // autosave (remoteStarting).
    if (!gli_remote_settings.fixmetrics && !gli_remote_settings.autometrics &&
        !glkunix_settings.autorestore)
        awaitInit();
    gli_remote_state.started = 1;
    gli_remote_state.answer_owed = 1;
}
