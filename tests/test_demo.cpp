// test_demo.cpp: the bundled demo game, "The Keeper's Lamp", played through the zorv binary:
// the walkthrough from the beach to the win with a save, a restore and an undo on the way,
// the refusals of the saved-game prompts, and the end of input at a prompt.

#include <gtest/gtest.h>

#include <cstdint>

#include "run.h"
#include "transcript.h"

namespace {

const std::string kDemo = ZORV_BUILD_DIR "/games/demo.ulx";
const std::string kPrompt = "\n>";
const std::string kWelcome =
    "Welcome to the Tamblin Glk Implementation, library version 1.0.4.\n\n";
const std::string kEndOfInput = "\n<end of input>\n";
const std::string kDark = "It is pitch dark, and you can't see a thing.";
const std::string kAskSave = "Enter saved game to store: ";
const std::string kAskRestore = "Enter saved game to load: ";

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path.empty()); }

    // Plays steps in a fresh process whose working directory is the test's own.
    RunResult play(const std::vector<Step> &steps, std::vector<std::string> options = {"-q"}) {
        options.push_back(kDemo);
        return runZorv(options, inputOf(steps), 30.0, dir.path);
    }

    TempDir dir;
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
        {"down", {"\nDarkness\n" + kDark}},
        // The library finds the light at the end of the turn and looks around.
        {"turn on lantern",
         {"The lantern flares into life.\n\nCellar\n",
          "A low cellar smelling of salt and old rope.",
          "You can see a wooden crate (which is closed) here."}},
        {"open crate",
         {"You open the wooden crate, revealing a red apple and a box of matches."}},
        {"take apple", {"Taken."}},
        // The file name is typed at the library's prompt; the suffix comes from the usage.
        {"save\nkeeper", {kAskSave, "Ok."}},
        {"eat apple", {"You eat the apple down to the core. Delicious.",
                       "[The score has just gone up by five points.]"}},
        {"score", {"You have so far scored 5 out of a possible 10, in 8 turns."}},
        // Back to the moment of the save: the apple uneaten, the score 0, the turn count too.
        {"restore\nkeeper", {kAskRestore, "Ok."}},
        {"score", {"You have so far scored 0 out of a possible 10, in 7 turns."}},
        {"inventory", {"You're carrying:", "a red apple", "a brass lantern (providing light)"}},
        {"eat apple", {"Delicious.", "[The score has just gone up by five points.]"}},
        // Undo takes the eating back: the apple is in the hands again and the score is 0.
        // Taking the inventory was a turn of its own.
        {"undo", {"Cellar\n[Previous turn undone.]"}},
        {"score", {"You have so far scored 0 out of a possible 10, in 8 turns."}},
        {"inventory", {"red apple"}},
        {"eat apple", {"Delicious.", "[The score has just gone up by five points.]"}},
        {"take matches", {"Taken."}},
        {"up", {"Lighthouse Hall"}},
        {"up", {"Lamp Room", "The top of the tower.", "great lamp"}},
        {"examine great lamp", {"The great lamp is dark. Its wick is dry and ready for a flame."}},
        {"light great lamp",
         {"You strike a match and touch it to the wick. The great lamp roars into light",
          "[The score has just gone up by five points.]", "*** You have won ***",
          "In that game you scored 10 out of a possible 10, in 15 turns.",
          "Would you like to RESTART, RESTORE a saved game"}},
    };
    // Without -q: the library's welcome line comes first.
    RunResult r = play(steps, {});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("Glk library error"), std::string::npos);
    ASSERT_EQ(r.out.rfind(kWelcome, 0), 0u) << r.out.substr(0, 200);

    const auto answers = splitAtPrompts(r.out, kPrompt);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(checkInOrder(answers[0], kOpening), "") << answers[0];
    // The game waits for an answer after the win; the input ends there.
    EXPECT_EQ(checkAnswers(steps, answers), "");

    const std::string saved = readFile(dir.file("keeper.glksave"));
    ASSERT_GE(saved.size(), 12u);
    EXPECT_EQ(saved.substr(0, 4), "FORM");
    EXPECT_EQ(saved.substr(8, 8), "IFZSIFhd");
    // The FORM length counts every byte after its own field.
    const auto byteAt = [&](size_t i) { return uint32_t(static_cast<unsigned char>(saved[i])); };
    EXPECT_EQ(byteAt(4) << 24 | byteAt(5) << 16 | byteAt(6) << 8 | byteAt(7), saved.size() - 8);
}

