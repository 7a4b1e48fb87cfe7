// zorv_unix.cpp: the interpreter's side of the console start-up (its argument table, the
// start-up hook that opens the game file, glk_main), and fatalError, the one way the
// interpreter half reports an unrecoverable condition.

#include <stdio.h>
#include <stdlib.h>

#include "fatal.h"
#include "gestalt.h"
#include "glkstart.h"
#include "terp.h"
#include "zorv.h"

strid_t gStream = nullptr; // the game file's stream, or null when it could not be opened

glkunix_argumentlist_t glkunix_arguments[] = {
    {"", glkunix_arg_ValueFollows, "filename: The game file to load."},
    {nullptr, glkunix_arg_End, nullptr},
};

int glkunix_startup_code(glkunix_startup_t *data) {
    if (data->argc < 2) {
        printf("usage: zorv gamefile.ulx\n");
        return 0;
    }
    gStream = glkunix_stream_open_pathname(data->argv[1], 0, 0);
    return 1;
}

const char *glkunix_program_version(void) {
    static char text[64];
    snprintf(text, sizeof text, "zorv %u.%u.%u, Glulx %u.%u.%u", kInterpreterVersion >> 16,
             (kInterpreterVersion >> 8) & 0xFF, kInterpreterVersion & 0xFF, kGlulxVersion >> 16,
             (kGlulxVersion >> 8) & 0xFF, kGlulxVersion & 0xFF);
    return text;
}

void glk_main(void) {
    if (!gStream) fatalError(kErrGameFileNotOpened);
    gRandomSeed = glkunix_settings.rngseed;
    zorvWithStream(gStream, kDefaultCacheSize, kDefaultUndoSize);
}

void fatalError(const char *msg) {
    fprintf(stderr, "*** fatal error: %s ***\n", msg);
    exit(1);
}
