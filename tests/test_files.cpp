// test_files.cpp: the files that a game writes and reads, played through the zorv binary with
// the test game files.inf and the demo game: transcripts and logs that survive an interrupt,
// UTF-8 text files, files written beside the ones they replace (a failed save keeps the old
// one), and temporary files that do not outlive the run.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run.h"

namespace {

const std::string kFilesGame = ZORV_TEST_GAMES_DIR "/files.ulx";
const std::string kDemo = ZORV_BUILD_DIR "/games/demo.ulx";

double nowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir.path.empty()); }
    std::string path(const std::string &name) const { return dir.file(name); }
    RunResult play(const std::string &input) {
        return runZorv({"-q", kFilesGame}, input, 30.0, dir.path);
    }
    TempDir dir;
};

// A zorv process that the test talks to while it runs: lines in, standard output and
// standard error read back until an expected text has come.
class LiveZorv {
  public:
    LiveZorv(const std::vector<std::string> &args, const std::string &workdir) {
        child.startProgram(ZORV_BINARY, args, workdir);
    }
    void send(const std::string &line) {
        const std::string bytes = line + "\n";
        ASSERT_EQ(write(child.inFd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Reads output until text comes after what the last wait found; false after 20 seconds
    // or at the end of output.
    bool waitFor(const std::string &text) {
        const double deadline = nowSeconds() + 20.0;
        size_t at;
        while ((at = seen.find(text, waited)) == std::string::npos) {
            pollfd fds[2];
            nfds_t n = 0;
            for (int fd : {child.outFd, child.errFd})
                if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
            const double left = deadline - nowSeconds();
            if (n == 0 || left <= 0 || poll(fds, n, int(left * 1000) + 1) <= 0) return false;
            ChildProcess::drain(child.outFd, seen);
            ChildProcess::drain(child.errFd, seen);
        }
        waited = at + text.size();
        return true;
    }
    // Sends sig and returns the signal that ended the process (0 when it exited).
    int endWith(int sig) {
        kill(child.pid, sig);
        child.reap(true);
        return child.exitSignal;
    }
    ChildProcess child;
    std::string seen; // everything read so far, standard output and standard error

  private:
    size_t waited = 0; // the end of what the last wait found in seen
};

// What a game has written to its transcript and its log is on the disk by the time it waits
// for the next command or at a file-name prompt, so an interrupt there loses nothing.
TEST_F(FilesTest, TranscriptAndLogSurviveAnInterrupt) {
    struct Case {
        std::vector<std::string> commands;
        std::string lastAnswer; // the output that shows the game waiting
        std::string transcript;
        std::string log;
    };
    const std::vector<Case> cases = {
        {{"s", "hello", "again"},
         "You said: again\n>",
         "Transcript on.\n>hello\nYou said: hello\n>again\nYou said: again\n>",
         "hello\nagain\n"},
        {{"s", "one", "p"},
         "Asking.\nEnter data file to store: ",
         "Transcript on.\n>one\nYou said: one\n>p\nAsking.\n",
         "one\n"},
    };
    for (const Case &c : cases) {
        removeTree(path("script.txt"));
        removeTree(path("log.glkdata"));
        LiveZorv run({"-q", kFilesGame}, dir.path);
        ASSERT_GT(run.child.pid, 0);
        ASSERT_TRUE(run.waitFor(">"));
        for (size_t ix = 0; ix + 1 < c.commands.size(); ix++) {
            run.send(c.commands[ix]);
            ASSERT_TRUE(run.waitFor(">")) << run.seen;
        }
        run.send(c.commands.back());
        ASSERT_TRUE(run.waitFor(c.lastAnswer)) << run.seen;
        EXPECT_EQ(run.endWith(SIGINT), SIGINT);
        EXPECT_EQ(readFile(path("script.txt")), c.transcript);
        EXPECT_EQ(readFile(path("log.glkdata")), c.log);
    }

    // A data file being written anew is still beside its name when the run is killed: the
    // new file keeps what was written under its marked name, and the name stays free.
    removeTree(path("script.txt"));
    removeTree(path("log.glkdata"));
    LiveZorv run({"-q", kFilesGame}, dir.path);
    ASSERT_TRUE(run.waitFor(">"));
    run.send("wsome text");
    ASSERT_TRUE(run.waitFor("Writing.\n>")) << run.seen;
    EXPECT_EQ(run.endWith(SIGINT), SIGINT);
    const std::vector<std::string> left = entries(dir.path);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].substr(0, left[0].size() - 6), "data.glkdata.zorv-partial-");
    EXPECT_EQ(readFile(path(left[0])), "some text");
}

// A data file opened for writing replaces the old one when the game closes it, and at the
// end of the run however it ends (the game's end, the end of input, a fatal error): what the
// game wrote is kept. Until then the game sees the old file under the name, or no file.
TEST_F(FilesTest, ADataFileTakesItsNameAtItsCloseOrTheEndOfTheRun) {
    struct Case {
        std::string old; // empty: no file before
        std::string input;
        int status;
        std::string after;
        std::string shown; // a piece of the output
    };
    const std::vector<Case> cases = {
        {"old", "wnew\n", 0, "new", "Writing.\n>\n<end of input>\n"},
        {"old", "wnew\nx\n", 1, "new", "Writing.\n>"},
        {"old", "wnew\nq\n", 0, "new", "Writing.\n>"},
        {"old", "wnew\ne\nr\nc\ne\nr\n", 0, "new",
         "Writing.\n>Exists: 1\n>[old]\n>Closed.\n>Exists: 1\n>[new]\n"},
        {"", "wnew\ne\nc\ne\nr\n", 0, "new",
         "Writing.\n>Exists: 0\n>Closed.\n>Exists: 1\n>[new]\n"},
    };
    for (const Case &c : cases) {
        removeTree(path("data.glkdata"));
        if (!c.old.empty()) writeFile(path("data.glkdata"), c.old);
        RunResult r = play(c.input);
        EXPECT_EQ(r.status, c.status) << c.input << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.input << r.out;
        if (c.status == 1) {
            EXPECT_EQ(r.err, "*** fatal error: Out-of-bounds memory access ***\n");
        }
        EXPECT_EQ(readFile(path("data.glkdata")), c.after) << c.input;
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"data.glkdata"}) << c.input;
    }
}

