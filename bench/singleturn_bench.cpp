// singleturn_bench.cpp: the Zork walkthrough of the shared games played the way chat bots and
// web servers play, one zorv-remote process per turn (-singleturn, the state carried by the
// autosave), against one persistent zorv-remote process with the same events; the story text
// of every turn must be the same in both. It prints the processor time of each and the ratio.
// With --callgrind it runs every process under valgrind's callgrind instead and prints the
// host instructions of each way, and where the single-turn processes spend theirs beyond the
// turns themselves: start-up (the program's loading, before main), restoring the autosave,
// translating code again, and writing the autosave.
//
// Usage: bench_singleturn [--callgrind]   (callgrind needs valgrind and callgrind_annotate)

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "remote.h"
#include "run.h"


namespace {

// The processor time of the children reaped so far, in user mode and in the system.
struct Seconds {
    double user, system;
};
Seconds childSeconds() {
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return {double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
            double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6};
}
Seconds operator-(Seconds a, Seconds b) { return {a.user - b.user, a.system - b.system}; }

// The story window's text in an update, paragraph by paragraph.
std::vector<std::string> storyOf(const Json &update, unsigned window) {
    std::vector<std::string> paragraphs;
    for (const Json &content : update.value("content", Json::array())) {
        if (content.value("id", 0u) != window) continue;
        for (const Json &para : content.value("text", Json::array())) {
            std::string text;
            for (const Json &run : para.value("content", Json::array()))
                text += run.value("text", "");
            if (para.value("append", false) && !paragraphs.empty()) paragraphs.back() += text;
            else paragraphs.push_back(text);
        }
    }
    return paragraphs;
}

// Host instructions by callgrind: the program's total and the inclusive cost of each of the
// functions named, summed over the output files of one run of processes.
struct Instructions {
    unsigned long long total = 0;
    std::map<std::string, unsigned long long> inclusive;
};

// Adds one callgrind output file's figures, through callgrind_annotate.
void addCallgrindFile(const std::string &file, const std::vector<std::string> &functions,
                      Instructions &sum) {
    const RunResult annotated =
        runProgram("/usr/bin/callgrind_annotate", {"--inclusive=yes", file}, "", 120.0);
    size_t pos = 0;
    const std::string &out = annotated.out;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        std::string digits;
        size_t at = line.find_first_not_of(' ');
        for (; at != std::string::npos && at < line.size() && (isdigit((unsigned char)line[at]) ||
                                                                line[at] == ',');
             at++)
            if (line[at] != ',') digits += line[at];
        if (digits.empty()) continue;
        const unsigned long long count = strtoull(digits.c_str(), nullptr, 10);
        if (line.find("PROGRAM TOTALS") != std::string::npos) sum.total += count;
        for (const std::string &name : functions)
            if (line.find("???:" + name + " [/") != std::string::npos) sum.inclusive[name] += count;
    }
}

} // namespace

