// test_autosave.cpp: the autosave, which carries a game from one process to the next: RegTest's
// single-turn format on the conformance games, the tests' remote.inf and the demo; the Zork
// walkthrough played one process per turn, as a chat bot plays it, against one persistent
// run; the tests' autosave.inf, whose state lives in every part an autosave must carry, through
// zorv-remote and the console's --autosave and --autorestore; saves killed at any moment; and
// autosaves that are cut short, changed, another game's or of another format.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "remote.h"
#include "run.h"

namespace {

const std::string kGamesDir = std::string(ZORV_SHARED_DIR) + "/games";
const std::string kZork = kGamesDir + "/real/zork1-i7-v3.ulx";
const std::string kWalkthrough = kGamesDir + "/real/zork1-walkthrough.txt";
const std::string kRemoteGame = ZORV_TEST_GAMES_DIR "/remote.ulx";
const std::string kAutosaveGame = ZORV_TEST_GAMES_DIR "/autosave.ulx";
const std::string kDemo = ZORV_BUILD_DIR "/games/demo.ulx";
const std::string kRemoteChecks = ZORV_SOURCE_DIR "/tests/games/remote.regtest";
const std::string kDemoChecks = ZORV_SOURCE_DIR "/tests/games/demo.regtest";

// The story window of the games here (the first window each opens).
constexpr unsigned kStory = 1;

// autosave.inf's commands: every part of its state changes across the waits between them.
const std::vector<std::string> kCommands = {
    "mhello", "fabc", "tone", "r",  "n", "u", "n", "p", "n", "z",  "h", "mworld",
    "i",      "fdef", "ttwo", "k",  "x", "r", "h", "c", "g", "i",  "n", "said", "q",
};

// The story text of each update of a persistent run of the game in workdir with the events
// (the init first, then a line event per command, a char event for autosave.inf's key).
std::vector<std::vector<std::string>> persistentStory(const std::string &game,
                                                      const std::vector<std::string> &commands,
                                                      const std::string &workdir) {
    std::string events = initEvent();
    for (size_t i = 0; i < commands.size(); i++) {
        const bool key = i > 0 && commands[i - 1] == "k";
        events += key ? Json{{"type", "char"}, {"gen", i + 1}, {"window", kStory},
                             {"value", commands[i]}}.dump() + "\n"
                      : lineEvent(unsigned(i + 1), kStory, commands[i]);
    }
    const RemoteRun r = runRemote({game, "--rngseed", "7"}, events, 120.0, workdir);
    std::vector<std::vector<std::string>> story;
    for (const Json &update : updatesOf(r.stanzas)) story.push_back(storyLines(update));
    return story;
}

// ---- RegTest, one process per turn ----

class SingleTurnConformance : public ::testing::TestWithParam<std::string> {};

// Each conformance test passes when RegTest starts the interpreter for every command, as
// when it keeps one running (test_remote): the game's whole state goes through the autosave.
TEST_P(SingleTurnConformance, PassesWithAProcessPerCommand) {
    const std::string name = GetParam();
    if (name == "GamesMissing") GTEST_SKIP() << "no conformance games in " << kGamesDir;
    if (regtestScript().empty()) GTEST_SKIP() << "RegTest or " << kSystemPython << " is missing";
    TempDir dir;
    linkGames(kGamesDir, dir);
    const RunResult r =
        runRegtestClient("remsingle", std::string(ZORV_REMOTE_BINARY) + " --rngseed 1", "",
                         kGamesDir + "/conformance.regtest", {name}, dir.path, 600.0);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, regtestPassed({name}));
}

std::string caseName(const ::testing::TestParamInfo<std::string> &param) {
    std::string name;
    for (char c : param.param) name += std::isalnum((unsigned char)c) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Regtest, SingleTurnConformance,
                         ::testing::ValuesIn(conformanceNames(kGamesDir)), caseName);

