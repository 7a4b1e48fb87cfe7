// heap_bench.cpp: the time of the heap's malloc and mfree on long runs of mixed sizes, with
// frees of random live blocks between the allocations, and a checksum of every address handed
// out and of the final summary, so that two builds can be seen to lay out the heap alike.
//
//   bench_heap [scale]   (default 1: 100,000 mallocs per run; scale multiplies that, for
//                          instruction counts under callgrind)

#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "benchclock.h"
#include "execution.h"
#include "heap.h"
#include "memory.h"

namespace {

constexpr uint32_t kEndMem = 0x1000;

struct Checksum {
    uint32_t value = 2166136261u; // FNV-1a over the words given
    void add(uint32_t word) {
        for (int i = 0; i < 4; i++) {
            value ^= (word >> (8 * i)) & 0xFF;
            value *= 16777619u;
        }
    }
};

// What restore and undo do with the summary: clear, restore the memory size, apply.
void summaryRoundTrip() {
    glui32 count = 0;
    glui32 *words = nullptr;
    if (heap_get_summary(&count, &words) != 0 || !words) abort();
    const glui32 end = gEndMem;
    heap_clear();
    if (resizeMemory(end, 1) != 0) abort();
    heap_apply_summary(count, words);
    free(words);
}

// One run: mallocs of mixed sizes (mostly 1-64 bytes, one in eight up to 2000), each
// followed with probability freeShare/8 by the free of a random live block. A run that
// starts with steadyLive blocks keeps about that many live. Every tripEvery mallocs (0:
// never) the summary makes a round trip, timed apart from the mallocs and frees.
void run(const char *name, uint32_t mallocs, uint32_t freeShare, uint32_t steadyLive,
         uint32_t tripEvery) {
    std::mt19937 random(1234);
    std::vector<glui32> live;
    Checksum sum;
    auto mallocOne = [&]() {
        const uint32_t len = 1 + random() % (random() % 8 == 0 ? 2000 : 64);
        const glui32 addr = heap_alloc(len);
        if (!addr) abort();
        sum.add(addr);
        live.push_back(addr);
    };
    auto freeOne = [&]() {
        const size_t k = random() % live.size();
        heap_free(live[k]);
        live[k] = live.back();
        live.pop_back();
    };
    for (uint32_t i = 0; i < steadyLive; i++) mallocOne();

    size_t peakLive = live.size();
    uint32_t frees = 0;
    double tripCpu = 0, tripWall = 0; // spent in summary round trips, kept out of the rest
    const double cpu0 = cpuSeconds(), wall0 = wallSeconds();
    for (uint32_t i = 0; i < mallocs; i++) {
        mallocOne();
        if (random() % 8 < freeShare && !live.empty()) {
            freeOne();
            frees++;
        }
        if (live.size() > peakLive) peakLive = live.size();
        if (tripEvery && i % tripEvery == tripEvery - 1) {
            const double t = cpuSeconds(), w = wallSeconds();
            summaryRoundTrip();
            tripCpu += cpuSeconds() - t;
            tripWall += wallSeconds() - w;
        }
    }
    const double wall = wallSeconds() - wall0 - tripWall;
    const double cpu = cpuSeconds() - cpu0 - tripCpu;

    glui32 count = 0;
    glui32 *words = nullptr;
    if (heap_get_summary(&count, &words) != 0) abort();
    for (glui32 i = 0; i < count; i++) sum.add(words[i]);
    free(words);
    const double calls = double(mallocs) + frees;
    printf("%-22s %7u mallocs %7u frees  cpu %7.3f s  wall %7.3f s  %7.0f ns/call  peak live "
           "%6zu  heap %9u B  checksum %08x\n",
           name, mallocs, frees, cpu, wall, 1e9 * cpu / calls, peakLive,
           gEndMem - heap_get_start(), sum.value);
    if (tripEvery)
        printf("%-22s %7u summary round trips (get, clear, resize, apply)  cpu %7.3f s\n", "",
               mallocs / tripEvery, tripCpu);
    heap_clear();
}

} // namespace

int main(int argc, char **argv) {
    const double scale = argc > 1 ? atof(argv[1]) : 1.0;
    if (scale <= 0) {
        fprintf(stderr, "usage: bench_heap [scale]\n");
        return 2;
    }
    const std::vector<unsigned char> image = memoryImage(0x100, 0x100, kEndMem);
    loadImage(image);

    const uint32_t n = uint32_t(100000 * scale);
    run("growing, half freed", n, 4, 0, 0);
    char steady[40];
    snprintf(steady, sizeof steady, "steady at %u live", n / 10);
    run(steady, n, 8, n / 10, 0);
    run("growing, round trips", n, 4, 0, 1000);
    shutdownMemory();
    return 0;
}
