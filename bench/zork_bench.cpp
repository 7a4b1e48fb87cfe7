// zork_bench.cpp: plays the Zork walkthrough of the shared games in-process (the game file
// from ZORV_SHARED_DIR/games/real, the commands on standard input) and prints turns per
// second, the share of processor time spent translating, the size the code cache grew to
// and the bytes of compiled code it made per byte of Glulx code translated. Each run is a fresh child process (the game ends the process at the end of its input);
// the best of the runs counts. Skipped, with a message, when the shared games are absent.
//
// Translation is timed around every call of compile: the program is linked with
// --wrap for compile(unsigned int), so the interpreter's calls reach the timing wrapper below.
//
// Usage: bench_zork [runs] [cache-bytes]   (runs default 3; a cache size fixes the cache)

#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "benchclock.h"
#include "compiler.h"
#include "run.h"
#include "tamblinglk.h"
#include "zorv.h"

static double sCompileSeconds = 0; // processor time inside compile

extern "C" glui32 *__real__Z7compilej(glui32 address);
extern "C" glui32 *__wrap__Z7compilej(glui32 address);
glui32 *__wrap__Z7compilej(glui32 address) {
    const double start = cpuSeconds();
    glui32 *code = __real__Z7compilej(address);
    sCompileSeconds += cpuSeconds() - start;
    return code;
}

int main(int argc, char **argv) {
    const int runs = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : 3;
    const glui32 fixedSize = argc > 2 ? glui32(strtoul(argv[2], nullptr, 10)) : 0;
    const std::string dir = ZORV_SHARED_DIR "/games/real/";
    const std::string gamePath = dir + "zork1-i7-v3.ulx", inputPath = dir + "zork1-walkthrough.txt";
    const std::string game = readFile(gamePath), input = readFile(inputPath);
    if (game.empty() || input.empty()) {
        printf("bench_zork: skipped, %s or its walkthrough is absent\n", gamePath.c_str());
        return 0;
    }
    const std::vector<unsigned char> image(game.begin(), game.end());
    int turns = 0;
    for (char c : input) turns += c == '\n';

    std::vector<double> best;
    for (int r = 0; r < runs; r++) {
        const RunResult child = runInChild(
            [&] {
                gli_initialize_misc();
                if (fixedSize != 0) gCacheGrowthLimit = 0;
                // The game ends the process at the end of its input: the figures are reported
                // from an exit handler.
                static double start;
                start = cpuSeconds();
                atexit([] {
                    char report[160];
                    snprintf(report, sizeof report, "%.9f %.9f %u %u %llu %llu",
                             cpuSeconds() - start, sCompileSeconds, gCacheStats.size,
                             gCacheStats.growths,
                             (unsigned long long)gCacheStats.translatedBytes,
                             (unsigned long long)gCacheStats.translatedWords * 4);
                    reportToParent(report);
                });
                zorv(image.data(), glui32(image.size()),
                     fixedSize ? fixedSize : kCacheSizeForTheGame, kDefaultUndoSize);
            },
            input, 600);
        std::vector<double> got;
        std::istringstream numbers(child.report);
        for (double v; numbers >> v;) got.push_back(v);
        if (got.size() == 6 && got[0] > 0 && (best.empty() || got[0] < best[0])) best = got;
    }
    if (best.empty()) {
        printf("bench_zork: the game did not run\n");
        return 1;
    }
    printf("Zork walkthrough: %d turns, best of %d runs, code cache %s\n", turns, runs,
           fixedSize ? "fixed" : "as by default");
    printf("  %.3f s of CPU, %.0f turns/s, %.1f%% translating, cache %.0f bytes after %.0f "
           "growths\n",
           best[0], turns / best[0], 100 * best[1] / best[0], best[2], best[3]);
    printf("  %.0f bytes of code translated into %.0f bytes of compiled code (%.2f a byte)\n",
           best[4], best[5], best[5] / best[4]);
    return 0;
}
