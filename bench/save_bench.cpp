// save_bench.cpp: time and memory of saveundo, restoreundo, save and restore on a game with
// 1 MiB of RAM (half of it initialised by the image), with memory unchanged, with one page
// in a hundred changed between snapshots, and with every byte changed; then the time of a
// turn's saveundo on games whose memory beyond EXTSTART is 3, 16 and 256 MiB.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "fatal.h"
#include "glkop.h"
#include "heap.h"
#include "execution.h"
#include "memory.h"
#include "savefile.h"
#include "saveundo.h"
#include "zorv.h"

namespace {

constexpr uint32_t kRamStart = 0x100;
constexpr uint32_t kRamSize = 0x100000;
constexpr uint32_t kExtStart = kRamStart + kRamSize / 2;
constexpr uint32_t kEndMem = kRamStart + kRamSize;

double nowMicros() {
    using namespace std::chrono;
    return double(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) /
           1000.0;
}

// Changes memory for a scenario: fraction of the 256-byte pages get one byte changed.
void change(std::mt19937 &random, double fraction) {
    const uint32_t pages = kRamSize / 256;
    if (fraction >= 1.0) {
        for (uint32_t a = kRamStart; a < kEndMem; a++) memWrite8(a, random());
        return;
    }
    for (uint32_t p = 0; p < pages; p++)
        if (random() % 10000 < uint32_t(fraction * 10000))
            memWrite8(kRamStart + 256 * p + random() % 256, random() | 1);
}

void benchScenario(const char *name, double fraction) {
    std::mt19937 random(7);
    std::vector<glui32> stack(1024, 0x01020304);
    const glui32 stackWords = 200;
    // A frame at the bottom and the save opcode's call stub on top, as a restore resumes
    // through them.
    stack[0] = 12, stack[1] = 12, stack[2] = 0;
    const glui32 stub[4] = {0, 0, 0x100, 0};
    std::copy(stub, stub + 4, stack.begin() + stackWords - 4);
    resetMemory(0, 0);
    change(random, fraction >= 1.0 ? 1.0 : 0.0);

    // Undo: one snapshot per changed state, then as many restores, under the console's
    // budget.
    const int rounds = 50;
    initUndo(kDefaultUndoSize);
    double saveUndoTime = 0, restoreUndoTime = 0;
    glui32 firstCost = 0;
    for (int i = 0; i < rounds; i++) {
        change(random, fraction);
        double t = nowMicros();
        saveUndo(stack.data(), stack.data() + stackWords);
        saveUndoTime += nowMicros() - t;
        if (i == 0) firstCost = gUndoSize;
    }
    size_t records = 0;
    for (UndoRecord *u = gUndo; u; u = u->prev) records++;
    const glui32 chainCost = gUndoSize;
    int restored = 0;
    for (;;) {
        double t = nowMicros();
        int r = restoreUndo(stack.data(), 0, 0);
        if (r != 0) break;
        restoreUndoTime += nowMicros() - t;
        restored++;
    }
    resetUndo();

    // Saved games into a memory stream, and restores from it.
    std::vector<char> buffer(kRamSize * 3);
    strid_t str = glk_stream_open_memory(buffer.data(), glui32(buffer.size()), filemode_ReadWrite, 0);
    const glui32 id = zorv_find_id_for_stream(str);
    double saveTime = 0, restoreTime = 0;
    glui32 fileSize = 0;
    for (int i = 0; i < rounds; i++) {
        glk_stream_set_position(str, 0, seekmode_Start);
        double t = nowMicros();
        if (saveToFile(stack.data(), stack.data() + stackWords, id) != 0) fatalError("save failed");
        saveTime += nowMicros() - t;
        fileSize = memLoad32((unsigned char *)buffer.data() + 4) + 8;
        glk_stream_set_position(str, 0, seekmode_Start);
        t = nowMicros();
        if (restoreFromFile(stack.data(), stack.data() + stack.size(), id, 0, 0) != 0)
            fatalError("restore failed");
        restoreTime += nowMicros() - t;
    }
    glk_stream_close(str, nullptr);

    printf("%-22s saveundo %8.1f us  restoreundo %8.1f us  first record %7u B  kept %2zu of %d "
           "(%u B)\n",
           name, saveUndoTime / rounds, restored ? restoreUndoTime / restored : 0.0, firstCost,
           records, rounds, chainCost);
    printf("%-22s save     %8.1f us  restore     %8.1f us  file %8u B\n", "", saveTime / rounds,
           restoreTime / rounds, fileSize);
}

// Turns on a game whose memory beyond EXTSTART (zeroed at the start) is extra bytes: each
// turn changes a few pages and takes a snapshot, under the console's budget; then the
// snapshots kept are undone one by one.
void benchLargeMemory(uint32_t extra) {
    constexpr uint32_t extStart = 0x200;
    const std::vector<unsigned char> image =
        memoryImage(0x100, extStart, extStart + extra, [](uint32_t a) { return uint8_t(a * 13); });
    loadImage(image);
    initUndo(kDefaultUndoSize);
    std::vector<glui32> stack(1024, 0x01020304);
    const int turns = 20;
    double saveUndoTime = 0;
    for (int turn = 0; turn < turns; turn++) {
        for (uint32_t page = 0; page < 4; page++)
            memWrite8(extStart + (extra / 4) * page + 256 * uint32_t(turn), turn + 1);
        const double t = nowMicros();
        saveUndo(stack.data(), stack.data() + 200);
        saveUndoTime += nowMicros() - t;
    }
    size_t records = 0;
    for (UndoRecord *u = gUndo; u; u = u->prev) records++;
    const glui32 chainCost = gUndoSize;
    int undone = 0;
    while (restoreUndo(stack.data(), 0, 0) == 0) undone++;
    resetUndo();
    unloadImage();
    printf("%3u MiB beyond EXTSTART  saveundo per turn %9.1f us  kept %2zu of %d (%u B), "
           "%d undone\n",
           extra >> 20, saveUndoTime / turns, records, turns, chainCost, undone);
}

} // namespace

int main() {
    const std::vector<unsigned char> image =
        memoryImage(kRamStart, kExtStart, kEndMem, [](uint32_t a) { return uint8_t(a * 13); });
    loadImage(image);
    zorv_init_dispatch();
    gidispatch_set_retained_registry(nullptr, nullptr);

    printf("1 MiB of RAM (%u bytes initialised), 200 stack words, undo budget %u bytes\n",
           kExtStart - kRamStart, kDefaultUndoSize);
    benchScenario("unchanged", 0.0);
    benchScenario("1% of pages changed", 0.01);
    benchScenario("every byte changed", 1.0);
    shutdownMemory();

    printf("\nTurns that change 4 pages each, 200 stack words, undo budget %u bytes\n",
           kDefaultUndoSize);
    for (uint32_t mib : {3u, 16u, 256u}) benchLargeMemory(mib << 20);
    return 0;
}
