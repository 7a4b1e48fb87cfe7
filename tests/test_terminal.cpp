// test_terminal.cpp: zorv at a real terminal, a tmux pane: the demo game's status line shows
// and follows a move, lines are edited and arrow-up recalls the last command, single keys reach
// a char-input game without Enter as their Glk key codes and its timer fires, a resize rewraps
// the story and draws the status line again, every end of the run leaves the terminal as it was
// found, a game left with --autosave goes on with --autorestore on the screen it had; and runs
// at a terminal whose output is redirected, or with --console, print what the plain console
// prints.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run.h"
#include "terminal.h"

namespace {

const std::string kZorv = ZORV_BINARY;
const std::string kDemo = ZORV_BUILD_DIR "/games/demo.ulx";
const std::string kKeys = ZORV_TEST_GAMES_DIR "/keys.ulx";

std::vector<std::string> linesOf(const std::string &screen) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = screen.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(screen.substr(start, nl - start));
    if (start < screen.size()) lines.push_back(screen.substr(start));
    return lines;
}

std::string firstLine(const std::string &screen) { return screen.substr(0, screen.find('\n')); }

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

size_t countOf(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

// The last line of the screen that holds anything.
std::string lastLine(const std::string &screen) {
    const std::vector<std::string> lines = linesOf(screen);
    for (size_t ix = lines.size(); ix-- > 0;)
        if (lines[ix].find_first_not_of(' ') != std::string::npos) return lines[ix];
    return "";
}

// zorv ARGS in the pane, which is kept after the run with the exit status shown.
std::string play(const std::string &args) {
    return kZorv + " " + args + "; echo \"[exit $?]\"; sleep 600";
}

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    }
};

TEST_F(TerminalTest, TheStatusLineShowsAndFollowsTheMoves) {
    TerminalPane pane(play("-q " + kDemo), 80, 24);
    ASSERT_TRUE(pane.started);
    ASSERT_TRUE(pane.waitFor([](const std::string &s) {
        return has(firstLine(s), "Grey Beach") && has(firstLine(s), "Moves: 0");
    })) << pane.screen();
    pane.type("north");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.waitFor([](const std::string &s) {
        return has(firstLine(s), "Lighthouse Hall") && has(firstLine(s), "Moves: 1");
    })) << pane.screen();
    // The story scrolls beneath the status line, which stays at the top.
    for (int turn = 0; turn < 12; turn++) {
        pane.type("wait");
        pane.keys({"Enter"});
    }
    ASSERT_TRUE(pane.waitFor([](const std::string &s) { return has(firstLine(s), "Moves: 13"); }))
        << pane.screen();
    const std::string screen = pane.screen();
    EXPECT_TRUE(has(firstLine(screen), "Lighthouse Hall")) << screen;
    EXPECT_EQ(countOf(screen, "Moves:"), 1u) << screen;
    EXPECT_EQ(lastLine(screen), ">") << screen;
}

