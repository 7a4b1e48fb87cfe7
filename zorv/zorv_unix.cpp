// zorv_unix.cpp: the interpreter's side of the console start-up (its argument table, the
// start-up hook that opens the game file, glk_main), and fatalError, the one way the
// interpreter half reports an unrecoverable condition, with the line of --fatal-detail.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "compiler.h"
#include "fatal.h"
#include "gestalt.h"
#include "glkstart.h"
#include "profile.h"
#include "tamblinglk.h"
#include "terp.h"
#include "zorv.h"

strid_t gStream = nullptr; // the game file's stream, or null when it could not be opened
static const char *sGameFile = nullptr; // the game file's name, as given
static int sOpenError = 0;              // the errno of its failed opening
bool gFatalDetail = false;     // whether a fatal error is followed by the line of its place
FatalEnd gFatalEnd = kFatalExit; // how fatalError ends; the loop changes it while it runs
static bool sAccessKnown = false; // whether the fatal error is a memory access refused
static glui32 sAccess = 0;        // its address

glkunix_argumentlist_t glkunix_arguments[] = {
    {"", glkunix_arg_ValueFollows, "filename: The game file to load."},
    {nullptr, glkunix_arg_End, nullptr},
};

int glkunix_startup_code(glkunix_startup_t *data) {
    if (data->argc < 2) return 0; // main shows the usage listing
    sGameFile = data->argv[1];
    errno = 0;
    gStream = glkunix_stream_open_pathname(data->argv[1], 0, 0);
    if (!gStream) sOpenError = errno;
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
    gFatalDetail = glkunix_settings.fataldetail != 0;
    if (!gStream) {
        // Not a fault of the game, which is not there: the file and the reason, after the
        // welcome line that standard output has always shown first.
        const std::string report = std::string(gli_program_name) + ": cannot open game file " +
                                   sGameFile + ": " +
                                   (sOpenError ? strerror(sOpenError) : "unknown error");
        gli_report_fatal(report.c_str());
        exit(1);
    }
    ProfileRequest profile;
    profile.profile = glkunix_settings.profile;
    profile.stacks = glkunix_settings.profilestacks;
    profile.names = glkunix_settings.profilenames;
    profile.calls = glkunix_settings.profcalls != 0;
    profile.program = gli_program_name;
    std::string profileError;
    if (!profileStart(profile, profileError)) {
        gli_report_fatal((std::string(gli_program_name) + ": " + profileError).c_str());
        exit(1);
    }
    gRandomSeed = glkunix_settings.rngseed;
    glui32 cacheSize = kCacheSizeForTheGame;
    if (glkunix_settings.cachesize != 0) {
        // A size given on the command line is kept for the whole run.
        cacheSize = glkunix_settings.cachesize;
        gCacheGrowthLimit = 0;
    }
    zorvWithStream(gStream, cacheSize, kDefaultUndoSize);
}

// The end of every fatal error, after its lines.
[[noreturn]] static void endAfterFatalError() { exit(1); }

void fatalError(const char *msg) {
    if (gFatalEnd == kFatalSilent) throw FatalUnwind{};
    // A fixed buffer: the error may be that memory has run out. The texts are short.
    char report[512];
    snprintf(report, sizeof report, "*** fatal error: %s ***", msg);
    gli_report_fatal(report);
    if (gFatalDetail) {
        if (gFatalEnd == kFatalUnwind) throw FatalUnwind{};
        fatalPlaceExit(FatalPlace{});
    }
    endAfterFatalError();
}

void fatalAccessError(const char *msg, glui32 address) {
    if (gFatalEnd != kFatalSilent) {
        sAccessKnown = true;
        sAccess = address;
    }
    fatalError(msg);
}

void fatalPlaceExit(const FatalPlace &place) {
    char function[16] = "none", instruction[32] = "none";
    if (place.functionState == FatalPlace::kFunctionKnown)
        snprintf(function, sizeof function, "0x%08x", place.function);
    else if (place.functionState == FatalPlace::kFunctionRestored)
        snprintf(function, sizeof function, "restored");
    if (place.instructionState == FatalPlace::kInstructionKnown)
        snprintf(instruction, sizeof instruction, "0x%08x", place.instruction);
    else if (place.instructionState == FatalPlace::kInstructionTranslating)
        snprintf(instruction, sizeof instruction, "0x%08x (translating)", place.instruction);
    else if (place.instructionState == FatalPlace::kInstructionUnknown)
        snprintf(instruction, sizeof instruction, "unknown");
    if (sAccessKnown)
        fprintf(stderr, "zorv: in function %s at %s, accessing 0x%08x\n", function, instruction,
                sAccess);
    else
        fprintf(stderr, "zorv: in function %s at %s\n", function, instruction);
    endAfterFatalError();
}