// remote.inf's checks (the status line, keys, the timer, hyperlinks, the mouse, arrange
// events, windows of every kind, saving and restoring through the file prompt, which waits
// across two processes) and the demo's, one process per command.
TEST(SingleTurnRegtest, TestGameAndDemoPassTheirChecks) {
    if (regtestScript().empty()) GTEST_SKIP() << "RegTest or " << kSystemPython << " is missing";
    const std::vector<std::string> names = {"status", "keys",    "timer", "hyperlink", "mouse",
                                            "arrange", "windows", "saves", "quit"};
    TempDir dir;
    const RunResult game = runRegtestClient("remsingle", ZORV_REMOTE_BINARY, kRemoteGame,
                                            kRemoteChecks, {}, dir.path, 600.0);
    EXPECT_EQ(game.status, 0) << game.out << game.err;
    EXPECT_EQ(game.out, regtestPassed(names));
    EXPECT_TRUE(std::filesystem::exists(dir.file("first.glksave")));
    // The quit test ends the game, which leaves no autosave to go on from.
    EXPECT_FALSE(std::filesystem::exists(dir.file("autosave.zorvstate")));
    const RunResult demo = runRegtestClient("remsingle", ZORV_REMOTE_BINARY, kDemo, kDemoChecks,
                                            {}, dir.path, 600.0);
    EXPECT_EQ(demo.status, 0) << demo.out << demo.err;
    EXPECT_EQ(demo.out, regtestPassed({"demo"}));
}

// ---- A process per turn against one persistent run ----

// A chat bot's way: the Zork walkthrough, each command a process of its own with the gen of
// the update before, tells the story a persistent run tells, word for word, to the end. An undo
// late in the game, once the undo records have filled their budget and the oldest go, takes a
// move back as it does in one run.
TEST(SingleTurnStory, TheZorkWalkthroughTellsThePersistentStory) {
    std::vector<std::string> commands = linesOf(readFile(kWalkthrough));
    if (commands.empty()) GTEST_SKIP() << "no Zork walkthrough in " << kGamesDir;
    const size_t late = commands.size() * 3 / 4;
    commands.insert(commands.begin() + long(late), {"undo", commands[late - 1]});
    TempDir dir;
    const std::vector<std::vector<std::string>> persistent =
        persistentStory(kZork, commands, dir.path);
    ASSERT_EQ(persistent.size(), commands.size() + 1);
    SingleTurnClient bot{{kZork, "--rngseed", "7"}, dir.path};
    RemoteRun r = bot.send(initEvent());
    for (size_t turn = 0;; turn++) {
        ASSERT_EQ(r.run.status, 0) << "turn " << turn << ": " << r.run.out << r.run.err;
        ASSERT_EQ(r.stanzas.size(), 1u) << "turn " << turn;
        ASSERT_EQ(storyLines(r.stanzas[0]), persistent[turn]) << "turn " << turn;
        if (turn == commands.size()) break;
        r = bot.send(lineEvent(r.stanzas[0]["gen"], kStory, commands[turn]));
    }
}

// autosave.inf keeps open a memory stream over its memory, a file for writing and a
// temporary file; draws random numbers, takes and restores undo records with a protected
// counter, allocates from the heap, switches to a filter I/O system and waits for a key: one
// process per turn tells the persistent story.
TEST(SingleTurnStory, EveryPartOfTheStateGoesOnExactly) {
    TempDir first, dir;
    const std::vector<std::vector<std::string>> persistent =
        persistentStory(kAutosaveGame, kCommands, first.path);
    ASSERT_EQ(persistent.size(), kCommands.size() + 1);
    SingleTurnClient bot{{kAutosaveGame, "--rngseed", "7"}, dir.path};
    RemoteRun r = bot.send(initEvent());
    for (size_t turn = 0;; turn++) {
        ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
        ASSERT_EQ(r.stanzas.size(), 1u);
        EXPECT_EQ(storyLines(r.stanzas[0]), persistent[turn]) << "turn " << turn;
        if (turn == kCommands.size()) break;
        EXPECT_TRUE(std::filesystem::exists(bot.autosave()));
        const unsigned gen = r.stanzas[0]["gen"];
        r = turn > 0 && kCommands[turn - 1] == "k"
                ? bot.send(Json{{"type", "char"}, {"gen", gen}, {"window", kStory},
                                {"value", kCommands[turn]}}.dump() + "\n")
                : bot.send(lineEvent(gen, kStory, kCommands[turn]));
    }
    // The game has ended: nothing is left to go on from.
    EXPECT_FALSE(std::filesystem::exists(bot.autosave()));
}

