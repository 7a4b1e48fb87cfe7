// test_undo.cpp: the undo records: pages shared with the previous snapshot or the initial
// image and the cost figures that follow, the budget dropping the oldest records, several
// levels of undo, the protected range, memory size and the heap across undo, the chain's
// assertions, and saveundo and restoreundo driven by an assembled game.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "execution.h"
#include "glulxasm.h"
#include "heap.h"
#include "memory.h"
#include "run.h"
#include "saveundo.h"
#include "vmstack.h"

namespace {

// Four pages of RAM: two initialised from the image (0x100 to 0x300), two zeroed (to 0x500).
constexpr uint32_t kRamStart = 0x100, kExtStart = 0x300, kEndMem = 0x500;
// The fixed part of a record here: 4 page pointers, 3 stack words and the record itself.
constexpr uint32_t kFixed = 4 * 4 + 12 + 32;

size_t chainLength() {
    size_t n = 0;
    for (UndoRecord *u = gUndo; u; u = u->prev) n++;
    return n;
}

class Undo : public ::testing::Test {
protected:
    const std::vector<unsigned char> image =
        memoryImage(kRamStart, kExtStart, kEndMem, [](uint32_t a) { return uint8_t(a * 5 + 3); });
    std::vector<glui32> stack = std::vector<glui32>(64, 0);

