// test_startup.cpp: the command line of the zorv binary: the library's display options,
// the game file argument, the usage texts, the welcome line and the exit statuses.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "bigcode.h"
#include "compiler.h"
#include "execution.h"
#include "glkstart.h"
#include "glulxasm.h"
#include "regtest.h"
#include "run.h"
#include "tamblinglk.h"
#include "zorv.h"

namespace {

const std::string kWelcome = "Welcome to the Tamblin Glk Implementation, library version 1.0.4.\n\n";
const std::string kProgram = ZORV_BINARY;
// The usage listing begins with the usage line, what zorv plays and the display options' lines;
// the long options' lines follow.
const std::string kUsageStart = "usage: " + kProgram + " [options] gamefile\n"
                           "Plays a Glulx game (.ulx) or a Blorb file holding one (.gblorb) on "
                           "this console.\n"
                           "\n"
                           "  -w N                the screen width the game is told (above 7; "
                           "default 80)\n"
                           "  -h N                the screen height the game is told (above 1; "
                           "default 24)\n"
                           "  -u                  read and write UTF-8 (default: Latin-1)\n"
                           "  -ui                 read UTF-8 (default: Latin-1)\n"
                           "  -uo                 write UTF-8 (default: Latin-1)\n"
                           "  -q                  do not print the welcome line\n";
// The whole listing, as --help begins: the one text wherever it is shown.
std::string usageListing() {
    const std::string help = runZorv({"--help"}).out;
    return help.substr(0, help.find("\nSaved games"));
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        game = dir.file("game.ulx");
        writeFile(game, makeMinimalGame());
    }

    // Runs zorv with args and input, where "GAME" stands for the valid game and "MISSING"
    // for a file that does not exist.
    RunResult run(std::vector<std::string> args, const std::string &input = "") {
        for (auto &a : args) a = named(a);
        return runZorv(args, input);
    }
    // text with the words GAME and MISSING standing for those files' paths.
    std::string named(std::string text) const {
        for (const auto &[word, path] : {std::pair<std::string, std::string>{"GAME", game},
                                         {"MISSING", dir.file("missing.ulx")}})
            for (size_t at = text.find(word); at != std::string::npos;
                 at = text.find(word, at + path.size()))
                text.replace(at, word.size(), path);
        return text;
    }
    // The line of a game file that cannot be opened.
    std::string cannotOpen(const std::string &file, const char *reason) const {
        return kProgram + ": cannot open game file " + named(file) + ": " + reason + "\n";
    }

    TempDir dir;
    std::string game;
};

TEST_F(StartupTest, NoArgumentsPrintsTheUsageListingAndSucceeds) {
    RunResult r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(kUsageStart, 0), 0u) << r.out;
    EXPECT_EQ(r.out, usageListing());
    EXPECT_EQ(r.err, "");
}

TEST_F(StartupTest, OptionsWithoutAGameFilePrintTheUsageListing) {
    // Options are honoured, then the start-up hook finds no file name: no welcome line.
    for (auto args : std::vector<std::vector<std::string>>{{"-q"}, {"-w", "90"}, {"-u"}}) {
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out, usageListing()) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
}

TEST_F(StartupTest, AcceptedOptionsRunTheGame) {
    const std::vector<std::vector<std::string>> cases = {
        {"GAME"},
        {"-w", "8", "GAME"},
        {"-w8", "GAME"},
        {"-w100", "GAME"},
        {"-h", "2", "GAME"},
        {"-h2", "GAME"},
        {"-u", "GAME"},
        {"-ui", "GAME"},
        {"-uo", "GAME"},
        {"-uix", "GAME"},
        {"-uoz", "GAME"},
        {"GAME", "-w", "120"},   // options may follow the file name
        {"-w", "200", "-h", "50", "-u", "GAME"},
        {"--rngseed", "0", "GAME"},
        {"--rngseed", "4294967295", "GAME"},
        {"GAME", "--rngseed", "007"},
        {"--cache-size", "4096", "GAME"},
        {"--cache-size", "268435456", "GAME"},
        {"GAME", "--cache-size", "0262144", "--rngseed", "5"},
        {"--fatal-detail", "GAME"},
        {"GAME", "--fatal-detail", "-w", "90"},
        {"--echo", "GAME"},
        {"GAME", "--wrap", "--echo"},
        // Sizes as they were always read: a sign, leading zeros, leading white space.
        {"-w", "+100", "GAME"},
        {"-w+100", "GAME"},
        {"-w", "0100", "GAME"},
        {"-w", " 100", "GAME"},
        {"-h", "\t+02", "GAME"},
        {"-w", "2147483647", "GAME"},
    };
    for (const auto &args : cases) {
        RunResult r = run(args);
        std::string shown;
        for (const auto &a : args) shown += a + " ";
        EXPECT_EQ(r.status, 0) << shown << r.err;
        EXPECT_EQ(r.out, kWelcome) << shown;
        EXPECT_EQ(r.err, "") << shown;
    }
}

