// remote_bench.cpp: the Zork walkthrough of the shared games played through zorv-remote and
// through the console program zorv, each in a child process, with the processor time of each
// and their ratio. The driver sends the client's init and one line event per command, with
// the generation and the story window the updates give; every command must be answered by
// one update. --events FILE also writes the events sent, so that zorv-remote can be measured
// alone with the same input:
//
//   bench/bench_remote 1 --events zork.events
//   valgrind --tool=callgrind build/zorv-remote --rngseed 1 GAME < zork.events
//   valgrind --tool=callgrind build/zorv -q --rngseed 1 GAME < WALKTHROUGH
//
// Usage: bench_remote [runs] [--events FILE]   (runs default 3; the best of them counts)

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "remote.h"
#include "run.h"


// The processor time of the children reaped so far.
static double childSeconds() {
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int main(int argc, char **argv) {
    int runs = 3;
    const char *eventsPath = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--events") == 0 && i + 1 < argc) eventsPath = argv[++i];
        else if (atoi(argv[i]) > 0) runs = atoi(argv[i]);
    }
    const std::string dir = ZORV_SHARED_DIR "/games/real/";
    const std::string game = dir + "zork1-i7-v3.ulx";
    const std::string walkthrough = readFile(dir + "zork1-walkthrough.txt");
    if (walkthrough.empty()) {
        printf("bench_remote: skipped, no Zork walkthrough in %s\n", dir.c_str());
        return 0;
    }
    const std::vector<std::string> commands = linesOf(walkthrough);

    // The init as RegTest sends it; the first update names the story window, which waits for
    // the first line.
    const std::string init =
        R"({"type":"init","gen":0,"metrics":{"width":800,"height":480,"gridcharwidth":10,)"
        R"("gridcharheight":12,"buffercharwidth":10,"buffercharheight":12},)"
        R"("support":["timer","hyperlinks"]})" "\n";
    const std::vector<std::string> args = {"--rngseed", "1", game};
    const std::vector<Json> first = runRemote(args, init).stanzas;
    if (first.empty() || !first[0].contains("input") || first[0]["input"].empty()) {
        fprintf(stderr, "bench_remote: the first update has no input request\n");
        return 1;
    }
    const unsigned window = first[0]["input"][0]["id"];
    std::string events = init;
    for (size_t ix = 0; ix < commands.size(); ix++)
        events += Json{{"type", "line"}, {"gen", ix + 1}, {"window", window},
                       {"value", commands[ix]}}.dump() + "\n";
    if (eventsPath) writeFile(eventsPath, events);

    double bestRemote = 1e30, bestConsole = 1e30;
    for (int run = 0; run < runs; run++) {
        double start = childSeconds();
        const RemoteRun remote = runRemote(args, events, 600.0);
        bestRemote = std::min(bestRemote, childSeconds() - start);
        if (!remote.notJson.empty()) {
            fprintf(stderr, "bench_remote: output that is not a stanza: %s\n",
                    remote.notJson.c_str());
            return 1;
        }
        size_t updates = 0;
        for (const Json &stanza : remote.stanzas)
            if (stanza.value("type", "") == "update") updates++;
            else {
                fprintf(stderr, "bench_remote: a stanza that is not an update: %s\n",
                        stanza.dump().c_str());
                return 1;
            }
        if (updates != commands.size() + 1) {
            fprintf(stderr, "bench_remote: %zu updates for %zu commands\n", updates,
                    commands.size());
            return 1;
        }
        start = childSeconds();
        runProgram(ZORV_BINARY, {"-q", "--rngseed", "1", game}, walkthrough, 600.0);
        bestConsole = std::min(bestConsole, childSeconds() - start);
    }
    printf("Zork walkthrough, %zu commands, best of %d runs (processor time):\n",
           commands.size(), runs);
    printf("  zorv         %8.3f s\n", bestConsole);
    printf("  zorv-remote  %8.3f s  (%.2f times the console)\n", bestRemote,
           bestRemote / bestConsole);
    return 0;
}