// ---- The console ----

// zorv --autosave keeps the game when its input ends; the next run with --autorestore shows
// the last screenful of the story, the lines typed in it, and goes on where the game was, to
// the end that one run reaches; the end of the game removes the autosave.
TEST(ConsoleAutosave, AGameGoesOnWhereItWasLeft) {
    TempDir dir;
    const std::vector<std::string> options = {"-q", "--rngseed", "7", "--autosave", "--autodir",
                                              dir.path};
    std::string firstInput, secondInput;
    const size_t half = kCommands.size() / 2;
    for (size_t i = 0; i < kCommands.size(); i++)
        (i < half ? firstInput : secondInput) += kCommands[i] + "\n";
    const RunResult whole = runZorv({"-q", "--rngseed", "7", kAutosaveGame},
                                    firstInput + secondInput, 20.0, dir.path);
    std::vector<std::string> args = options;
    args.push_back(kAutosaveGame);
    const RunResult first = runZorv(args, firstInput, 20.0, dir.path);
    const std::string ended = "\n<end of input>\n";
    ASSERT_EQ(first.status, 0);
    ASSERT_GE(first.out.size(), ended.size());
    ASSERT_EQ(first.out.substr(first.out.size() - ended.size()), ended);
    const std::string before = first.out.substr(0, first.out.size() - ended.size());
    ASSERT_EQ(whole.out.substr(0, before.size()), before);
    ASSERT_TRUE(std::filesystem::exists(dir.file("autosave.zorvstate")));

    // The story as kept: each prompt before the last with the line typed at it.
    std::string shown;
    size_t typed = 0;
    for (char ch : before) {
        shown += ch;
        if (ch == '>' && typed < half) shown += kCommands[typed++] + "\n";
    }
    const std::vector<std::string> lines = linesOf(shown);
    std::string lastScreen; // the last 24 lines
    for (size_t i = lines.size() > 24 ? lines.size() - 24 : 0; i < lines.size(); i++)
        lastScreen += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    args.insert(args.end() - 1, "--autorestore");
    const RunResult second = runZorv(args, secondInput, 20.0, dir.path);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.out, lastScreen + whole.out.substr(before.size()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("autosave.zorvstate")));
}

// ---- What a process of its own answers ----

// The update of a line event one process answers, with its gen.
unsigned genOf(const RemoteRun &r) {
    return r.stanzas.empty() ? 0 : unsigned(r.stanzas[0].value("gen", 0));
}

