// tbgestal.cpp: the gestalt calls: what the library can do, answered by selector. The library
// answers for what is the same under every front end (its version, Unicode, dates, resource
// streams, the sound it never has); the front end answers for its display and its input.

#include "tbfront.h"

glui32 glk_gestalt(glui32 sel, glui32 val) { return glk_gestalt_ext(sel, val, nullptr, 0); }

glui32 glk_gestalt_ext(glui32 sel, glui32 val, glui32 *arr, glui32 arrlen) {
    switch (sel) {
    case gestalt_Version: return 0x00000704; // Glk 0.7.4

    case gestalt_Unicode:
    case gestalt_UnicodeNorm:
    case gestalt_DateTime:
    case gestalt_ResourceStream: return 1;

    case gestalt_CharInput:
    case gestalt_LineInput:
    case gestalt_CharOutput:
    case gestalt_MouseInput:
    case gestalt_Timer:
    case gestalt_Graphics:
    case gestalt_DrawImage:
    case gestalt_Hyperlinks:
    case gestalt_HyperlinkInput:
    case gestalt_GraphicsTransparency:
    case gestalt_LineInputEcho:
    case gestalt_LineTerminators:
    case gestalt_LineTerminatorKey: return gli_frontend->gestalt(sel, val, arr, arrlen);

    case gestalt_Sound:
    case gestalt_SoundVolume:
    case gestalt_SoundNotify:
    case gestalt_SoundMusic:
    case gestalt_Sound2:
    default: return 0;
    }
}

glui32 gli_frontend_can(glui32 sel, glui32 val) {
    return gli_frontend->gestalt(sel, val, nullptr, 0);
}
