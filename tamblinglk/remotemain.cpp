// remotemain.cpp: the entry point of zorv-remote, the interpreter with the JSON front end
// (tbremote.cpp): its command line (the options of the GlkOte protocol's clients and Zorv's
// own, before or after the game file), the start-up hook, the wait for the client's init event
// and the hand-over to glk_main.

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "glkstart.h"
#include "tbremote.h"

static glui32 sWidth = 80, sHeight = 24; // -width and -height: the metrics of -fixmetrics
static const char *sGameFile = nullptr;  // the bare argument: the game file

[[noreturn]] static void printHelp(const char *progname);
[[noreturn]] static void printVersion(const char *progname);
static bool setFileDir(const char *dir);
static bool setResourceUrl(const char *url);
static bool setResourceDir(const char *dir);
static bool addFeature(const char *name);
static bool setAutodir(const char *dir);
static bool setAutoname(const char *name);
static bool setProfile(const char *file);
static bool setProfileStacks(const char *file);
static bool setProfileNames(const char *file);

// One option of the command line. It sets a switch (flag), stores a number from min to max
// (number), hands the text that follows to a setter that checks it (take), or does its whole
// work and exits (act). The names of the protocol's clients have one dash, Zorv's own two.
struct Option {
    const char *name;
    const char *value; // the name of what must follow, as --help shows it
    int *flag;
    glui32 *number;
    glui32 min, max;
    bool (*take)(const char *text); // false after the line that says what is wrong
    void (*act)(const char *progname);
    const char *help;
};

static const Option kOptions[] = {
    {"-fixmetrics", nullptr, &gli_remote_settings.fixmetrics, nullptr, 0, 0, nullptr, nullptr,
     "start at once, without waiting for the init event"},
    {"-fm", nullptr, &gli_remote_settings.fixmetrics, nullptr, 0, 0, nullptr, nullptr,
     "the same as -fixmetrics"},
    {"-width", "N", nullptr, &sWidth, 1, 100000, nullptr, nullptr,
     "the display's width with -fixmetrics, in characters (default 80)"},
    {"-height", "N", nullptr, &sHeight, 1, 100000, nullptr, nullptr,
     "the display's height with -fixmetrics, in characters (default 24)"},
    {"-support", "NAME", nullptr, nullptr, 0, 0, addFeature, nullptr,
     "offer timer, hyperlinks, graphics, graphicswin or graphicsext until init says"},
    {"-filedir", "DIR", nullptr, nullptr, 0, 0, setFileDir, nullptr,
     "keep saved games and the game's files in DIR (default: the current one)"},
    {"-onlyfiledir", nullptr, &gli_remote_settings.onlyfiledir, nullptr, 0, 0, nullptr, nullptr,
     "a name given at a file prompt names a file in that directory"},
    {"-stderr", nullptr, &gli_remote_settings.use_stderr, nullptr, 0, 0, nullptr, nullptr,
     "write error stanzas to standard error, not standard output"},
    {"-resourceurl", "URL", nullptr, nullptr, 0, 0, setResourceUrl, nullptr,
     "give each image the URL URL/pict-N.png (or .jpeg)"},
    {"-resourcedir", "DIR", nullptr, nullptr, 0, 0, setResourceDir, nullptr,
     "give each image a file: URL in DIR"},
    {"-singleturn", nullptr, &gli_remote_settings.singleturn, nullptr, 0, 0, nullptr, nullptr,
     "answer one event, then end (with --autosave, after saving)"},
    {"--autosave", nullptr, &glkunix_settings.autosave, nullptr, 0, 0, nullptr, nullptr,
     "save the whole game in the autosave after every turn"},
    {"--autorestore", nullptr, &glkunix_settings.autorestore, nullptr, 0, 0, nullptr, nullptr,
     "go on from the autosave, when there is one"},
    {"-autometrics", nullptr, &gli_remote_settings.autometrics, nullptr, 0, 0, nullptr, nullptr,
     "wait for no init: the metrics are the autosave's (or -width's)"},
    {"--autodir", "DIR", nullptr, nullptr, 0, 0, setAutodir, nullptr,
     "keep the autosave in DIR (default: the current directory)"},
    {"--autoname", "NAME", nullptr, nullptr, 0, 0, setAutoname, nullptr,
     "name the autosave NAME.zorvstate; # is a hash of the game"},
    {"--autoskiparrange", nullptr, &gli_remote_settings.autoskiparrange, nullptr, 0, 0, nullptr,
     nullptr, "write no autosave after a turn that was an arrange event"},
    {"--rngseed", "N", nullptr, &glkunix_settings.rngseed, 0, 0xFFFFFFFF, nullptr, nullptr,
     "seed the random numbers with N, not the clock (0: clock)"},
    // The code cache takes from 4 KiB (room for any block) up to 256 MiB (kMaxCacheSize), the
    // most it grows to.
    {"--cache-size", "BYTES", nullptr, &glkunix_settings.cachesize, 4096, 268435456, nullptr,
     nullptr, "fix the code cache at BYTES (default: sized by the game)"},
    {"--fatal-detail", nullptr, &glkunix_settings.fataldetail, nullptr, 0, 0, nullptr, nullptr,
     "after a fatal error, say where in the game it happened"},
    {"--profile", "FILE", nullptr, nullptr, 0, 0, setProfile, nullptr,
     "write the run's profile to FILE, for profile-analyze.py"},
    {"--profcalls", nullptr, &glkunix_settings.profcalls, nullptr, 0, 0, nullptr, nullptr,
     "in the profile, also count the calls between functions"},
    {"--profile-stacks", "FILE", nullptr, nullptr, 0, 0, setProfileStacks, nullptr,
     "write the instructions run on each call path to FILE"},
    {"--profile-names", "FILE", nullptr, nullptr, 0, 0, setProfileNames, nullptr,
     "name the functions of those paths from FILE (gameinfo.dbg)"},
    {"--help", nullptr, nullptr, nullptr, 0, 0, nullptr, printHelp, "print this help and exit"},
    {"--version", nullptr, nullptr, nullptr, 0, 0, nullptr, printVersion,
     "print the version and exit"},
};

