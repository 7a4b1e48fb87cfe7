// test_console.cpp: the console as a player or a script sees it, through the zorv binary:
// --echo of what is read from standard input, the end of the run when standard output
// fails, and --wrap of the window's text at word boundaries.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <functional>

#include "execution.h"
#include "glulxasm.h"
#include "run.h"

namespace {

const std::string kConsole = ZORV_TEST_GAMES_DIR "/console.ulx";
const std::string kDemo = ZORV_BUILD_DIR "/games/demo.ulx";
const std::string kEndOfInput = "\n<end of input>\n";

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path.empty()); }

    // Plays the console game with options in the test's own directory.
    RunResult play(std::vector<std::string> options, const std::string &input) {
        options.insert(options.begin(), "-q");
        options.push_back(kConsole);
        return runZorv(options, input, 20.0, dir.path);
    }

    TempDir dir;
};

// ---- --echo ----

// A line, a key, a file name at the prompt, a line that the transcript gets, and one more:
// each is shown where it was typed, and the transcript gets exactly what it gets without the
// option (the window's text and the game's own echo of the line).
TEST_F(ConsoleTest, EchoShowsEachLineWhereItWasTyped) {
    const std::string input = "look\nxyz\nscript\nnoted line\nagain\n";
    const std::string plain = "Line> [4:look]\n"
                              "Key> [key 120]\n"
                              "Transcript, please. Enter transcript file to store: "
                              "Noted> [10:noted line]\n"
                              "> [5:again]\n"
                              "> " + kEndOfInput;
    const std::string echoed = "Line> look\n[4:look]\n"
                               "Key> xyz\n[key 120]\n"
                               "Transcript, please. Enter transcript file to store: script\n"
                               "Noted> noted line\n[10:noted line]\n"
                               "> again\n[5:again]\n"
                               "> " + kEndOfInput;
    const std::string transcript = "Noted> noted line\n[10:noted line]\n";

    RunResult r = play({}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain);
    EXPECT_EQ(readFile(dir.file("script.txt")), transcript);

    r = play({"--echo"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, echoed);
    EXPECT_EQ(readFile(dir.file("script.txt")), transcript);

    // An empty line (Enter alone) is shown as the line end it is; the bytes of a line are
    // shown as they came, whatever the output encoding.
    r = play({"--echo", "-uo"}, "\n\n\n" "caf\xC3\xA9\n");
    EXPECT_EQ(r.out, "Line> \n[0:]\nKey> \n[key -6]\n"
                     "Transcript, please. Enter transcript file to store: \n"
                     "Noted> caf\xC3\xA9\n[5:caf\xC3\x83\xC2\xA9]\n> " + kEndOfInput);
}

// A line of any length is one command, cut to what the game takes (255 bytes here), and
// --echo shows it as it was typed, without its line end (a CR LF from another system's
// editor as much as a newline); the next line is the next command, and the key is the first
// character of a line of its own.
TEST_F(ConsoleTest, EchoShowsALongLineAsTypedAndTheGameGetsItCut) {
    const std::string a300(300, 'a');
    const std::string input = a300 + "\r\n" + "xyz\r\n" + "name\r\n" + "noted\r\n" + "last";
    RunResult r = play({"--echo"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Line> " + a300 + "\n[255:" + std::string(255, 'a') + "]\n" +
                         "Key> xyz\n[key 120]\n" +
                         "Transcript, please. Enter transcript file to store: name\n" +
                         "Noted> noted\n[5:noted]\n> last\n[4:last]\n> " + kEndOfInput);
    EXPECT_EQ(readFile(dir.file("name.txt")), "Noted> noted\n[5:noted]\n");
    // The game gets the same without the option.
    r = play({}, input);
    EXPECT_EQ(r.out, "Line> [255:" + std::string(255, 'a') + "]\n" + "Key> [key 120]\n" +
                         "Transcript, please. Enter transcript file to store: " +
                         "Noted> [5:noted]\n> [4:last]\n> " + kEndOfInput);
}

// ---- Failures of standard output ----

// Runs zorv with args, standard input from inputPath and standard error collected (as err);
// the child sets up its standard output with setup before it starts zorv.
RunResult runWithStdout(const std::vector<std::string> &args, const std::string &inputPath,
                        const std::function<void()> &setup, double timeoutSeconds = 20.0) {
    RunResult ended = runInChild(
        [&] {
            const int in = open(inputPath.c_str(), O_RDONLY);
            if (in < 0) _exit(126);
            dup2(in, 0);
            close(in);
            dup2(1, 2); // standard error into the runner's output pipe, before setup replaces 1
            setup();
            std::vector<char *> argv = {const_cast<char *>(ZORV_BINARY)};
            for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(ZORV_BINARY, argv.data());
            _exit(127);
        },
        "", timeoutSeconds);
    ended.err = ended.out;
    ended.out.clear();
    return ended;
}

std::string cannotWrite(int err) {
    return std::string(ZORV_BINARY) + ": cannot write to standard output: " + strerror(err) +
           "\n";
}

// Standard output on a full disk, closed, or a pipe whose reader has gone while SIGPIPE is
// ignored: the run ends with the reason on standard error and status 1, also while input
// never ends (/dev/zero gives line after line) and the game would go on for ever.
TEST(ConsoleFailure, AFailingStandardOutputEndsTheRun) {
    const auto toFullDisk = [] {
        const int fd = open("/dev/full", O_WRONLY);
        dup2(fd, 1);
        close(fd);
    };
    const auto closed = [] { close(1); };
    const auto toPipeWithoutReader = [] {
        int fds[2];
        if (pipe(fds)) _exit(125);
        dup2(fds[1], 1);
        close(fds[0]); // the only reader
        close(fds[1]);
        signal(SIGPIPE, SIG_IGN);
    };
    struct Case {
        const char *name;
        std::function<void()> setup;
        int err;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"full disk", toFullDisk, ENOSPC, {"-q", kConsole}},
        {"full disk, with the welcome line", toFullDisk, ENOSPC, {kConsole}},
        {"full disk, --echo --wrap", toFullDisk, ENOSPC, {"-q", "--echo", "--wrap", kConsole}},
        {"full disk, --version", toFullDisk, ENOSPC, {"--version"}},
        {"full disk, no game file", toFullDisk, ENOSPC, {}},
        {"closed", closed, EBADF, {"-q", kConsole}},
        {"closed, --help", closed, EBADF, {"--help"}},
        {"pipe without a reader", toPipeWithoutReader, EPIPE, {"-q", kConsole}},
        {"pipe without a reader, -u --wrap", toPipeWithoutReader, EPIPE,
         {"-q", "-u", "--wrap", kConsole}},
    };
    for (const Case &c : cases) {
        const RunResult ended = runWithStdout(c.args, "/dev/zero", c.setup);
        EXPECT_FALSE(ended.timedOut) << c.name;
        EXPECT_EQ(ended.signal, 0) << c.name;
        EXPECT_EQ(ended.status, 1) << c.name;
        EXPECT_EQ(ended.err, cannotWrite(c.err)) << c.name;
    }
    // An option error writes nothing to standard output: its line and the usage listing go to
    // standard error whatever standard output is.
    const RunResult usage = runWithStdout({"-x"}, "/dev/null", toFullDisk);
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err.rfind(std::string(ZORV_BINARY) + ": unknown option: -x\nusage: ", 0), 0u)
        << usage.err;
}