// A text file that a person wrote is read as UTF-8, and a text file that the game writes is
// UTF-8 byte for byte; positions count bytes.
TEST_F(FilesTest, UnicodeTextFilesAreUtf8BothWays) {
    // One character each of one, two, three and four bytes, then sequences that do not
    // decode, each read as U+FFFD with what follows it.
    writeFile(path("utf8in.glkdata"),
              "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3(z\x80Z\xC0\xAF");
    RunResult r = play("u\nv\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ">65 233 8364 128512 65533 40 122 65533 90 65533 65533 at 17\n"
                     ">Wrote 12 bytes.\n>\n<end of input>\n");
    EXPECT_EQ(readFile(path("utf8out.glkdata")), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9");
}

// Temporary files go when their references are destroyed, and those of references still
// alive go at the end of the run: when the game quits, when the input ends, at a fatal error.
TEST_F(FilesTest, TemporaryFilesDoNotOutliveTheRun) {
    struct Case {
        std::string input;
        int status;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"t\nq\n", 0, "Made 1000 temporary files.\n>"},
        {"t\nk\n", 0, "Kept 3 temporary files.\n>\n<end of input>\n"},
        {"k\nx\n", 1, "Kept 3 temporary files.\n>"},
        {"k\nq\n", 0, "Kept 3 temporary files.\n>"},
    };
    const std::string temp = path("tmp");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    const char *saved = getenv("TMPDIR");
    const std::string savedValue = saved ? saved : "";
    setenv("TMPDIR", temp.c_str(), 1);
    for (const Case &c : cases) {
        RunResult r = play(c.input);
        EXPECT_EQ(r.status, c.status) << c.input << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.input << r.out;
        EXPECT_EQ(entries(temp), std::vector<std::string>{}) << c.input;
    }
    if (saved) setenv("TMPDIR", savedValue.c_str(), 1);
    else unsetenv("TMPDIR");
}