// A refused event ends the single-turn run with its error stanza and status 1, the autosave as
// it was, so that the client can send the right event; the right one is then answered.
TEST(SingleTurnEvents, ARefusedEventLeavesTheAutosaveAsItWas) {
    TempDir dir;
    SingleTurnClient bot{{kAutosaveGame}, dir.path};
    RemoteRun r = bot.send(initEvent());
    r = bot.send(lineEvent(genOf(r), kStory, "n"));
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const unsigned gen = genOf(r);
    const std::string saved = readFile(bot.autosave());
    const struct {
        const char *what;
        std::string event, message;
    } kCases[] = {
        {"a stale gen", lineEvent(gen - 1, kStory, "n"), "Input generation number does not match."},
        {"malformed JSON", "{\"type\":\n", "the input ended inside an event"},
        {"no input waited for", Json{{"type", "char"}, {"gen", gen}, {"window", kStory},
                                     {"value", "x"}}.dump(),
         "window 1 is not waiting for char input"},
        {"no timer", Json{{"type", "timer"}, {"gen", gen}}.dump(), "no timer is running"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        const RemoteRun refused = bot.send(c.event);
        EXPECT_EQ(refused.run.status, 1);
        ASSERT_EQ(refused.stanzas.size(), 1u) << refused.run.out;
        EXPECT_EQ(refused.stanzas[0], Json({{"type", "error"}, {"message", c.message}}));
        EXPECT_EQ(readFile(bot.autosave()), saved);
    }
    // The input may end without an event: nothing is answered or saved.
    const RemoteRun nothing = bot.send("");
    EXPECT_EQ(nothing.run.status, 0);
    EXPECT_EQ(nothing.run.out, "");
    EXPECT_EQ(readFile(bot.autosave()), saved);
    r = bot.send(lineEvent(gen, kStory, "n"));
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(storyLines(r.stanzas[0]).back(), ">");
    EXPECT_EQ(storyLines(r.stanzas[0])[1], "[counter 2, memory closed, file closed, heap 0, io 2]");
}

// A run that goes on from an autosave without -autometrics waits for an init (a client that
// starts again, a page loaded afresh), answered with the whole state and the gen going on;
// --autoskiparrange answers an arrange event without saving; -autometrics without an autosave
// starts the game at once.
TEST(SingleTurnEvents, InitArrangeAndMetrics) {
    TempDir dir;
    SingleTurnClient bot{{kRemoteGame}, dir.path};
    RemoteRun r = bot.send(initEvent());
    ASSERT_EQ(genOf(r), 1u);
    const std::vector<std::string> resume = {kRemoteGame, "-singleturn", "--autosave",
                                             "--autorestore", "--autodir", dir.path};
    RemoteRun noInit = runRemote(resume, lineEvent(1, kStory, "count"), 20.0, dir.path);
    EXPECT_EQ(noInit.run.status, 1);
    ASSERT_EQ(noInit.stanzas.size(), 1u);
    EXPECT_EQ(noInit.stanzas[0]["message"], "the first event must be init, not line");
    r = runRemote(resume, initEvent(), 20.0, dir.path);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_EQ(r.stanzas.size(), 1u);
    EXPECT_EQ(genOf(r), 2u);
    EXPECT_TRUE(r.stanzas[0].contains("windows"));
    EXPECT_EQ(r.stanzas[0]["content"][0].value("clear", false), true);

    std::vector<std::string> skipping = resume;
    skipping.insert(skipping.end(), {"-autometrics", "--autoskiparrange"});
    const std::string saved = readFile(bot.autosave());
    Json arrange = Json::parse(initEvent());
    arrange["type"] = "arrange";
    arrange["gen"] = 2;
    arrange["metrics"]["width"] = 400;
    r = runRemote(skipping, arrange.dump() + "\n", 20.0, dir.path);
    EXPECT_EQ(r.run.status, 0);
    ASSERT_EQ(r.stanzas.size(), 1u);
    EXPECT_EQ(r.stanzas[0]["windows"][1]["gridwidth"], 40);
    EXPECT_EQ(readFile(bot.autosave()), saved);

    TempDir fresh;
    r = runRemote({kRemoteGame, "-singleturn", "-autometrics", "--autosave", "--autorestore",
                   "--autodir", fresh.path},
                  "", 20.0, fresh.path);
    EXPECT_EQ(r.run.status, 0);
    ASSERT_EQ(r.stanzas.size(), 1u);
    EXPECT_EQ(genOf(r), 1u);
    EXPECT_EQ(r.stanzas[0]["windows"][1]["gridwidth"], 80); // -width's 80 characters
}

// --autoname names the file, a "#" in it the game by a hash, the same for the same game.
TEST(SingleTurnEvents, AutonameNamesTheFileAndTheGame) {
    TempDir dir;
    for (const std::string &game : {kRemoteGame, kAutosaveGame, kRemoteGame}) {
        const RemoteRun r = runRemote({game, "-singleturn", "--autosave", "--autodir", dir.path,
                                       "--autoname", "game-#"},
                                      initEvent(), 20.0, dir.path);
        EXPECT_EQ(r.run.status, 0);
    }
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path))
        names.push_back(entry.path().filename());
    ASSERT_EQ(names.size(), 2u);
    for (const std::string &name : names) {
        EXPECT_EQ(name.size(), std::string("game-").size() + 16 + std::string(".zorvstate").size());
        EXPECT_EQ(name.rfind("game-", 0), 0u);
    }
}