TEST_F(StartupTest, QuietSuppressesTheWelcomeLineOnly) {
    for (auto args : std::vector<std::vector<std::string>>{
             {"-q", "GAME"}, {"GAME", "-q"}, {"-qwhatever", "GAME"}}) {
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
    // A missing file is still reported.
    RunResult r = run({"-q", "MISSING"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, cannotOpen("MISSING", "No such file or directory"));
}

// A bad command line: one line on standard error names the argument and what is wrong with
// it, the usage listing follows there, standard output gets nothing and the status is 1.
TEST_F(StartupTest, BadArgumentsSayWhatIsWrongThenShowTheUsageListing) {
    struct Case {
        std::vector<std::string> args;
        std::string message; // the line before the usage listing, without the program's name
    };
    const std::string kSeedRange = "a number from 0 to 4294967295";
    std::vector<Case> cases = {
        {{"-w", "7", "GAME"}, "-w 7: the width must be above 7"},
        {{"-w7", "GAME"}, "-w7: the width must be above 7"},
        {{"-w0", "GAME"}, "-w0: the width must be above 7"},
        {{"-wide", "GAME"}, "-wide: the width must be a number"},
        {{"GAME", "-w"}, "-w: the width is missing"}, // -w as the last argument
        // The next argument is consumed as the width, whatever it holds.
        {{"-w", "GAME"}, "-w GAME: the width must be a number"},
        {{"-h", "1", "GAME"}, "-h 1: the height must be above 1"},
        {{"-h1", "GAME"}, "-h1: the height must be above 1"},
        {{"-h", "-5", "GAME"}, "-h -5: the height must be above 1"},
        {{"GAME", "-h"}, "-h: the height is missing"},
        {{"-ux", "GAME"}, "unknown option: -ux"},
        {{"-x", "GAME"}, "unknown option: -x"},
        {{"-", "GAME"}, "unknown option: -"},
        // Long options are matched by their exact name; anything else stays unknown.
        {{"GAME", "-v"}, "unknown option: -v"},
        // The walk stops at the first error.
        {{"-x", "-y"}, "unknown option: -x"},
        {{"--hel", "GAME"}, "unknown option: --hel"},
        {{"--help=all"}, "unknown option: --help=all"},
        {{"--rngseed=5", "GAME"}, "unknown option: --rngseed=5"},
        {{"--RNGSEED", "5", "GAME"}, "unknown option: --RNGSEED"},
        {{"--fatal-detail=1", "GAME"}, "unknown option: --fatal-detail=1"},
        // -w consumes the next argument whatever it holds, a long option's name too.
        {{"-w", "--help"}, "-w --help: the width must be a number"},
        {{"-w", "--wrap", "GAME"}, "-w --wrap: the width must be a number"},
        // A size is read in full: nothing may follow its digits, and it must fit an int.
        {{"-w9x", "GAME"}, "-w9x: the width must be a number"},
        {{"-w", "9x", "GAME"}, "-w 9x: the width must be a number"},
        {{"-w", "100 ", "GAME"}, "-w 100 : the width must be a number"},
        {{"-w", "1e3", "GAME"}, "-w 1e3: the width must be a number"},
        {{"-w", "0x10", "GAME"}, "-w 0x10: the width must be a number"},
        {{"-w", "", "GAME"}, "-w : the width must be a number"},
        {{"-w", "+", "GAME"}, "-w +: the width must be a number"},
        {{"-w", "2147483648", "GAME"}, "-w 2147483648: the width must be at most 2147483647"},
        // Once read as 7 and as 2.
        {{"-h", "4294967303", "GAME"}, "-h 4294967303: the height must be at most 2147483647"},
        {{"-h4294967298", "GAME"}, "-h4294967298: the height must be at most 2147483647"},
        {{"-h", "-99999999999", "GAME"}, "-h -99999999999: the height must be above 1"},
        {{"-h", "2.5", "GAME"}, "-h 2.5: the height must be a number"},
        {{"--echo=1", "GAME"}, "unknown option: --echo=1"},
        {{"--wrap", "-x", "GAME"}, "unknown option: -x"},
        // A long option's value is checked in full.
        {{"--rngseed"}, "--rngseed must be followed by " + kSeedRange},
        {{"GAME", "--rngseed"}, "--rngseed must be followed by " + kSeedRange},
        // One game is played: a second file name is an error, wherever it stands.
        {{"GAME", "MISSING"}, "a second game file: MISSING (after GAME)"},
        {{"MISSING", "-q", "GAME"}, "a second game file: GAME (after MISSING)"},
        {{"-w", "90", "100", "GAME"}, "a second game file: GAME (after 100)"},
    };
    for (const char *bad : {"x", "12x", "-1", "+1", "", " 1", "4294967296",
                            "99999999999999999999999"})
        cases.push_back({{"--rngseed", bad, "GAME"},
                         "--rngseed must be followed by " + kSeedRange + ", not " + bad});
    const std::string kCacheRange = "a number from 4096 to 268435456";
    cases.push_back({{"GAME", "--cache-size"}, "--cache-size must be followed by " + kCacheRange});
    cases.push_back({{"--cache-size=8192", "GAME"}, "unknown option: --cache-size=8192"});
    for (const char *bad : {"0", "4095", "268435457", "4294967296", "256k", "0x1000", "", " 8192",
                            "-8192"})
        cases.push_back({{"--cache-size", bad, "GAME"},
                         "--cache-size must be followed by " + kCacheRange + ", not " + bad});
    const std::string usage = usageListing();
    ASSERT_EQ(usage.rfind(kUsageStart, 0), 0u) << usage;
    for (const auto &c : cases) {
        RunResult r = run(c.args);
        std::string shown;
        for (const auto &a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err, kProgram + ": " + named(c.message) + "\n" + usage) << shown;
    }
}

// A game file that cannot be opened is named with the reason on standard error, after the
// welcome line that standard output has always shown first; the status is 1.
TEST_F(StartupTest, AGameFileThatCannotBeOpenedIsNamedWithTheReason) {
    writeFile(dir.file("locked.ulx"), makeMinimalGame());
    ASSERT_EQ(chmod(dir.file("locked.ulx").c_str(), 0), 0);
    struct Case {
        std::string file;
        const char *reason;
    };
    std::vector<Case> cases = {
        {"MISSING", "No such file or directory"},
        {dir.path, "Is a directory"},
        {"GAME/x.ulx", "Not a directory"},
        {"", "No such file or directory"},
    };
    // The superuser reads a file whatever its permissions say.
    if (geteuid() != 0) cases.push_back({dir.file("locked.ulx"), "Permission denied"});
    for (const Case &c : cases) {
        for (const bool quiet : {false, true}) {
            RunResult r = quiet ? run({"-q", c.file}) : run({c.file});
            EXPECT_EQ(r.status, 1) << c.file;
            EXPECT_EQ(r.out, quiet ? "" : kWelcome) << c.file;
            EXPECT_EQ(r.err, cannotOpen(c.file, c.reason)) << c.file;
        }
    }
}

// A game that shows what the options told the library: the window's size, U+00E9 printed,
// and the key that a unicode character request reads from the two bytes C5 81 (U+0141).
std::string makeSettingsGame() {
    constexpr uint32_t kWindowGetSize = 0x25, kSelect = 0xC0, kRequestCharUni = 0x140;
    constexpr uint32_t kStreamNum = 0x71, kStreamUniChar = 0x73;
    GlulxAsm a;
    a.function("main", 0xC1, 1);
    a.op(gop::setiosys, {imm(2), imm(0)});
    a.openWindow(local(0));
    a.op(gop::copy, {a.ref("height"), stack()});
    a.op(gop::copy, {a.ref("width"), stack()});
    a.op(gop::copy, {local(0), stack()});
    a.op(gop::glk, {imm(kWindowGetSize), imm(3), discard()});
    a.op(kStreamNum, {a.memAt("width")});
    a.op(gop::streamchar, {imm('x')});
    a.op(kStreamNum, {a.memAt("height")});
    a.op(gop::streamchar, {imm(' ')});
    a.op(kStreamUniChar, {imm(0xE9)});
    a.op(gop::streamchar, {imm(' ')});
    a.op(gop::copy, {local(0), stack()});
    a.op(gop::glk, {imm(kRequestCharUni), imm(1), discard()});
    a.op(gop::copy, {a.ref("event"), stack()});
    a.op(gop::glk, {imm(kSelect), imm(1), discard()});
    a.op(kStreamNum, {a.memAt("event", 8)});
    a.op(gop::return_, {zero()});
    a.startRam();
    a.label("width");
    a.word32(0);
    a.label("height");
    a.word32(0);
    a.label("event");
    for (int i = 0; i < 4; i++) a.word32(0);
    const std::vector<unsigned char> image = a.build();
    return std::string(reinterpret_cast<const char *>(image.data()), image.size());
}

// The display options reach the library: size, UTF-8 output and UTF-8 input, each alone.
TEST_F(StartupTest, DisplayOptionsSetTheLibrarysSettings) {
    writeFile(game, makeSettingsGame());
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"-q", "GAME"}, "80x24 \xE9 197"},
        {{"-q", "-w", "8", "-h", "2", "GAME"}, "8x2 \xE9 197"},
        {{"-q", "-w100", "-h40", "GAME"}, "100x40 \xE9 197"},
        {{"-q", "GAME", "-w", "120"}, "120x24 \xE9 197"},
        {{"-q", "-u", "GAME"}, "80x24 \xC3\xA9 321"},
        {{"-q", "-ui", "GAME"}, "80x24 \xE9 321"},
        {{"-q", "-uix", "GAME"}, "80x24 \xE9 321"},
        {{"-q", "-uo", "GAME"}, "80x24 \xC3\xA9 197"},
        {{"-q", "-w", "+0100", "-h", " 7", "GAME"}, "100x7 \xE9 197"},
        {{"-q", "-w2147483647", "GAME"}, "2147483647x24 \xE9 197"},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const auto &arg : c.args) shown += arg + " ";
        RunResult r = run(c.args, "\xC5\x81\n");
        EXPECT_EQ(r.status, 0) << shown << r.err;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, "") << shown;
    }
}

