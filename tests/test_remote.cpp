// test_remote.cpp: zorv-remote, the interpreter behind the JSON front end of the GlkOte
// protocol: RegTest --rem on the conformance games (beside the console through the same
// client), on the tests' remote.inf and on the demo game's status line; then the stanzas
// themselves: the first update's windows, content and input, the typed line's echo, file
// prompts, the whole state on refresh, the odd inputs and the stanza each gets, the end of the
// game, of the input and of a fatal error, and the command line.

#include <gtest/gtest.h>

#include <filesystem>

#include "iff.h"
#include "regtest.h"
#include "remote.h"
#include "run.h"

namespace {

const std::string kGamesDir = std::string(ZORV_SHARED_DIR) + "/games";
const std::string kRemoteGame = ZORV_TEST_GAMES_DIR "/remote.ulx";
const std::string kDemo = ZORV_BUILD_DIR "/games/demo.ulx";
const std::string kRemoteChecks = ZORV_SOURCE_DIR "/tests/games/remote.regtest";
const std::string kDemoChecks = ZORV_SOURCE_DIR "/tests/games/demo.regtest";

// remote.inf's windows: the story window and the status line above it.
constexpr unsigned kStory = 1, kStatus = 2;

std::string event(const Json &ev) { return ev.dump() + "\n"; }

// The content entry of window id in an update; null when it has none.
Json contentOf(const Json &update, unsigned id) {
    for (const Json &entry : update.value("content", Json::array()))
        if (entry["id"] == id) return entry;
    return nullptr;
}

// ---- RegTest ----

class RemoteConformance : public ::testing::TestWithParam<std::string> {};

// Each conformance test passes through RegTest --rem as through RegTest's console mode, which
// plays the console program (the same seed for both: glulxercise's random group counts
// draws). RegTest finds the games by name in its working directory.
TEST_P(RemoteConformance, PassesAsOnTheConsole) {
    const std::string name = GetParam();
    if (name == "GamesMissing") GTEST_SKIP() << "no conformance games in " << kGamesDir;
    if (regtestScript().empty()) GTEST_SKIP() << "RegTest or " << kSystemPython << " is missing";
    TempDir dir;
    linkGames(kGamesDir, dir);
    const std::string checks = kGamesDir + "/conformance.regtest";
    const RunResult remote = runRegtestClient(
        "rem", std::string(ZORV_REMOTE_BINARY) + " --rngseed 1", "", checks, {name}, dir.path);
    EXPECT_EQ(remote.status, 0) << remote.out << remote.err;
    EXPECT_EQ(remote.out, regtestPassed({name}));
    const RunResult console = runRegtestClient(
        "cheap", std::string(ZORV_BINARY) + " -q -u --rngseed 1", "", checks, {name}, dir.path);
    EXPECT_EQ(console.status, 0) << console.out << console.err;
    EXPECT_EQ(console.out, regtestPassed({name}));
}

std::string caseName(const ::testing::TestParamInfo<std::string> &param) {
    std::string name;
    for (char c : param.param) name += std::isalnum((unsigned char)c) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Regtest, RemoteConformance, ::testing::ValuesIn(conformanceNames(kGamesDir)),
                         caseName);

// remote.inf's RegTest file: the status line, keys by name, the timer, a hyperlink, a mouse
// click, arrange events, windows of every kind, saving and restoring through the prompt and
// a cancelled prompt; and the demo game's status line, which the Inform library draws.
TEST(RemoteRegtest, TestGameAndDemoPassTheirChecks) {
    if (regtestScript().empty()) GTEST_SKIP() << "RegTest or " << kSystemPython << " is missing";
    const std::vector<std::string> names = {"status", "keys",    "timer", "hyperlink", "mouse",
                                            "arrange", "windows", "saves", "quit"};
    TempDir dir;
    const RunResult game =
        runRegtestClient("rem", ZORV_REMOTE_BINARY, kRemoteGame, kRemoteChecks, {}, dir.path);
    EXPECT_EQ(game.status, 0) << game.out << game.err;
    EXPECT_EQ(game.out, regtestPassed(names));
    EXPECT_TRUE(std::filesystem::exists(dir.file("first.glksave")));
    const RunResult demo =
        runRegtestClient("rem", ZORV_REMOTE_BINARY, kDemo, kDemoChecks, {}, dir.path);
    EXPECT_EQ(demo.status, 0) << demo.out << demo.err;
    EXPECT_EQ(demo.out, regtestPassed({"demo"}));
}

// ---- The stanzas ----

// The first update: every window with its place in pixels from the metrics (a one-line status
// grid of 80 columns, 12 pixels high, the story window below it), the content in styled runs
// and the line request of the first update.
TEST(RemoteUpdates, TheFirstUpdateShowsWindowsContentAndInput) {
    const RemoteRun r = runRemote({kRemoteGame}, initEvent());
    ASSERT_EQ(r.notJson, "");
    ASSERT_EQ(r.stanzas.size(), 1u);
    Json want = Json::parse(R"({"type":"update","gen":1,
      "windows":[{"id":1,"type":"buffer","rock":201,"left":0,"top":12,"width":800,"height":468},
                 {"id":2,"type":"grid","rock":202,"gridwidth":80,"gridheight":1,
                  "left":0,"top":0,"width":800,"height":12}],
      "content":[{"id":1,"text":[{"content":[{"style":"header","text":"Remote Test"}]},
                   {"content":[{"style":"normal","text":"A game for the JSON front end."}]},
                   {},{"content":[{"style":"normal","text":">"}]}]},
                 {"id":2,"lines":[{"line":0,"content":[{"style":"normal","text":""}]}]}],
      "input":[{"id":1,"gen":1,"type":"line","maxlen":200}]})");
    want["content"][1]["lines"][0]["content"][0]["text"] = " Count: 0" + std::string(71, ' ');
    EXPECT_EQ(r.stanzas[0], want);
    EXPECT_EQ(r.run.status, 0); // the input ended
}

