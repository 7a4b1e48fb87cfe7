// main.cpp: the console entry point of Tamblin Glk. It walks the long options, the
// interpreter's argument table and the library's own display options, reports a bad command
// line with the usage listing, initialises the library, runs the start-up hook (the only time
// the library's path openers work, see gli_inittime) and hands over to glk_main.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "glkstart.h"
#include "tbfront.h"
#include "tbterm.h"

static glkunix_startup_t sStartData; // the filtered argument list, kept for the whole run
static const char *sGameArgument = nullptr; // the bare argument the table took: the game file
static int sPlainConsole = 0; // --console: the plain console, even at a terminal
static int sLatin1 = 0;       // --latin1: Latin-1 at a terminal whatever the locale
// What the command line fixed of the terminal's defaults.
static gli_terminal_request_t sTerminalRequest;

// An option value counts as a number when atoi finds one or when it is written as 0.
static int isNumber(const char *s) { return atoi(s) != 0 || s[0] == '0'; }

// Offers argv[i] to the interpreter's table. Returns the number of words taken (0 when no
// row wanted the argument) and appends them to the filtered list; sets *error on a bad use.
static int tablePass(int argc, char **argv, int i, glkunix_startup_t *list, int *error) {
    const char *arg = argv[i];
    for (const glkunix_argumentlist_t *row = glkunix_arguments;
         row->argtype != glkunix_arg_End; row++) {
        if (row->name[0] == '\0') {
            if (arg[0] == '-') continue;
            // One game is played: a second file name is a mistake, not something to ignore.
            if (sGameArgument) {
                gli_bad_argument("a second game file: %s (after %s)", arg, sGameArgument);
                *error = 1;
                return 0;
            }
            sGameArgument = arg;
            list->argv[list->argc++] = argv[i];
            return 1;
        }
        const size_t namelen = strlen(row->name);
        if (row->argtype == glkunix_arg_NumberValue && strncmp(arg, row->name, namelen) == 0 &&
            isNumber(arg + namelen)) {
            list->argv[list->argc++] = argv[i];
            return 1;
        }
        if (strcmp(arg, row->name) != 0) continue;

        const int haveNext = i + 1 < argc;
        int words;
        switch (row->argtype) {
        case glkunix_arg_ValueFollows:
            if (!haveNext) {
                gli_bad_argument("%s must be followed by a value", row->name);
                *error = 1;
                return 0;
            }
            words = 2;
            break;
        case glkunix_arg_NoValue:
            words = 1;
            break;
        case glkunix_arg_ValueCanFollow:
            words = haveNext && argv[i + 1][0] != '-' ? 2 : 1;
            break;
        case glkunix_arg_NumberValue:
            if (!haveNext || !isNumber(argv[i + 1])) {
                gli_bad_argument("%s must be followed by a number", row->name);
                *error = 1;
                return 0;
            }
            words = 2;
            break;
        default:
            *error = 1;
            return 0;
        }
        for (int w = 0; w < words; w++) list->argv[list->argc++] = argv[i + w];
        return words;
    }
    return 0;
}

// The width or height of -w / -h (what, which must be above least): glued to the option,
// else the next argument, which is consumed whatever it holds. It is written as atoi has
// always read it, white space, a sign and decimal digits (leading zeros are no octal), but
// nothing may follow the digits and the value must fit an int. Returns the size, or 0 after
// the line that says why the option is bad.
static int sizeOption(int argc, char **argv, int *i, const char *what, int least) {
    const char *arg = argv[*i];
    const char *text = arg + 2;
    const char *gap = ""; // between the option and its value where they are shown
    if (*text == '\0') {
        if (*i + 1 >= argc) {
            gli_bad_argument("%s: the %s is missing", arg, what);
            return 0;
        }
        *i += 1;
        text = argv[*i];
        gap = " ";
    }
    // The option is shown as typed: its two characters, then the value glued or apart.
    char *end;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (end == text || *end != '\0') {
        gli_bad_argument("%.2s%s%s: the %s must be a number", arg, gap, text, what);
    } else if (value > INT_MAX || (errno == ERANGE && value > 0)) {
        gli_bad_argument("%.2s%s%s: the %s must be at most %d", arg, gap, text, what,
                         INT_MAX);
    } else if (value <= least) {
        gli_bad_argument("%.2s%s%s: the %s must be above %d", arg, gap, text, what, least);
    } else {
        return int(value);
    }
    return 0;
}

// ---- Long options ----
// An argument that is exactly one of these names is taken here, before the interpreter's table
// and the display options see it. Every other argument goes the old way, so each command line
// that worked before works the same and an unknown option is still an error.

[[noreturn]] static void printHelp(const char *progname);
[[noreturn]] static void printVersion(const char *progname);

