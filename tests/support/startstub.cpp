// startstub.cpp: the test programs link the library without its console entry point
// (tamblinglk/main.cpp). These stand in for its path openers, which outside the start-up
// hook open nothing, and no test runs the start-up hook in-process.

#include "glkstart.h"

strid_t glkunix_stream_open_pathname_gen(char *, glui32, glui32, glui32) { return nullptr; }

strid_t glkunix_stream_open_pathname(char *, glui32, glui32) { return nullptr; }