// A game left at a terminal (Ctrl-D ends the input) goes on in the next run with
// --autorestore: the story and the status line as they stood, the game waiting for the next
// command; at a terminal of another size the game is told, and draws its status line anew.
TEST_F(TerminalTest, AnAutosavedGameGoesOnWithTheScreenItHad) {
    TempDir saves;
    const std::string options = "-q --autosave --autorestore --autodir " + saves.path + " " + kDemo;
    {
        TerminalPane pane(play(options), 80, 24);
        ASSERT_TRUE(pane.started);
        ASSERT_TRUE(pane.waitForText("Moves: 0")) << pane.screen();
        pane.type("north");
        pane.keys({"Enter"});
        ASSERT_TRUE(pane.waitForText("Moves: 1")) << pane.screen();
        pane.keys({"C-d"});
        ASSERT_TRUE(pane.waitForText("[exit 0]")) << pane.screen();
    }
    {
        TerminalPane pane(play(options), 80, 24);
        ASSERT_TRUE(pane.started);
        ASSERT_TRUE(pane.waitFor([](const std::string &s) {
            return has(firstLine(s), "Lighthouse Hall") && has(firstLine(s), "Moves: 1") &&
                   has(s, "A round stone hall") && lastLine(s) == ">";
        })) << pane.screen();
        EXPECT_FALSE(has(pane.screen(), "Welcome")) << pane.screen();
        pane.type("south");
        pane.keys({"Enter"});
        ASSERT_TRUE(pane.waitFor([](const std::string &s) {
            return has(firstLine(s), "Grey Beach") && has(firstLine(s), "Moves: 2");
        })) << pane.screen();
        pane.keys({"C-d"});
        ASSERT_TRUE(pane.waitForText("[exit 0]")) << pane.screen();
    }
    TerminalPane narrow(play(options), 60, 20);
    ASSERT_TRUE(narrow.started);
    ASSERT_TRUE(narrow.waitFor([](const std::string &s) {
        const std::string status = firstLine(s);
        // The demo's status line at 60 columns: score and moves as "0/2".
        return has(status, "Grey Beach") && has(status, "0/2");
    })) << narrow.screen();
    narrow.type("quit");
    narrow.keys({"Enter"});
    narrow.type("y");
    narrow.keys({"Enter"});
    ASSERT_TRUE(narrow.waitForText("[exit 0]")) << narrow.screen();
    // The game has ended: nothing is left to go on from.
    EXPECT_FALSE(std::filesystem::exists(saves.file("autosave.zorvstate")));
}

TEST_F(TerminalTest, LinesAreEditedAndArrowUpRecallsTheLastCommand) {
    TerminalPane pane(play("-q " + kDemo), 80, 24);
    ASSERT_TRUE(pane.started);
    ASSERT_TRUE(pane.waitForText("Moves: 0")) << pane.screen();
    // The missing letter goes in at the start of the line.
    pane.type("ake pebble");
    pane.keys({"Home"});
    pane.type("t");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.waitForText(">take pebble\nTaken.")) << pane.screen();
    pane.keys({"Up"});
    ASSERT_TRUE(pane.waitFor([](const std::string &s) { return lastLine(s) == ">take pebble"; }))
        << pane.screen();
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.waitForText("You already have that.")) << pane.screen();
    EXPECT_EQ(countOf(pane.screen(), ">take pebble"), 2u) << pane.screen();
}

TEST_F(TerminalTest, SingleKeysReachACharInputGameWithoutEnter) {
    TerminalPane pane(play("-q " + kKeys), 60, 30);
    ASSERT_TRUE(pane.started);
    ASSERT_TRUE(pane.waitForText("Key>")) << pane.screen();
    // The gestalts say that the keys come as keys and that timers fire.
    EXPECT_TRUE(has(pane.screen(), "Keys: char input 1, timer 1.")) << pane.screen();
    struct Key {
        std::string name;
        std::string code; // as the game says it back
    };
    const std::vector<Key> keys = {
        {"x", "120"},     {"Up", "-4"},     {"Down", "-5"},  {"Left", "-2"},   {"Right", "-3"},
        {"Enter", "-6"},  {"BSpace", "-7"}, {"DC", "-7"},    {"Escape", "-8"}, {"Tab", "-9"},
        {"PPage", "-10"}, {"NPage", "-11"}, {"Home", "-12"}, {"End", "-13"},   {"F1", "-17"},
        {"F12", "-28"},   {"é", "233"},
    };
    for (size_t ix = 0; ix < keys.size(); ix++) {
        if (keys[ix].name == "é") pane.type(keys[ix].name);
        else pane.keys({keys[ix].name});
        const std::string said = "[key " + keys[ix].code + "]";
        ASSERT_TRUE(pane.waitFor([&](const std::string &s) {
            return countOf(s, "[key ") == ix + 1 && has(lastLine(s.substr(0, s.rfind("Key>"))), said);
        })) << keys[ix].name << "\n" << pane.screen();
    }
    // The status line shows the last key.
    EXPECT_EQ(firstLine(pane.screen()), "Last key: 233") << pane.screen();
    pane.keys({"t"});
    ASSERT_TRUE(pane.waitForText("[tick]")) << pane.screen();
    pane.keys({"q"});
    ASSERT_TRUE(pane.waitForText("[exit 0]")) << pane.screen();
}