// The typed line goes into the story window after the prompt, in the input style; a line
// that ends with a terminator key says which; the gen counts the updates.
TEST(RemoteUpdates, TheTypedLineIsEchoedInTheInputStyle) {
    const std::string input =
        initEvent() + lineEvent(1, kStory, "count") + lineEvent(2, kStory, "endkeys") +
        event({{"type", "line"}, {"gen", 3}, {"window", kStory}, {"value", "abc"},
               {"terminator", "func1"}});
    const RemoteRun r = runRemote({kRemoteGame}, input);
    ASSERT_EQ(r.stanzas.size(), 4u) << r.run.out;
    const Json &count = r.stanzas[1];
    EXPECT_EQ(count["gen"], 2);
    EXPECT_EQ(count["content"][0]["text"][0],
              Json::parse(R"({"append":true,"content":[{"style":"input","text":"count"}]})"));
    EXPECT_EQ(gridLine(count, kStatus, 0).substr(0, 9), " Count: 1");
    EXPECT_FALSE(count.contains("windows")); // nothing moved
    EXPECT_EQ(r.stanzas[2]["input"][0]["terminators"], Json::parse(R"(["escape","func1","func2"])"));
    const std::vector<std::string> lines = storyLines(r.stanzas[3]);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[line abc ended by -17]"), lines.end());
}

// Windows of every kind: the blank one takes its place but is not shown, the graphics window
// has its size in pixels and its drawing, the second grid its lines; closing them gives their
// places back.
TEST(RemoteUpdates, WindowsOfEveryKindOpenAndClose) {
    // The game goes on waiting after a redraw, which it does not answer.
    const RemoteRun r = runRemote(
        {kRemoteGame}, initEvent() + lineEvent(1, kStory, "windows") +
                           event({{"type", "redraw"}, {"gen", 2}, {"window", 6}}) +
                           lineEvent(3, kStory, "x"));
    ASSERT_EQ(r.stanzas.size(), 4u) << r.run.out;
    const Json &opened = r.stanzas[1];
    std::vector<unsigned> ids;
    for (const Json &w : opened["windows"]) ids.push_back(w["id"]);
    EXPECT_EQ(ids, (std::vector<unsigned>{1, 2, 6, 8, 10})); // 4 is blank, the odd ones pairs
    EXPECT_EQ(opened["windows"][2],
              Json::parse(R"({"id":6,"type":"graphics","rock":302,"graphwidth":200,
                "graphheight":468,"left":600,"top":12,"width":200,"height":468})"));
    EXPECT_EQ(contentOf(opened, 6),
              Json::parse(R"({"id":6,"draw":[{"special":"fill","color":"#FF0000",
                "x":0,"y":0,"width":10,"height":10}]})"));
    EXPECT_EQ(gridLine(opened, 8, 0), "grid two  ");
    EXPECT_EQ(r.stanzas[2], Json::parse(R"({"type":"update","gen":3})"));
    EXPECT_EQ(r.stanzas[3]["windows"], r.stanzas[0]["windows"]);

    // A client without graphics windows gets none.
    const RemoteRun plain = runRemote(
        {kRemoteGame}, initEvent({"timer"}) + lineEvent(1, kStory, "windows"));
    ASSERT_EQ(plain.stanzas.size(), 2u);
    const std::vector<std::string> lines = storyLines(plain.stanzas[1]);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[no graphics window]"), lines.end());
}