// A write that fails (here: no such directory) is reported and the game goes on, the console
// once on standard error; a single-turn run answers with the update, then the error stanza and
// status 1. A bad value of an option is a bad command line.
TEST(SingleTurnEvents, AFailedWriteIsReported) {
    const std::string nowhere = "/nonexistent/zorv-autosave";
    const std::string report = ": cannot write the autosave " + nowhere +
                               "/autosave.zorvstate: No such file or directory";
    const RunResult console = runZorv({"-q", "--autosave", "--autodir", nowhere, kAutosaveGame},
                                      "n\nn\n");
    EXPECT_EQ(console.status, 0);
    EXPECT_EQ(console.err, std::string(ZORV_BINARY) + report + "\n");
    EXPECT_NE(console.out.find("[counter 2,"), std::string::npos) << console.out;
    const RemoteRun remote =
        runRemote({kAutosaveGame, "-singleturn", "--autosave", "--autodir", nowhere}, initEvent());
    EXPECT_EQ(remote.run.status, 1);
    ASSERT_EQ(remote.stanzas.size(), 2u) << remote.run.out;
    EXPECT_EQ(remote.stanzas[0]["type"], "update");
    EXPECT_EQ(remote.stanzas[1],
              Json({{"type", "error"}, {"message", std::string(ZORV_REMOTE_BINARY) + report}}));
    for (const char *option : {"--autodir", "--autoname"}) {
        const RunResult bad = runZorv({kAutosaveGame, option});
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')),
                  std::string(ZORV_BINARY) + ": " + option + " must be followed by " +
                      (option == std::string("--autodir") ? "DIR" : "NAME"));
        EXPECT_EQ(bad.out, "");
    }
}

// ---- Autosaves that cannot be trusted ----

// A file cut short, changed, longer, of another format, another game's or no autosave at all
// is refused whole, before anything of it is used: one error stanza (zorv-remote) or line on
// standard error (zorv) that says why, status 1, the file as it was.
TEST(BrokenAutosaves, AreRefusedAndLeftAsTheyWere) {
    TempDir dir, other;
    SingleTurnClient bot{{kAutosaveGame}, dir.path};
    RemoteRun r = bot.send(initEvent());
    r = bot.send(lineEvent(genOf(r), kStory, "mhello"));
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const std::string good = readFile(bot.autosave());
    ASSERT_GT(good.size(), 1000u);
    SingleTurnClient otherGame{{kRemoteGame}, other.path};
    otherGame.send(initEvent());
    const std::string another = readFile(otherGame.autosave());

    const std::string notOne = "it is not an autosave of zorv";
    const std::string damaged = "it is damaged (cut short or changed)";
    std::string format2 = good;
    format2[23] = 2; // the version word of the header chunk
    std::string changed = good, changedSum = good;
    changed[good.size() / 2] ^= 0x40;
    changedSum[good.size() - 1] ^= 1;
    const struct {
        const char *what;
        std::string bytes, reason;
    } kCases[] = {
        {"empty", "", notOne},
        {"cut inside the header", good.substr(0, 6), notOne},
        {"cut in the middle", good.substr(0, good.size() / 2), damaged},
        {"its last byte gone", good.substr(0, good.size() - 1), damaged},
        {"a byte longer", good + "x", damaged},
        {"a byte changed", changed, damaged},
        {"its sum changed", changedSum, damaged},
        {"another format", format2, "it was written in format 2, this zorv reads 1"},
        {"another game's", another, "it belongs to another game"},
        {"a text file", "Hello, world.\n", notOne},
    };
    const std::string path = bot.autosave();
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        writeFile(path, c.bytes);
        const RemoteRun refused = bot.send(lineEvent(genOf(r), kStory, "c"));
        EXPECT_EQ(refused.run.status, 1);
        ASSERT_EQ(refused.stanzas.size(), 1u) << refused.run.out;
        EXPECT_EQ(refused.stanzas[0],
                  Json({{"type", "error"},
                        {"message", std::string(ZORV_REMOTE_BINARY) +
                                        ": cannot go on from the autosave " + path + ": " +
                                        c.reason}}));
        EXPECT_EQ(readFile(path), c.bytes);
        const RunResult console =
            runZorv({"-q", "--autosave", "--autorestore", "--autodir", dir.path, kAutosaveGame},
                    "c\n", 20.0, dir.path);
        EXPECT_EQ(console.status, 1);
        EXPECT_EQ(console.out, "");
        EXPECT_EQ(console.err, std::string(ZORV_BINARY) + ": cannot go on from the autosave " +
                                   path + ": " + c.reason + "\n");
        EXPECT_EQ(readFile(path), c.bytes);
    }
    // zorv-remote's autosave is not zorv's: the two programs show games differently.
    writeFile(path, good);
    const RunResult console =
        runZorv({"-q", "--autorestore", "--autodir", dir.path, kAutosaveGame}, "c\n", 20.0);
    EXPECT_EQ(console.status, 1);
    EXPECT_EQ(console.err, std::string(ZORV_BINARY) + ": cannot go on from the autosave " + path +
                               ": it was made by another program (its front end is remote)\n");
    // The good one still goes on.
    r = bot.send(lineEvent(genOf(r), kStory, "c"));
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(storyLines(r.stanzas[0])[1], "Memory (5 written): hello");
}