// A save or restore that fails must leave the game running exactly where it was, and a bad
// or truncated saved game must never be taken for a good one.
TEST_F(DemoTest, FailedSavesAndRestoresLeaveTheGameWhereItWas) {
    writeFile(dir.file("junk.glksave"), std::string("FORM\0\0\0\x20IFZSjunkjunkjunkjunkjunkjunk", 32));
    writeFile(dir.file("empty.glksave"), "");
    const std::vector<Step> steps = {
        {"north", {"Lighthouse Hall"}},
        // An empty reply cancels the prompt.
        {"save\n", {kAskSave, "Save failed."}},
        {"restore\n   ", {kAskRestore, "Restore failed."}},
        // The library reports the file that it cannot open, and the game goes on.
        {"restore\nnosuchgame",
         {kAskRestore, "Glk library error: stream_open_file: unable to open file.\n",
          "Restore failed."}},
        {"restore\njunk", {kAskRestore, "Restore failed."}},
        {"restore\nempty", {kAskRestore, "Restore failed."}},
        // A good save, for the damaged copies below.
        {"save\ngood", {kAskSave, "Ok."}},
        {"take lantern", {"Taken."}},
        {"look", {"Lighthouse Hall", "A round stone hall."}},
        {"inventory", {"You're carrying:\n  a brass lantern\n"}},
        {"restart\ny", {"Are you sure you want to restart?", "THE KEEPER'S LAMP", "Grey Beach"}},
        {"restore\ngood", {kAskRestore, "Ok."}},
        {"look", {"Lighthouse Hall", "brass lantern"}},
        {"score", {"You have so far scored 0 out of a possible 10, in 2 turns."}},
    };
    RunResult r = play(steps);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The one report is the missing file's.
    const size_t report = r.out.find("Glk library error");
    EXPECT_NE(report, std::string::npos);
    EXPECT_EQ(r.out.find("Glk library error", report + 1), std::string::npos);
    EXPECT_EQ(checkAnswers(steps, splitAtPrompts(r.out, kPrompt)), "");

    // Damaged copies of the good save are refused, and the game goes on exactly where it
    // was: cut to half its length, made for another game (one byte of the ident differs),
    // and with a stack chunk whose length is not a whole number of words.
    const std::string good = readFile(dir.file("good.glksave"));
    ASSERT_GT(good.size(), 200u);
    ASSERT_EQ(good.substr(12, 4), "IFhd");
    writeFile(dir.file("half.glksave"), good.substr(0, good.size() / 2));
    std::string other = good;
    other[20 + 0x21] ^= 0x40;
    writeFile(dir.file("other.glksave"), other);
    std::string badStack = good;
    ASSERT_EQ(badStack.substr(148, 4), "Stks");
    badStack[155] ^= 0x02;
    writeFile(dir.file("badstack.glksave"), badStack);
    const std::vector<Step> again = {
        {"north", {"Lighthouse Hall"}},
        {"restore\nhalf", {kAskRestore, "Restore failed."}},
        {"restore\nother", {kAskRestore, "Restore failed."}},
        {"restore\nbadstack", {kAskRestore, "Restore failed."}},
        {"take lantern", {"Taken."}},
        {"score", {"You have so far scored 0 out of a possible 10, in 2 turns."}},
        {"down", {"Darkness"}},
        {"undo", {"Lighthouse Hall\n[Previous turn undone.]"}},
        {"restore\ngood", {kAskRestore, "Ok."}},
        {"look", {"Lighthouse Hall", "brass lantern"}},
    };
    r = play(again);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(checkAnswers(again, splitAtPrompts(r.out, kPrompt)), "");
    // A restore never touches the file it reads.
    EXPECT_EQ(readFile(dir.file("good.glksave")), good);
}

// The lantern's own message belongs to the dark cellar; elsewhere the library's answers.
TEST_F(DemoTest, TheLanternInAndOutOfTheDark) {
    const std::vector<Step> steps = {
        {"north", {"Lighthouse Hall"}},
        {"take lantern", {"Taken."}},
        {"turn on lantern", {"You switch the brass lantern on."}},
        {"examine lantern", {"It is lit."}},
        {"down", {"\nCellar\n", "wooden crate"}},
        {"turn off lantern",
         {"You switch the brass lantern off.\n\nIt is now pitch dark in here."}},
        {"turn on lantern", {"The lantern flares into life.\n\nCellar\n"}},
        {"up", {"Lighthouse Hall"}},
        {"up", {"Lamp Room", "You can see a great lamp here."}},
        {"light great lamp", {"You have nothing to light it with."}},
        {"score", {"You have so far scored 0 out of a possible 10, in 10 turns."}},
    };
    RunResult r = play(steps);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(checkAnswers(steps, splitAtPrompts(r.out, kPrompt)), "");
    const size_t flare = r.out.find("flares");
    EXPECT_EQ(r.out.find("flares", flare + 1), std::string::npos);
}

TEST_F(DemoTest, EndOfInputAtTheSavePromptEndsTheRunCleanly) {
    RunResult r = play({{"north", {}}, {"save", {}}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with(kAskSave + kEndOfInput)) << r.out;
}

TEST_F(DemoTest, UndoAtTheStartAndUnknownWords) {
    const std::vector<Step> steps = {
        {"undo", {"[You can't \"undo\" what hasn't been done!]"}},
        {"xyzzy", {"That's not a verb I recognise."}},
        {"", {"I beg your pardon?"}},
        {"take lamp", {"You can't see any such thing."}},
        {"take pebble", {"Taken."}},
        {"undo", {"Grey Beach", "[Previous turn undone.]"}},
        {"inventory", {"You're carrying nothing."}},
    };
    RunResult r = play(steps);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(checkAnswers(steps, splitAtPrompts(r.out, kPrompt)), "");
}

} // namespace