// A save asks through specialinput (no input fields, the UI disabled, the game's id); the
// answer names a file in -filedir with the usage's suffix; -onlyfiledir keeps a name that
// leads elsewhere in it, refuses one that names no file, and null cancels.
TEST(RemoteUpdates, FilePromptsSaveRestoreAndCancel) {
    TempDir dir;
    const std::string files = dir.file("saves");
    std::filesystem::create_directory(files);
    auto answer = [](unsigned gen, const Json &value) {
        return event({{"type", "specialresponse"}, {"gen", gen}, {"response", "fileref_prompt"},
                      {"value", value}});
    };
    const std::string input = initEvent() + lineEvent(1, kStory, "count") +
                              lineEvent(2, kStory, "save") + answer(3, "../../slot") +
                              lineEvent(4, kStory, "count") + lineEvent(5, kStory, "restore") +
                              answer(6, "..") + answer(6, "slot") +
                              lineEvent(7, kStory, "save") + answer(8, nullptr);
    const RemoteRun r =
        runRemote({kRemoteGame, "-filedir", files, "-onlyfiledir"}, input, 20.0, dir.path);
    ASSERT_EQ(r.notJson, "");
    ASSERT_EQ(r.stanzas.size(), 10u) << r.run.out;
    const Json &prompt = r.stanzas[2];
    EXPECT_EQ(prompt["input"], Json::array());
    EXPECT_EQ(prompt["disable"], true);
    EXPECT_EQ(prompt["specialinput"]["type"], "fileref_prompt");
    EXPECT_EQ(prompt["specialinput"]["filemode"], "write");
    EXPECT_EQ(prompt["specialinput"]["filetype"], "save");
    // The game's first 64 bytes: the Glulx header begins with "Glul".
    EXPECT_EQ(prompt["specialinput"]["gameid"].get<std::string>().substr(0, 8), "476C756C");
    EXPECT_EQ(prompt["specialinput"]["gameid"].get<std::string>().size(), 128u);
    EXPECT_TRUE(std::filesystem::exists(files + "/slot.glksave"));
    EXPECT_EQ(storyLines(r.stanzas[3])[0], "Saved.");
    EXPECT_EQ(r.stanzas[5]["specialinput"]["filemode"], "read");
    EXPECT_EQ(r.stanzas[6],
              Json::parse(R"({"type":"error","message":"a file name must name a file in the file directory"})"));
    EXPECT_EQ(storyLines(r.stanzas[7])[0], "Restored. Count: 1");
    EXPECT_EQ(storyLines(r.stanzas[9])[0], "Cancelled.");
}

