// remote.cpp: the runs of zorv-remote and of RegTest that the tests of the JSON front end
// make (remote.h).

#include "remote.h"

#include <sys/stat.h>

#include <filesystem>

#include "regtest.h"

// Builds the JSON events sent to the remote interpreter, runs it on them, and picks its output
// apart for the tests. Output passes through remoteRunOf, which splits it into stanzas; updatesOf,
// storyLines and gridLine then read text out of those. The remaining helpers prepare the game
// files and run the RegTest script as an outside client through the same runProgram.
std::string initEvent(const std::vector<std::string> &support) {
    Json init = {{"type", "init"},
                 {"gen", 0},
                 {"metrics",
                  {{"width", 800},
                   {"height", 480},
                   {"gridcharwidth", 10},
                   {"gridcharheight", 12},
                   {"buffercharwidth", 10},
                   {"buffercharheight", 12}}},
                 {"support", support}};
    return init.dump() + "\n";
}

std::string lineEvent(unsigned gen, unsigned window, const std::string &value) {
    Json ev = {{"type", "line"}, {"gen", gen}, {"window", window}, {"value", value}};
    return ev.dump() + "\n";
}

// Splits the output at blank lines and keeps each piece that is a JSON object on a single line.
// Any other piece is left out of stanzas, and the first such piece goes to notJson. A single
// newline after the last object, instead of a blank line, stays in its piece and makes it count as
// not JSON.
RemoteRun remoteRunOf(RunResult run) {
    RemoteRun r;
    r.run = std::move(run);
    const std::string &out = r.run.out;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find("\n\n", pos);
        const std::string piece = out.substr(pos, end == std::string::npos ? end : end - pos);
        pos = end == std::string::npos ? out.size() : end + 2;
        // With exceptions turned off, a syntax error comes back as a discarded value, so one bad
        // piece doesn't stop the reading of later ones.
        Json stanza = Json::parse(piece, nullptr, false);
        if (stanza.is_discarded() || !stanza.is_object() ||
            piece.find('\n') != std::string::npos) {
            if (r.notJson.empty()) r.notJson = piece.empty() ? "(an empty line)" : piece;
            continue;
        }
        r.stanzas.push_back(std::move(stanza));
    }
    return r;
}

RemoteRun runRemote(const std::vector<std::string> &args, const std::string &input,
                    double timeoutSeconds, const std::string &workdir) {
    return remoteRunOf(runProgram(ZORV_REMOTE_BINARY, args, input, timeoutSeconds, workdir));
}

// Each call is a new process, so the game's state passes between turns through autodir, which is
// also the working directory. The first call leaves out --autorestore; every later one adds it,
// even if the first run failed, because started is set before the run.
RemoteRun SingleTurnClient::send(const std::string &event, double timeoutSeconds) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-singleturn", "--autosave", "--autodir", autodir});
    if (started) all.insert(all.end(), {"-autometrics", "--autorestore"});
    started = true;
    return runRemote(all, event, timeoutSeconds, autodir);
}

std::vector<Json> updatesOf(const std::vector<Json> &stanzas) {
    std::vector<Json> updates;
    for (const Json &s : stanzas)
        if (s.value("type", "") == "update") updates.push_back(s);
    return updates;
}

static std::string runsText(const Json &runs) {
    std::string text;
    for (const Json &run : runs) text += run.value("text", "");
    return text;
}

// Gathers the paragraphs of all text entries into one list, whatever window they belong to. A
// paragraph without content gives an empty line.
std::vector<std::string> storyLines(const Json &update) {
    std::vector<std::string> lines;
    if (!update.contains("content")) return lines;
    for (const Json &entry : update["content"]) {
        if (!entry.contains("text")) continue;
        for (const Json &para : entry["text"]) {
            const std::string text = para.contains("content") ? runsText(para["content"]) : "";
            // An appended paragraph continues the last line: "Hel", then "lo" with append, gives
            // "Hello". With no line yet, it starts one.
            if (para.value("append", false) && !lines.empty()) lines.back() += text;
            else lines.push_back(text);
        }
    }
    return lines;
}

// Returns the first match, or "" when the window or line isn't in this update, so a line left out
// and an empty one look the same.
std::string gridLine(const Json &update, unsigned window, unsigned line) {
    if (!update.contains("content")) return "";
    for (const Json &entry : update["content"]) {
        if (entry.value("id", 0u) != window || !entry.contains("lines")) continue;
        for (const Json &l : entry["lines"])
            if (l.value("line", 0u) == line && l.contains("content")) return runsText(l["content"]);
    }
    return "";
}

static bool exists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Each link stores the path as the directory walk gives it, and a relative link resolves from its
// own folder, so gamesDir should be absolute. A link name already present in dir throws.
void linkGames(const std::string &gamesDir, const TempDir &dir) {
    for (const auto &entry : std::filesystem::directory_iterator(gamesDir))
        if (entry.path().extension() == ".ulx")
            std::filesystem::create_symlink(entry.path(), dir.file(entry.path().filename()));
}

std::vector<std::string> conformanceNames(const std::string &gamesDir) {
    // Without the games folder the list still holds one placeholder name, and the test file isn't
    // read.
    if (!std::filesystem::is_directory(gamesDir)) return {"GamesMissing"};
    std::vector<std::string> names;
    for (const RegtestCase &c : parseRegtest(readFile(gamesDir + "/conformance.regtest")))
        names.push_back(c.name);
    return names;
}

std::string regtestPassed(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &name : names) out += "* " + name + "\n";
    return out;
}

// Gives "" unless both the script and the system Python exist, so an empty result means RegTest
// can't be run here.
std::string regtestScript() {
    const std::string path = std::string(ZORV_SHARED_DIR) + "/clients/regtest/regtest.py";
    return exists(path) && exists(kSystemPython) ? path : "";
}

// Needs a non-empty regtestScript(), as its result is passed on unchecked. timeoutSeconds bounds
// the whole run, while -t limits a step. An empty game leaves out -g.
RunResult runRegtestClient(const std::string &format, const std::string &interpreter,
                           const std::string &game, const std::string &testFile,
                           const std::vector<std::string> &names, const std::string &workdir,
                           double timeoutSeconds) {
    // Each step may take a while under the sanitizers: RegTest's own limit is per step.
    std::vector<std::string> args = {regtestScript(), "-f", format, "-t", "30", "-i", interpreter};
    if (!game.empty()) args.insert(args.end(), {"-g", game});
    args.push_back(testFile);
    args.insert(args.end(), names.begin(), names.end());
    return runProgram(kSystemPython, args, "", timeoutSeconds, workdir);
}
