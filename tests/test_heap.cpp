// test_heap.cpp: the Glulx heap on a small memory map: first fit, lazy merging, growth and
// shrinking of the end of memory, the summary round trip, the 32-bit limits and the fatal
// messages, and a long random run replayed against a plain list-walking first fit.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "execution.h"
#include "glulxasm.h"
#include "heap.h"
#include "memory.h"

namespace {

constexpr glui32 kRamStart = 0x100;
constexpr glui32 kExtStart = 0x200;
constexpr glui32 kEndMem = 0x400; // E, where the heap begins in these tests

std::vector<glui32> summaryOf() {
    glui32 count = 99;
    glui32 *arr = nullptr;
    EXPECT_EQ(heap_get_summary(&count, &arr), 0);
    std::vector<glui32> words(arr, arr + count);
    free(arr);
    return words;
}

class Heap : public ::testing::Test {
protected:
    void SetUp() override { loadImage(image_); }
    void TearDown() override {
        heap_clear();
        shutdownMemory();
    }
    const std::vector<unsigned char> image_ = memoryImage(kRamStart, kExtStart, kEndMem); // gRom points into it
};

using HeapDeathTest = Heap;

TEST_F(Heap, FirstBlockGrowsMemoryByOneStepAndNextFitsWithoutGrowing) {
    EXPECT_FALSE(heap_is_active());
    EXPECT_EQ(heap_get_start(), 0u);
    EXPECT_EQ(heap_alloc(10), kEndMem);
    EXPECT_EQ(gEndMem, kEndMem + 256);
    EXPECT_TRUE(heap_is_active());
    EXPECT_EQ(heap_get_start(), kEndMem);
    EXPECT_EQ(heap_alloc(10), kEndMem + 10);
    EXPECT_EQ(gEndMem, kEndMem + 256);
    // The new memory is usable game memory and starts out zeroed.
    EXPECT_EQ(memRead32(kEndMem + 252), 0u);
    memWrite32(kEndMem + 252, 0xDEADBEEF);
    EXPECT_EQ(memRead32(kEndMem + 252), 0xDEADBEEFu);
}

TEST_F(Heap, GrowthAtLeastDoublesInWholeSteps) {
    struct Case {
        std::vector<glui32> before; // allocations made first
        glui32 request;
        glui32 expectAddr;
        glui32 expectEnd;
    };
    const Case cases[] = {
        {{}, 1, kEndMem, kEndMem + 256},
        {{}, 256, kEndMem, kEndMem + 256},
        {{}, 257, kEndMem, kEndMem + 512},
        {{}, 1000, kEndMem, kEndMem + 1024},
        // A full heap of 256 and a request of 300: max(256, 300) rounded up is 512.
        {{256}, 300, kEndMem + 256, kEndMem + 768},
        // A full heap of 256 and a small request: the heap doubles.
        {{256}, 8, kEndMem + 256, kEndMem + 512},
        // A free tail of 56 bytes too short for 100: the tail grows by the heap's size (256).
        {{200}, 100, kEndMem + 200, kEndMem + 512},
        // 1024 allocated, then 1: the heap doubles to 2048.
        {{1024}, 1, kEndMem + 1024, kEndMem + 2048},
    };
    for (const Case &c : cases) {
        for (glui32 len : c.before) ASSERT_NE(heap_alloc(len), 0u);
        EXPECT_EQ(heap_alloc(c.request), c.expectAddr) << "request " << c.request;
        EXPECT_EQ(gEndMem, c.expectEnd) << "request " << c.request;
        heap_clear();
        ASSERT_EQ(gEndMem, kEndMem);
    }
}

TEST_F(Heap, FreeingEveryBlockShrinksMemoryAndDeactivates) {
    glui32 a = heap_alloc(100), b = heap_alloc(300), c = heap_alloc(5);
    ASSERT_TRUE(a && b && c);
    ASSERT_GT(gEndMem, kEndMem);
    heap_free(b);
    heap_free(a);
    EXPECT_TRUE(heap_is_active());
    heap_free(c);
    EXPECT_FALSE(heap_is_active());
    EXPECT_EQ(heap_get_start(), 0u);
    EXPECT_EQ(gEndMem, kEndMem);
    // The game may resize memory again, and a new heap starts at the new end.
    EXPECT_EQ(resizeMemory(kEndMem + 0x100, 0), 0);
    EXPECT_EQ(heap_alloc(4), kEndMem + 0x100);
    heap_free(kEndMem + 0x100);
    EXPECT_EQ(gEndMem, kEndMem + 0x100);
}

TEST_F(Heap, FirstFitTakesTheLowestHoleThatIsBigEnough) {
    glui32 a = heap_alloc(16), b = heap_alloc(8), c = heap_alloc(32), d = heap_alloc(8);
    ASSERT_EQ(d, kEndMem + 56);
    heap_free(a); // hole of 16 at E
    heap_free(c); // hole of 32 at E + 24
    EXPECT_EQ(heap_alloc(20), c);     // too big for the first hole
    EXPECT_EQ(heap_alloc(10), a);     // the first hole, split
    EXPECT_EQ(heap_alloc(6), a + 10); // its remainder
    EXPECT_EQ(heap_alloc(12), c + 20);
    EXPECT_EQ(heap_alloc(1), d + 8); // every hole is full now
    (void)b;
}

TEST_F(Heap, AdjacentFreeBlocksMergeWhenAnAllocationNeedsThem) {
    glui32 a = heap_alloc(16), b = heap_alloc(16), c = heap_alloc(16);
    ASSERT_EQ(b, a + 16);
    heap_free(a);
    heap_free(b);
    EXPECT_EQ(heap_alloc(32), a);
    EXPECT_EQ(gEndMem, kEndMem + 256);
    // Two freed neighbours merge for a request larger than both; the rest stays free.
    glui32 e = heap_alloc(16);
    ASSERT_EQ(e, c + 16);
    heap_free(a);
    heap_free(c);
    EXPECT_EQ(heap_alloc(40), a);
    EXPECT_EQ(heap_alloc(8), a + 40);
    EXPECT_EQ(summaryOf(), (std::vector<glui32>{kEndMem, 3, a, 40, a + 40, 8, e, 16}));
}

TEST_F(Heap, FreeRunBeforeTheTailMergesWithItAndGrows) {
    glui32 a = heap_alloc(100);
    glui32 b = heap_alloc(100); // tail free block of 56 follows
    heap_free(b);
    // 100 + 56 free at the top; 200 needs growth: h = 256, so the tail grows by 256.
    EXPECT_EQ(heap_alloc(200), b);
    EXPECT_EQ(gEndMem, kEndMem + 512);
    EXPECT_EQ(summaryOf(), (std::vector<glui32>{kEndMem, 2, a, 100, b, 200}));
}

TEST_F(Heap, LimitsOfTheAddressSpaceFailWithoutChange) {
    // Requests whose growth would pass 32 bits, including one that would wrap when rounded.
    for (glui32 len : {0xFFFFFFFFu, 0xFFFFFF01u, 0xFFFFFC01u}) {
        EXPECT_EQ(heap_alloc(len), 0u) << len;
        EXPECT_FALSE(heap_is_active());
        EXPECT_EQ(gEndMem, kEndMem);
    }
    glui32 a = heap_alloc(10);
    EXPECT_EQ(heap_alloc(0xFFFFFF00u), 0u);
    EXPECT_EQ(gEndMem, kEndMem + 256);
    EXPECT_EQ(summaryOf(), (std::vector<glui32>{kEndMem, 1, a, 10}));
    EXPECT_EQ(heap_alloc(246), a + 10);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Run in a child with a small address-space limit, so that the reallocation really fails.
[[noreturn]] void growUnderAddressLimit() {
    glui32 a = heap_alloc(10);
    rlimit lim{256u << 20, 256u << 20};
    setrlimit(RLIMIT_AS, &lim);
    bool ok = a == kEndMem && heap_alloc(0x40000000) == 0 && gEndMem == kEndMem + 256 &&
              summaryOf().size() == 4 && heap_alloc(20) == kEndMem + 10;
    std::exit(ok ? 7 : 8);
}

TEST_F(HeapDeathTest, FailedGrowthReturnsZeroAndLeavesTheHeapAsItWas) {
    EXPECT_EXIT(growUnderAddressLimit(), ::testing::ExitedWithCode(7), "");
}
#endif

TEST_F(Heap, SummaryRoundTripRebuildsTheSameHeap) {
    glui32 a = heap_alloc(40), b = heap_alloc(24), c = heap_alloc(300), d = heap_alloc(8);
    heap_free(a);
    heap_free(c);
    const std::vector<glui32> words = summaryOf();
    EXPECT_EQ(words, (std::vector<glui32>{kEndMem, 2, b, 24, d, 8}));
    const glui32 end = gEndMem;

    // What restore and undo do: clear, restore the memory size, apply.
    heap_clear();
    EXPECT_EQ(gEndMem, kEndMem);
    ASSERT_EQ(resizeMemory(end, 1), 0);
    EXPECT_EQ(heap_apply_summary(glui32(words.size()), words.data()), 0);
    EXPECT_TRUE(heap_is_active());
    EXPECT_EQ(heap_get_start(), kEndMem);
    EXPECT_EQ(summaryOf(), words);
    // The gaps came back as free blocks: the same requests land in the same places.
    EXPECT_EQ(heap_alloc(40), a);
    EXPECT_EQ(heap_alloc(300), c);
    EXPECT_EQ(heap_alloc(1), d + 8);
    for (glui32 x : {a, b, c, d, d + 8}) heap_free(x);
    EXPECT_FALSE(heap_is_active());
    EXPECT_EQ(gEndMem, kEndMem);
}

// A long random run of mallocs and frees, with every block's bytes filled with its own
// pattern: blocks never overlap, stay inside the heap, and keep their contents; the summary
// describes exactly the live blocks. The same run is repeated with a summary round trip (what
// restore and undo do) before every step, and must hand out the same addresses.
struct LiveBlock {
    glui32 addr, len;
    unsigned char tag;
};

std::vector<glui32> randomRun(bool roundTrips) {
    std::vector<glui32> results;
    std::vector<LiveBlock> live;
    int restarts = 0;
    glui32 seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    for (int step = 0; step < 1500; step++) {
        if (roundTrips && heap_is_active()) {
            // The caller restores memory's contents and size before applying the summary.
            const std::vector<glui32> words = summaryOf();
            const glui32 start = heap_get_start(), end = gEndMem;
            std::vector<unsigned char> bytes(ramByte(start), ramByte(start) + (end - start));
            heap_clear();
            EXPECT_EQ(resizeMemory(end, 1), 0);
            std::copy(bytes.begin(), bytes.end(), ramByte(start));
            heap_apply_summary(glui32(words.size()), words.data());
        }
        // Phases that mostly allocate alternate with phases that mostly free, so the heap
        // also empties, deactivates and starts again.
        const glui32 allocShare = (step / 250) % 2 == 0 ? 3 : 1;
        if (live.empty() || next() % 5 < allocShare) {
            glui32 len = 1 + next() % (next() % 8 == 0 ? 2000 : 64);
            glui32 addr = heap_alloc(len);
            results.push_back(addr);
            EXPECT_GE(addr, heap_get_start());
            EXPECT_LE(glui32(addr + len), gEndMem);
            unsigned char tag = (unsigned char)(step | 1);
            for (glui32 i = 0; i < len; i++) memWrite8(addr + i, tag);
            live.push_back({addr, len, tag});
        } else {
            size_t k = next() % live.size();
            heap_free(live[k].addr);
            live.erase(live.begin() + long(k));
        }
        if (step % 50 == 0 || live.empty()) {
            std::vector<glui32> expect = {live.empty() ? 0 : heap_get_start(), glui32(live.size())};
            std::vector<LiveBlock> sorted = live;
            std::sort(sorted.begin(), sorted.end(),
                      [](const LiveBlock &x, const LiveBlock &y) { return x.addr < y.addr; });
            for (const LiveBlock &b : sorted) {
                for (glui32 i = 0; i < b.len; i++)
                    if (memRead8(b.addr + i) != b.tag) {
                        ADD_FAILURE() << "block at " << b.addr << " overwritten";
                        return results;
                    }
                expect.push_back(b.addr);
                expect.push_back(b.len);
            }
            if (live.empty()) {
                restarts++;
                EXPECT_FALSE(heap_is_active());
                EXPECT_EQ(gEndMem, kEndMem);
                EXPECT_TRUE(summaryOf().empty());
            } else {
                EXPECT_EQ(summaryOf(), expect);
                EXPECT_EQ((gEndMem - heap_get_start()) % 256, 0u);
            }
        }
    }
    EXPECT_GE(restarts, 2);
    return results;
}

TEST_F(Heap, RandomRunKeepsBlocksApartAndSurvivesSummaryRoundTrips) {
    const std::vector<glui32> plain = randomRun(false);
    heap_clear();
    ASSERT_EQ(gEndMem, kEndMem);
    const std::vector<glui32> tripped = randomRun(true);
    EXPECT_EQ(plain, tripped);
}

TEST_F(Heap, SummaryOfAnInactiveHeapIsEmpty) {
    glui32 count = 5;
    glui32 *arr = (glui32 *)&count;
    EXPECT_EQ(heap_get_summary(&count, &arr), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(arr, nullptr);
}

TEST_F(Heap, EmptySummariesLeaveTheHeapInactive) {
    const glui32 zeros[2] = {0, 0};
    EXPECT_EQ(heap_apply_summary(2, zeros), 0);
    EXPECT_FALSE(heap_is_active());
    EXPECT_EQ(heap_apply_summary(0, nullptr), 0);
    EXPECT_FALSE(heap_is_active());
    const glui32 one[1] = {kEndMem};
    EXPECT_EQ(heap_apply_summary(1, one), 0);
    EXPECT_FALSE(heap_is_active());
    EXPECT_EQ(heap_alloc(4), kEndMem);
}

TEST_F(Heap, SummaryShorterThanItsBlockCountAppliesOnlyThePairsPresent) {
    ASSERT_EQ(resizeMemory(kEndMem + 256, 1), 0);
    const glui32 words[4] = {kEndMem, 3, kEndMem + 16, 8};
    EXPECT_EQ(heap_apply_summary(4, words), 0);
    EXPECT_EQ(summaryOf(), (std::vector<glui32>{kEndMem, 1, kEndMem + 16, 8}));
    EXPECT_EQ(heap_alloc(16), kEndMem);
    heap_free(kEndMem);
    heap_free(kEndMem + 16);
    EXPECT_FALSE(heap_is_active());
    EXPECT_EQ(gEndMem, kEndMem);
}

TEST_F(Heap, ResetForRestartClearsTheHeap) {
    ASSERT_NE(heap_alloc(600), 0u);
    memWrite8(kEndMem + 5, 0x55);
    resetMemory(0, 0);
    EXPECT_FALSE(heap_is_active());
    EXPECT_EQ(gEndMem, kEndMem);
    EXPECT_EQ(heap_alloc(8), kEndMem);
    EXPECT_EQ(memRead8(kEndMem + 5), 0u); // regrown memory is zeroed
}

TEST_F(Heap, ResizeToTheCurrentEndIsAllowedWhileActive) {
    ASSERT_NE(heap_alloc(8), 0u);
    EXPECT_EQ(resizeMemory(gEndMem, 0), 0);
}

TEST_F(HeapDeathTest, FatalErrors) {
    EXPECT_EXIT(heap_alloc(0), ::testing::ExitedWithCode(1),
                "^\\*\\*\\* fatal error: Heap allocation length must be positive\\. \\*\\*\\*\n$");
    const char *unallocated = "Attempt to free unallocated address from heap\\.";
    EXPECT_EXIT(heap_free(kEndMem), ::testing::ExitedWithCode(1), unallocated);
    glui32 a = heap_alloc(16);
    glui32 b = heap_alloc(16);
    EXPECT_EXIT(heap_free(a + 1), ::testing::ExitedWithCode(1), unallocated);
    EXPECT_EXIT(heap_free(b + 16), ::testing::ExitedWithCode(1), unallocated); // the free tail
    EXPECT_EXIT(heap_free(0), ::testing::ExitedWithCode(1), unallocated);
    heap_free(a);
    EXPECT_EXIT(heap_free(a), ::testing::ExitedWithCode(1), unallocated);
    EXPECT_EXIT(resizeMemory(gEndMem + 256, 0), ::testing::ExitedWithCode(1),
                "Cannot resize Glulx memory space while heap is active\\.");
    const glui32 words[4] = {kEndMem, 1, b, 16};
    EXPECT_EXIT(heap_apply_summary(4, words), ::testing::ExitedWithCode(1),
                "Heap active when heap_apply_summary called");
}

TEST_F(HeapDeathTest, OutOfOrderSummaryIsFatal) {
    ASSERT_EQ(resizeMemory(kEndMem + 256, 1), 0);
    const glui32 descending[6] = {kEndMem, 2, kEndMem + 32, 8, kEndMem, 8};
    EXPECT_EXIT(heap_apply_summary(6, descending), ::testing::ExitedWithCode(1),
                "Heap block summary is out of order\\.");
    const glui32 repeated[6] = {kEndMem, 2, kEndMem, 8, kEndMem, 8};
    EXPECT_EXIT(heap_apply_summary(6, repeated), ::testing::ExitedWithCode(1),
                "Heap block summary is out of order\\.");
    // malloc never makes an empty block and restore refuses one: a block allocated after it
    // would share its address.
    const glui32 empty[6] = {kEndMem, 2, kEndMem + 16, 0, kEndMem + 32, 8};
    EXPECT_EXIT(heap_apply_summary(6, empty), ::testing::ExitedWithCode(1),
                "Heap block summary is out of order\\.");
}

// ---- Against a plain first fit ----

// The heap as a list of blocks tiling [start, end) with a first-fit walk from the lowest
// block that merges free neighbours as it goes, growing memory by the same rule; what the
// heap must hand out, whatever structure it keeps.
struct ListHeap {
    struct Block {
        glui32 addr, len;
        bool isFree;
    };
    glui32 start = 0;      // 0 when inactive
    glui32 end = kEndMem;  // the end of memory
    std::vector<Block> blocks;
    glui32 allocCount = 0;

    void clear() {
        blocks.clear();
        if (start) end = start;
        start = 0;
        allocCount = 0;
    }
    bool grow(glui32 len) {
        const uint64_t heapSize = start ? end - start : 0;
        uint64_t g = std::max<uint64_t>(heapSize, len);
        g = std::max<uint64_t>((g + 0xFF) & ~uint64_t(0xFF), 0x100);
        const uint64_t newEnd = end + g;
        // The memory map's limits: 32 bits, and its largest RAM block.
        if (newEnd > 0xFFFFFFFFu || newEnd - (kRamStart - 8) > kMaxRamBlock) return false;
        if (!start) start = end;
        if (!blocks.empty() && blocks.back().isFree) blocks.back().len += glui32(g);
        else blocks.push_back({end, glui32(g), true});
        end = glui32(newEnd);
        return true;
    }
    glui32 alloc(glui32 len) {
        size_t i = 0;
        bool found = false;
        while (i < blocks.size()) {
            if (!blocks[i].isFree) {
                i++;
                continue;
            }
            if (blocks[i].len >= len) {
                found = true;
                break;
            }
            if (i + 1 == blocks.size()) break;
            if (blocks[i + 1].isFree) {
                blocks[i].len += blocks[i + 1].len;
                blocks.erase(blocks.begin() + long(i) + 1);
            } else {
                i += 2;
            }
        }
        if (!found) {
            if (!grow(len)) return 0;
            i = blocks.size() - 1;
            if (blocks[i].len < len) return 0;
        }
        if (blocks[i].len > len) {
            blocks.insert(blocks.begin() + long(i) + 1,
                          {blocks[i].addr + len, blocks[i].len - len, true});
            blocks[i].len = len;
        }
        blocks[i].isFree = false;
        allocCount++;
        return blocks[i].addr;
    }
    bool release(glui32 addr) {
        size_t i = 0;
        while (i < blocks.size() && blocks[i].addr != addr) i++;
        if (i == blocks.size() || blocks[i].isFree) return false;
        blocks[i].isFree = true;
        if (--allocCount == 0) clear();
        return true;
    }
    std::vector<glui32> summary() const {
        if (!start) return {};
        std::vector<glui32> words = {start, allocCount};
        for (const Block &b : blocks) {
            if (b.isFree) continue;
            words.push_back(b.addr);
            words.push_back(b.len);
        }
        return words;
    }
    // Rebuilds from one of its own summaries, memory ending at newEnd.
    void apply(const std::vector<glui32> &words, glui32 newEnd) {
        clear();
        end = newEnd;
        if (words.empty()) return;
        start = words[0];
        allocCount = words[1];
        glui32 p = start;
        for (size_t i = 2; i < words.size(); i += 2) {
            if (p < words[i]) blocks.push_back({p, words[i] - p, true});
            blocks.push_back({words[i], words[i + 1], false});
            p = words[i] + words[i + 1];
        }
        if (p < end) blocks.push_back({p, end - p, true});
    }
};

// A long run of mallocs of mixed sizes (now and then one too big for memory), frees of
// random live blocks, snapshots of the summary restored later as undo and restore do, and
// restarts, replayed on the heap and on the list: every address, end of memory and summary
// must agree.
TEST_F(Heap, LongRandomRunHandsOutTheAddressesOfAPlainFirstFit) {
    std::mt19937 random(20240613);
    ListHeap list;
    std::vector<glui32> live;
    struct Snapshot {
        std::vector<glui32> words;
        glui32 end;
    };
    std::vector<Snapshot> snapshots;
    int restores = 0, restarts = 0, deactivations = 0, failures = 0;
    size_t peakLive = 0;
    for (int step = 0; step < 60000; step++) {
        const uint32_t roll = random() % 10000;
        if (roll < 30) {
            snapshots.push_back({summaryOf(), gEndMem});
            ASSERT_EQ(snapshots.back().words, list.summary()) << "step " << step;
            if (snapshots.size() > 4) snapshots.erase(snapshots.begin());
        } else if (roll < 50 && !snapshots.empty()) {
            const Snapshot &s = snapshots[random() % snapshots.size()];
            heap_clear();
            ASSERT_EQ(resizeMemory(s.end, 1), 0);
            if (!s.words.empty()) heap_apply_summary(glui32(s.words.size()), s.words.data());
            list.apply(s.words, s.end);
            live.clear();
            for (size_t i = 2; i < s.words.size(); i += 2) live.push_back(s.words[i]);
            restores++;
        } else if (roll < 53) {
            resetMemory(0, 0);
            list.clear();
            list.end = kEndMem;
            live.clear();
            restarts++;
        } else {
            // Phases that mostly allocate alternate with phases that mostly free, so the
            // heap also empties, deactivates and starts again.
            const uint32_t allocShare = (step / 3000) % 2 == 0 ? 7 : 4;
            if (live.empty() || random() % 10 < allocShare) {
                const uint32_t kind = random() % 512;
                const glui32 len = kind == 0   ? 0x50000000u // beyond the largest RAM block
                                   : kind == 1 ? 0xFFFFFF80u // beyond 32 bits
                                   : kind < 16 ? 1 + random() % 20000
                                   : kind < 80 ? 1 + random() % 2000
                                               : 1 + random() % 64;
                const glui32 addr = heap_alloc(len);
                ASSERT_EQ(addr, list.alloc(len)) << "step " << step << ", malloc " << len;
                if (addr) live.push_back(addr);
                else failures++;
            } else {
                const size_t k = random() % live.size();
                ASSERT_TRUE(list.release(live[k])) << "step " << step;
                heap_free(live[k]);
                live[k] = live.back();
                live.pop_back();
                if (live.empty()) deactivations++;
            }
        }
        ASSERT_EQ(gEndMem, list.end) << "step " << step;
        ASSERT_EQ(heap_get_start(), list.start) << "step " << step;
        peakLive = std::max(peakLive, live.size());
        if (step % 97 == 0) {
            ASSERT_EQ(summaryOf(), list.summary()) << "step " << step;
        }
    }
    EXPECT_EQ(summaryOf(), list.summary());
    // The run went through what it is meant to exercise.
    EXPECT_GE(restores, 50);
    EXPECT_GE(restarts, 5);
    EXPECT_GE(deactivations, 20);
    EXPECT_GE(failures, 20);
    EXPECT_GE(peakLive, 500u);
}

// ---- Through the malloc, mfree, gestalt and restart opcodes ----

TEST(HeapOpcodes, RestartClearsTheHeap) {
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    // The word at "pass" is protected, so the second pass after the restart knows itself.
    a.op(gop::protect, {a.ref("pass"), imm(4)});
    a.op(gop::jnz, {a.memAt("pass"), a.to("second")});
    a.op(gop::copy, {imm(1), a.memAt("pass")});
    a.op(gop::malloc, {imm(10), a.memAt("v", 4)});
    a.op(gop::malloc, {imm(10), a.memAt("v", 8)});
    a.op(gop::restart);
    a.label("second");
    // After the restart memory is the image's again and the heap is gone.
    a.op(gop::gestalt, {imm(8), zero(), a.memAt("pass", 4)});
    a.op(gop::getmemsize, {a.memAt("pass", 8)});
    a.op(gop::return_, {zero()});
    a.startRam();
    a.label("v");
    for (int i = 0; i < 8; i++) a.word32(0);
    a.label("pass");
    a.word32(0);
    a.word32(0xFFFF);
    a.word32(0xFFFF);
    const std::vector<unsigned char> image = a.build();
    runImage(image);
    const uint32_t end = gOriginalEndMem;
    const uint32_t pass = a.addressOf("pass");
    EXPECT_EQ(memRead32(pass), 1u);
    EXPECT_EQ(memRead32(pass + 4), 0u);   // gestalt 8 after the restart
    EXPECT_EQ(memRead32(pass + 8), end);  // memory size after the restart
    // The first pass's results were reset by the restart; only the protected word stays.
    EXPECT_EQ(ramWord(4), 0u);
    EXPECT_EQ(heap_get_start(), 0u);
    EXPECT_EQ(gEndMem, end);
    unloadImage();
}

TEST(HeapOpcodes, MallocMfreeAndGestaltEight) {
    constexpr uint32_t kMfree = 0x179;
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    a.op(gop::getmemsize, {a.memAt("v", 0)});
    a.op(gop::malloc, {imm(10), a.memAt("v", 4)});
    a.op(gop::malloc, {imm(10), a.memAt("v", 8)});
    a.op(gop::gestalt, {imm(8), zero(), a.memAt("v", 12)});
    a.op(gop::getmemsize, {a.memAt("v", 16)});
    a.op(kMfree, {a.memAt("v", 4)});
    a.op(kMfree, {a.memAt("v", 8)});
    a.op(gop::gestalt, {imm(8), zero(), a.memAt("v", 20)});
    a.op(gop::getmemsize, {a.memAt("v", 24)});
    a.op(gop::return_, {zero()});
    a.startRam();
    a.label("v");
    for (int i = 0; i < 8; i++) a.word32(0);
    const std::vector<unsigned char> image = a.build();
    runImage(image);
    const uint32_t end = ramWord(0);
    EXPECT_EQ(ramWord(4), end);          // the first block at the old end of memory
    EXPECT_EQ(ramWord(8), end + 10);
    EXPECT_EQ(ramWord(12), end);         // gestalt 8: the heap's start
    EXPECT_EQ(ramWord(16), end + 256);
    EXPECT_EQ(ramWord(20), 0u);          // no heap once every block is freed
    EXPECT_EQ(ramWord(24), end);
    unloadImage();
}

} // namespace
