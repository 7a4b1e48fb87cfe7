// remote.h: zorv-remote driven by the tests: the events of the GlkOte protocol, a run whose
// standard output is cut into the stanzas it answered with, and the real clients of
// ../shared/clients (RegTest, and the programs a test finds on the machine) run against it.

#ifndef ZORV_TEST_REMOTE_H
#define ZORV_TEST_REMOTE_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run.h"

using Json = nlohmann::json;

// The init event as RegTest sends it: 800 by 480 pixels, characters of 10 by 12 and the
// features of support; one line.
std::string initEvent(const std::vector<std::string> &support = {"timer", "hyperlinks",
                                                                 "graphics", "graphicswin"});
// A line event of generation gen for window, one line.
std::string lineEvent(unsigned gen, unsigned window, const std::string &value);

struct RemoteRun {
    RunResult run;
    std::vector<Json> stanzas; // standard output, stanza by stanza
    std::string notJson;       // the first piece of standard output that was not a JSON object
};

// The run of zorv-remote with its standard output cut into stanzas: each a JSON object on
// one line followed by an empty line.
RemoteRun remoteRunOf(RunResult run);
// Runs zorv-remote with args and input (as runProgram), its output cut as remoteRunOf does.
RemoteRun runRemote(const std::vector<std::string> &args, const std::string &input,
                    double timeoutSeconds = 20.0, const std::string &workdir = "");

// A client that starts zorv-remote once per event, as chat bots and web servers do: each run
// is -singleturn with --autosave in autodir, which is also its working directory; the first
// answers the init event, each later one goes on from the autosave (-autometrics
// --autorestore). args come first (the game file among them).
struct SingleTurnClient {
    std::vector<std::string> args;
    std::string autodir;
    bool started = false;
    RemoteRun send(const std::string &event, double timeoutSeconds = 20.0);
    // The autosave's file (its default name in autodir).
    std::string autosave() const { return autodir + "/autosave.zorvstate"; }
};

// The stanzas of type update among stanzas.
std::vector<Json> updatesOf(const std::vector<Json> &stanzas);
// The text of every buffer window's paragraphs in an update, one string per paragraph, with
// append paragraphs joined to the one before as a client shows them.
std::vector<std::string> storyLines(const Json &update);
// The lines a grid window's content gives in an update, by line number.
std::string gridLine(const Json &update, unsigned window, unsigned line);

// The names of the conformance games' tests (conformance.regtest in gamesDir), or
// {"GamesMissing"} without them.
std::vector<std::string> conformanceNames(const std::string &gamesDir);
// RegTest finds the games by name in its working directory: every .ulx of gamesDir gets a
// link of that name in dir.
void linkGames(const std::string &gamesDir, const TempDir &dir);
// The whole output of RegTest when every check passed: the names of the tests it ran.
std::string regtestPassed(const std::vector<std::string> &names);

// Debian's Python, which the clients run under (remote-if needs Debian's python3-tornado).
inline constexpr char kSystemPython[] = "/usr/bin/python3";

// RegTest, ../shared/clients/regtest/regtest.py, or "" when it or kSystemPython is not there.
std::string regtestScript();
// Runs RegTest in format ("rem" or "cheap") on the tests named (all when none) of the test
// file, with interpreter (a command line RegTest splits at spaces) and game (empty: the test
// file names it), in workdir.
RunResult runRegtestClient(const std::string &format, const std::string &interpreter,
                           const std::string &game, const std::string &testFile,
                           const std::vector<std::string> &names, const std::string &workdir,
                           double timeoutSeconds = 120.0);

#endif
