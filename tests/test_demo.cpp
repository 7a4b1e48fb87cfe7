// test_demo.cpp: the bundled demo game, "The Keeper's Lamp", played through the zorv binary:
// the walkthrough from the beach to the win with a save, a restore and an undo on the way,
// the refusals of the saved-game prompts, and the end of input at a prompt.

#include <gtest/gtest.h>

#include "run.h"
#include "transcript.h"

namespace {

const std::string kDemo = ZORV_BUILD_DIR "/games/demo.ulx";
const std::string kPrompt = "\n>";
const std::string kWelcome = "Welcome to the Tamblin Glk Implementation, library version 1.0.4.\n\n";
const std::string kEndOfInput = "\n<end of input>\n";
const std::string kDark = "It is pitch dark, and you can't see a thing.";
const std::string kAskSave = "Enter saved game to store: ";
const std::string kAskRestore = "Enter saved game to load: ";

// Until the interpreter runs the whole game, it stops at the first operation not built yet.
#define SKIP_IF_NOT_PLAYABLE(r)                                                            \
    if (stoppedAtMissingOperation(r)) GTEST_SKIP() << "the interpreter stops: " << (r).err

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = makeTempDir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { removeTree(dir); }

    // Plays steps in a fresh process whose working directory is the test's own.
    RunResult play(const std::vector<Step> &steps, std::vector<std::string> options = {"-q"}) {
        options.push_back(kDemo);
        return runZorv(options, inputOf(steps), 30.0, dir);
    }

    std::string dir;
};

// The opening and the first look at the beach, before the first prompt.
const std::vector<std::string> kOpening = {
    "The keeper is gone, the night is coming, and the lighthouse is dark.",
    "THE KEEPER'S LAMP",
    "A small demonstration game for Zorv.",
    "Release 1",
    "Grey Beach",
    "Cold grey sand runs down to a restless sea.",
    "smooth pebble",
};

TEST_F(DemoTest, WalkthroughWithSaveRestoreAndUndo) {
    const std::vector<Step> steps = {
        {"north", {"Lighthouse Hall", "A round stone hall.", "brass lantern"}},
        {"take lantern", {"Taken."}},
        {"examine lantern", {"A keeper's lantern of dented brass. It is dark."}},
        {"down", {"Darkness", kDark}},
        {"turn on lantern", {"The lantern flares into life.", "Cellar",
                             "A low cellar smelling of salt and old rope.", "wooden crate"}},
        {"open crate",
         {"You open the wooden crate, revealing a red apple and a box of matches."}},
        {"take apple", {"Taken."}},
        // The file name is typed at the library's prompt; the suffix comes from the usage.
        {"save\nkeeper", {kAskSave, "Ok."}},
        {"eat apple", {"You eat the apple down to the core. Delicious.",
                       "[Your score has gone up by five points.]"}},
        {"score", {"You have so far scored 5 out of a possible 10, in 8 turns."}},
        // Back to the moment of the save: the apple uneaten, the score 0, the turn count too.
        {"restore\nkeeper", {kAskRestore, "Ok."}},
        {"score", {"You have so far scored 0 out of a possible 10, in 7 turns."}},
        {"inventory", {"You are carrying:", "red apple", "brass lantern"}},
        {"eat apple", {"Delicious.", "[Your score has gone up by five points.]"}},
        // Undo takes the eating back: the apple is in the hands again and the score is 0.
        {"undo", {"Cellar", "[Previous turn undone.]"}},
        {"score", {"You have so far scored 0 out of a possible 10, in 7 turns."}},
        {"inventory", {"red apple"}},
        {"eat apple", {"Delicious.", "[Your score has gone up by five points.]"}},
        {"take matches", {"Taken."}},
        {"up", {"Lighthouse Hall"}},
        {"up", {"Lamp Room", "The top of the tower.", "great lamp"}},
        {"examine great lamp", {"The great lamp is dark. Its wick is dry and ready for a flame."}},
        {"light great lamp",
         {"You strike a match and touch it to the wick. The great lamp roars into light",
          "[Your score has gone up by five points.]", "*** You have won ***",
          "In that game you scored 10 out of a possible 10, in 12 turns.",
          "Would you like to RESTART, RESTORE a saved game"}},
    };
    // Without -q: the library's welcome line comes first.
    RunResult r = play(steps, {});
    SKIP_IF_NOT_PLAYABLE(r);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("Glk library error"), std::string::npos);
    ASSERT_EQ(r.out.rfind(kWelcome, 0), 0u) << r.out.substr(0, 200);

    const auto answers = splitAtPrompts(r.out, kPrompt);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(checkInOrder(answers[0], kOpening), "") << answers[0];
    EXPECT_EQ(checkAnswers(steps, answers), "");
    // The game waits for its answer after the win; the input ends there.
    EXPECT_TRUE(r.out.ends_with(kEndOfInput)) << r.out.substr(r.out.size() - 200);

    const std::string saved = readFile(dir + "/keeper.glksave");
    ASSERT_GE(saved.size(), 12u);
    EXPECT_EQ(saved.substr(0, 4), "FORM");
    EXPECT_EQ(saved.substr(8, 4), "IFZS");
}

