// tbstyle.cpp: the style-hint calls. The console shows every style alike, so hints are
// accepted and forgotten, and no two styles can be told apart.

#include "tamblinglk.h"

void glk_stylehint_set(glui32 /*wintype*/, glui32 /*styl*/, glui32 /*hint*/, glsi32 /*val*/) {}

void glk_stylehint_clear(glui32 /*wintype*/, glui32 /*styl*/, glui32 /*hint*/) {}

glui32 glk_style_distinguish(winid_t /*win*/, glui32 /*styl1*/, glui32 /*styl2*/) { return 0; }

// Nothing can be measured; *result is left untouched.
glui32 glk_style_measure(winid_t /*win*/, glui32 /*styl*/, glui32 /*hint*/, glui32 * /*result*/) {
    return 0;
}