// --help and --version print their text on standard output and exit 0 wherever they stand,
// before any game is opened; an error earlier on the line still wins.
TEST_F(StartupTest, HelpAndVersionPrintAndSucceed) {
    const std::string version = "zorv 1.3.2, Glulx 3.1.2, Tamblin Glk 1.0.4\n";
    for (auto args : std::vector<std::vector<std::string>>{
             {"--version"}, {"-q", "--version", "GAME"}, {"GAME", "--version", "-x"}}) {
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, version);
        EXPECT_EQ(r.err, "");
    }
    RunResult help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + ZORV_BINARY + " [options] gamefile\n", 0), 0u)
        << help.out;
    // One line for every option, the display options and the long ones, each at most 80
    // characters wide, and where files go.
    for (const char *option : {"  -w N ", "  -h N ", "  -u ", "  -ui ", "  -uo ", "  -q ",
                               "  --rngseed N ", "  --cache-size BYTES ", "  --echo ",
                               "  --wrap ", "  --fatal-detail ", "  --profile FILE ",
                               "  --profcalls ", "  --autosave ", "  --autorestore ",
                               "  --autodir DIR ", "  --autoname NAME ", "  --help ",
                               "  --version "})
        EXPECT_NE(help.out.find(std::string("\n") + option), std::string::npos) << option;
    // An option too wide for the column has its help on the next line, at the column.
    for (const char *option : {"--profile-stacks FILE", "--profile-names FILE"})
        EXPECT_NE(help.out.find(std::string("\n  ") + option + "\n" + std::string(22, ' ')),
                  std::string::npos)
            << option;
    for (const std::string &line : splitLines(help.out)) {
        if (line.rfind("usage: ", 0) == 0) continue; // it holds the program's path
        EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_NE(help.out.find("current directory"), std::string::npos);
    EXPECT_EQ(run({"GAME", "--help"}).out, help.out);

    EXPECT_EQ(help.out, usageListing() + "\nSaved games, transcripts and data files are files "
                                          "in the current directory:\na name the game chooses "
                                          "gets the suffix .glksave, .txt or .glkdata; a name "
                                          "typed\nat a prompt is used as typed.\n\nWith "
                                          "--autosave --autorestore a game goes on where it was "
                                          "left when the input\nended or the terminal was "
                                          "closed, its last screen shown again; the end of "
                                          "the\ngame removes the autosave.\n");
    RunResult late = run({"-x", "--help"});
    EXPECT_EQ(late.status, 1);
    EXPECT_EQ(late.out, "");
    EXPECT_EQ(late.err, kProgram + ": unknown option: -x\n" + usageListing());
}

