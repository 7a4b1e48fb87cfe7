// tbstyle.cpp: the style-hint calls. Hints are kept for the front end to read; whether two
// styles look different, and what a hint measures, only the front end can say (the console
// shows every style alike and measures nothing).

#include "tbfront.h"

gli_stylehint_t gli_stylehints[2][style_NUMSTYLES][stylehint_NUMHINTS]; // [0] buffer, [1] grid

// Calls fn(table) for each hint table that wintype names: wintype_AllTypes names both.
template <typename Fn> static void forTables(glui32 wintype, Fn fn) {
    if (wintype == wintype_AllTypes || wintype == wintype_TextBuffer) fn(gli_stylehints[0]);
    if (wintype == wintype_AllTypes || wintype == wintype_TextGrid) fn(gli_stylehints[1]);
}

void glk_stylehint_set(glui32 wintype, glui32 styl, glui32 hint, glsi32 val) {
    if (styl >= style_NUMSTYLES || hint >= stylehint_NUMHINTS) return;
    forTables(wintype, [&](gli_stylehint_t(*table)[stylehint_NUMHINTS]) {
        table[styl][hint] = {1, val};
    });
}

void glk_stylehint_clear(glui32 wintype, glui32 styl, glui32 hint) {
    if (styl >= style_NUMSTYLES || hint >= stylehint_NUMHINTS) return;
    forTables(wintype, [&](gli_stylehint_t(*table)[stylehint_NUMHINTS]) {
        table[styl][hint] = {0, 0};
    });
}

glui32 glk_style_distinguish(winid_t win, glui32 styl1, glui32 styl2) {
    if (!gli_frontend->style_distinguish || !gli_window_valid(win)) return 0;
    return gli_frontend->style_distinguish(win, styl1, styl2);
}

// Without the front end's measure, *result is left untouched.
glui32 glk_style_measure(winid_t win, glui32 styl, glui32 hint, glui32 *result) {
    if (!gli_frontend->style_measure || !gli_window_valid(win)) return 0;
    return gli_frontend->style_measure(win, styl, hint, result);
}