// ---- Killed while saving ----

// A run killed at any moment of its save (after any number of the new file's bytes, after the
// file took its name) leaves the old autosave or the new one, never part of one; the client
// then goes on from what is on disk: the same event again when the old one is there (the new
// one refuses its gen), and the story is the persistent run's. Some runs are killed at random
// moments of their whole life instead.
TEST(KilledSaves, LeaveTheOldAutosaveOrTheNewOne) {
    TempDir first, dir;
    std::vector<std::string> commands;
    for (int i = 0; i < 24; i++) commands.push_back(i % 3 == 0 ? "n" : i % 3 == 1 ? "u" : "r");
    const std::vector<std::vector<std::string>> persistent =
        persistentStory(kAutosaveGame, commands, first.path);
    SingleTurnClient bot{{kAutosaveGame, "--rngseed", "7"}, dir.path};
    RemoteRun r = bot.send(initEvent());
    ASSERT_EQ(r.run.status, 0);
    std::mt19937 random(20240611);
    size_t kills = 0, oldKept = 0;
    unsigned gen = genOf(r);
    for (size_t turn = 0; turn < commands.size(); turn++) {
        const std::string event = lineEvent(gen, kStory, commands[turn]);
        const std::string before = readFile(bot.autosave());
        // Kill points across the file (a little longer than the last one): its first bytes,
        // its middle, about its end, and beyond its end, which is once it has its name.
        const size_t size = before.size();
        const size_t points[] = {0, 1, 11, 12, 100, size / 3, size / 2, size, size + 200,
                                 size_t(1) << 40};
        const size_t at = turn % 4 == 3 ? size_t(-1) : points[kills % std::size(points)];
        if (at != size_t(-1)) {
            setenv("ZORV_TEST_AUTOSAVE_KILL", std::to_string(at).c_str(), 1);
            const RemoteRun killed = bot.send(event);
            unsetenv("ZORV_TEST_AUTOSAVE_KILL");
            EXPECT_EQ(killed.run.signal, SIGKILL);
        } else {
            bot.send(event, 0.001 + (random() % 20) / 1000.0); // killed by the time limit, or not
        }
        kills++;
        const std::string after = readFile(bot.autosave());
        if (after == before) oldKept++;
        // Whatever is on disk goes on: the old autosave takes the event again, the new one
        // refuses it and takes the next.
        r = bot.send(event);
        if (r.run.status == 1) {
            ASSERT_EQ(r.stanzas.size(), 1u);
            ASSERT_EQ(r.stanzas[0]["message"], "Input generation number does not match.");
            ASSERT_NE(after, before);
            gen++;
            continue;
        }
        ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
        ASSERT_EQ(r.stanzas.size(), 1u);
        EXPECT_EQ(storyLines(r.stanzas[0]), persistent[turn + 1]) << "turn " << turn;
        gen = genOf(r);
    }
    // The last turn's state goes on.
    r = bot.send(lineEvent(gen, kStory, "n"));
    EXPECT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    EXPECT_EQ(kills, commands.size());
    EXPECT_GT(oldKept, 0u);
    EXPECT_LT(oldKept, kills);
}

}  // namespace