// A save that fails (here at a file-size limit set in the child, which ignores SIGXFSZ as a
// full disk would not signal) says so and leaves the previous save byte for byte, also
// through a symbolic link or a second hard link to it; a save that succeeds replaces it.
TEST_F(FilesTest, AFailedSaveKeepsThePreviousSave) {
    const auto playDemo = [&](const std::string &input, bool limited) {
        // 1 block is 512 bytes (1024 under bash): less than a save of the demo.
        const std::string limit = limited ? "trap '' XFSZ; ulimit -f 1; " : "";
        return runProgram("/bin/sh", {"-c", limit + "exec \"$0\" -q \"$1\"", ZORV_BINARY, kDemo},
                          input, 30.0, dir.path);
    };
    RunResult r = playDemo("save\ngood\n", false);
    ASSERT_NE(r.out.find("Enter saved game to store: Ok."), std::string::npos) << r.out;
    const std::string good = readFile(path("good.glksave"));
    ASSERT_GT(good.size(), 1024u);

    r = playDemo("north\nsave\ngood\n", true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Enter saved game to store: Save failed."), std::string::npos) << r.out;
    const std::string kept = readFile(path("good.glksave"));
    EXPECT_TRUE(kept == good) << "the previous save is now " << kept.size() << " bytes long";
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"good.glksave"});

    r = playDemo("north\nsave\ngood\n", false);
    EXPECT_NE(r.out.find("Enter saved game to store: Ok."), std::string::npos) << r.out;
    EXPECT_TRUE(readFile(path("good.glksave")) != good);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"good.glksave"});
    r = playDemo("restore\ngood\nlook\n", false);
    EXPECT_NE(r.out.find("Enter saved game to load: Ok."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Lighthouse Hall"), std::string::npos) << r.out;

    const std::string newer = readFile(path("good.glksave"));
    ASSERT_EQ(symlink("good.glksave", path("soft.glksave").c_str()), 0);
    ASSERT_EQ(link(path("good.glksave").c_str(), path("hard.glksave").c_str()), 0);
    for (const std::string name : {"soft", "hard"}) {
        r = playDemo("save\n" + name + "\n", true);
        EXPECT_NE(r.out.find("Enter saved game to store: Save failed."), std::string::npos)
            << name << r.out;
        EXPECT_TRUE(readFile(path("good.glksave")) == newer) << name;
        EXPECT_TRUE(readFile(path(name + ".glksave")) == newer) << name;
        EXPECT_EQ(entries(dir.path),
                  (std::vector<std::string>{"good.glksave", "hard.glksave", "soft.glksave"}));
    }

    // A file that is no plain file takes the save in place, and a failed write there fails
    // the save too.
    ASSERT_EQ(symlink("/dev/full", path("full.glksave").c_str()), 0);
    r = playDemo("save\nfull\n", false);
    EXPECT_NE(r.out.find("Enter saved game to store: Save failed."), std::string::npos) << r.out;
}

// A transcript that can no longer be written (here at a file-size limit) says so once on
// standard error, naming the file and the reason; the game goes on to its end.
TEST_F(FilesTest, AFailedTranscriptWriteIsReportedOnce) {
    std::string input = "s\n";
    for (int ix = 0; ix < 200; ix++) input += "line " + std::to_string(ix) + " of the play\n";
    RunResult r = runProgram(
        "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" -q \"$1\" >/dev/null",
                    ZORV_BINARY, kFilesGame},
        input, 30.0, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string(ZORV_BINARY) + ": cannot write to ./script.txt: " +
                         strerror(EFBIG) + "\n");
    EXPECT_EQ(readFile(path("script.txt")).size(), 512u);
}

} // namespace
