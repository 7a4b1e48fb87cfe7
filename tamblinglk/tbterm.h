// tbterm.h: the terminal front end's entry, which the console start-up (main.cpp) calls once
// the options are read. It is linked from tbterm.cpp (with terminfo and libedit) or, in a build
// without the terminal, from tbnoterm.cpp, which leaves the plain console in place.

#ifndef TAMBLIN_TBTERM_H
#define TAMBLIN_TBTERM_H

// What the command line fixed, which the terminal's own defaults leave alone.
struct gli_terminal_request_t {
    int width_given;    // -w: the width the game is told, not the terminal's
    int height_given;   // -h: the same for the height
    int encoding_given; // a -u form or --latin1: the encoding is not taken from the locale
};

// When standard output is a terminal: the defaults that follow it (UTF-8 where the locale's
// character map is UTF-8, the terminal's size, the word wrap) and, where terminfo can address
// its screen, the terminal front end (the text grids drawn above or below the story, styles,
// and with standard input a terminal too, line editing, single keys and timers). Does nothing
// when standard output is not a terminal.
void gli_terminal_start(const gli_terminal_request_t *request);

#endif