// A game that opens the window, makes it current and goes on with body.
std::string makeWindowGame(const std::function<void(GlulxAsm &)> &body) {
    GlulxAsm a;
    a.function("main", 0xC1, 1);
    a.op(gop::setiosys, {imm(2), imm(0)});
    a.openWindow(local(0));
    body(a);
    return asFile(a.build());
}

// A game that prints for ever and never waits for input.
std::string makeChatterGame() {
    return makeWindowGame([](GlulxAsm &a) {
        a.label("loop");
        a.op(gop::streamchar, {imm('x')});
        a.op(gop::streamchar, {imm(' ')});
        a.op(gop::jump, {a.to("loop")});
    });
}

// The check is at every write, not only where the game waits for input.
TEST(ConsoleFailure, AGameThatNeverWaitsEndsToo) {
    const TempDir dir;
    const std::string game = dir.file("chatter.ulx");
    writeFile(game, makeChatterGame());
    for (auto options : std::vector<std::vector<std::string>>{{}, {"-u"}, {"--wrap"}}) {
        options.push_back(game);
        const RunResult ended = runWithStdout(options, "/dev/null", [] {
            const int fd = open("/dev/full", O_WRONLY);
            dup2(fd, 1);
            close(fd);
        }, 10.0);
        EXPECT_FALSE(ended.timedOut) << options[0];
        EXPECT_EQ(ended.status, 1) << options[0];
        EXPECT_EQ(ended.err, cannotWrite(ENOSPC)) << options[0];
    }
}