static bool addFeature(const char *name) {
    const glui32 feature = gli_remote_feature(name);
    if (!feature) {
        gli_bad_argument("-support %s: not one of timer, hyperlinks, graphics, graphicswin, "
                         "graphicsext",
                         name);
        return false;
    }
    gli_remote_settings.support |= feature;
    return true;
}

// The files of the profile: any name but an empty one.
static bool setProfileFile(const char *option, const char *file, const char **setting) {
    if (file[0] == '\0') {
        gli_bad_argument("%s must be followed by a file name", option);
        return false;
    }
    *setting = file;
    return true;
}
static bool setProfile(const char *file) {
    return setProfileFile("--profile", file, &glkunix_settings.profile);
}
static bool setProfileStacks(const char *file) {
    return setProfileFile("--profile-stacks", file, &glkunix_settings.profilestacks);
}
static bool setProfileNames(const char *file) {
    return setProfileFile("--profile-names", file, &glkunix_settings.profilenames);
}

static bool setFileDir(const char *dir) {
    const size_t length = strlen(dir);
    if (length == 0 || length >= sizeof workingdir) {
        gli_bad_argument("-filedir %s: the directory's name must have 1 to %zu characters",
                         dir, sizeof workingdir - 1);
        return false;
    }
    memcpy(workingdir, dir, length + 1);
    return true;
}

static bool setAutodir(const char *dir) {
    if (*dir == '\0') {
        gli_bad_argument("--autodir must name a directory");
        return false;
    }
    glkunix_settings.autodir = dir;
    return true;
}

static bool setAutoname(const char *name) {
    if (*name == '\0') {
        gli_bad_argument("--autoname must be followed by a name");
        return false;
    }
    glkunix_settings.autoname = name;
    return true;
}

static bool setResourceUrl(const char *url) {
    gli_remote_settings.resourceurl = url;
    if (gli_remote_settings.resourceurl.empty() || gli_remote_settings.resourceurl.back() != '/')
        gli_remote_settings.resourceurl += '/';
    return true;
}

// A file: URL of the directory, made absolute from the current one.
static bool setResourceDir(const char *dir) {
    std::string path = dir;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) {
            gli_bad_argument("-resourcedir %s: the current directory has no name", dir);
            return false;
        }
        path = std::string(cwd) + "/" + path;
    }
    return setResourceUrl(("file://" + path).c_str());
}

