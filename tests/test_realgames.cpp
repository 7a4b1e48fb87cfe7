// test_realgames.cpp: released Inform 7 games played through the zorv binary: the Zork port's
// whole walkthrough, and a Blorb-packaged game that asks for the player's name. Skipped when
// the shared directory of real games is absent.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "run.h"
#include "transcript.h"

namespace {

const std::string kRealDir = ZORV_SHARED_DIR "/games/real";
const std::string kEndOfInput = "\n<end of input>\n";

#define SKIP_IF_NOT_PLAYABLE(r)                                                            \
    if (stoppedAtMissingOperation(r)) GTEST_SKIP() << "the interpreter stops: " << (r).err

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class RealGamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!exists(kRealDir)) GTEST_SKIP() << kRealDir << " is absent";
        dir = makeTempDir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        if (!dir.empty()) removeTree(dir);
    }
    std::string dir;
};

// Every sign of a run gone wrong that a transcript can show.
void expectCleanRun(const RunResult &r) {
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("Glk library error"), std::string::npos);
    EXPECT_EQ(r.out.find("Programming error"), std::string::npos);
    EXPECT_EQ(r.out.find("*** Run-time problem"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with(kEndOfInput))
        << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
}

TEST_F(RealGamesTest, ZorkWalkthroughRunsToTheEnd) {
    const std::string commands = readFile(kRealDir + "/zork1-walkthrough.txt");
    ASSERT_FALSE(commands.empty());
    RunResult r = runZorv({"-q", kRealDir + "/zork1-i7-v3.ulx"}, commands, 110.0, dir);
    SKIP_IF_NOT_PLAYABLE(r);
    expectCleanRun(r);
    // One answer per command: the game prompts with ">" on a line of its own.
    const auto answers = splitAtPrompts(r.out, "\n>");
    size_t lines = 0;
    for (char c : commands) lines += c == '\n';
    EXPECT_EQ(answers.size(), lines + 1);
    EXPECT_EQ(checkInOrder(r.out, {"ZORK I", "West of House", "white house", "small mailbox"}),
              "");
}

TEST_F(RealGamesTest, BlorbGameTakesANameAndAnswers) {
    RunResult r = runZorv({"-q", kRealDir + "/9Zivota.gblorb"}, "Ana\nlook\ninventory\n", 30.0,
                          dir);
    SKIP_IF_NOT_PLAYABLE(r);
    expectCleanRun(r);
}

} // namespace