int main(int argc, char **argv) {
    const bool callgrind = argc > 1 && strcmp(argv[1], "--callgrind") == 0;
    const std::string dir = ZORV_SHARED_DIR "/games/real/";
    const std::string game = dir + "zork1-i7-v3.ulx";
    const std::string walkthrough = readFile(dir + "zork1-walkthrough.txt");
    if (walkthrough.empty()) {
        printf("bench_singleturn: skipped, no Zork walkthrough in %s\n", dir.c_str());
        return 0;
    }
    const std::vector<std::string> commands = linesOf(walkthrough);

    TempDir work;
    const std::string outputs = work.file("callgrind");
    std::filesystem::create_directory(outputs);
    // Each process runs as it is, or under callgrind with an output file of its own.
    int processes = 0;
    const auto run = [&](const std::vector<std::string> &args, const std::string &input) {
        if (!callgrind) {
            processes++;
            return runProgram(ZORV_REMOTE_BINARY, args, input, 600.0);
        }
        std::vector<std::string> all = {"--tool=callgrind", "--callgrind-out-file=" + outputs +
                                                                "/" + std::to_string(processes++),
                                        ZORV_REMOTE_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        return runProgram("/usr/bin/valgrind", all, input, 600.0);
    };

    const std::string init =
        R"({"type":"init","gen":0,"metrics":{"width":800,"height":480,"gridcharwidth":10,)"
        R"("gridcharheight":12,"buffercharwidth":10,"buffercharheight":12},)"
        R"("support":["timer","hyperlinks"]})" "\n";
    const std::string autodir = work.file("saves");
    std::filesystem::create_directory(autodir);
    const std::vector<std::string> first = {game, "--rngseed", "1", "-singleturn",
                                            "--autosave", "--autodir", autodir};
    std::vector<std::string> later = first;
    later.insert(later.end(), {"-autometrics", "--autorestore"});

    // One process per turn: each answers its event with one update, whose gen the next
    // event carries.
    Seconds start = childSeconds();
    std::vector<std::vector<std::string>> singleStory;
    std::vector<Json> updates = remoteRunOf(run(first, init)).stanzas;
    if (updates.size() != 1 || !updates[0].contains("input") || updates[0]["input"].empty()) {
        fprintf(stderr, "bench_singleturn: the first process gave no update with input\n");
        return 1;
    }
    const unsigned window = updates[0]["input"][0]["id"];
    singleStory.push_back(storyOf(updates[0], window));
    std::string events = init;
    for (const std::string &command : commands) {
        const std::string event = Json{{"type", "line"}, {"gen", updates[0]["gen"]},
                                       {"window", window}, {"value", command}}.dump() + "\n";
        events += event;
        updates = remoteRunOf(run(later, event)).stanzas;
        if (updates.size() != 1 || updates[0].value("type", "") != "update") {
            fprintf(stderr, "bench_singleturn: no update for \"%s\"\n", command.c_str());
            return 1;
        }
        singleStory.push_back(storyOf(updates[0], window));
    }
    const Seconds singleSeconds = childSeconds() - start;
    const int singleProcesses = processes;

    start = childSeconds();
    const std::vector<Json> persistent = remoteRunOf(run({game, "--rngseed", "1"}, events)).stanzas;
    const Seconds persistentSeconds = childSeconds() - start;
    if (persistent.size() != singleStory.size()) {
        fprintf(stderr, "bench_singleturn: %zu updates from the persistent run, %zu turns\n",
                persistent.size(), singleStory.size());
        return 1;
    }
    for (size_t turn = 0; turn < persistent.size(); turn++) {
        if (storyOf(persistent[turn], window) != singleStory[turn]) {
            fprintf(stderr, "bench_singleturn: turn %zu tells another story one process per turn\n",
                    turn);
            return 1;
        }
    }

    printf("Zork walkthrough, %zu commands, through zorv-remote:\n", commands.size());
    if (!callgrind) {
        // The system's time is mostly the processes' making and the autosave's syncs to disk.
        printf("  one persistent process     %8.3f s in user mode, %8.3f s in the system\n",
               persistentSeconds.user, persistentSeconds.system);
        printf("  %d processes, one a turn  %8.3f s in user mode, %8.3f s in the system\n",
               singleProcesses, singleSeconds.user, singleSeconds.system);
        printf("  user mode: %.2f times the persistent run\n",
               singleSeconds.user / persistentSeconds.user);
        return 0;
    }
    const std::vector<std::string> parts = {"main", "startAutosave()",
                                            "(anonymous namespace)::writeAutosave()",
                                            "compile(unsigned int)"};
    Instructions single, whole;
    for (int i = 0; i < singleProcesses; i++)
        addCallgrindFile(outputs + "/" + std::to_string(i), parts, single);
    addCallgrindFile(outputs + "/" + std::to_string(singleProcesses), parts, whole);
    const double ratio = double(single.total) / double(whole.total);
    printf("  one persistent process     %15llu host instructions\n", whole.total);
    printf("  %d processes, one a turn  %15llu  (%.2f times the persistent run)\n",
           singleProcesses, single.total, ratio);
    const auto share = [&](const char *what, unsigned long long count) {
        printf("    %-34s %15llu  (%.2f of the persistent run)\n", what, count,
               double(count) / double(whole.total));
    };
    share("start-up, before main", single.total - single.inclusive["main"]);
    share("restoring the autosave", single.inclusive["startAutosave()"]);
    share("writing the autosave", single.inclusive["(anonymous namespace)::writeAutosave()"]);
    share("translating code", single.inclusive["compile(unsigned int)"]);
    share("translating in the persistent run", whole.inclusive["compile(unsigned int)"]);
    return 0;
}