// Pictures of the game's Blorb file, inline in the story window and in a graphics window, are
// runs and drawing operations with their sizes; -resourceurl and -resourcedir give them URLs
// by the kind of their data.
TEST(RemoteUpdates, ImagesGetTheirSizesAndURLs) {
    TempDir dir;
    BlorbBuilder b;
    b.addResource("Exec", 0, "GLUL", readFile(kRemoteGame));
    b.addResource("Pict", 3, "PNG ", pngPicture(20, 10));
    b.addResource("Pict", 5, "JPEG", jpegPicture(9, 7));
    writeFile(dir.file("remote.gblorb"), b.build());
    const std::string input =
        initEvent() + lineEvent(1, kStory, "windows") + lineEvent(2, kStory, "image");
    const RemoteRun r = runRemote({dir.file("remote.gblorb"), "-resourceurl", "http://host/res"},
                                  input);
    ASSERT_EQ(r.stanzas.size(), 3u) << r.run.out << r.run.err;
    const Json &u = r.stanzas[2];
    EXPECT_EQ(u["content"][0]["text"][1]["content"][1],
              Json::parse(R"({"special":"image","image":3,"alignment":"inlineup","width":20,
                "height":10,"url":"http://host/res/pict-3.png"})"));
    EXPECT_EQ(contentOf(u, 6),
              Json::parse(R"({"id":6,"draw":[{"special":"image","image":5,"x":4,"y":6,
                "width":9,"height":7,"url":"http://host/res/pict-5.jpeg"}]})"));

    const RemoteRun local =
        runRemote({dir.file("remote.gblorb"), "-resourcedir", "pictures"}, input, 20.0, dir.path);
    ASSERT_EQ(local.stanzas.size(), 3u);
    EXPECT_EQ(contentOf(local.stanzas[2], 6)["draw"][0]["url"],
              "file://" + std::filesystem::canonical(dir.path).string() + "/pictures/pict-5.jpeg");
}

// refresh gives the whole state again: every window, the story since the last clear with the
// echoes joined to their prompts, every grid line, and the input fields.
TEST(RemoteUpdates, RefreshShowsTheWholeState) {
    const RemoteRun r = runRemote(
        {kRemoteGame}, initEvent() + lineEvent(1, kStory, "count") +
                           event({{"type", "refresh"}, {"gen", 0}}));
    ASSERT_EQ(r.stanzas.size(), 3u);
    const Json &full = r.stanzas[2];
    EXPECT_EQ(full["gen"], 3);
    EXPECT_EQ(full["windows"], r.stanzas[0]["windows"]);
    EXPECT_EQ(full["content"][0]["clear"], true);
    EXPECT_EQ(storyLines(full), (std::vector<std::string>{"Remote Test",
                                                          "A game for the JSON front end.", "",
                                                          ">count", "Count: 1", "", ">"}));
    EXPECT_EQ(gridLine(full, kStatus, 0).substr(0, 9), " Count: 1");
    // The field is made again with the text it follows, at the refresh's generation.
    EXPECT_EQ(full["input"], Json::parse(R"([{"id":1,"gen":3,"type":"line","maxlen":200}])"));
}

// An arrange event lays the windows out again; the game cancels its line (the partial text
// is kept), says the new width and asks again with the text typed so far as the initial text.
TEST(RemoteUpdates, ArrangeLaysOutAgainAndKeepsThePartialLine) {
    Json arrange = {{"type", "arrange"},
                    {"gen", 1},
                    {"metrics", {{"width", 400}, {"height", 240}, {"charwidth", 10},
                                 {"charheight", 12}, {"spacing", 4}}},
                    {"partial", {{"1", "cou"}}}};
    const RemoteRun r = runRemote({kRemoteGame}, initEvent() + event(arrange));
    ASSERT_EQ(r.stanzas.size(), 2u) << r.run.out;
    const Json &u = r.stanzas[1];
    // 400 pixels less 4 of outer spacing on each side: 39 columns of 10.
    EXPECT_EQ(u["windows"][1],
              Json::parse(R"({"id":2,"type":"grid","rock":202,"gridwidth":39,"gridheight":1,
                "left":4,"top":4,"width":392,"height":12})"));
    EXPECT_EQ(u["windows"][0]["top"], 20); // the inner spacing of the bordered split
    const std::vector<std::string> lines = storyLines(u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[arranged: the status line is 39 wide]"),
              lines.end());
    EXPECT_EQ(u["input"][0]["initial"], "cou");
    EXPECT_EQ(u["input"][0]["gen"], 2);
}