// --cache-size reaches the code cache through glk_main: the game runs in a cache of the size
// given, which never grows; without the option the cache starts at the game's size, which
// holds all the code this game runs (its 640 routines translate to about 300 KB; a 256 KiB
// start would compact, then grow), and may grow. Run in a child, which exits 0 when the
// statistics are as expected.
TEST_F(StartupTest, TheCacheSizeOptionFixesTheCache) {
    const std::vector<unsigned char> image = makeBigCodeGame(640, 2, false);
    writeFile(game, std::string(image.begin(), image.end()));
    const glui32 romBytes = glui32(image[8]) << 24 | image[9] << 16 | image[10] << 8 | image[11];
    const glui32 start = romBytes * kStartCacheBytesPerRomByte;
    ASSERT_GT(start, kDefaultCacheSize);
    struct Case {
        glui32 option, size;
        bool grows, compacts;
    } cases[] = {{0, start, false, false}, {8192, 8192, false, true},
                 {0x800000, 0x800000, false, false}};
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                gli_initialize_misc();
                gli_inittime = 1;
                gStream = glkunix_stream_open_pathname(const_cast<char *>(game.c_str()), 0, 0);
                gli_inittime = 0;
                glkunix_settings.cachesize = c.option;
                glk_main();
                const bool ok = gCacheStats.size == c.size &&
                                (gCacheStats.growths != 0) == c.grows &&
                                (gCacheStats.compactions != 0) == c.compacts;
                fprintf(stderr, "size %u growths %u compactions %u\n", gCacheStats.size,
                        gCacheStats.growths, gCacheStats.compactions);
                exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << "option " << c.option;
    }
}