// A row does one of four things: stores the number that follows (number, which must lie
// from min to max), keeps the text that follows (text, which must not be empty), turns on a
// switch (flag), or does its whole work at once and exits (act).
struct LongOption {
    const char *name;
    const char *value;  // the name of the value that must follow, as --help shows it
    glui32 min, max;    // the numbers accepted
    glui32 *number;     // where the number goes
    const char **text;  // or: where the text goes
    int *flag;          // or: the switch that the option sets to 1
    void (*act)(const char *progname); // or: does the option's whole work and exits
    const char *help;   // the line of --help
};

static const LongOption kLongOptions[] = {
    {"--rngseed", "N", 0, 0xFFFFFFFF, &glkunix_settings.rngseed, nullptr, nullptr, nullptr,
     "seed the random numbers with N (0: a fresh seed)"},
    // The code cache takes from 4 KiB (room for any block) up to 256 MiB (kMaxCacheSize), the
    // most it grows to.
    {"--cache-size", "BYTES", 4096, 268435456, &glkunix_settings.cachesize, nullptr, nullptr,
     nullptr, "fix the code cache at BYTES (default: sized by the game)"},
    {"--echo", nullptr, 0, 0, nullptr, nullptr, &gli_echo, nullptr,
     "show each line read from standard input on standard output"},
    {"--wrap", nullptr, 0, 0, nullptr, nullptr, &gli_wrap, nullptr,
     "wrap the game's text at word boundaries to the width of -w"},
    {"--console", nullptr, 0, 0, nullptr, nullptr, &sPlainConsole, nullptr,
     "play on the plain console even at a terminal"},
    {"--latin1", nullptr, 0, 0, nullptr, nullptr, &sLatin1, nullptr,
     "at a terminal, read and write Latin-1 whatever the locale"},
    {"--fatal-detail", nullptr, 0, 0, nullptr, nullptr, &glkunix_settings.fataldetail, nullptr,
     "after a fatal error, say where in the game it happened"},
    {"--profile", "FILE", 0, 0, nullptr, &glkunix_settings.profile, nullptr, nullptr,
     "write the run's profile to FILE, for profile-analyze.py"},
    {"--profcalls", nullptr, 0, 0, nullptr, nullptr, &glkunix_settings.profcalls, nullptr,
     "in the profile, also count the calls between functions"},
    {"--profile-stacks", "FILE", 0, 0, nullptr, &glkunix_settings.profilestacks, nullptr,
     nullptr, "write the instructions run on each call path to FILE"},
    {"--profile-names", "FILE", 0, 0, nullptr, &glkunix_settings.profilenames, nullptr,
     nullptr, "name the functions of those paths from FILE (gameinfo.dbg)"},
    {"--autosave", nullptr, 0, 0, nullptr, nullptr, &glkunix_settings.autosave, nullptr,
     "keep the whole game in an autosave, saved at every wait"},
    {"--autorestore", nullptr, 0, 0, nullptr, nullptr, &glkunix_settings.autorestore, nullptr,
     "go on from the autosave, when there is one"},
    {"--autodir", "DIR", 0, 0, nullptr, &glkunix_settings.autodir, nullptr, nullptr,
     "keep the autosave in DIR (default: the current directory)"},
    {"--autoname", "NAME", 0, 0, nullptr, &glkunix_settings.autoname, nullptr, nullptr,
     "name the autosave NAME.zorvstate; # is a hash of the game"},
    {"--help", nullptr, 0, 0, nullptr, nullptr, nullptr, printHelp, "print this help and exit"},
    {"--version", nullptr, 0, 0, nullptr, nullptr, nullptr, printVersion,
     "print the version and exit"},
};

// Takes argv[*i] if it is a long option, with its value (*i is left on the last word taken).
// Returns whether it was one; sets *error, after the option's message, on a bad use.
static bool longOptionPass(int argc, char **argv, int *i, int *error) {
    for (const LongOption &option : kLongOptions) {
        if (strcmp(argv[*i], option.name) != 0) continue;
        if (option.act) option.act(argv[0]);
        if (option.flag) {
            *option.flag = 1;
            return true;
        }
        const char *value = *i + 1 < argc ? argv[*i + 1] : nullptr;
        if (option.text) {
            if (value && value[0] != '\0') {
                *option.text = value;
            } else {
                // What is missing, in words: a file name, or the value as --help names it.
                const char *what =
                    strcmp(option.value, "FILE") == 0 ? "a file name" : option.value;
                gli_bad_argument("%s must be followed by %s", option.name, what);
                *error = 1;
            }
            if (value) *i += 1;
            return true;
        }
        unsigned long long number;
        if (value && gli_parse_decimal(value, option.min, option.max, &number)) {
            *option.number = glui32(number);
        } else {
            gli_bad_argument("%s must be followed by a number from %u to %u%s%s", option.name,
                             option.min, option.max, value ? ", not " : "",
                             value ? value : "");
            *error = 1;
        }
        if (value) *i += 1;
        return true;
    }
    return false;
}

