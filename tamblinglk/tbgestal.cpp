// tbgestal.cpp: the gestalt calls: what the console library can do, answered by selector.
// The answers must agree with what the library really does: one text window on a console,
// Latin-1 or UTF-8 text, no timers, graphics, sound or hyperlinks.

#include "tamblinglk.h"

glui32 glk_gestalt(glui32 sel, glui32 val) { return glk_gestalt_ext(sel, val, nullptr, 0); }

glui32 glk_gestalt_ext(glui32 sel, glui32 val, glui32 *arr, glui32 arrlen) {
    switch (sel) {
    case gestalt_Version: return 0x00000704; // Glk 0.7.4

    case gestalt_CharInput:
        if (val >= 32 && val < 127)
            return 1;
        if (val == keycode_Return)
            return 1;
        if (gli_utf8input && val >= 160 && gli_utf8_encodable(val))
            return 1;
        return 0;

    case gestalt_LineInput: return (val >= 32 && val < 127) ? 1 : 0;

    case gestalt_CharOutput:
        // Whatever the answer, a character is printed as one glyph.
        if (arr && arrlen > 0)
            arr[0] = 1;
        if (val >= 32 && val < 127)
            return gestalt_CharOutput_ExactPrint;
        if (gli_utf8output && val >= 160 && gli_utf8_encodable(val))
            return gestalt_CharOutput_ExactPrint;
        return gestalt_CharOutput_CannotPrint;

    case gestalt_Unicode:
    case gestalt_UnicodeNorm:
    case gestalt_DateTime:
    case gestalt_ResourceStream: return 1;

    case gestalt_MouseInput:
    case gestalt_Timer:
    case gestalt_Graphics:
    case gestalt_DrawImage:
    case gestalt_Sound:
    case gestalt_SoundVolume:
    case gestalt_SoundNotify:
    case gestalt_Hyperlinks:
    case gestalt_HyperlinkInput:
    case gestalt_SoundMusic:
    case gestalt_GraphicsTransparency:
    case gestalt_LineInputEcho:
    case gestalt_LineTerminators:
    case gestalt_LineTerminatorKey:
    case gestalt_Sound2:
    default: return 0;
    }
}