// Each odd input gets its stanza and changes nothing: the game goes on waiting for the line it
// asked for, which the last event gives it (the gen still 1). With -stderr the error stanzas
// go to standard error and standard output has the updates alone.
TEST(RemoteUpdates, OddInputsGetAnErrorStanzaAndTheGameGoesOnWaiting) {
    struct Case {
        std::string input, message;
    };
    const std::string big(2 << 20, 'x');
    const std::vector<Case> cases = {
        {"not json at all\n", "an event must be a JSON object"},
        {"[1, 2]\n", "an event must be a JSON object"},
        {"{\"type\": \"line\", }\n", "malformed JSON: parse error at line 1, column 18: syntax error while parsing "
                                     "object key - "
                                     "unexpected '}'; expected string literal"},
        {"{\"type\":\"line\",\"gen\":1,\"window\":1,\"value\":\"\xff\"}\n",
         "malformed JSON: parse error at line 1, column 44: syntax error while parsing value - "
         "invalid string: ill-formed UTF-8 byte; last read: '\"\xEF\xBF\xBD'"},
        {"{\"value\":\"" + big + "\"}\n", "an event longer than 1048576 bytes"},
        {std::string(100, '[') + std::string(100, ']') + "\n",
         "an event nested deeper than 64 levels"},
        {"{\"gen\":1}\n", "an event needs a type"},
        {"{\"type\":\"warp\",\"gen\":1}\n", "unknown event type: warp"},
        {lineEvent(0, kStory, "count"), "Input generation number does not match."},
        {lineEvent(2, kStory, "count"), "Input generation number does not match."},
        {lineEvent(1, kStatus, "count"), "window 2 is not waiting for line input"},
        {lineEvent(1, 9, "count"), "there is no window 9"},
        {lineEvent(1, 3, "count"), "there is no window 3"}, // a pair window is not shown
        {"{\"type\":\"char\",\"gen\":1,\"window\":1,\"value\":\"x\"}\n",
         "window 1 is not waiting for char input"},
        {"{\"type\":\"hyperlink\",\"gen\":1,\"window\":1,\"value\":5}\n",
         "window 1 is not waiting for hyperlink input"},
        {"{\"type\":\"mouse\",\"gen\":1,\"window\":2,\"x\":1,\"y\":0}\n",
         "window 2 is not waiting for mouse input"},
        {"{\"type\":\"line\",\"gen\":1,\"value\":\"count\"}\n", "a line event needs a window id"},
        {"{\"type\":\"line\",\"gen\":1,\"window\":1,\"value\":7}\n",
         "a line event needs a string value"},
        {"{\"type\":\"line\",\"gen\":1,\"window\":1,\"value\":\"x\",\"terminator\":\"tab\"}\n",
         "a line's terminator must be escape or func1 to func12"},
        {"{\"type\":\"line\",\"gen\":1,\"window\":1,\"value\":\"x\",\"terminator\":\"escape\"}\n",
         "window 1 does not end lines with escape"},
        {"{\"type\":\"line\",\"gen\":1,\"window\":1,\"value\":\"x\",\"partial\":[]}\n",
         "partial must be an object of window ids and strings"},
        {"{\"type\":\"timer\",\"gen\":1}\n", "no timer is running"},
        {"{\"type\":\"redraw\",\"gen\":1}\n", "there is no graphics window to redraw"},
        {"{\"type\":\"arrange\",\"gen\":1}\n", "the arrange event needs a metrics object"},
        {"{\"type\":\"arrange\",\"gen\":1,\"metrics\":{\"width\":80}}\n",
         "the metrics need a width and a height"},
        {"{\"type\":\"arrange\",\"gen\":1,\"metrics\":{\"width\":80,\"height\":\"tall\"}}\n",
         "the metrics field height must be a number from 0 to 1000000"},
        {"{\"type\":\"arrange\",\"gen\":1,\"metrics\":{\"width\":80,\"height\":24,\"spacing\":-1}}\n",
         "the metrics field spacing must be a number from 0 to 1000000"},
        {"{\"type\":\"specialresponse\",\"gen\":1,\"response\":\"fileref_prompt\",\"value\":\"a\"}\n",
         "no file prompt is waiting for an answer"},
    };
    std::string input = initEvent();
    for (const Case &c : cases) input += c.input;
    input += lineEvent(1, kStory, "count");
    const RemoteRun r = runRemote({kRemoteGame}, input);
    ASSERT_EQ(r.notJson, "");
    ASSERT_EQ(r.stanzas.size(), cases.size() + 2);
    for (size_t ix = 0; ix < cases.size(); ix++) {
        const Json want = {{"type", "error"}, {"message", cases[ix].message}};
        EXPECT_EQ(r.stanzas[ix + 1], want) << "after " << cases[ix].input.substr(0, 80);
    }
    const Json &last = r.stanzas.back();
    EXPECT_EQ(last.value("gen", 0), 2);
    const std::vector<std::string> lines = storyLines(last);
    ASSERT_GE(lines.size(), 2u) << last;
    EXPECT_EQ(lines[1], "Count: 1");

    const RemoteRun quiet = runRemote({kRemoteGame, "-stderr"}, input);
    ASSERT_EQ(quiet.stanzas.size(), 2u);
    EXPECT_EQ(quiet.stanzas[1], last);
    size_t errors = 0;
    for (size_t pos = 0; (pos = quiet.run.err.find("{\"type\":\"error\"", pos)) != std::string::npos; pos++)
        errors++;
    EXPECT_EQ(errors, cases.size());
}