// ---- --wrap ----

TEST_F(ConsoleTest, WrapBreaksTheGamesTextAtWordsToTheWidth) {
    const std::string input = "one two three four five six\n"
                              "k\n"
                              "\n"
                              "abcdefghijklmnopqrstuvwxyzabcdefghijklmn\n"
                              "a  b      c\n";
    // Without the option the text is as it always was.
    RunResult r = play({"-w", "20"}, input);
    EXPECT_EQ(r.out, "Line> [27:one two three four five six]\n"
                     "Key> [key 107]\n"
                     "Transcript, please. Enter transcript file to store: "
                     "Noted> [40:abcdefghijklmnopqrstuvwxyzabcdefghijklmn]\n"
                     "> [11:a  b      c]\n"
                     "> " + kEndOfInput);
    // Lines of at most 20 characters, broken at spaces, which go; the word longer than a
    // line is cut where the line is full. The library's prompt goes on from the game's text
    // on the same line, unwrapped, and the typed reply ends that line: what the game prints
    // after a read starts a line of its own, where a terminal shows it.
    r = play({"-w", "20", "--wrap"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Line> [27:one two three\n"
                     "four five six]\n"
                     "Key> [key 107]\n"
                     "Transcript, please. Enter transcript file to store: "
                     "Noted> [40:abcdefghijklmnop\n"
                     "qrstuvwxyzabcdefghij\n"
                     "klmn]\n"
                     "> [11:a  b      c]\n"
                     "> " + kEndOfInput);
    // The same with the typed lines shown, as on a terminal; the transcript is not wrapped.
    r = play({"-w", "20", "--wrap", "--echo"}, "one two three four five six\nk\nlog\n" +
                                                   std::string(30, 'x') + "\n");
    EXPECT_EQ(r.out, "Line> one two three four five six\n"
                     "[27:one two three\n"
                     "four five six]\n"
                     "Key> k\n"
                     "[key 107]\n"
                     "Transcript, please. Enter transcript file to store: log\n"
                     "Noted> " + std::string(30, 'x') + "\n"
                     "[30:xxxxxxxxxxxxxxxx\n"
                     "xxxxxxxxxxxxxx]\n"
                     "> " + kEndOfInput);
    EXPECT_EQ(readFile(dir.file("log.txt")), "Noted> " + std::string(30, 'x') + "\n[30:" +
                                              std::string(30, 'x') + "]\n");
}

// In UTF-8 output the width counts characters, not bytes; in Latin-1 output every byte is a
// character.
TEST_F(ConsoleTest, WrapCountsCharactersInUtf8) {
    const std::string e = "\xC3\xA9"; // U+00E9 in UTF-8
    struct Case {
        std::vector<std::string> options;
        std::string line, start;
    };
    const std::string l = "\xE9"; // the same in Latin-1
    const std::vector<Case> cases = {
        {{"-u"}, e + e + e + " " + e + e + e + " " + e + e + e,
         "Line> [11:" + e + e + e + "\n" + e + e + e + " " + e + e + e + "]\n"},
        {{"-u"}, e + e + e + e + e + e + e + e + e + e,
         "Line> [10:" + e + e + e + e + "\n" + e + e + e + e + e + e + "]\n"},
        {{}, l + l + l + " " + l + l + l + " " + l + l + l,
         "Line> [11:" + l + l + l + "\n" + l + l + l + " " + l + l + l + "]\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> options = c.options;
        for (const char *o : {"-w", "8", "--wrap"}) options.push_back(o);
        RunResult r = play(options, c.line + "\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with(c.start)) << r.out;
    }
}

// At UTF-8 output the wrap counts the columns a terminal gives each character: two for East
// Asian wide ones, none for combining marks, which stay with their letter. In Latin-1 output
// each of them is one "?".
TEST_F(ConsoleTest, WrapCountsTheColumnsOfWideCharactersAndCombiningMarks) {
    const std::u32string text = U"\u65E5\u672C\u8A9E \u65E5\u672C\u8A9E\n"
                                U"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301 ab\n"
                                U"abcdefg\u4E2D\n";
    writeFile(dir.file("game.ulx"), makeWindowGame([&text](GlulxAsm &a) {
                  for (char32_t ch : text) a.op(0x73 /* streamunichar */, {imm(uint32_t(ch))});
                  a.op(gop::return_, {zero()});
              }));
    const std::string nihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
    const std::string acute = "e\xCC\x81";
    std::string acutes;
    for (int ix = 0; ix < 7; ix++) acutes += acute;
    struct Case {
        const char *encoding;
        std::string out;
    };
    const Case cases[] = {
        {"-u", nihongo + "\n" + nihongo + "\n" + acutes + "\nab\nabcdefg\n\xE4\xB8\xAD\n"},
        {"-ui", "??? ???\ne?e?e?e?\ne?e?e?\nab\nabcdefg?\n"},
    };
    for (const Case &c : cases) {
        const RunResult r = runZorv({"-q", c.encoding, "--wrap", "-w", "8", dir.file("game.ulx")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.encoding;
    }
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    out.push_back(text.substr(start));
    return out;
}

std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> out;
    std::string word;
    for (char ch : text + " ") {
        if (ch == ' ' || ch == '\n') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += ch;
        }
    }
    return out;
}

// A whole game, with its status line texts, a save prompt and the Inform library's own
// line breaks: wrapped, its words are exactly those of the plain text, in order, on lines
// no longer than the width; with a width that no line reaches, nothing changes at all.
TEST_F(ConsoleTest, WrapKeepsEveryWordOfAWholeGame) {
    const std::string input = "look\nnorth\ntake lantern\nexamine lantern\nsave\nkeeper\n"
                              "down\nturn on lantern\nopen crate\ninventory\nxyzzy\n";
    const RunResult plain = runZorv({"-q", "--echo", kDemo}, input, 30.0, dir.path);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_NE(plain.out.find("wooden crate"), std::string::npos) << plain.out;
    for (const char *width : {"40", "80"}) {
        const RunResult wrapped =
            runZorv({"-q", "--echo", "--wrap", "-w", width, kDemo}, input, 30.0, dir.path);
        EXPECT_EQ(wrapped.status, 0) << wrapped.err;
        EXPECT_EQ(words(wrapped.out), words(plain.out)) << width;
        for (const std::string &line : lines(wrapped.out))
            EXPECT_LE(line.size(), size_t(atoi(width))) << width << ": " << line;
    }
    const RunResult wide = runZorv({"-q", "--echo", "--wrap", "-w", "1000", kDemo}, input,
                                   30.0, dir.path);
    EXPECT_EQ(wide.out, plain.out);
}

// The word that the wrap holds goes out however the run ends: at the game's end, and at a
// fatal error (here a call of a Glk function that does not exist).
TEST_F(ConsoleTest, WrapPutsOutTheLastWordAtTheEnd) {
    const auto lastWords = [](bool fatal) {
        return makeWindowGame([fatal](GlulxAsm &a) {
            for (char ch : std::string("last words")) a.op(gop::streamchar, {imm(ch)});
            if (fatal) a.op(gop::glk, {imm(0x7FFF), imm(0), discard()});
            a.op(gop::return_, {zero()});
        });
    };
    for (bool fatal : {false, true}) {
        writeFile(dir.file("game.ulx"), lastWords(fatal));
        const RunResult r = runZorv({"-q", "--wrap", "-w", "8", dir.file("game.ulx")});
        EXPECT_EQ(r.out, "last\nwords");
        EXPECT_EQ(r.status, fatal ? 1 : 0);
        EXPECT_EQ(r.err, fatal ? "*** fatal error: Unknown Glk function. ***\n" : "");
    }
}

} // namespace