// Ctrl-D typed while the game works, asking for no input, ends the input when the game next
// asks for a key, as it would have at the request.
TEST_F(TerminalTest, ControlDTypedAheadEndsTheInput) {
    TerminalPane pane(play("-q " + kKeys), 60, 30);
    ASSERT_TRUE(pane.started);
    ASSERT_TRUE(pane.waitForText("Key>")) << pane.screen();
    // The game's output is shown when it next waits, so the key goes a moment after "w",
    // within the second or two that the game works.
    pane.keys({"w"});
    usleep(300000);
    pane.keys({"C-d"});
    ASSERT_TRUE(pane.waitForText("[exit 0]")) << pane.screen();
    EXPECT_FALSE(has(pane.screen(), "[key 0]")) << pane.screen();
}

// The paragraph of the beach's description, as the demo game prints it.
const std::string kBeach =
    "Cold grey sand runs down to a restless sea. The white tower of a lighthouse stands to the "
    "north, its great lamp dark against the evening sky.";

// The lines of the screen from the one that starts with start, joined by spaces, up to an
// empty line.
std::string paragraphFrom(const std::string &screen, const std::string &start, size_t *widest) {
    std::string joined;
    bool in = false;
    *widest = 0;
    for (std::string line : linesOf(screen)) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!in && line.rfind(start, 0) != 0) continue;
        if (in && line.empty()) break;
        in = true;
        *widest = std::max(*widest, line.size());
        joined += (joined.empty() ? "" : " ") + line;
    }
    return joined;
}

TEST_F(TerminalTest, AResizeRewrapsTheStoryAndDrawsTheStatusLineAgain) {
    TerminalPane pane(play("-q " + kDemo), 80, 24);
    ASSERT_TRUE(pane.started);
    ASSERT_TRUE(pane.waitForText("Moves: 0")) << pane.screen();
    size_t widest;
    EXPECT_EQ(paragraphFrom(pane.screen(), "Cold grey", &widest), kBeach);
    EXPECT_GT(widest, 40u);
    pane.resize(40, 24);
    // The demo game's status line takes its short form in a narrow window.
    ASSERT_TRUE(pane.waitFor([](const std::string &s) {
        return has(firstLine(s), "Grey Beach") && !has(s, "Moves:");
    })) << pane.screen();
    ASSERT_TRUE(pane.waitFor([&](const std::string &s) {
        return paragraphFrom(s, "Cold grey", &widest) == kBeach;
    })) << pane.screen();
    EXPECT_LE(widest, 40u) << pane.screen();
    // The text that follows is wrapped to the new width too.
    pane.type("look");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.waitFor([](const std::string &s) { return countOf(s, "Cold grey") == 2; }))
        << pane.screen();
    const std::string screen = pane.screen();
    EXPECT_EQ(paragraphFrom(screen.substr(screen.find(">look")), "Cold grey", &widest), kBeach);
    EXPECT_LE(widest, 40u) << screen;
}

