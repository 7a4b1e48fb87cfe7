// tbnoterm.cpp: the terminal entry of a build without the terminal front end
// (-DZORV_TERMINAL=OFF): the plain console serves a terminal as it serves a pipe.

#include "tbterm.h"

void gli_terminal_start(const gli_terminal_request_t *request) { (void)request; }
