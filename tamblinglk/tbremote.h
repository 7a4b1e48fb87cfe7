// tbremote.h: the JSON front end of Tamblin Glk (tbremote.cpp), which shows the window model
// to a client of the GlkOte protocol on standard output and takes its events from standard
// input: its settings from the command line, and the protocol's state beside the model's
// (gli_generation, gli_metrics), all plain data so that it can be written out and read back.

#ifndef TAMBLIN_TBREMOTE_H
#define TAMBLIN_TBREMOTE_H

#include <string>
#include <vector>

#include "tbfront.h"

// The features a client offers in the support list of its init event (or -support names).
#define gli_remote_Timer (1)       // "timer": timer events
#define gli_remote_Hyperlinks (2)  // "hyperlinks": hyperlinks and hyperlink input
#define gli_remote_Graphics (4)    // "graphics": images in text-buffer windows
#define gli_remote_GraphicsWin (8) // "graphicswin": graphics windows
#define gli_remote_GraphicsExt (16) // "graphicsext": extended drawing, which nothing here uses

// The feature a support-list name stands for; 0 for a name that is not one of them.
glui32 gli_remote_feature(const char *name);

// What the command line sets, before gli_remote_start.
struct gli_remote_settings_t {
    int fixmetrics;          // start at once with gli_metrics, without waiting for init
    glui32 support;          // the features offered until an init event names its own
    int use_stderr;          // error stanzas go to standard error, not standard output
    int onlyfiledir;         // an answer to a file prompt names a file in the base directory
    std::string resourceurl; // the base that images' URLs start with; empty for no URLs
    // For clients that start a process per turn (the game's state in the autosave, whose
    // --autosave and --autorestore are glkunix_settings'):
    int singleturn;      // one event is answered, then the run ends (status 0; 1 after an error)
    int autometrics;     // without an init event: the metrics are the autosave's, or -width's
    int autoskiparrange; // a turn that was an arrange event writes no autosave
};
extern gli_remote_settings_t gli_remote_settings;

// A window as the client was told of it in the windows list: its rectangle in whole pixels,
// a grid's columns and lines, a graphics window's pixels.
struct gli_remote_window_t {
    glui32 id, type, rock;
    long left, top, width, height;
    glui32 cols, rows;
    bool operator==(const gli_remote_window_t &) const = default;
};

// An entry of the input list as the client was told of it: the char or line request with the
// generation it was made at, and whether hyperlink or mouse input is also wanted.
#define gli_remote_NoKeys (0)
#define gli_remote_CharInput (1)
#define gli_remote_LineInput (2)
struct gli_remote_input_t {
    glui32 id, gen;
    int keys; // gli_remote_
    glui32 maxlen, xpos, ypos;
    int hyperlink, mouse;
    bool operator==(const gli_remote_input_t &) const = default;
};

// The protocol's state. gli_generation is the number of the next update: updates count from 1
// and each event must carry the number of the last one.
struct gli_remote_state_t {
    int started;      // the init event has come (or -fixmetrics started the game at once)
    glui32 support;   // the features the client offers
    int answer_owed;  // the game has had an event since the last update was sent
    int full_next;    // the next update shows the whole state (a client that started again)
    int arrange_owed; // the metrics changed while the game waited for a file name
    std::vector<gli_remote_window_t> windows; // the windows list last sent
    std::vector<gli_remote_input_t> inputs;   // the input list last sent
    glui32 timer_requests; // gli_timer.requests when the timer was last sent
    glui32 timer_interval; // the interval the client's timer runs at, 0 for none
};
extern gli_remote_state_t gli_remote_state;

extern const gli_frontend_t gli_remote_frontend;

// Makes the JSON front end the library's and, unless -fixmetrics was given, waits for the
// client's init event (answering anything else with an error stanza); the end of the input
// before it ends the run. The first update answers the init at the game's first wait. With
// --autorestore the wait comes once it is known whether the game goes on from an autosave:
// not at all with -autometrics; a run that goes on from one without -autometrics takes an
// init as its first event, as a client that starts again.
void gli_remote_start(void);

#endif