// Each end of the run, in a shell: the run ends as asked, and the terminal has its modes, the
// whole screen scrolling, the cursor shown and the keypad as they were before.
TEST_F(TerminalTest, EveryEndOfTheRunLeavesTheTerminalAsFound) {
    struct End {
        const char *name;
        std::string game;
        std::string ready; // shown once the game waits
        std::vector<std::string> keys;
        bool terminate; // SIGTERM instead of the keys
        const char *status;
        const char *shown; // shown after the end
    };
    const std::vector<End> ends = {
        {"quit", kKeys, "Key>", {"q"}, false, "[exit 0]", "[key 113]"},
        {"end of input", kDemo, "smooth pebble here.", {"C-d"}, false, "[exit 0]", "<end of input>"},
        {"fatal error", kKeys, "Key>", {"f"}, false, "[exit 1]",
         "*** fatal error: Unknown Glk function. ***"},
        {"Ctrl-C", kDemo, "smooth pebble here.", {"e", "x", "C-c"}, false, "[exit 130]", ">ex"},
        {"SIGTERM", kDemo, "smooth pebble here.", {}, true, "[exit 143]", "Grey Beach"},
    };
    for (const End &end : ends) {
        SCOPED_TRACE(end.name);
        TerminalPane pane("env PS1='shell$ ' bash --norc --noprofile", 60, 20);
        ASSERT_TRUE(pane.started);
        ASSERT_TRUE(pane.waitForText("shell$")) << pane.screen();
        pane.type("(echo $BASHPID > pid; exec " + kZorv + " -q " + end.game + ")");
        pane.keys({"Enter"});
        ASSERT_TRUE(pane.waitForText(end.ready)) << pane.screen();
        if (end.terminate) kill(pid_t(atoi(readFile(pane.dir.file("pid")).c_str())), SIGTERM);
        for (const std::string &key : end.keys) pane.keys({key});
        // The shell's prompt comes back (the status is asked for once it has: after Ctrl-C
        // the shell would not go on with a command after the run).
        ASSERT_TRUE(pane.waitFor([](const std::string &s) { return lastLine(s) == "shell$"; }))
            << pane.screen();
        pane.type("echo \"[exit $?]\"");
        pane.keys({"Enter"});
        ASSERT_TRUE(pane.waitForText(end.status)) << pane.screen();
        EXPECT_TRUE(has(pane.screen(), end.shown)) << pane.screen();
        EXPECT_EQ(pane.format("#{scroll_region_upper} #{scroll_region_lower} #{cursor_flag} "
                              "#{keypad_cursor_flag} #{alternate_on}"),
                  "0 19 1 0 0");
        pane.type("clear; stty -a");
        pane.keys({"Enter"});
        ASSERT_TRUE(pane.waitForText("icanon")) << pane.screen();
        const std::string modes = pane.screen();
        EXPECT_TRUE(has(modes, " icanon") && !has(modes, "-icanon")) << modes;
        EXPECT_TRUE(has(modes, " echo ") && !has(modes, "-echo ")) << modes;
    }
}

// At a terminal whose output goes to a file, and with --console, zorv prints what it prints
// into a pipe, byte for byte: no status line, no wrap, Latin-1.
TEST_F(TerminalTest, ARedirectedOrPlainConsoleRunPrintsWhatAPipeGets) {
    const std::string piped =
        runZorv({"-q", "--rngseed", "1", kDemo}, "look\nnorth\n").out;
    ASSERT_TRUE(has(piped, "Lighthouse Hall"));
    {
        TerminalPane pane(kZorv + " -q --rngseed 1 " + kDemo + " > out.txt; echo \"[exit $?]\";"
                          " sleep 600", 60, 20);
        ASSERT_TRUE(pane.started);
        for (const char *command : {"look", "north"}) {
            pane.type(command);
            pane.keys({"Enter"});
        }
        pane.keys({"C-d"});
        ASSERT_TRUE(pane.waitForText("[exit 0]")) << pane.screen();
        EXPECT_EQ(readFile(pane.dir.file("out.txt")), piped);
    }
    TerminalPane pane(play("-q --console " + kDemo), 200, 20);
    ASSERT_TRUE(pane.started);
    ASSERT_TRUE(pane.waitForText("Grey Beach")) << pane.screen();
    // The console's text, one line of the game per line of the screen.
    EXPECT_TRUE(has(pane.screen(), kBeach)) << pane.screen();
    EXPECT_FALSE(has(pane.screen(), "Moves:")) << pane.screen();
}

} // namespace
