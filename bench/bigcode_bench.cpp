// bigcode_bench.cpp: processor time and memory of the generated big-code games (all their code
// run in every round; tests/support/bigcode.h). The 1.2 MB game runs 30 rounds with the code
// cache as zorv has it without options (starting at the game's size and growing from there),
// growing from 256 KiB, fixed at 256 KiB and fixed at 8 MiB; the 16 MB game
// runs with the cache growing, once for one round and once for eleven, which gives the cost of
// its first round (translation) and of each later one. Each run is a fresh child process; the
// best of the runs counts. Beside the time: the size the cache ended at, the bytes of
// compiled code it made (per byte of the game's code, and per byte of code translated), its
// growths and the child's peak resident memory.
// The games are also written to build/bench/bigcode.ulx and build/bench/hugecode.ulx for
// measuring the zorv binary: zorv -q --cache-size 8388608 build/bench/bigcode.ulx
//
// Usage: bench_bigcode [runs]   (runs per setting; default 5)

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <iterator>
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
    bool fixed; // the cache keeps its size; otherwise it grows as it does without options
};

// The best of `runs` runs of the image in fresh children: processor seconds, cache bytes,
// translated bytes, growths, peak resident KiB. Empty when the game did not run.
std::vector<double> bestRun(const std::vector<unsigned char> &image, const Setting &s, int runs) {
    std::vector<double> best;
    for (int r = 0; r < runs; r++) {
        const RunResult child = runInChild(
            [&] {
                gli_initialize_misc();
                if (s.fixed) gCacheGrowthLimit = 0;
                const double start = cpuSeconds();
                zorv(image.data(), glui32(image.size()), s.cacheSize, kDefaultUndoSize);
                const double seconds = cpuSeconds() - start;
                struct rusage usage;
                getrusage(RUSAGE_SELF, &usage);
                char report[160];
                snprintf(report, sizeof report, "%.9f %u %llu %llu %u %ld", seconds,
                         gCacheStats.size, (unsigned long long)gCacheStats.translatedWords * 4,
                         (unsigned long long)gCacheStats.translatedBytes, gCacheStats.growths,
                         usage.ru_maxrss);
                reportToParent(report);
            },
            "", 600);
        std::vector<double> got;
        std::istringstream numbers(child.report);
        for (double v; numbers >> v;) got.push_back(v);
        if (got.size() == 6 && (best.empty() || got[0] < best[0])) best = got;
    }
    return best;
}

// translated B: bytes of compiled code made; per code: per byte of the game's code (above 1
// where code was translated again); per byte: per byte of Glulx code translated.
void printRow(const char *name, const std::vector<double> &r, uint32_t codeBytes) {
    printf("%-22s %9.3f %12.0f %13.0f %8.2f %8.2f %8.0f %10.0f\n", name, r[0], r[1], r[2],
           r[2] / codeBytes, r[2] / r[3], r[4], r[5]);
}

void printHeading(const char *first) {
    printf("%-22s %9s %12s %13s %8s %8s %8s %10s\n", first, "CPU s", "cache B", "translated B",
           "per code", "per byte", "growths", "RSS KiB");
}

} // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : 5;
    uint32_t codeBytes = 0;
    const std::vector<unsigned char> image =
        makeBigCodeGame(kBigCodeRoutines, kBigCodeRounds, true, &codeBytes);
    const Setting settings[] = {
        {"growing (default)", kCacheSizeForTheGame, false},
        {"growing from 256 KiB", kDefaultCacheSize, false},
        {"fixed at 256 KiB", kDefaultCacheSize, true},
        {"fixed at 8 MiB", 0x800000, true},
    };
    printf("big-code game: %zu bytes, %u of code, %u routines, %u rounds; best of %d runs\n",
           image.size(), codeBytes, kBigCodeRoutines, kBigCodeRounds, runs);
    printHeading("code cache");
    double seconds[std::size(settings)];
    int i = 0;
    for (const Setting &s : settings) {
        const std::vector<double> best = bestRun(image, s, runs);
        if (best.empty()) {
            printf("%-22s the game did not run\n", s.name);
            return 1;
        }
        seconds[i++] = best[0];
        printRow(s.name, best, codeBytes);
    }
    printf("growing / fixed 8 MiB: %.2f; fixed 256 KiB / fixed 8 MiB: %.2f\n",
           seconds[0] / seconds[3], seconds[2] / seconds[3]);

    // The huge game: one round, then eleven, the cache growing as it does without options
    // (ten later rounds, so that their time stands out of the noise).
    constexpr uint32_t kLaterRounds = 10;
    uint32_t hugeCodeBytes = 0;
    std::vector<unsigned char> huge[2];
    const uint32_t roundCounts[2] = {1, 1 + kLaterRounds};
    for (int j = 0; j < 2; j++)
        huge[j] = makeBigCodeGame(kHugeCodeRoutines, roundCounts[j], true, &hugeCodeBytes);
    printf("\nhuge game: %zu bytes, %u of code, %u routines, the cache as by default; "
           "best of %d runs\n",
           huge[0].size(), hugeCodeBytes, kHugeCodeRoutines, runs);
    printHeading("rounds");
    std::vector<double> rounds[2];
    for (int j = 0; j < 2; j++) {
        rounds[j] = bestRun(huge[j], settings[0], runs);
        char name[16];
        snprintf(name, sizeof name, "%u", roundCounts[j]);
        if (rounds[j].empty()) {
            printf("%-22s the game did not run\n", name);
            return 1;
        }
        printRow(name, rounds[j], hugeCodeBytes);
    }
    const double later = (rounds[1][0] - rounds[0][0]) / kLaterRounds;
    printf("first round %.3f s, each later round %.3f s: later / first %.3f\n", rounds[0][0],
           later, later / rounds[0][0]);
    return 0;
}