// Takes argv[*i] if it is an option, with what follows it (*i is left on the last word taken).
// Returns whether it was one; sets *error, after the line that says why, on a bad use.
static bool optionPass(int argc, char **argv, int *i, int *error) {
    for (const Option &option : kOptions) {
        if (strcmp(argv[*i], option.name) != 0) continue;
        if (option.act) option.act(argv[0]);
        if (option.flag) {
            *option.flag = 1;
            return true;
        }
        const char *value = *i + 1 < argc ? argv[*i + 1] : nullptr;
        if (!value) {
            gli_bad_argument("%s must be followed by %s", option.name, option.value);
            *error = 1;
            return true;
        }
        *i += 1;
        if (option.take) {
            if (!option.take(value)) *error = 1;
            return true;
        }
        unsigned long long number;
        if (gli_parse_decimal(value, option.min, option.max, &number)) {
            *option.number = glui32(number);
        } else {
            gli_bad_argument("%s must be followed by a number from %u to %u, not %s",
                             option.name, option.min, option.max, value);
            *error = 1;
        }
        return true;
    }
    return false;
}

static void printUsage(FILE *out, const char *progname) {
    fprintf(out,
            "usage: %s [options] gamefile [options]\n"
            "Plays a Glulx game (.ulx) or a Blorb file holding one (.gblorb) for a client of the\n"
            "GlkOte JSON protocol: events on standard input, updates on standard output.\n"
            "\n",
            progname);
    for (const Option &option : kOptions)
        gli_print_option_line(out, option.name, option.value, option.help);
}

static void printHelp(const char *progname) {
    printUsage(stdout, progname);
    printf("\n"
           "Without -fixmetrics nothing happens until the client's init event, which gives the\n"
           "display's metrics and the features it supports; each event after it is answered\n"
           "by one update. Bad input is answered by an error stanza, and the game goes on\n"
           "waiting. A file prompt's answer is a name, which gets the suffix .glksave, .txt or\n"
           ".glkdata unless it has one.\n"
           "\n"
           "For a process per turn: the first turn -singleturn --autosave answers the init\n"
           "event; each later one -singleturn -autometrics --autosave --autorestore goes on\n"
           "from the autosave (autosave.zorvstate), answers one event and saves again. An\n"
           "event that is refused (a stale gen among them) ends the run with status 1 and\n"
           "leaves the autosave as it was; the end of the game removes it.\n");
    fflush(stdout);
    exit(0);
}

static void printVersion(const char *progname) {
    (void)progname;
    printf("%s, %s %s, the GlkOte JSON protocol\n", glkunix_program_version(),
           TAMBLIN_LIBRARY_NAME, TAMBLIN_LIBRARY_VERSION);
    fflush(stdout);
    exit(0);
}

int main(int argc, char *argv[]) {
    if (argc > 0 && argv[0]) gli_program_name = argv[0];
    // A closed standard output is refused at once: otherwise the first file the run opens
    // would get its descriptor, and the stanzas would go into that file.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) gli_stdout_failed();

    int error = 0;
    for (int i = 1; i < argc && !error; i++) {
        if (optionPass(argc, argv, &i, &error)) continue;
        if (argv[i][0] == '-') {
            gli_bad_argument("unknown option: %s", argv[i]);
            error = 1;
        } else if (sGameFile) {
            gli_bad_argument("a second game file: %s (after %s)", argv[i], sGameFile);
            error = 1;
        } else {
            sGameFile = argv[i];
        }
    }
    if (!error && !sGameFile) {
        gli_bad_argument("no game file");
        error = 1;
    }
    if (error) {
        printUsage(stderr, gli_program_name);
        return 1;
    }

    gli_metrics = gli_metrics_of_size(sWidth, sHeight);
    gli_frontend = &gli_remote_frontend;
    gli_initialize_misc();
    char *startArgs[] = {argv[0], const_cast<char *>(sGameFile), nullptr};
    glkunix_startup_t startdata = {2, startArgs};
    gli_inittime = 1;
    glkunix_startup_code(&startdata);
    gli_inittime = 0;
    gli_remote_start();
    glk_main();
    glk_exit();
    return 1;
}