// --rngseed N replaces the fresh seed wherever the generator takes one: the game draws eight
// numbers, reseeds with setrandom 0 and draws eight more.
TEST_F(StartupTest, AFixedSeedRepeatsTheRandomNumbers) {
    const std::string random = ZORV_TEST_GAMES_DIR "/random.ulx";
    auto draws = [&](std::vector<std::string> options) {
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(random);
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const std::string first = draws({"--rngseed", "1"});
    const std::vector<std::string> lines = splitLines(first);
    ASSERT_EQ(lines.size(), 2u) << first;
    EXPECT_GT(lines[0].size(), 16u) << first;
    EXPECT_EQ(lines[0], lines[1]) << "setrandom 0 reseeds with the fixed seed";
    EXPECT_EQ(draws({"--rngseed", "1"}), first);
    EXPECT_EQ(draws({"--rngseed", "1", "-w", "90"}), first);
    EXPECT_NE(draws({"--rngseed", "2"}), first);
    EXPECT_NE(draws({"--rngseed", "4294967295"}), first);

    // Without it each seed is fresh: runs one after another within a second, and the two
    // seeds of one run, all draw different numbers.
    std::vector<std::string> seen;
    for (int run = 0; run < 6; run++)
        for (const std::string &line : splitLines(draws({}))) seen.push_back(line);
    ASSERT_EQ(seen.size(), 12u);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

} // namespace