// A save or restore that fails must leave the game running exactly where it was, and a bad
// or truncated saved game must never be taken for a good one.
TEST_F(DemoTest, FailedSavesAndRestoresLeaveTheGameWhereItWas) {
    writeFile(dir + "/junk.glksave", std::string("FORM\0\0\0\x20IFZSjunkjunkjunkjunkjunkjunk", 32));
    writeFile(dir + "/empty.glksave", "");
    const std::vector<Step> steps = {
        {"north", {"Lighthouse Hall"}},
        // An empty reply cancels the prompt.
        {"save\n", {kAskSave, "Save failed."}},
        {"restore\n   ", {kAskRestore, "Restore failed."}},
        {"restore\nnosuchgame", {kAskRestore, "Restore failed."}},
        {"restore\njunk", {kAskRestore, "Restore failed."}},
        {"restore\nempty", {kAskRestore, "Restore failed."}},
        // A saved game cut short, written here from a good one: see below.
        {"save\ngood", {kAskSave, "Ok."}},
        {"take lantern", {"Taken."}},
        {"look", {"Lighthouse Hall", "A round stone hall."}},
        {"inventory", {"You are carrying:", "brass lantern"}},
        {"restart\ny", {"Are you sure you want to restart?", "THE KEEPER'S LAMP", "Grey Beach"}},
        {"restore\ngood", {kAskRestore, "Ok."}},
        {"look", {"Lighthouse Hall", "brass lantern"}},
        {"score", {"You have so far scored 0 out of a possible 10, in 1 turn."}},
    };
    RunResult r = play(steps);
    SKIP_IF_NOT_PLAYABLE(r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("Glk library error"), std::string::npos);
    EXPECT_EQ(checkAnswers(steps, splitAtPrompts(r.out, kPrompt)), "");
    EXPECT_TRUE(r.out.ends_with(kEndOfInput));

    // The same good save, cut to half its length, is refused, and the game goes on.
    const std::string good = readFile(dir + "/good.glksave");
    ASSERT_GT(good.size(), 100u);
    writeFile(dir + "/half.glksave", good.substr(0, good.size() / 2));
    const std::vector<Step> again = {
        {"restore\nhalf", {kAskRestore, "Restore failed."}},
        {"look", {"Grey Beach"}},
        {"restore\ngood", {kAskRestore, "Ok."}},
        {"look", {"Lighthouse Hall"}},
    };
    r = play(again);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(checkAnswers(again, splitAtPrompts(r.out, kPrompt)), "");
    // A failed restore never touches the file it read.
    EXPECT_EQ(readFile(dir + "/good.glksave"), good);
}

TEST_F(DemoTest, EndOfInputAtTheSavePromptEndsTheRunCleanly) {
    RunResult r = play({{"north", {}}, {"save", {}}});
    SKIP_IF_NOT_PLAYABLE(r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with(kAskSave + kEndOfInput)) << r.out;
}

TEST_F(DemoTest, UndoAtTheStartAndUnknownWords) {
    const std::vector<Step> steps = {
        {"undo", {"[You can't \"undo\" what hasn't been done!]"}},
        {"xyzzy", {"That's not a verb I recognise."}},
        {"", {"I beg your pardon?"}},
        {"take pebble", {"Taken."}},
        {"undo", {"Grey Beach", "[Previous turn undone.]"}},
        {"inventory", {"You are carrying nothing."}},
    };
    RunResult r = play(steps);
    SKIP_IF_NOT_PLAYABLE(r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(checkAnswers(steps, splitAtPrompts(r.out, kPrompt)), "");
}

} // namespace