// Events that do not reach the game but are answered with an update: a debug command (there
// is no debugger, and its console is told), events of features nothing here makes, and an
// init after the first, which a client that loaded its page again sends.
TEST(RemoteUpdates, EventsAnsweredWithoutTheGame) {
    const std::string input =
        initEvent() + event({{"type", "debuginput"}, {"gen", 1}, {"value", "help"}}) +
        event({{"type", "external"}, {"gen", 2}, {"value", 1}}) + initEvent() +
        lineEvent(4, kStory, "count");
    const RemoteRun r = runRemote({kRemoteGame}, input);
    ASSERT_EQ(r.stanzas.size(), 5u) << r.run.out;
    EXPECT_EQ(r.stanzas[1], Json::parse(R"({"type":"update","gen":2,
                              "debugoutput":["There is no debugger in this interpreter."]})"));
    EXPECT_EQ(r.stanzas[2], Json::parse(R"({"type":"update","gen":3})"));
    EXPECT_EQ(r.stanzas[3]["windows"], r.stanzas[0]["windows"]);
    EXPECT_EQ(r.stanzas[3]["content"][0]["clear"], true);
    EXPECT_EQ(storyLines(r.stanzas[3]), storyLines(r.stanzas[0]));
    EXPECT_EQ(storyLines(r.stanzas[4])[1], "Count: 1");
}

// How a run ends: the game's end is an update with exit, no input fields and the UI disabled,
// status 0; a timer that runs is stopped. A fatal error sends what the game printed with the
// end, then an error stanza, status 1. At the end of the input the run ends as the console's,
// status 0 with nothing more; an event cut short by it is reported first.
TEST(RemoteUpdates, TheEndsOfARun) {
    const RemoteRun quit = runRemote({kRemoteGame}, initEvent() + lineEvent(1, kStory, "quit"));
    ASSERT_EQ(quit.stanzas.size(), 2u);
    EXPECT_EQ(quit.run.status, 0);
    const Json &last = quit.stanzas[1];
    EXPECT_EQ(last["exit"], true);
    EXPECT_EQ(last["disable"], true);
    EXPECT_EQ(last["input"], Json::array());
    EXPECT_EQ(storyLines(last)[1], "Goodbye.");

    const RemoteRun timer = runRemote({kRemoteGame}, initEvent() + lineEvent(1, kStory, "timer"));
    ASSERT_EQ(timer.stanzas.size(), 2u);
    EXPECT_EQ(timer.stanzas[1]["timer"], 250);
    EXPECT_EQ(timer.stanzas[1]["input"], Json::array());

    const RemoteRun fatal = runRemote({kRemoteGame}, initEvent() + lineEvent(1, kStory, "die"));
    EXPECT_EQ(fatal.run.status, 1);
    ASSERT_EQ(fatal.stanzas.size(), 3u);
    EXPECT_EQ(fatal.stanzas[1]["exit"], true);
    EXPECT_EQ(storyLines(fatal.stanzas[1])[0], "die"); // after the prompt
    EXPECT_EQ(fatal.stanzas[2],
              Json::parse(R"({"type":"error","message":"*** fatal error: Out-of-bounds memory access ***"})"));

    const RemoteRun cut = runRemote({kRemoteGame}, initEvent() + "{\"type\":\"line\",");
    EXPECT_EQ(cut.run.status, 0);
    ASSERT_EQ(cut.stanzas.size(), 2u);
    EXPECT_EQ(cut.stanzas[1], Json::parse(R"({"type":"error","message":"the input ended inside an event"})"));
    EXPECT_EQ(cut.run.err, "");

    const RemoteRun none = runRemote({kRemoteGame}, "");
    EXPECT_EQ(none.run.status, 0);
    EXPECT_EQ(none.run.out, "");
}