// The usage listing, the one text that shows how zorv is called: the first part of --help, and
// what a bad command line (on standard error) and a command line without a game file (on
// standard output) show.
static void printUsage(FILE *out, const char *progname) {
    fprintf(out,
            "usage: %s [options] gamefile\n"
            "Plays a Glulx game (.ulx) or a Blorb file holding one (.gblorb) on this console.\n"
            "\n",
            progname);
    struct Line {
        const char *option, *help;
    };
    static const Line kShortOptions[] = {
        {"-w N", "the screen width the game is told (above 7; default 80)"},
        {"-h N", "the screen height the game is told (above 1; default 24)"},
        {"-u", "read and write UTF-8 (default: Latin-1)"},
        {"-ui", "read UTF-8 (default: Latin-1)"},
        {"-uo", "write UTF-8 (default: Latin-1)"},
        {"-q", "do not print the welcome line"},
    };
    for (const Line &line : kShortOptions)
        gli_print_option_line(out, line.option, nullptr, line.help);
    for (const LongOption &option : kLongOptions)
        gli_print_option_line(out, option.name, option.value, option.help);
}

static void printHelp(const char *progname) {
    printUsage(stdout, progname);
    printf("\n"
           "Saved games, transcripts and data files are files in the current directory:\n"
           "a name the game chooses gets the suffix .glksave, .txt or .glkdata; a name typed\n"
           "at a prompt is used as typed.\n"
           "\n"
           "With --autosave --autorestore a game goes on where it was left when the input\n"
           "ended or the terminal was closed, its last screen shown again; the end of the\n"
           "game removes the autosave.\n");
    glk_exit();
    abort(); // glk_exit never returns
}

static void printVersion(const char *progname) {
    (void)progname;
    printf("%s, %s %s\n", glkunix_program_version(), TAMBLIN_LIBRARY_NAME,
           TAMBLIN_LIBRARY_VERSION);
    glk_exit();
    abort(); // glk_exit never returns
}

int main(int argc, char *argv[]) {
    if (argc > 0 && argv[0]) gli_program_name = argv[0];
    // A closed standard output is refused at once: otherwise the first file the run opens
    // would get its descriptor, and the game's text would go into that file.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) gli_stdout_failed();

    // Room for every argument; the list is never freed.
    glkunix_startup_t &startdata = sStartData;
    startdata.argv = (char **)malloc(sizeof(char *) * size_t(argc > 0 ? argc : 1));
    if (!startdata.argv) return 1;
    startdata.argv[0] = argv[0];
    startdata.argc = 1;
    int welcome = 1;
    int error = 0;

    for (int i = 1; i < argc && !error; i++) {
        if (longOptionPass(argc, argv, &i, &error)) continue;
        const int taken = tablePass(argc, argv, i, &startdata, &error);
        if (error) break;
        if (taken > 0) {
            i += taken - 1;
            continue;
        }
        const char *arg = argv[i];
        if (arg[0] != '-') continue;
        switch (arg[1]) {
        case 'w': {
            const int width = sizeOption(argc, argv, &i, "width", 7);
            if (width) gli_screenwidth = width;
            else error = 1;
            sTerminalRequest.width_given = 1;
            break;
        }
        case 'h': {
            const int height = sizeOption(argc, argv, &i, "height", 1);
            if (height) gli_screenheight = height;
            else error = 1;
            sTerminalRequest.height_given = 1;
            break;
        }
        case 'u':
            sTerminalRequest.encoding_given = 1;
            if (arg[2] == '\0') {
                gli_utf8output = 1;
                gli_utf8input = 1;
            } else if (arg[2] == 'i') {
                gli_utf8input = 1;
            } else if (arg[2] == 'o') {
                gli_utf8output = 1;
            } else {
                gli_bad_argument("unknown option: %s", arg);
                error = 1;
            }
            break;
        case 'q':
            welcome = 0;
            break;
        default:
            gli_bad_argument("unknown option: %s", arg);
            error = 1;
            break;
        }
    }

    // A bad command line shows nothing on standard output, which stays the game's.
    if (error) {
        printUsage(stderr, gli_program_name);
        return 1;
    }

    // A console whose game may go on in a later run keeps the story's last text to show it.
    if (glkunix_settings.autosave || glkunix_settings.autorestore)
        gli_frontend = &gli_console_resumable_frontend;
    // At a terminal the defaults follow it, unless the plain console was asked for.
    if (sLatin1) sTerminalRequest.encoding_given = 1;
    if (!sPlainConsole) gli_terminal_start(&sTerminalRequest);
    gli_initialize_misc();
    gli_inittime = 1;
    if (!glkunix_startup_code(&startdata)) {
        printUsage(stdout, gli_program_name);
        glk_exit();
    }
    gli_inittime = 0;
    if (welcome)
        printf("Welcome to the Tamblin Glk Implementation, library version %s.\n\n",
               TAMBLIN_LIBRARY_VERSION);
    glk_main();
    glk_exit();
    return 1;
}