    void SetUp() override {
        loadImage(image);
        initUndo(0x200000);
        stack[0] = 10, stack[1] = 20, stack[2] = 30;
    }
    void TearDown() override {
        resetUndo();
        heap_clear();
        shutdownMemory();
    }
    void snapshot(glui32 words = 3) { EXPECT_EQ(saveUndo(stack.data(), stack.data() + words), 0); }
    int undo(glui32 protectStart = 0, glui32 protectLength = 0) {
        return restoreUndo(stack.data(), protectStart, protectLength);
    }
    std::string ram() {
        std::string s;
        for (uint32_t a = gRamStart; a < gEndMem; a++) s.push_back(char(memRead8(a)));
        return s;
    }
};

TEST_F(Undo, PagesAreSharedAndCostOnlyWhatChanged) {
    // The first snapshot points into the image for the pages below EXTSTART, and at one zero
    // page for the two above it, which hold nothing yet: it copies nothing.
    snapshot();
    EXPECT_EQ(gUndoSize, kFixed);
    UndoRecord *first = gUndo;
    EXPECT_EQ(first->pages[0], gRom + 0x100);
    EXPECT_EQ(first->pages[1], gRom + 0x200);
    EXPECT_EQ(first->pages[2], first->pages[3]);
    EXPECT_EQ(std::string((const char *)first->pages[2], 256), std::string(256, '\0'));
    EXPECT_EQ(first->heapSize, 0u);

    // One changed page costs one copy; the rest are the first snapshot's pointers.
    memWrite8(0x250, 0xEE);
    snapshot();
    EXPECT_EQ(gUndoSize, 2 * kFixed + 256);
    UndoRecord *second = gUndo;
    EXPECT_EQ(second->prev, first);
    EXPECT_EQ(first->next, second);
    for (int k : {0, 2, 3}) EXPECT_EQ(second->pages[k], first->pages[k]) << k;
    EXPECT_NE(second->pages[1], first->pages[1]);

    // No change at all: the page table, the stack and the record only.
    snapshot();
    EXPECT_EQ(gUndoSize, 3 * kFixed + 256);
    for (int k = 0; k < 4; k++) EXPECT_EQ(gUndo->pages[k], second->pages[k]) << k;

    // With the heap: memory grew by a page, still zero, which costs its pointer only; the
    // summary's four words cost 4 each.
    const glui32 block = heap_alloc(8);
    snapshot();
    EXPECT_EQ(gUndo->heapSize, 4u);
    EXPECT_EQ(gUndo->pages[4], first->pages[2]);
    EXPECT_EQ(gUndoSize, 3 * kFixed + 256 + (kFixed + 4) + 16);

    // Each restore gives back what its record cost.
    heap_free(block);
    ASSERT_EQ(undo(), 0);
    EXPECT_EQ(gEndMem, kEndMem + 0x100);
    EXPECT_EQ(heap_get_start(), kEndMem);
    EXPECT_EQ(gUndoSize, 3 * kFixed + 256);
    ASSERT_EQ(undo(), 0);
    EXPECT_EQ(gEndMem, kEndMem); // memory shrinks back with the heap gone
    EXPECT_EQ(heap_get_start(), 0u);
    EXPECT_EQ(gUndoSize, 2 * kFixed + 256);
    ASSERT_EQ(undo(), 0);
    EXPECT_EQ(gUndoSize, kFixed);
    ASSERT_EQ(undo(), 0);
    EXPECT_EQ(gUndoSize, 0u);
    EXPECT_EQ(gUndo, nullptr);
    EXPECT_EQ(memRead8(0x250), uint8_t(0x250 * 5 + 3));
}

TEST_F(Undo, APageThatIsZeroAgainSharesTheZeroPage) {
    memWrite8(0x480, 1);
    snapshot();
    EXPECT_EQ(gUndoSize, kFixed + 256);
    memWrite8(0x480, 0);
    snapshot();
    EXPECT_EQ(gUndoSize, kFixed + 256 + kFixed);
    EXPECT_EQ(gUndo->pages[3], gUndo->pages[2]);
    // Dropping the records frees the copy and leaves the zero page alone (a sanitizer build
    // reports a free of it).
    memWrite8(0x480, 9);
    ASSERT_EQ(undo(), 0);
    EXPECT_EQ(memRead8(0x480), 0);
    EXPECT_EQ(gUndoSize, kFixed + 256);
    ASSERT_EQ(undo(), 0);
    EXPECT_EQ(memRead8(0x480), 1);
    EXPECT_EQ(gUndoSize, 0u);
    memWrite8(0x480, 0);
    snapshot();
    snapshot();
    EXPECT_EQ(resetUndo(), 0);
    EXPECT_EQ(gUndoSize, 0u);
}

TEST_F(Undo, EachRestoreWalksOneLevelBack) {
    std::vector<std::string> states;
    for (glui32 level = 1; level <= 3; level++) {
        memWrite32(0x100, level);
        memWrite32(0x400, level * 100);
        stack[level + 2] = level;
        states.push_back(ram());
        snapshot(3 + level);
    }
    memWrite32(0x100, 4);
    for (glui32 level = 3; level >= 1; level--) {
        SCOPED_TRACE(level);
        ASSERT_EQ(undo(), 0);
        EXPECT_EQ(ram(), states[level - 1]);
        EXPECT_EQ(gStackPointer, stack.data() + 3 + level);
        EXPECT_EQ(chainLength(), level - 1);
    }
    EXPECT_EQ(undo(), 1);
    EXPECT_EQ(ram(), states[0]);
    EXPECT_EQ(gUndoSize, 0u);
}

TEST_F(Undo, TheBudgetDropsTheOldestRecordsFirst) {
    // Four snapshots, each after changing a different page: costs kFixed + 512, then
    // kFixed + 256 three times. A dropped record gives back only the pages nobody shares.
    struct Case {
        glui32 budget;
        size_t kept;
        glui32 sizeAfter;
    };
    const Case cases[] = {
        // The oldest goes; its copies of pages 2 and 3 stay with the next record, so only
        // its fixed part is given back.
        {3 * kFixed + 512 + 3 * 256, 3, 3 * kFixed + 512 + 3 * 256},
        // Exactly the first three fit; after the fourth the drops continue until the one
        // page only the third record held is freed, and one record is left.
        {kFixed + 512 + 2 * (kFixed + 256), 1, kFixed + 4 * 256},
        // Not even one record fits: the newest stays all the same, alone.
        {kFixed + 4 * 256 - 1, 1, kFixed + 4 * 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.budget);
        resetUndo();
        resetMemory(0, 0);
        // The pages beyond EXTSTART hold something, so the first record copies them.
        memWrite8(0x300, 0x33);
        memWrite8(0x400, 0x44);
        initUndo(c.budget);
        snapshot();
        for (glui32 page = 0; page < 3; page++) {
            memWrite8(0x100 + 0x100 * page, 0xA0 + page);
            snapshot();
        }
        const std::string newest = ram();
        EXPECT_EQ(chainLength(), c.kept);
        EXPECT_EQ(gUndoSize, c.sizeAfter);
        memWrite8(0x480, 1);
        for (size_t i = 0; i < c.kept; i++) ASSERT_EQ(undo(), 0);
        EXPECT_EQ(undo(), 1);
        if (c.kept > 0) {
            EXPECT_EQ(memRead8(0x480), 0);
        }
        if (c.kept == 1) {
            EXPECT_EQ(ram(), newest);
        }
        EXPECT_EQ(gUndoSize, 0u);
    }
}

// A snapshot over the budget even alone is kept: the budget bounds only the older ones,
// which go, so that undo returns to the newest snapshot and no further.
TEST_F(Undo, TheNewestSnapshotStaysWhateverItCosts) {
    // Over by its fixed part alone, or by the one page it must copy.
    for (glui32 budget : {0u, kFixed - 1, kFixed + 255}) {
        SCOPED_TRACE(budget);
        resetMemory(0, 0);
        initUndo(budget);
        memWrite8(0x300, 1);
        snapshot();
        EXPECT_EQ(chainLength(), 1u);
        EXPECT_EQ(gUndoSize, kFixed + 256);
        memWrite8(0x100, 9);
        memWrite8(0x300, 2);
        EXPECT_EQ(undo(), 0);
        EXPECT_EQ(memRead8(0x100), image[0x100]);
        EXPECT_EQ(memRead8(0x300), 1);
        EXPECT_EQ(undo(), 1);
        EXPECT_EQ(gUndoSize, 0u);
    }
    // A record that fits, then one that does not: the older one goes.
    resetMemory(0, 0);
    initUndo(kFixed + 255);
    snapshot();
    memWrite8(0x300, 1);
    snapshot();
    EXPECT_EQ(chainLength(), 1u);
    EXPECT_EQ(gUndoSize, kFixed + 256);
    memWrite8(0x300, 2);
    EXPECT_EQ(undo(), 0);
    EXPECT_EQ(memRead8(0x300), 1);
    EXPECT_EQ(undo(), 1);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Run in a child under a small address-space limit: 64 MiB of memory, all of it changed
// since the last snapshot, cannot be copied, so saveundo fails and leaves the older records
// as they were; restoreundo still returns to the last snapshot taken.
[[noreturn]] void snapshotUnderAddressLimit() {
    constexpr glui32 kBig = 64 << 20;
    const std::vector<unsigned char> image = memoryImage(0x100, 0x200, 0x200 + kBig);
    loadImage(image);
    initUndo(0x200000);
    std::vector<glui32> stack(4, 0);
    bool ok = saveUndo(stack.data(), stack.data() + 1) == 0;
    const glui32 size = gUndoSize;
    memset(ramByte(0x200), 0x5A, kBig);
    // The address space in use now, and 16 MiB more: a quarter of the copies.
    size_t pages = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    ok = ok && statm && fscanf(statm, "%zu", &pages) == 1;
    if (statm) fclose(statm);
    rlimit lim;
    getrlimit(RLIMIT_AS, &lim);
    lim.rlim_cur = pages * size_t(sysconf(_SC_PAGESIZE)) + (16u << 20);
    ok = ok && setrlimit(RLIMIT_AS, &lim) == 0;
    ok = ok && saveUndo(stack.data(), stack.data() + 2) == 1;
    ok = ok && gUndoSize == size && gUndo && !gUndo->prev && !gUndo->next;
    ok = ok && restoreUndo(stack.data(), 0, 0) == 0 && memRead8(0x200 + kBig - 1) == 0 &&
         gUndoSize == 0;
    std::exit(ok ? 7 : 8);
}

TEST(UndoDeathTest, ASnapshotWithoutMemoryFailsAndKeepsTheOlderOnes) {
    EXPECT_EXIT(snapshotUnderAddressLimit(), ::testing::ExitedWithCode(7), "");
}
#endif

TEST_F(Undo, ProtectedRangeKeepsItsBytesAndRestoresTheRestOfItsPage) {
    ASSERT_EQ(resizeMemory(0x1400, 0), 0);
    for (uint32_t a = 0x1000; a < 0x1400; a++) memWrite8(a, 0xAA);
    snapshot();
    struct Case {
        glui32 start, length;
    };
    // Inside one page; ending exactly at a page boundary (the next page restored whole);
    // running past the end of memory and past the top of the address space.
    const Case cases[] = {{0x1234, 0x10}, {0x1100, 0x100}, {0x13F0, 0x100}, {0x13F8, 0xFFFFFFFF}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        for (uint32_t a = 0x1000; a < 0x1400; a++) memWrite8(a, 0xBB);
        ASSERT_EQ(undo(c.start, c.length), 0);
        for (uint32_t a = 0x1000; a < 0x1400; a++) {
            bool isProtected = a >= c.start && uint64_t(a) < uint64_t(c.start) + c.length;
            ASSERT_EQ(memRead8(a), isProtected ? 0xBB : 0xAA) << std::hex << a;
        }
        for (uint32_t a = 0x1000; a < 0x1400; a++) memWrite8(a, 0xAA);
        snapshot();
    }
}

TEST_F(Undo, MemoryGrownSinceTheSnapshotShrinksBackAndNewPagesAreCopiesUnlessZero) {
    snapshot();
    ASSERT_EQ(resizeMemory(kEndMem + 0x200, 0), 0);
    memWrite8(kEndMem + 0x10, 7);
    snapshot();
    // Two pages beyond the first record's end: the written one is copied, the other is
    // the zero page.
    EXPECT_EQ(gUndoSize, kFixed + (kFixed + 8 + 256));
    EXPECT_EQ(gUndo->pages[5], gUndo->pages[2]);
    ASSERT_EQ(undo(), 0);
    EXPECT_EQ(gEndMem, kEndMem + 0x200);
    EXPECT_EQ(memRead8(kEndMem + 0x10), 7);
    ASSERT_EQ(undo(), 0);
    EXPECT_EQ(gEndMem, kEndMem);
}

// Memory beyond EXTSTART, or a heap, of 3 MiB: more than the budget if its zero pages were
// copied; shared, every turn's snapshot costs its page table and the pages that changed.
TEST(UndoLargeMemory, ZeroPagesAreSharedSoUndoKeepsWorking) {
    constexpr glui32 kExtra = 3 << 20;
    constexpr glui32 kTable = 4 * ((0x200 - 0x100 + kExtra) / 256);
    const std::vector<unsigned char> big = memoryImage(0x100, 0x200, 0x200 + kExtra);
    const std::vector<unsigned char> small = memoryImage(kRamStart, kExtStart, kEndMem);
    std::vector<glui32> stack(4, 0);
    for (bool withHeap : {false, true}) {
        SCOPED_TRACE(withHeap);
        loadImage(withHeap ? small : big);
        initUndo(0x200000);
        glui32 top = gEndMem;
        if (withHeap) {
            const glui32 block = heap_alloc(kExtra);
            ASSERT_NE(block, 0u);
            top = block + kExtra;
        }
        const glui32 fixed = (withHeap ? 4 * ((top - 0x100) / 256) + 16 : kTable) + 32;
        for (glui32 turn = 1; turn <= 5; turn++) {
            memWrite8(top - 256 * turn, turn);
            EXPECT_EQ(saveUndo(stack.data(), stack.data()), 0);
            EXPECT_EQ(gUndoSize, turn * (fixed + 256)) << turn;
        }
        for (glui32 turn = 5; turn >= 1; turn--) {
            memWrite8(top - 256 * turn, 0xEE);
            ASSERT_EQ(restoreUndo(stack.data(), 0, 0), 0) << turn;
            EXPECT_EQ(memRead8(top - 256 * turn), turn);
        }
        EXPECT_EQ(restoreUndo(stack.data(), 0, 0), 1);
        EXPECT_EQ(gUndoSize, 0u);
        heap_clear();
        unloadImage();
    }
}

TEST_F(Undo, TheHeapComesBackWithItsBlocks) {
    const glui32 a = heap_alloc(16), b = heap_alloc(16);
    heap_free(a);
    snapshot();
    heap_free(b); // the heap goes inactive, memory shrinks
    ASSERT_EQ(heap_get_start(), 0u);
    ASSERT_EQ(undo(), 0);
    EXPECT_EQ(heap_get_start(), kEndMem);
    // a is free again, b allocated: the next 16 bytes go where a was.
    EXPECT_EQ(heap_alloc(16), a);
    heap_free(b);
}

TEST_F(Undo, ResetDropsEveryRecord) {
    snapshot();
    memWrite8(0x100, 1);
    snapshot();
    EXPECT_EQ(resetUndo(), 0);
    EXPECT_EQ(gUndo, nullptr);
    EXPECT_EQ(gUndoSize, 0u);
    EXPECT_EQ(undo(), 1);
}

// ---- The chain's assertions ----

using UndoDeath = Undo;

TEST_F(UndoDeath, BrokenChainsStopWithTheConditionsText) {
    EXPECT_DEATH(
        {
            snapshot();
            gUndoSize += 4;
            resetUndo();
        },
        "Assertion `gUndoSize == 0' failed");
    EXPECT_DEATH(
        {
            snapshot();
            snapshot();
            snapshot();
            gUndo->prev->prev->next = gUndo; // the oldest's newer neighbour does not point back
            resetUndo();
        },
        "Assertion `u->next->prev == u' failed");
    EXPECT_DEATH(
        {
            snapshot();
            snapshot();
            gUndo->prev->next = nullptr; // the oldest looks like the last record
            resetUndo();
        },
        "Assertion `u == gUndo' failed");
    EXPECT_DEATH(
        {
            snapshot();
            gUndoSize = 0;
            resetUndo();
        },
        "Assertion `gUndo == NULL' failed");
}

// ---- Through the saveundo and restoreundo opcodes ----

constexpr uint32_t kSaveUndo = 0x125, kRestoreUndo = 0x126;

struct Game {
    GlulxAsm a;
    Game() { a.function("main", 0xC1, 1); }
    AsmOperand v(int i) const { return a.memAt("v", 4 * i); }
    std::vector<unsigned char> build() {
        a.op(gop::return_, {zero()});
        a.startRam();
        a.label("v");
        for (int i = 0; i < 16; i++) a.word32(0);
        return a.build();
    }
};

class UndoOpcodes : public ::testing::Test {
protected:
    std::vector<unsigned char> image;
    void TearDown() override {
        resetUndo();
        unloadImage();
    }
};

TEST_F(UndoOpcodes, RestoreUndoResumesAfterSaveUndoWithMinusOne) {
    Game g;
    GlulxAsm &a = g.a;
    // v0 first restoreundo (none yet), v1 state, v2 saveundo's results, v3 protected,
    // v4 the second restoreundo's result if it ever fails.
    a.op(kRestoreUndo, {g.v(0)});
    a.op(gop::copy, {k(1), g.v(1)});
    a.op(gop::protect, {a.ref("v", 12), k(4)});
    a.op(gop::copy, {k(42), local(0)});
    a.op(kSaveUndo, {g.v(2)});
    a.op(gop::jeq, {g.v(2), k(0xFFFFFFFF), a.to("undone")});
    a.op(gop::copy, {k(2), g.v(1)});
    a.op(gop::copy, {k(3), g.v(3)});
    a.op(gop::copy, {k(0), local(0)});
    a.op(kRestoreUndo, {g.v(4)});
    a.op(gop::copy, {k(0xBAD), g.v(4)});
    a.op(gop::return_, {zero()});
    a.label("undone");
    a.op(gop::copy, {local(0), g.v(5)});
    image = g.build();
    initUndo(0x200000);
    runImage(image);
    EXPECT_EQ(ramWord(0), 1u);           // nothing to undo yet
    EXPECT_EQ(ramWord(4), 1u);           // the state at the snapshot
    EXPECT_EQ(ramWord(8), 0xFFFFFFFFu);  // the stub received -1
    EXPECT_EQ(ramWord(12), 3u);          // protected
    EXPECT_EQ(ramWord(16), 0u);
    EXPECT_EQ(ramWord(20), 42u);         // the frame's local as it was
}

TEST(UndoBinary, TheLoaderGivesUndoItsBudget) {
    // restoreundo fails only without a record: then an illegal instruction ends with status 1.
    GlulxAsm a;
    a.function("main", 0xC1, 1);
    a.op(kSaveUndo, {local(0)});
    a.op(gop::jeq, {local(0), k(0xFFFFFFFF), a.to("undone")});
    a.op(kRestoreUndo, {local(0)});
    a.bytes({0xFF, 0x00, 0x00, 0x00}); // reached when restoreundo failed
    a.label("undone");
    a.op(gop::quit);
    RunResult r = runGame(a.build());
    EXPECT_EQ(r.status, 0) << r.err;
}

// Inform 6 games with 3 MiB of zeroed memory beyond EXTSTART, with a 3 MiB heap block, and
// with 2,040 KiB of memory filled: the first undo of each comes back.
TEST(UndoBinary, GamesWithThreeMebibytesOfZeroedMemoryUndo) {
    struct Case {
        const char *game;
        const char *out;
    };
    const Case cases[] = {
        {"undobigmem", "undone: counter 1, top byte 0\n"},
        {"undoheap", "undone: counter 1, block byte 0\n"},
        // 2,040 KiB changed since the start: the one snapshot costs more than the budget.
        {"undofull", "undone: counter 1, last byte 1\n"},
    };
    for (const Case &c : cases) {
        RunResult r = runZorv({"-q", std::string(ZORV_TEST_GAMES_DIR "/") + c.game + ".ulx"});
        EXPECT_EQ(r.status, 0) << c.game;
        EXPECT_EQ(r.out, c.out) << c.game;
        EXPECT_EQ(r.err, "") << c.game;
    }
}

} // namespace
