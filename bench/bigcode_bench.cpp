// bigcode_bench.cpp: processor time of the generated big-code game (about 1.25 MB of code,
// all of it run in each of 30 rounds; tests/support/bigcode.h), with the code cache growing
// from its usual 256 KiB, and fixed at 256 KiB and at 8 MiB. Each run is a fresh child
// process; the best of five counts. The same game is written to build/bench/bigcode.ulx for
// measuring the zorv binary: zorv -q --cache-size 8388608 build/bench/bigcode.ulx
//
// Usage: bench_bigcode [runs]   (runs per setting; default 5)

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "benchclock.h"
#include "bigcode.h"
#include "compiler.h"
#include "glk.h"
#include "run.h"
#include "tamblinglk.h"
#include "zorv.h"

namespace {

struct Setting {
    const char *name;
    glui32 cacheSize;
    glui32 growthLimit;
};

} // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : 5;
    const std::vector<unsigned char> image = makeBigCodeGame(kBigCodeRoutines, kBigCodeRounds);
    const Setting settings[] = {
        {"growing from 256 KiB", kDefaultCacheSize, kMaxCacheSize},
        {"fixed at 256 KiB", kDefaultCacheSize, 0},
        {"fixed at 8 MiB", 0x800000, 0},
    };
    printf("big-code game: %zu bytes, %u routines, %u rounds; best of %d runs\n", image.size(),
           kBigCodeRoutines, kBigCodeRounds, runs);
    printf("%-22s %10s %12s %14s %10s\n", "code cache", "CPU s", "cache bytes", "translated B", "growths");
    double seconds[3];
    int i = 0;
    for (const Setting &s : settings) {
        std::vector<double> best;
        for (int r = 0; r < runs; r++) {
            const RunResult child = runInChild(
                [&] {
                    gli_initialize_misc();
                    gCacheGrowthLimit = s.growthLimit;
                    const double start = cpuSeconds();
                    zorv(image.data(), glui32(image.size()), s.cacheSize, kDefaultUndoSize);
                    char report[128];
                    snprintf(report, sizeof report, "%.9f %u %llu %u", cpuSeconds() - start,
                             gCacheStats.size, (unsigned long long)gCacheStats.translatedWords,
                             gCacheStats.growths);
                    reportToParent(report);
                },
                "", 600);
            std::vector<double> got;
            std::istringstream numbers(child.report);
            for (double v; numbers >> v;) got.push_back(v);
            if (got.size() == 4 && (best.empty() || got[0] < best[0])) best = got;
        }
        if (best.empty()) {
            printf("%-22s the game did not run\n", s.name);
            return 1;
        }
        seconds[i++] = best[0];
        printf("%-22s %10.3f %12.0f %14.0f %10.0f\n", s.name, best[0], best[1], best[2] * 4,
               best[3]);
    }
    printf("growing / fixed 8 MiB: %.2f; fixed 256 KiB / fixed 8 MiB: %.2f\n",
           seconds[0] / seconds[2], seconds[1] / seconds[2]);
    return 0;
}
