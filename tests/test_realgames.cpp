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

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class RealGamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!exists(kRealDir)) GTEST_SKIP() << kRealDir << " is absent";
        ASSERT_FALSE(dir.path.empty());
    }
    TempDir dir;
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
    // The walkthrough fixes the random sequence first, so the transcript is always the same.
    // A score command after it gives the total.
    const std::string walkthrough = readFile(kRealDir + "/zork1-walkthrough.txt");
    ASSERT_FALSE(walkthrough.empty());
    std::vector<Step> steps;
    for (size_t from = 0; from < walkthrough.size();) {
        size_t end = walkthrough.find('\n', from);
        if (end == std::string::npos) end = walkthrough.size();
        steps.push_back({walkthrough.substr(from, end - from), {}});
        from = end + 1;
    }
    ASSERT_EQ(steps.size(), 438u);
    steps.front().expect = {"[Random number generator now predictable.]"};
    steps.push_back({"score", {"Your score is 89 (total of 350 points), in 330 moves.\n"
                               "This gives you the rank of Novice Adventurer."}});

    RunResult r = runZorv({"-q", kRealDir + "/zork1-i7-v3.ulx"}, inputOf(steps), 110.0, dir.path);
    expectCleanRun(r);
    const auto answers = splitAtPrompts(r.out, "\n>");
    EXPECT_EQ(checkAnswers(steps, answers), "");
    EXPECT_EQ(checkInOrder(answers.front(),
                           {"ZORK I: The Great Underground Empire", "Release 1", "Inform 7",
                            "West of House", "There is a small mailbox here."}),
              "");
    // Landmarks on the way: the places, the treasures and every change of the score.
    EXPECT_EQ(checkInOrder(r.out, {"Up a Tree", "[Your score has just gone up by ten points.]",
                                   "You put the jewel-encrusted egg into the trophy case.",
                                   "[Your score has just gone up by eleven points.]", "Cellar",
                                   "[Your score has just gone up by twenty-five points.]",
                                   "The Troll Room", "Dam Lobby",
                                   "[Your score has just gone up by five points.]",
                                   "Cyclops Room", "You put the painting into the trophy case.",
                                   "[Your score has just gone up by four points.]",
                                   "You put the platinum bar into the trophy case.",
                                   "[Your score has just gone up by ten points.]", "Altar",
                                   "Egyptian Room", "End of Rainbow",
                                   "You put the gold coffin into the trophy case.",
                                   "[Your score has just gone up by ten points.]",
                                   "You put the sceptre into the trophy case.",
                                   "[Your score has just gone up by four points.]",
                                   "You put the pot of gold into the trophy case.",
                                   "[Your score has just gone up by ten points.]",
                                   "Reservoir South", "Maze",
                                   "This is part of a maze of twisty little passages, all alike."}),
              "");
}

TEST_F(RealGamesTest, BlorbGameTakesANameAndAnswers) {
    // The title waits for the space bar; each line typed there is one key, and a Return does
    // not pass it. Then the game asks for the player's name on a line of its own.
    const std::vector<std::string> input = {" ", "Ana", "look", "inventory", "examine me"};
    std::string text;
    for (const auto &line : input) text += line + "\n";
    RunResult r = runZorv({"-q", kRealDir + "/9Zivota.gblorb"}, text, 30.0, dir.path);
    expectCleanRun(r);
    EXPECT_EQ(checkInOrder(r.out, {"What is your name? > ",
                                   "Hi, Ana! I'm glad you're back.", "\n>Garage\n",
                                   "This is where you spend your nights resting.",
                                   "\n>You are carrying nothing.\n",
                                   "\n>As good-looking as ever.\n", "\n>" + kEndOfInput}),
              "")
        << r.out;
    // The name was asked for once: the space bar was the one key the title took.
    const size_t ask = r.out.find("What is your name?");
    EXPECT_EQ(r.out.find("What is your name?", ask + 1), std::string::npos);
}

} // namespace