// The command line: the clients' options before or after the game file, -fixmetrics with a
// size and features starting the game without init; bad arguments on standard error with the
// usage and status 1, standard output untouched; --help lists every option; a game that cannot
// be opened is an error stanza after init.
TEST(RemoteCommandLine, OptionsBeforeOrAfterTheGameFile) {
    const RemoteRun fixed =
        runRemote({kRemoteGame, "-fm", "-width", "60", "-height", "20", "-support", "timer"},
                  lineEvent(1, kStory, "timer"));
    ASSERT_EQ(fixed.stanzas.size(), 2u) << fixed.run.err;
    EXPECT_EQ(fixed.stanzas[0]["windows"][1]["gridwidth"], 60);
    EXPECT_EQ(fixed.stanzas[0]["windows"][0]["height"], 19);
    EXPECT_EQ(fixed.stanzas[1]["timer"], 250);
    const RemoteRun noTimer =
        runRemote({"-fixmetrics", kRemoteGame}, lineEvent(1, kStory, "timer"));
    ASSERT_EQ(noTimer.stanzas.size(), 2u);
    EXPECT_FALSE(noTimer.stanzas[1].contains("timer")); // the game's request was refused

    struct Bad {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Bad> bad = {
        {{}, "no game file"},
        {{kRemoteGame, "-x"}, "unknown option: -x"},
        {{kRemoteGame, kRemoteGame}, "a second game file: " + kRemoteGame + " (after " + kRemoteGame + ")"},
        {{kRemoteGame, "-width", "0"}, "-width must be followed by a number from 1 to 100000, not 0"},
        {{kRemoteGame, "-height"}, "-height must be followed by N"},
        {{kRemoteGame, "-support", "sound"},
         "-support sound: not one of timer, hyperlinks, graphics, graphicswin, graphicsext"},
        {{kRemoteGame, "--rngseed", "x"},
         "--rngseed must be followed by a number from 0 to 4294967295, not x"},
        {{kRemoteGame, "-filedir", std::string(300, 'd')},
         "-filedir " + std::string(300, 'd') + ": the directory's name must have 1 to 255 characters"},
    };
    for (const Bad &b : bad) {
        const RunResult run = runProgram(ZORV_REMOTE_BINARY, b.args, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), std::string(ZORV_REMOTE_BINARY) + ": " + b.line);
        EXPECT_NE(run.err.find("usage: "), std::string::npos);
    }

    const RunResult help = runProgram(ZORV_REMOTE_BINARY, {"--help"}, "");
    EXPECT_EQ(help.status, 0);
    for (const char *option : {"-fixmetrics", "-fm", "-width N", "-height N", "-support NAME",
                               "-filedir DIR", "-onlyfiledir", "-stderr", "-resourceurl URL",
                               "-resourcedir DIR", "--rngseed N", "--cache-size BYTES",
                               "--fatal-detail", "--profile FILE", "--profcalls", "--help",
                               "--version"})
        EXPECT_NE(help.out.find(std::string("  ") + option + " "), std::string::npos) << option;
    for (const char *option : {"--profile-stacks FILE", "--profile-names FILE"})
        EXPECT_NE(help.out.find(std::string("\n  ") + option + "\n" + std::string(22, ' ')),
                  std::string::npos)
            << option;

    const RemoteRun missing = runRemote({"nowhere.ulx"}, initEvent());
    EXPECT_EQ(missing.run.status, 1);
    ASSERT_EQ(missing.stanzas.size(), 1u);
    EXPECT_EQ(missing.stanzas[0]["message"],
              std::string(ZORV_REMOTE_BINARY) +
                  ": cannot open game file nowhere.ulx: No such file or directory");
}

} // namespace
